#pragma once
// The service's side of the multi-process tests: "CID_PvTest::PassportHost"
// holds the service's passport set and hands out its passports, as the
// passport manager does; its face crosses processes by the proxy and stub
// below (both processes load pvhost.so).
#include "RemoteManager.h"
#include "passvault/Passport.h"

struct PvHost : BaseFace {
  FACE_ID(BaseFace, "IID_PvTest::PassportHost");
  // 1: IdentifyPassport of the service's set; ident comes back rewritten.
  virtual FacePtr<Passport> Identify(BaseString& ident) = 0;
};

class PvHostProxy : public ProxyBase<PvHost> {
 public:
  FacePtr<Passport> Identify(BaseString& ident) override {
    FacePtr<Passport> out;
    Invoke(
        1, [&](MarshalWriter& w) { w.WriteString(ident); },
        [&](MarshalReader& r) {
          ident = r.ReadString();
          out = r.ReadFace<Passport>();
        });
    return out;
  }
};

class PvHostStub : public StubBase<PvHost> {
 protected:
  void Dispatch(PvHost* t, uint32_t method, MarshalReader& rq, MarshalWriter& rp) override {
    if (method != 1) ThrowUnknownMethod();
    BaseString ident = rq.ReadString();
    const FacePtr<Passport> passport = t->Identify(ident);
    rp.WriteString(ident);
    rp.WriteFace(passport);
  }
};
