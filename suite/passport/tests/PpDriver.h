#pragma once
// A test driver served in the service: it calls the passport manager there
// on behalf of a user process, so the device's dialogs of a local passport
// appear at "back://", that user process.
#include "RemoteManager.h"

struct PassportDriver : BaseFace {
  FACE_ID(BaseFace, "IID_Test::PassportDriver");
  // 3: creates the local passport name, enrols one finger, stores it;
  // answers its state.
  virtual uint32_t Enrol(const BaseString& name) = 0;
  // 4: opens the local passport name and logs on with a finger.
  virtual void Logon(const BaseString& name) = 0;
  // 5: opens whichever local passport the finger shows (the open parameter
  // "CUSTOMB" when button is not empty); answers the opened ident.
  virtual BaseString Identify(const BaseString& button) = 0;
  // 6: opens the local passport name, deletes it and stores that.
  virtual void Remove(const BaseString& name) = 0;
  // 7: one wait ("FORCE=1") of a new insertion notification; its result.
  virtual uint32_t WaitInsertion() = 0;
};

class PassportDriverProxy : public ProxyBase<PassportDriver> {
 public:
  uint32_t Enrol(const BaseString& name) override {
    uint32_t out = 0;
    Invoke(
        1, [&](MarshalWriter& w) { w.WriteString(name); }, [&](MarshalReader& r) { out = r.ReadU32(); });
    return out;
  }
  void Logon(const BaseString& name) override {
    Invoke(2, [&](MarshalWriter& w) { w.WriteString(name); });
  }
  BaseString Identify(const BaseString& button) override {
    BaseString out;
    Invoke(
        3, [&](MarshalWriter& w) { w.WriteString(button); }, [&](MarshalReader& r) { out = r.ReadString(); });
    return out;
  }
  void Remove(const BaseString& name) override {
    Invoke(4, [&](MarshalWriter& w) { w.WriteString(name); });
  }
  uint32_t WaitInsertion() override {
    uint32_t out = 0;
    Invoke(
        5, [](MarshalWriter&) {}, [&](MarshalReader& r) { out = r.ReadU32(); });
    return out;
  }
};

class PassportDriverStub : public StubBase<PassportDriver> {
 protected:
  void Dispatch(PassportDriver* t, uint32_t method, MarshalReader& rq, MarshalWriter& rp) override {
    switch (method) {
      case 1:
        rp.WriteU32(t->Enrol(rq.ReadString()));
        return;
      case 2:
        t->Logon(rq.ReadString());
        return;
      case 3:
        rp.WriteString(t->Identify(rq.ReadString()));
        return;
      case 4:
        t->Remove(rq.ReadString());
        return;
      case 5:
        rp.WriteU32(t->WaitInsertion());
        return;
      default:
        ThrowUnknownMethod();
    }
  }
};
