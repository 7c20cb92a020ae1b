#pragma once
// The two-process setup of the object tests: a service keeps a passport's
// object list and hands its keys and operators to this process, where they
// arrive as proxies. "CID_PvTest::ObjectHost" is the service's side.
#include <vector>
#include "ClassManager.h"
#include "RemoteManager.h"
#include "fmpaths.h"

struct ObjectHost : BaseFace {
  FACE_ID(BaseFace, "IID_PvTest::ObjectHost");
  // 1: a new RSA pair in the service's list; the public key, then the private one.
  virtual std::vector<FacePtr<BaseFace>> GenerateKeyPair() = 0;
  // 2: a new Blowfish key in the service's list.
  virtual FacePtr<BaseFace> GenerateSecretKey() = 0;
  // 3: an MD5 digest operator of the service.
  virtual FacePtr<BaseFace> GetDigest() = 0;
};

class ObjectHostProxy : public ProxyBase<ObjectHost> {
 public:
  std::vector<FacePtr<BaseFace>> GenerateKeyPair() override {
    std::vector<FacePtr<BaseFace>> out;
    Invoke(
        1, [](MarshalWriter&) {},
        [&](MarshalReader& r) {
          out.push_back(r.ReadFace(BaseString(BaseFace::FaceId())));
          out.push_back(r.ReadFace(BaseString(BaseFace::FaceId())));
        });
    return out;
  }
  FacePtr<BaseFace> GenerateSecretKey() override { return OneFace(2); }
  FacePtr<BaseFace> GetDigest() override { return OneFace(3); }

 private:
  FacePtr<BaseFace> OneFace(uint32_t method) {
    FacePtr<BaseFace> out;
    Invoke(
        method, [](MarshalWriter&) {},
        [&](MarshalReader& r) { out = r.ReadFace(BaseString(BaseFace::FaceId())); });
    return out;
  }
};

class ObjectHostStub : public StubBase<ObjectHost> {
 protected:
  void Dispatch(ObjectHost* t, uint32_t method, MarshalReader&, MarshalWriter& rp) override {
    const BaseString base(BaseFace::FaceId());
    switch (method) {
      case 1:
        for (const FacePtr<BaseFace>& key : t->GenerateKeyPair()) rp.WriteFace(base, key);
        return;
      case 2:
        return rp.WriteFace(base, t->GenerateSecretKey());
      case 3:
        return rp.WriteFace(base, t->GetDigest());
      default:
        ThrowUnknownMethod();
    }
  }
};

inline void ObjectHostRegister() {
  for (const char* lib : {"remote.so", "cryptkit.so", "passvault.so", "pvobjhost.so"})
    GetClassMgr()->Register(BaseString(fmpaths::Find(lib).c_str()));
}
