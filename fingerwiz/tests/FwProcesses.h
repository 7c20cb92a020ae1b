#pragma once
// The two-process setup of the edit wizard: the service holds the template
// set and the device, the user's process runs the wizard and the real
// enrolment dialog. "CID_Test::FingerWizHost" is the service's side.
#include "ClassManager.h"
#include "RemoteManager.h"
#include "fmpaths.h"

struct FwHost : BaseFace {
  FACE_ID(BaseFace, "IID_Test::FingerWizHost");
  // 1: the edit wizard over the service's set, made by the factory (its
  // process lives in the caller's process).
  virtual FacePtr<BaseFace> MakeWizard() = 0;
  // 2: one bit (1 << finger) per finger the service's set holds.
  virtual uint32_t Fingers() = 0;
};

class FwHostProxy : public ProxyBase<FwHost> {
 public:
  FacePtr<BaseFace> MakeWizard() override {
    FacePtr<BaseFace> out;
    Invoke(
        1, [](MarshalWriter&) {},
        [&](MarshalReader& r) { out = r.ReadFace(BaseString(BaseFace::FaceId())); });
    return out;
  }
  uint32_t Fingers() override {
    uint32_t out = 0;
    Invoke(
        2, [](MarshalWriter&) {}, [&](MarshalReader& r) { out = r.ReadU32(); });
    return out;
  }
};

class FwHostStub : public StubBase<FwHost> {
 protected:
  void Dispatch(FwHost* t, uint32_t method, MarshalReader&, MarshalWriter& rp) override {
    if (method == 1) return rp.WriteFace(BaseString(BaseFace::FaceId()), t->MakeWizard());
    if (method == 2) return rp.WriteU32(t->Fingers());
    ThrowUnknownMethod();
  }
};

inline void FwProcessRegister(bool service) {
  for (const char* lib : {"remote.so", "resmanager.so", "dlgkit.so", "sensordev.so", "wizframe.so",
                          "fingerwiz.so", "fingerwiz_hostlib.so"})
    GetClassMgr()->Register(BaseString(fmpaths::Find(lib).c_str()));
  const char* const serviceLibs[] = {"config.so", "matchalg.so", "sensor.so"};
  const char* const userLibs[] = {"sensorgui.so"};
  if (service) {
    for (const char* lib : serviceLibs) GetClassMgr()->Register(BaseString(fmpaths::Find(lib).c_str()));
  } else {
    for (const char* lib : userLibs) GetClassMgr()->Register(BaseString(fmpaths::Find(lib).c_str()));
  }
}
