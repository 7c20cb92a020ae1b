#pragma once
// Proxies and stubs of "IID_PassportManager" and
// "IID_PassportManagerEvents": method number = the operation's number.
// An optional bag travels as a presence byte and the bag; a type record as
// its four strings; a list as a u32 count (checked against the bytes left)
// and its elements.
#include <vector>
#include "PassportManager.h"
#include "RemoteManager.h"

namespace passport {

// Method number of GetPassportTypeInfo: the numbers skip the unused 3, 9 and 10.
constexpr uint32_t kMethodTypeInfo = 11;

inline void WriteDescription(MarshalWriter& w, const PassportDescription& d) {
  w.WriteString(d.ident);
  w.WriteString(d.text1);
  w.WriteString(d.text2);
  w.WriteString(d.key);
}

inline PassportDescription ReadDescription(MarshalReader& r) {
  PassportDescription d;
  d.ident = r.ReadString();
  d.text1 = r.ReadString();
  d.text2 = r.ReadString();
  d.key = r.ReadString();
  return d;
}

inline void WriteOptionalBag(MarshalWriter& w, const Properties* bag) {
  w.WriteBool(bag != nullptr);
  if (bag) w.WriteProperties(*bag);
}

// True when a bag was sent (then read into bag).
inline bool ReadOptionalBag(MarshalReader& r, MemoryProperties& bag) {
  if (!r.ReadBool()) return false;
  r.ReadProperties(bag);
  return true;
}

class ManagerProxy : public ProxyBase<PassportManager> {
 public:
  FacePtr<Passport> OpenPassport(const Properties* params, BaseString& ident, uint32_t flag) override {
    FacePtr<Passport> out;
    Invoke(
        1,
        [&](MarshalWriter& w) {
          WriteOptionalBag(w, params);
          w.WriteString(ident);
          w.WriteU32(flag);
        },
        [&](MarshalReader& r) {
          out = r.ReadFace<Passport>();
          ident = r.ReadString();
        });
    return out;
  }
  FacePtr<Passport> CreatePassport(const Properties* params, const BaseString& ident) override {
    FacePtr<Passport> out;
    Invoke(
        2,
        [&](MarshalWriter& w) {
          WriteOptionalBag(w, params);
          w.WriteString(ident);
        },
        [&](MarshalReader& r) { out = r.ReadFace<Passport>(); });
    return out;
  }
  std::vector<BaseString> EnumPassports() override {
    std::vector<BaseString> out;
    Invoke(
        4, [](MarshalWriter&) {}, [&](MarshalReader& r) { r.ReadStringVector(out); });
    return out;
  }
  std::vector<PassportDescription> EnumPassportTypes() override {
    std::vector<PassportDescription> out;
    Invoke(
        5, [](MarshalWriter&) {},
        [&](MarshalReader& r) {
          const uint32_t count = r.ReadU32();
          r.TestCount(count);
          for (uint32_t i = 0; i < count; ++i) out.push_back(ReadDescription(r));
        });
    return out;
  }
  PassportDescription GetDefaultPassport() override {
    PassportDescription out;
    Invoke(
        6, [](MarshalWriter&) {}, [&](MarshalReader& r) { out = ReadDescription(r); });
    return out;
  }
  void SetDefaultPassport(const PassportDescription& type) override {
    Invoke(7, [&](MarshalWriter& w) { WriteDescription(w, type); });
  }
  FacePtr<PassportNotification> CreateNotification() override {
    FacePtr<PassportNotification> out;
    Invoke(
        8, [](MarshalWriter&) {}, [&](MarshalReader& r) { out = r.ReadFace<PassportNotification>(); });
    return out;
  }
  MemoryProperties GetPassportTypeInfo(const BaseString& typeName) override {
    MemoryProperties out;
    Invoke(
        kMethodTypeInfo, [&](MarshalWriter& w) { w.WriteString(typeName); },
        [&](MarshalReader& r) { r.ReadProperties(out); });
    return out;
  }
};

class ManagerStub : public StubBase<PassportManager> {
 protected:
  void Dispatch(PassportManager* t, uint32_t method, MarshalReader& rq, MarshalWriter& rp) override {
    switch (method) {
      case 1: {
        MemoryProperties params;
        const bool given = ReadOptionalBag(rq, params);
        BaseString ident = rq.ReadString();
        const uint32_t flag = rq.ReadU32();
        rp.WriteFace(t->OpenPassport(given ? &params : nullptr, ident, flag));
        rp.WriteString(ident);
        return;
      }
      case 2: {
        MemoryProperties params;
        const bool given = ReadOptionalBag(rq, params);
        const BaseString ident = rq.ReadString();
        rp.WriteFace(t->CreatePassport(given ? &params : nullptr, ident));
        return;
      }
      case 4:
        rp.WriteStringVector(t->EnumPassports());
        return;
      case 5: {
        const std::vector<PassportDescription> types = t->EnumPassportTypes();
        rp.WriteU32(static_cast<uint32_t>(types.size()));
        for (const PassportDescription& d : types) WriteDescription(rp, d);
        return;
      }
      case 6:
        WriteDescription(rp, t->GetDefaultPassport());
        return;
      case 7:
        t->SetDefaultPassport(ReadDescription(rq));
        return;
      case 8:
        rp.WriteFace(t->CreateNotification());
        return;
      case kMethodTypeInfo:
        rp.WriteProperties(t->GetPassportTypeInfo(rq.ReadString()));
        return;
      default:
        ThrowUnknownMethod();
    }
  }
};

class EventsProxy : public ProxyBase<PassportManagerEvents> {
 public:
  void PostEvent(uint32_t code, const BaseString& text) override {
    Invoke(1, [&](MarshalWriter& w) {
      w.WriteU32(code);
      w.WriteString(text);
    });
  }
  void RemoveToken(const BaseString& ident) override {
    Invoke(2, [&](MarshalWriter& w) { w.WriteString(ident); });
  }
};

class EventsStub : public StubBase<PassportManagerEvents> {
 protected:
  void Dispatch(PassportManagerEvents* t, uint32_t method, MarshalReader& rq, MarshalWriter& rp) override {
    (void)rp;
    switch (method) {
      case 1: {
        const uint32_t code = rq.ReadU32();
        t->PostEvent(code, rq.ReadString());
        return;
      }
      case 2:
        t->RemoveToken(rq.ReadString());
        return;
      default:
        ThrowUnknownMethod();
    }
  }
};

}  // namespace passport
