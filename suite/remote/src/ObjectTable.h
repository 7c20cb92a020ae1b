#pragma once
// The objects one connection exports to its peer. An object has one id
// however many times and through however many interfaces it is passed (its
// identity is its "IID_BaseFace"); each interface has a stub that counts the
// references the peer holds. The last reference given back ends the stub,
// the last stub ends the object's entry.
//
// Not locked: the connection's lock guards the table.
#include <cstdint>
#include <map>
#include <string>
#include "FacePtr.h"
#include "RemoteManager.h"

namespace remote {

struct Export {
  FacePtr<BaseFace> base;
  uint32_t owner = 0;  // the thread that exported it first
  struct Entry {
    FacePtr<Stub> stub;
    uint32_t refs = 0;
  };
  std::map<std::string, Entry> stubs;
};

class ObjectTable {
 public:
  // One more reference on base's stub of iid when it has one; its id in id.
  bool AddRef(BaseFace* base, const std::string& iid, uint32_t& id);
  // Adds a reference on base's stub of iid, giving base an id when it has
  // none (never the control object's). When another thread put in a stub of
  // iid first, that one stays and stub is left to the caller to release
  // (outside the lock); otherwise stub is taken.
  uint32_t Add(const FacePtr<BaseFace>& base, const std::string& iid, FacePtr<Stub>& stub, uint32_t owner);
  // The object of id; null when it is not exported.
  FacePtr<BaseFace> Base(uint32_t id) const;
  // Id's stub of iid; null when there is none.
  FacePtr<Stub> FindStub(uint32_t id, const std::string& iid) const;

  // What the last reference given back leaves to release, outside the lock
  // and on the owner thread.
  struct Released {
    uint32_t owner = 0;
    FacePtr<Stub> stub;
    FacePtr<BaseFace> base;  // set when the object's last stub went
  };
  // Gives back refs references on id's stub of iid; true when they were the
  // last ones. Unknown ids and interfaces are ignored.
  bool Release(uint32_t id, const std::string& iid, uint32_t refs, Released& out);
  // Empties the table (the peer is gone) and hands over what it held.
  std::map<uint32_t, Export> TakeAll();
  // Objects the peer holds.
  size_t Count() const { return mExports.size(); }
  // Whether the peer holds an object that thread owner exported first.
  bool HoldsObjectsOf(uint32_t owner) const { return mOwned.count(owner) != 0; }

 private:
  std::map<uint32_t, Export> mExports;
  std::map<uint32_t, uint32_t> mOwned;  // objects per owner thread
  std::map<BaseFace*, uint32_t> mIds;
  uint32_t mNext = 0;
};

}  // namespace remote
