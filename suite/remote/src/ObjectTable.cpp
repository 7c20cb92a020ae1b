/*
 * Keeps the exported objects in mExports by id, with mIds as the way back from an object's address
 * and mOwned counting objects per exporting thread. The three change together. An exporter tries
 * AddRef first and calls Add with a fresh stub only when that fails. Release undoes both and moves
 * the last references out, so that no destructor runs under the caller's lock.
 */
#include "ObjectTable.h"
#include "Common.h"

namespace remote {

bool ObjectTable::AddRef(BaseFace* base, const std::string& iid, uint32_t& id) {
  auto known = mIds.find(base);
  if (known == mIds.end()) return false;
  Export& ex = mExports[known->second];
  auto s = ex.stubs.find(iid);
  if (s == ex.stubs.end()) return false;
  ++s->second.refs;
  id = known->second;
  return true;
}

uint32_t ObjectTable::Add(const FacePtr<BaseFace>& base, const std::string& iid, FacePtr<Stub>& stub,
                          uint32_t owner) {
  uint32_t id;
  auto known = mIds.find(base.Get());
  if (known != mIds.end()) {
    id = known->second;
  } else {
    // The counter may wrap, so the control object's id and ids still in use are skipped.
    do id = ++mNext;
    while (id == kControlObject || mExports.count(id));
    mIds[base.Get()] = id;
    mExports[id].base = base;
    mExports[id].owner = owner;
    ++mOwned[owner];
  }
  Export::Entry& entry = mExports[id].stubs[iid];
  if (!entry.stub) entry.stub = std::move(stub);
  ++entry.refs;
  return id;
}

FacePtr<BaseFace> ObjectTable::Base(uint32_t id) const {
  auto it = mExports.find(id);
  return it == mExports.end() ? FacePtr<BaseFace>() : it->second.base;
}

FacePtr<Stub> ObjectTable::FindStub(uint32_t id, const std::string& iid) const {
  auto it = mExports.find(id);
  if (it == mExports.end()) return FacePtr<Stub>();
  auto s = it->second.stubs.find(iid);
  return s == it->second.stubs.end() ? FacePtr<Stub>() : s->second.stub;
}

bool ObjectTable::Release(uint32_t id, const std::string& iid, uint32_t refs, Released& out) {
  auto it = mExports.find(id);
  if (it == mExports.end()) return false;
  auto s = it->second.stubs.find(iid);
  if (s == it->second.stubs.end()) return false;
  // With 3 references held, giving back 2 leaves 1; giving back 3 or more ends the stub, so the
  // count cannot underflow.
  if (s->second.refs > refs) {
    s->second.refs -= refs;
    return false;
  }
  out.owner = it->second.owner;
  out.stub = std::move(s->second.stub);
  it->second.stubs.erase(s);
  if (it->second.stubs.empty()) {
    out.base = std::move(it->second.base);
    // The address is read from out.base because the entry's own pointer has just been moved away.
    mIds.erase(out.base.Get());
    auto owned = mOwned.find(out.owner);
    if (owned != mOwned.end() && --owned->second == 0) mOwned.erase(owned);
    mExports.erase(it);
  }
  return true;
}

std::map<uint32_t, Export> ObjectTable::TakeAll() {
  std::map<uint32_t, Export> all;
  all.swap(mExports);
  mIds.clear();
  mOwned.clear();
  return all;
}

}  // namespace remote
