#pragma once
// Proxies and stubs of the six remotable faces of the biometric wizards.
// Method numbers are the wire's: the servant factory's two operations are
// numbered against their slot order (Create 1, CreateForTemplateSet 2).
#include <set>
#include <vector>

#include "RemoteManager.h"
#include "fingerwiz/FingerWizFaces.h"
#include "sensordev/SensorDevFaces.h"

namespace fingerwiz {

// Lists on the wire: a u32 count, then the items. The count is checked
// against what the message can still hold before anything is read.
inline void WriteU32List(MarshalWriter& w, const std::vector<uint32_t>& values) {
  w.WriteU32(static_cast<uint32_t>(values.size()));
  for (uint32_t v : values) w.WriteU32(v);
}
inline void ReadU32List(MarshalReader& r, std::vector<uint32_t>& values) {
  const uint32_t count = r.ReadU32();
  r.TestCount(count, sizeof(uint32_t));
  values.clear();
  values.reserve(count);
  for (uint32_t i = 0; i < count; ++i) values.push_back(r.ReadU32());
}
inline void WriteCodeSet(MarshalWriter& w, const std::set<uint32_t>& codes) {
  w.WriteU32(static_cast<uint32_t>(codes.size()));
  for (uint32_t c : codes) w.WriteU32(c);  // ascending, as the set keeps them
}
inline void ReadCodeSet(MarshalReader& r, std::set<uint32_t>& codes) {
  const uint32_t count = r.ReadU32();
  r.TestCount(count, sizeof(uint32_t));
  codes.clear();
  for (uint32_t i = 0; i < count; ++i) codes.insert(r.ReadU32());
}
// An entry's smallest form: three numbers and an empty user id.
constexpr uint32_t kInfoBytes = 4 + 4 + 4 + 4;
inline void WriteInfoList(MarshalWriter& w, const std::vector<TbxTemplateInfo>& list) {
  w.WriteU32(static_cast<uint32_t>(list.size()));
  for (const TbxTemplateInfo& t : list) {
    w.WriteU32(t.code);
    w.WriteString(t.userId);
    w.WriteU32(t.finger);
    w.WriteU32(t.flags);
  }
}
inline void ReadInfoList(MarshalReader& r, std::vector<TbxTemplateInfo>& list) {
  const uint32_t count = r.ReadU32();
  r.TestCount(count, kInfoBytes);
  list.clear();
  list.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    TbxTemplateInfo t;
    t.code = r.ReadU32();
    t.userId = r.ReadString();
    t.finger = r.ReadU32();
    t.flags = r.ReadU32();
    list.push_back(t);
  }
}

inline auto NoArgs() {
  return [](MarshalWriter&) {};
}

class TemplateSetEditServantProxyImpl : public ProxyBase<ZerEd::TemplateSetEditServant> {
 public:
  void Enroll(uint32_t finger) override {
    Invoke(1, [&](MarshalWriter& w) { w.WriteU32(finger); });
  }
  void Delete(uint32_t finger) override {
    Invoke(2, [&](MarshalWriter& w) { w.WriteU32(finger); });
  }
  void GetFingers(std::vector<uint32_t>& fingers) override {
    Invoke(3, NoArgs(), [&](MarshalReader& r) { ReadU32List(r, fingers); });
  }
};

class TemplateSetEditServantStubImpl : public StubBase<ZerEd::TemplateSetEditServant> {
 protected:
  void Dispatch(ZerEd::TemplateSetEditServant* t, uint32_t method, MarshalReader& rq,
                MarshalWriter& rp) override {
    switch (method) {
      case 1:
        t->Enroll(rq.ReadU32());
        return;
      case 2:
        t->Delete(rq.ReadU32());
        return;
      case 3: {
        std::vector<uint32_t> fingers;
        t->GetFingers(fingers);
        WriteU32List(rp, fingers);
        return;
      }
      default:
        ThrowUnknownMethod();
    }
  }
};

