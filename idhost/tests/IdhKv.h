/*
 * Carries two calls from a client to the server: the proxy writes a method number and arguments,
 * and the stub reads them, calls the real object and writes the result back.
 */
#pragma once
// The test interface called through "kvserver", with its proxy and stub.
#include "RemoteManager.h"

struct IdhKv : BaseFace {
  FACE_ID(BaseFace, "IID_IdhTestKv");
  virtual uint32_t ProcessId() = 0;                      // 1
  virtual BaseString Shout(const BaseString& text) = 0;  // 2
};

class IdhKvProxy : public ProxyBase<IdhKv> {
 public:
  uint32_t ProcessId() override {
    uint32_t r = 0;
    Invoke(
        1, [](MarshalWriter&) {}, [&](MarshalReader& rd) { r = rd.ReadU32(); });
    return r;
  }
  BaseString Shout(const BaseString& text) override {
    BaseString r;
    Invoke(
        2, [&](MarshalWriter& w) { w.WriteString(text); }, [&](MarshalReader& rd) { r = rd.ReadString(); });
    return r;
  }
};

class IdhKvStub : public StubBase<IdhKv> {
 protected:
  // The numbers must match those in IdhKvProxy, and arguments must be read in the order the proxy
  // writes them; another number ends in ThrowUnknownMethod.
  void Dispatch(IdhKv* t, uint32_t method, MarshalReader& rq, MarshalWriter& rp) override {
    switch (method) {
      case 1:
        rp.WriteU32(t->ProcessId());
        return;
      case 2:
        rp.WriteString(t->Shout(rq.ReadString()));
        return;
      default:
        ThrowUnknownMethod();
    }
  }
};
