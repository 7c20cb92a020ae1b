#pragma once
// A service object that needs the user: called from a user process, it
// shows a parameter dialog in a caption window created at "back://".
#include "RemoteManager.h"

struct DlgService : BaseFace {
  FACE_ID(BaseFace, "IID_DlgTestService");
  // 1: caption + parameter dialog at "back://", DoModal; the result, or the
  // code of the Error it ended with.
  virtual int RunParam(const BaseString& text) = 0;
  // 2: bit 0: every callback ran on the thread waiting in RunParam; bit 1:
  // after the window's process died, a nested caption and the outer one
  // were used without harm; then
  // the number of RunParam calls still running (bits 8..15) and of live
  // callback objects (bits 16..23).
  virtual uint32_t Stats() = 0;
  // 3: the values the last accepted callback received, joined by '|'.
  virtual BaseString LastValues() = 0;
};

class DlgServiceProxy : public ProxyBase<DlgService> {
 public:
  int RunParam(const BaseString& text) override {
    int r = 0;
    Invoke(
        1, [&](MarshalWriter& w) { w.WriteString(text); }, [&](MarshalReader& rd) { r = rd.ReadI32(); });
    return r;
  }
  uint32_t Stats() override {
    uint32_t r = 0;
    Invoke(
        2, [](MarshalWriter&) {}, [&](MarshalReader& rd) { r = rd.ReadU32(); });
    return r;
  }
  BaseString LastValues() override {
    BaseString r;
    Invoke(
        3, [](MarshalWriter&) {}, [&](MarshalReader& rd) { r = rd.ReadString(); });
    return r;
  }
};

class DlgServiceStub : public StubBase<DlgService> {
 protected:
  void Dispatch(DlgService* t, uint32_t m, MarshalReader& rq, MarshalWriter& rp) override {
    switch (m) {
      case 1:
        rp.WriteI32(t->RunParam(rq.ReadString()));
        return;
      case 2:
        rp.WriteU32(t->Stats());
        return;
      case 3:
        rp.WriteString(t->LastValues());
        return;
      default:
        ThrowUnknownMethod();
    }
  }
};
