#pragma once
// A service object of the two-process tests that runs a verification the
// way the device does - a caption window with the verification dialog
// created at "back://" as its contents, extra buttons included - with a
// scripted match servant of its own: a finger after one empty grab, and a
// match.
#include <vector>

#include "RemoteManager.h"

struct MatchDriver : BaseFace {
  FACE_ID(BaseFace, "IID_Test::MatchDriver");
  // 1: the caption window's result, or the code of the Error it ended with.
  virtual int32_t Verify(const std::vector<BaseString>& buttons) = 0;
};

class MatchDriverProxy : public ProxyBase<MatchDriver> {
 public:
  int32_t Verify(const std::vector<BaseString>& buttons) override {
    int32_t out = 0;
    Invoke(
        1, [&](MarshalWriter& w) { w.WriteStrings(buttons); }, [&](MarshalReader& r) { out = r.ReadI32(); });
    return out;
  }
};

class MatchDriverStub : public StubBase<MatchDriver> {
 protected:
  void Dispatch(MatchDriver* t, uint32_t method, MarshalReader& rq, MarshalWriter& rp) override {
    if (method != 1) ThrowUnknownMethod();
    std::vector<BaseString> buttons;
    rq.ReadStringVector(buttons);
    rp.WriteI32(t->Verify(buttons));
  }
};
