#pragma once
// Proxies and stubs of the three interfaces that cross between the device
// and its dialogs. Method numbers are the wire's; the Gui's do not follow
// its slots.
#include <vector>

#include "RemoteManager.h"
#include "sensordev/SensorDevFaces.h"

namespace sensordev {

inline void ReadCaptureReply(MarshalReader& r, uint32_t& hint, uint32_t* score, uint32_t* quality) {
  hint = r.ReadU32();
  const uint32_t s = r.ReadU32();
  const uint32_t q = r.ReadU32();
  if (score) *score = s;
  if (quality) *quality = q;
}

inline void WriteCapture(ZerEd::CaptureServant* t, MarshalWriter& w) {
  uint32_t score = 0;
  uint32_t quality = 0;
  const uint32_t hint = t->Capture(&score, &quality);
  w.WriteU32(hint);
  w.WriteU32(score);
  w.WriteU32(quality);
}

class EnrollServantProxy : public ProxyBase<ZerEd::EnrollServant> {
 public:
  uint32_t Capture(uint32_t* score, uint32_t* quality) override {
    uint32_t hint = 0;
    Invoke(
        1, [](MarshalWriter&) {}, [&](MarshalReader& r) { ReadCaptureReply(r, hint, score, quality); });
    return hint;
  }
  bool Accept() override {
    bool out = false;
    Invoke(
        2, [](MarshalWriter&) {}, [&](MarshalReader& r) { out = r.ReadBool(); });
    return out;
  }
  void Enroll() override {
    Invoke(3, [](MarshalWriter&) {});
  }
  uint32_t GetEnrollResult() override {
    uint32_t out = 0;
    Invoke(
        4, [](MarshalWriter&) {}, [&](MarshalReader& r) { out = r.ReadU32(); });
    return out;
  }
};

class EnrollServantStub : public StubBase<ZerEd::EnrollServant> {
 protected:
  void Dispatch(ZerEd::EnrollServant* t, uint32_t method, MarshalReader&, MarshalWriter& rp) override {
    switch (method) {
      case 1:
        WriteCapture(t, rp);
        return;
      case 2:
        rp.WriteBool(t->Accept());
        return;
      case 3:
        t->Enroll();
        return;
      case 4:
        rp.WriteU32(t->GetEnrollResult());
        return;
      default:
        ThrowUnknownMethod();
    }
  }
};

class MatchServantProxy : public ProxyBase<ZerEd::MatchServant> {
 public:
  uint32_t Capture(uint32_t* score, uint32_t* quality) override {
    uint32_t hint = 0;
    Invoke(
        1, [](MarshalWriter&) {}, [&](MarshalReader& r) { ReadCaptureReply(r, hint, score, quality); });
    return hint;
  }
  void Match() override {
    Invoke(2, [](MarshalWriter&) {});
  }
  uint32_t GetMatchResult() override {
    uint32_t out = 0;
    Invoke(
        3, [](MarshalWriter&) {}, [&](MarshalReader& r) { out = r.ReadU32(); });
    return out;
  }
};

class MatchServantStub : public StubBase<ZerEd::MatchServant> {
 protected:
  void Dispatch(ZerEd::MatchServant* t, uint32_t method, MarshalReader&, MarshalWriter& rp) override {
    switch (method) {
      case 1:
        WriteCapture(t, rp);
        return;
      case 2:
        t->Match();
        return;
      case 3:
        rp.WriteU32(t->GetMatchResult());
        return;
      default:
        ThrowUnknownMethod();
    }
  }
};

class GuiProxy : public ProxyBase<ZerEd::Gui> {
 public:
  void SetButtons(const std::vector<BaseString>& labels) override {
    Invoke(2, [&](MarshalWriter& w) { w.WriteStringVector(labels); });
  }
  void SetServant(const FacePtr<BaseFace>& servant) override {
    Invoke(3, [&](MarshalWriter& w) { w.WriteFace(BaseString(BaseFace::FaceId()), servant); });
  }
  void SetProperties(const Properties& values) override {
    Invoke(4, [&](MarshalWriter& w) { w.WriteProperties(values); });
  }
  void DoModal() override {
    Invoke(1, [](MarshalWriter&) {});
  }
};

class GuiStub : public StubBase<ZerEd::Gui> {
 protected:
  void Dispatch(ZerEd::Gui* t, uint32_t method, MarshalReader& rq, MarshalWriter&) override {
    switch (method) {
      case 1:
        t->DoModal();
        return;
      case 2: {
        std::vector<BaseString> labels;
        rq.ReadStringVector(labels);
        t->SetButtons(labels);
        return;
      }
      case 3:
        t->SetServant(rq.ReadFace(BaseString(BaseFace::FaceId())));
        return;
      case 4: {
        MemoryProperties values;
        rq.ReadProperties(values);
        t->SetProperties(values);
        return;
      }
      default:
        ThrowUnknownMethod();
    }
  }
};

}  // namespace sensordev