class TemplateSetEditProcProxyImpl : public ProxyBase<ZerEd::TemplateSetEditProc> {
 public:
  void SetServant(const FacePtr<ZerEd::TemplateSetEditServant>& servant) override {
    Invoke(1, [&](MarshalWriter& w) { w.WriteFace(servant); });
  }
};

class TemplateSetEditProcStubImpl : public StubBase<ZerEd::TemplateSetEditProc> {
 protected:
  void Dispatch(ZerEd::TemplateSetEditProc* t, uint32_t method, MarshalReader& rq, MarshalWriter&) override {
    if (method != 1) ThrowUnknownMethod();
    t->SetServant(rq.ReadFace<ZerEd::TemplateSetEditServant>());
  }
};

class TbxUpdateServantProxyImpl : public ProxyBase<ZerEd::TbxUpdateServant> {
 public:
  uint32_t GetState() override {
    uint32_t out = 0;
    Invoke(1, NoArgs(), [&](MarshalReader& r) { out = r.ReadU32(); });
    return out;
  }
  void SetState(uint32_t state) override {
    Invoke(2, [&](MarshalWriter& w) { w.WriteU32(state); });
  }
  void EnumTemplates(std::vector<TbxTemplateInfo>& templates) override {
    Invoke(3, NoArgs(), [&](MarshalReader& r) { ReadInfoList(r, templates); });
  }
  void AddTemplate(const BaseString& userId, uint32_t finger) override {
    Invoke(4, [&](MarshalWriter& w) {
      w.WriteString(userId);
      w.WriteU32(finger);
    });
  }
  void MarkTemplates(const std::set<uint32_t>& codes) override {
    Invoke(5, [&](MarshalWriter& w) { WriteCodeSet(w, codes); });
  }
  void SetUserId(const BaseString& text) override {
    Invoke(6, [&](MarshalWriter& w) { w.WriteString(text); });
  }
  void GetSlotCounts(uint32_t& capacity, uint32_t& used) override {
    Invoke(7, NoArgs(), [&](MarshalReader& r) {
      capacity = r.ReadU32();
      used = r.ReadU32();
    });
  }
  void Update(int32_t mode) override {
    Invoke(8, [&](MarshalWriter& w) { w.WriteI32(mode); });
  }
  bool HasPassportTemplates() override {
    bool out = false;
    Invoke(9, NoArgs(), [&](MarshalReader& r) { out = r.ReadBool(); });
    return out;
  }
  void EnumPassportTemplates(std::vector<TbxTemplateInfo>& store,
                             std::vector<TbxTemplateInfo>& passport) override {
    Invoke(10, NoArgs(), [&](MarshalReader& r) {
      ReadInfoList(r, store);
      ReadInfoList(r, passport);
    });
  }
  void AddPassportTemplate(uint32_t number) override {
    // NOLINTNEXTLINE(readability-magic-numbers): the wire's method number
    Invoke(11, [&](MarshalWriter& w) { w.WriteU32(number); });
  }
};

class TbxUpdateServantStubImpl : public StubBase<ZerEd::TbxUpdateServant> {
 protected:
  void Dispatch(ZerEd::TbxUpdateServant* t, uint32_t method, MarshalReader& rq, MarshalWriter& rp) override {
    switch (method) {
      case 1:
        rp.WriteU32(t->GetState());
        return;
      case 2:
        t->SetState(rq.ReadU32());
        return;
      case 3: {
        std::vector<TbxTemplateInfo> list;
        t->EnumTemplates(list);
        WriteInfoList(rp, list);
        return;
      }
      case 4: {
        const BaseString userId = rq.ReadString();
        t->AddTemplate(userId, rq.ReadU32());
        return;
      }
      case 5: {
        std::set<uint32_t> codes;
        ReadCodeSet(rq, codes);
        t->MarkTemplates(codes);
        return;
      }
      case 6:
        t->SetUserId(rq.ReadString());
        return;
      case 7: {
        uint32_t capacity = 0;
        uint32_t used = 0;
        t->GetSlotCounts(capacity, used);
        rp.WriteU32(capacity);
        rp.WriteU32(used);
        return;
      }
      case 8:
        t->Update(rq.ReadI32());
        return;
      case 9:
        rp.WriteBool(t->HasPassportTemplates());
        return;
      case 10: {
        std::vector<TbxTemplateInfo> store;
        std::vector<TbxTemplateInfo> passport;
        t->EnumPassportTemplates(store, passport);
        WriteInfoList(rp, store);
        WriteInfoList(rp, passport);
        return;
      }
      // NOLINTNEXTLINE(readability-magic-numbers): the wire's method number
      case 11:
        t->AddPassportTemplate(rq.ReadU32());
        return;
      default:
        ThrowUnknownMethod();
    }
  }
};

