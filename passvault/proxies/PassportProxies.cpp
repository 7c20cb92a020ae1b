#include "passvault/PassportProxies.h"
#include "passvault/Passport.h"
#include "passvault/PassportSet.h"

namespace passvault {
namespace {

auto NoArgs() {
  return [](MarshalWriter&) {};
}

// A bag the caller may leave out: a flag, then the bag when it is there.
void WriteOptBag(MarshalWriter& w, const Properties* bag) {
  w.WriteBool(bag != nullptr);
  if (bag) w.WriteProperties(*bag);
}
// The bag read into storage, or null when the caller left it out.
const Properties* ReadOptBag(MarshalReader& r, MemoryProperties& storage) {
  if (!r.ReadBool()) return nullptr;
  r.ReadProperties(storage);
  return &storage;
}
const Binary* ReadOptBinary(MarshalReader& r, Binary& storage) {
  if (!r.ReadBool()) return nullptr;
  storage = r.ReadBinary();
  return &storage;
}

void WriteMech(MarshalWriter& w, const MechInfo& m) {
  w.WriteU32(m.code);
  w.WriteU32(m.category);
  w.WriteString(m.name);
  w.WriteU32(m.flags);
}
MechInfo ReadMech(MarshalReader& r) {
  MechInfo m;
  m.code = r.ReadU32();
  m.category = r.ReadU32();
  m.name = r.ReadString();
  m.flags = r.ReadU32();
  return m;
}
void WriteKeyMech(MarshalWriter& w, const KeyMechInfo& k) {
  WriteMech(w, k.mechanism);
  w.WriteU32(k.minBits);
  w.WriteU32(k.maxBits);
  w.WriteU32(k.third);
  w.WriteU32(static_cast<uint32_t>(k.sizes.size()));
  for (const KeySizeInfo& s : k.sizes) {
    w.WriteU32(s.bits);
    w.WriteString(s.text);
  }
}
KeyMechInfo ReadKeyMech(MarshalReader& r) {
  KeyMechInfo k;
  k.mechanism = ReadMech(r);
  k.minBits = r.ReadU32();
  k.maxBits = r.ReadU32();
  k.third = r.ReadU32();
  const uint32_t count = r.ReadU32();
  r.TestCount(count);
  for (uint32_t i = 0; i < count; ++i) {
    KeySizeInfo s;
    s.bits = r.ReadU32();
    s.text = r.ReadString();
    k.sizes.push_back(s);
  }
  return k;
}

// NOLINTBEGIN(readability-magic-numbers): the wire's method numbers
class PassportProxy : public ProxyBase<Passport> {
 public:
  void Init(uint32_t reserved1, uint32_t reserved2, const BaseString& friendlyName, uint32_t deleteOptions,
            uint32_t unblockOptions, const BaseString& userName) override {
    Invoke(1, [&](MarshalWriter& w) {
      w.WriteU32(reserved1);
      w.WriteU32(reserved2);
      w.WriteString(friendlyName);
      w.WriteU32(deleteOptions);
      w.WriteU32(unblockOptions);
      w.WriteString(userName);
    });
  }
  void Delete() override { Invoke(2, NoArgs()); }
  void DeleteBlocked() override { Invoke(3, NoArgs()); }
  void Logon(const Properties* params, bool securityOfficer) override {
    Invoke(4, [&](MarshalWriter& w) {
      WriteOptBag(w, params);
      w.WriteBool(securityOfficer);
    });
  }
  Binary GetImpersonatePassword() override {
    Binary out;
    Invoke(5, NoArgs(), [&](MarshalReader& r) { out = r.ReadBinary(); });
    return out;
  }
  void LogonImpersonate2(const Binary& password) override {
    Invoke(6, [&](MarshalWriter& w) { w.WriteBinary(password); });
  }
  void LogonImpersonate1(const Binary* response, Binary* challenge) override {
    Invoke(
        7,
        [&](MarshalWriter& w) {
          w.WriteBool(response != nullptr);
          if (response) w.WriteBinary(*response);
          w.WriteBool(challenge != nullptr);
        },
        [&](MarshalReader& r) {
          if (challenge) *challenge = r.ReadBinary();
        });
  }
  void Logoff() override { Invoke(8, NoArgs()); }
  void Enroll(const Properties* params) override {
    Invoke(9, [&](MarshalWriter& w) { WriteOptBag(w, params); });
  }
  void AdminEnroll(const Properties* params) override {
    Invoke(10, [&](MarshalWriter& w) { WriteOptBag(w, params); });
  }
  void UnblockAndEnroll(const Properties* params, bool unblockOnly) override {
    Invoke(11, [&](MarshalWriter& w) {
      WriteOptBag(w, params);
      w.WriteBool(unblockOnly);
    });
  }
  std::vector<FacePtr<BaseFace>> FindObjects(const Properties* pattern) override {
    std::vector<FacePtr<BaseFace>> out;
    Invoke(
        12, [&](MarshalWriter& w) { WriteOptBag(w, pattern); },
        [&](MarshalReader& r) { out = r.ReadFaceVector(); });
    return out;
  }
  FacePtr<BaseFace> CreateObject(const Properties* attributes) override {
    FacePtr<BaseFace> out;
    Invoke(
        13, [&](MarshalWriter& w) { WriteOptBag(w, attributes); },
        [&](MarshalReader& r) { out = r.ReadFace<BaseFace>(); });
    return out;
  }
  FacePtr<BaseFace> CopyObject(const FacePtr<BaseFace>& source, const Properties* attributes) override {
    FacePtr<BaseFace> out;
    Invoke(
        14,
        [&](MarshalWriter& w) {
          w.WriteFace(source);
          WriteOptBag(w, attributes);
        },
        [&](MarshalReader& r) { out = r.ReadFace<BaseFace>(); });
    return out;
  }
  void GenerateKeyPair(uint32_t mechanism, const Properties* publicAttributes,
                       const Properties* privateAttributes, FacePtr<BaseFace>& publicKey,
                       FacePtr<BaseFace>& privateKey, uint32_t reserved) override {
    Invoke(
        15,
        [&](MarshalWriter& w) {
          w.WriteU32(mechanism);
          WriteOptBag(w, publicAttributes);
          WriteOptBag(w, privateAttributes);
          w.WriteU32(reserved);
        },
        [&](MarshalReader& r) {
          publicKey = r.ReadFace<BaseFace>();
          privateKey = r.ReadFace<BaseFace>();
        });
  }
  FacePtr<BaseFace> GenerateKey(uint32_t mechanism, const Properties* attributes,
                                uint32_t reserved) override {
    FacePtr<BaseFace> out;
    Invoke(
        16,
        [&](MarshalWriter& w) {
          w.WriteU32(mechanism);
          WriteOptBag(w, attributes);
          w.WriteU32(reserved);
        },
        [&](MarshalReader& r) { out = r.ReadFace<BaseFace>(); });
    return out;
  }
  FacePtr<BaseFace> GetDigest(uint32_t mechanism, uint32_t reserved) override {
    FacePtr<BaseFace> out;
    Invoke(
        17,
        [&](MarshalWriter& w) {
          w.WriteU32(mechanism);
          w.WriteU32(reserved);
        },
        [&](MarshalReader& r) { out = r.ReadFace<BaseFace>(); });
    return out;
  }
  Binary GenerateRandom(uint32_t length) override {
    Binary out;
    Invoke(
        18, [&](MarshalWriter& w) { w.WriteU32(length); }, [&](MarshalReader& r) { out = r.ReadBinary(); });
    return out;
  }
  void SeedRandom(const Binary& seed) override {
    Invoke(19, [&](MarshalWriter& w) { w.WriteBinary(seed); });
  }
  std::vector<MechInfo> GetMechInfo() override {
    std::vector<MechInfo> out;
    Invoke(20, NoArgs(), [&](MarshalReader& r) {
      const uint32_t count = r.ReadU32();
      r.TestCount(count);
      for (uint32_t i = 0; i < count; ++i) out.push_back(ReadMech(r));
    });
    return out;
  }
  KeyMechInfo GetMechCipherInfo(uint32_t mechanism) override {
    KeyMechInfo out;
    Invoke(
        21, [&](MarshalWriter& w) { w.WriteU32(mechanism); },
        [&](MarshalReader& r) { out = ReadKeyMech(r); });
    return out;
  }
  HashMechInfo GetMechHashInfo(uint32_t mechanism) override {
    HashMechInfo out;
    Invoke(
        22, [&](MarshalWriter& w) { w.WriteU32(mechanism); },
        [&](MarshalReader& r) {
          out.mechanism = ReadMech(r);
          out.digestBits = r.ReadU32();
        });
    return out;
  }
  MemoryProperties GetInfo() override {
    MemoryProperties out;
    Invoke(23, NoArgs(), [&](MarshalReader& r) { r.ReadProperties(out); });
    return out;
  }
  void Update() override { Invoke(24, NoArgs()); }
  FacePtr<BaseFace> CreateNotification() override {
    FacePtr<BaseFace> out;
    Invoke(25, NoArgs(), [&](MarshalReader& r) { out = r.ReadFace<BaseFace>(); });
    return out;
  }
};

class PassportStub : public StubBase<Passport> {
 protected:
  void Dispatch(Passport* t, uint32_t method, MarshalReader& rq, MarshalWriter& rp) override {
    MemoryProperties bag;
    MemoryProperties other;
    switch (method) {
      case 1: {
        const uint32_t reserved1 = rq.ReadU32();
        const uint32_t reserved2 = rq.ReadU32();
        const BaseString friendlyName = rq.ReadString();
        const uint32_t deleteOptions = rq.ReadU32();
        const uint32_t unblockOptions = rq.ReadU32();
        const BaseString userName = rq.ReadString();
        t->Init(reserved1, reserved2, friendlyName, deleteOptions, unblockOptions, userName);
        return;
      }
      case 2:
        t->Delete();
        return;
      case 3:
        t->DeleteBlocked();
        return;
      case 4: {
        const Properties* params = ReadOptBag(rq, bag);
        t->Logon(params, rq.ReadBool());
        return;
      }
      case 5:
        rp.WriteBinary(t->GetImpersonatePassword());
        return;
      case 6:
        t->LogonImpersonate2(rq.ReadBinary());
        return;
      case 7: {
        Binary response;
        const Binary* given = ReadOptBinary(rq, response);
        Binary challenge;
        const bool wantChallenge = rq.ReadBool();
        t->LogonImpersonate1(given, wantChallenge ? &challenge : nullptr);
        if (wantChallenge) rp.WriteBinary(challenge);
        return;
      }
      case 8:
        t->Logoff();
        return;
      case 9:
        t->Enroll(ReadOptBag(rq, bag));
        return;
      case 10:
        t->AdminEnroll(ReadOptBag(rq, bag));
        return;
      case 11: {
        const Properties* params = ReadOptBag(rq, bag);
        t->UnblockAndEnroll(params, rq.ReadBool());
        return;
      }
      case 12:
        rp.WriteFaceVector(t->FindObjects(ReadOptBag(rq, bag)));
        return;
      case 13:
        rp.WriteFace(t->CreateObject(ReadOptBag(rq, bag)));
        return;
      case 14: {
        const FacePtr<BaseFace> source = rq.ReadFace<BaseFace>();
        rp.WriteFace(t->CopyObject(source, ReadOptBag(rq, bag)));
        return;
      }
      case 15: {
        const uint32_t mechanism = rq.ReadU32();
        const Properties* publicAttributes = ReadOptBag(rq, bag);
        const Properties* privateAttributes = ReadOptBag(rq, other);
        const uint32_t reserved = rq.ReadU32();
        FacePtr<BaseFace> publicKey;
        FacePtr<BaseFace> privateKey;
        t->GenerateKeyPair(mechanism, publicAttributes, privateAttributes, publicKey, privateKey, reserved);
        rp.WriteFace(publicKey);
        rp.WriteFace(privateKey);
        return;
      }
      case 16: {
        const uint32_t mechanism = rq.ReadU32();
        const Properties* attributes = ReadOptBag(rq, bag);
        rp.WriteFace(t->GenerateKey(mechanism, attributes, rq.ReadU32()));
        return;
      }
      case 17: {
        const uint32_t mechanism = rq.ReadU32();
        rp.WriteFace(t->GetDigest(mechanism, rq.ReadU32()));
        return;
      }
      case 18:
        rp.WriteBinary(t->GenerateRandom(rq.ReadU32()));
        return;
      case 19:
        t->SeedRandom(rq.ReadBinary());
        return;
      case 20: {
        const std::vector<MechInfo> list = t->GetMechInfo();
        rp.WriteU32(static_cast<uint32_t>(list.size()));
        for (const MechInfo& m : list) WriteMech(rp, m);
        return;
      }
      case 21:
        WriteKeyMech(rp, t->GetMechCipherInfo(rq.ReadU32()));
        return;
      case 22: {
        const HashMechInfo h = t->GetMechHashInfo(rq.ReadU32());
        WriteMech(rp, h.mechanism);
        rp.WriteU32(h.digestBits);
        return;
      }
      case 23:
        rp.WriteProperties(t->GetInfo());
        return;
      case 24:
        t->Update();
        return;
      case 25:
        rp.WriteFace(t->CreateNotification());
        return;
      default:
        ThrowUnknownMethod();
    }
  }
};

// Both notification faces have the same three operations.
template <class N>
class NotificationProxy : public ProxyBase<N> {
 public:
  void Cancel(uint32_t code, const Binary& message) override {
    this->Invoke(1, [&](MarshalWriter& w) {
      w.WriteU32(code);
      w.WriteBinary(message);
    });
  }
  uint32_t InternalWaitForEvent(uint32_t reserved) override {
    uint32_t out = 0;
    this->Invoke(
        2, [&](MarshalWriter& w) { w.WriteU32(reserved); }, [&](MarshalReader& r) { out = r.ReadU32(); });
    return out;
  }
  uint32_t WaitForEvent(BaseString& params) override {
    uint32_t out = 0;
    this->Invoke(
        3, [&](MarshalWriter& w) { w.WriteString(params); },
        [&](MarshalReader& r) {
          out = r.ReadU32();
          params = r.ReadString();
        });
    return out;
  }
};

template <class N>
class NotificationStub : public StubBase<N> {
 protected:
  void Dispatch(N* t, uint32_t method, MarshalReader& rq, MarshalWriter& rp) override {
    switch (method) {
      case 1: {
        const uint32_t code = rq.ReadU32();
        t->Cancel(code, rq.ReadBinary());
        return;
      }
      case 2:
        rp.WriteU32(t->InternalWaitForEvent(rq.ReadU32()));
        return;
      case 3: {
        BaseString params = rq.ReadString();
        const uint32_t code = t->WaitForEvent(params);
        rp.WriteU32(code);
        rp.WriteString(params);
        return;
      }
      default:
        ThrowUnknownMethod();
    }
  }
};
// NOLINTEND(readability-magic-numbers)

}  // namespace

const ProxyStubEntry kPassportProxyStubs[3] = {
    MakeProxyStubEntry<Passport, PassportProxy, PassportStub>(),
    MakeProxyStubEntry<PassportNotification, NotificationProxy<PassportNotification>,
                       NotificationStub<PassportNotification>>(),
    MakeProxyStubEntry<PassportManagerNotification, NotificationProxy<PassportManagerNotification>,
                       NotificationStub<PassportManagerNotification>>(),
};

}  // namespace passvault