class TbxUpdateServantFriendlyNameProxyImpl : public ProxyBase<Bio::TbxUpdateServantFriendlyName> {
 public:
  void SetFriendlyName(const BaseString& name) override {
    Invoke(1, [&](MarshalWriter& w) { w.WriteString(name); });
  }
};

class TbxUpdateServantFriendlyNameStubImpl : public StubBase<Bio::TbxUpdateServantFriendlyName> {
 protected:
  void Dispatch(Bio::TbxUpdateServantFriendlyName* t, uint32_t method, MarshalReader& rq,
                MarshalWriter&) override {
    if (method != 1) ThrowUnknownMethod();
    t->SetFriendlyName(rq.ReadString());
  }
};

class TbxUpdateServantFactoryProxyImpl : public ProxyBase<ZerEd::TbxUpdateServantFactory> {
 public:
  FacePtr<ZerEd::TbxUpdateServant> CreateForTemplateSet(
      const BaseString& name, const FacePtr<ZerEd::TemplateSet>& passportTemplates) override {
    FacePtr<ZerEd::TbxUpdateServant> out;
    Invoke(
        2,
        [&](MarshalWriter& w) {
          w.WriteString(name);
          w.WriteFace(passportTemplates);
        },
        [&](MarshalReader& r) { out = r.ReadFace<ZerEd::TbxUpdateServant>(); });
    return out;
  }
  FacePtr<ZerEd::TbxUpdateServant> Create(const BaseString& name) override {
    FacePtr<ZerEd::TbxUpdateServant> out;
    Invoke(
        1, [&](MarshalWriter& w) { w.WriteString(name); },
        [&](MarshalReader& r) { out = r.ReadFace<ZerEd::TbxUpdateServant>(); });
    return out;
  }
};

class TbxUpdateServantFactoryStubImpl : public StubBase<ZerEd::TbxUpdateServantFactory> {
 protected:
  void Dispatch(ZerEd::TbxUpdateServantFactory* t, uint32_t method, MarshalReader& rq,
                MarshalWriter& rp) override {
    switch (method) {
      case 1:
        rp.WriteFace(t->Create(rq.ReadString()));
        return;
      case 2: {
        const BaseString name = rq.ReadString();
        rp.WriteFace(t->CreateForTemplateSet(name, rq.ReadFace<ZerEd::TemplateSet>()));
        return;
      }
      default:
        ThrowUnknownMethod();
    }
  }
};

class TbxUpdateWizardProxyImpl : public ProxyBase<ZerEd::TbxUpdateWizard> {
 public:
  void SetServant(const FacePtr<ZerEd::TbxUpdateServant>& servant) override {
    Invoke(1, [&](MarshalWriter& w) { w.WriteFace(servant); });
  }
};

class TbxUpdateWizardStubImpl : public StubBase<ZerEd::TbxUpdateWizard> {
 protected:
  void Dispatch(ZerEd::TbxUpdateWizard* t, uint32_t method, MarshalReader& rq, MarshalWriter&) override {
    if (method != 1) ThrowUnknownMethod();
    t->SetServant(rq.ReadFace<ZerEd::TbxUpdateServant>());
  }
};

}  // namespace fingerwiz
