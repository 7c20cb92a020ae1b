// Proxies and stubs of the passport object faces. Requests carry the
// arguments in declaration order, replies the result. A crypto-library key
// does not travel: setting a key from one is local only.
#include "passvault/ObjectProxies.h"
#include "ErrorCodes.h"
#include "passvault/ObjectFaces.h"

namespace passvault {

namespace {

using W = MarshalWriter;
using R = MarshalReader;
auto gsNone = [](W&) {};

// A mechanism's smallest form: three numbers and an empty name.
constexpr uint32_t kMechBytes = 4 + 4 + 4 + 4;

// Refuses a count the bytes left cannot hold, each element taking at least
// bytesEach, before anything is allocated for it.
uint32_t ReadCount(R& r, uint32_t bytesEach) {
  const uint32_t count = r.ReadU32();
  const uint64_t need = uint64_t(count) * bytesEach;
  r.GetArchive().ReadDataTest(need > UINT32_MAX ? UINT32_MAX : uint32_t(need), nullptr);
  return count;
}

void WriteKeyInfo(W& w, const KeyInfo& info) {
  w.WriteU32(static_cast<uint32_t>(info.mechanisms.size()));
  for (const MechInfo& m : info.mechanisms) {
    w.WriteU32(m.code);
    w.WriteU32(m.category);
    w.WriteString(m.name);
    w.WriteU32(m.flags);
  }
  w.WriteU32(info.bits);
  w.WriteString(info.text);
}

KeyInfo ReadKeyInfo(R& r) {
  KeyInfo info;
  info.mechanisms.resize(ReadCount(r, kMechBytes));
  for (MechInfo& m : info.mechanisms) {
    m.code = r.ReadU32();
    m.category = r.ReadU32();
    m.name = r.ReadString();
    m.flags = r.ReadU32();
  }
  info.bits = r.ReadU32();
  info.text = r.ReadString();
  return info;
}

// Method numbers past ten, by name.
enum Method : uint32_t {
  kObjectReserved = 11,
  kCertificateCheck = 11,
  kKeySign = 11,
  kKeyWrap = 12,
  kKeyUnwrap = 13,
  kKeyDerive = 14,
};

Error LocalOnly() {
  return Error(ERROR_PASSPORT_NOT_PROVIDED, BaseString("Called function is not handled by proxy."));
}

// ---- PassportObject ----

class ObjectProxy : public ProxyBase<PassportObject> {
 public:
  uint32_t GetNumber(const BaseString& name) override {
    uint32_t v = 0;
    Invoke(
        1, [&](W& w) { w.WriteString(name); }, [&](R& r) { v = r.ReadU32(); });
    return v;
  }
  BaseString GetString(const BaseString& name) override {
    BaseString v;
    Invoke(
        2, [&](W& w) { w.WriteString(name); }, [&](R& r) { v = r.ReadString(); });
    return v;
  }
  Binary GetBinary(const BaseString& name) override {
    Binary v;
    Invoke(
        3, [&](W& w) { w.WriteString(name); }, [&](R& r) { v = r.ReadBinary(); });
    return v;
  }
  void SetNumber(const BaseString& name, uint32_t value, bool constant) override {
    Invoke(4, [&](W& w) {
      w.WriteString(name);
      w.WriteU32(value);
      w.WriteBool(constant);
    });
  }
  void SetString(const BaseString& name, const BaseString& value, bool constant) override {
    Invoke(5, [&](W& w) {
      w.WriteString(name);
      w.WriteString(value);
      w.WriteBool(constant);
    });
  }
  void SetBinary(const BaseString& name, const Binary& value, bool constant) override {
    Invoke(6, [&](W& w) {
      w.WriteString(name);
      w.WriteBinary(value);
      w.WriteBool(constant);
    });
  }
  std::vector<BaseString> Enum() override {
    std::vector<BaseString> names;
    Invoke(7, gsNone, [&](R& r) { r.ReadStringVector(names); });
    return names;
  }
  bool IsAttrConstant(const BaseString& name) override {
    bool v = false;
    Invoke(
        8, [&](W& w) { w.WriteString(name); }, [&](R& r) { v = r.ReadBool(); });
    return v;
  }
  uint32_t GetAttrType(const BaseString& name) override {
    uint32_t v = 0;
    Invoke(
        9, [&](W& w) { w.WriteString(name); }, [&](R& r) { v = r.ReadU32(); });
    return v;
  }
  void Delete() override { Invoke(10, gsNone); }
  uint32_t Reserved() override {
    uint32_t v = 0;
    Invoke(kObjectReserved, gsNone, [&](R& r) { v = r.ReadU32(); });
    return v;
  }
};

class ObjectStub : public StubBase<PassportObject> {
  void Dispatch(PassportObject* t, uint32_t m, R& rq, W& rp) override {
    switch (m) {
      case 1:
        rp.WriteU32(t->GetNumber(rq.ReadString()));
        return;
      case 2:
        rp.WriteString(t->GetString(rq.ReadString()));
        return;
      case 3:
        rp.WriteBinary(t->GetBinary(rq.ReadString()));
        return;
      case 4: {
        const BaseString name = rq.ReadString();
        const uint32_t value = rq.ReadU32();
        t->SetNumber(name, value, rq.ReadBool());
        return;
      }
      case 5: {
        const BaseString name = rq.ReadString();
        const BaseString value = rq.ReadString();
        t->SetString(name, value, rq.ReadBool());
        return;
      }
      case 6: {
        const BaseString name = rq.ReadString();
        const Binary value = rq.ReadBinary();
        t->SetBinary(name, value, rq.ReadBool());
        return;
      }
      case 7:
        rp.WriteStringVector(t->Enum());
        return;
      case 8:
        rp.WriteBool(t->IsAttrConstant(rq.ReadString()));
        return;
      case 9:
        rp.WriteU32(t->GetAttrType(rq.ReadString()));
        return;
      case 10:
        t->Delete();
        return;
      case kObjectReserved:
        rp.WriteU32(t->Reserved());
        return;
      default:
        ThrowUnknownMethod();
    }
  }
};

// ---- operators ----

class CryptOperatorProxy : public ProxyBase<CryptOperator> {
 public:
  uint32_t GetKind() override {
    uint32_t v = 0;
    Invoke(1, gsNone, [&](R& r) { v = r.ReadU32(); });
    return v;
  }
  void Init(const FacePtr<CryptOperator>& next) override {
    Invoke(2, [&](W& w) { w.WriteFace(next); });
  }
  Binary Update(const Binary& data) override {
    Binary v;
    Invoke(
        3, [&](W& w) { w.WriteBinary(data); }, [&](R& r) { v = r.ReadBinary(); });
    return v;
  }
  Binary Final() override {
    Binary v;
    Invoke(4, gsNone, [&](R& r) { v = r.ReadBinary(); });
    return v;
  }
};

class CryptOperatorStub : public StubBase<CryptOperator> {
  void Dispatch(CryptOperator* t, uint32_t m, R& rq, W& rp) override {
    switch (m) {
      case 1:
        rp.WriteU32(t->GetKind());
        return;
      case 2:
        t->Init(rq.ReadFace<CryptOperator>());
        return;
      case 3:
        rp.WriteBinary(t->Update(rq.ReadBinary()));
        return;
      case 4:
        rp.WriteBinary(t->Final());
        return;
      default:
        ThrowUnknownMethod();
    }
  }
};

class VerifyOperatorProxy : public ProxyBase<VerifyOperator> {
 public:
  uint32_t GetKind() override {
    uint32_t v = 0;
    Invoke(1, gsNone, [&](R& r) { v = r.ReadU32(); });
    return v;
  }
  void Init(const FacePtr<CryptOperator>& next) override {
    Invoke(2, [&](W& w) { w.WriteFace(next); });
  }
  void Update(const Binary& data) override {
    Invoke(3, [&](W& w) { w.WriteBinary(data); });
  }
  bool Final(const Binary& signature) override {
    bool v = false;
    Invoke(
        4, [&](W& w) { w.WriteBinary(signature); }, [&](R& r) { v = r.ReadBool(); });
    return v;
  }
};

class VerifyOperatorStub : public StubBase<VerifyOperator> {
  void Dispatch(VerifyOperator* t, uint32_t m, R& rq, W& rp) override {
    switch (m) {
      case 1:
        rp.WriteU32(t->GetKind());
        return;
      case 2:
        t->Init(rq.ReadFace<CryptOperator>());
        return;
      case 3:
        t->Update(rq.ReadBinary());
        return;
      case 4:
        rp.WriteBool(t->Final(rq.ReadBinary()));
        return;
      default:
        ThrowUnknownMethod();
    }
  }
};

// ---- keys ----

// Operations both key faces share, by method number.
template <class X>
class KeyProxyBase : public ProxyBase<X> {
 protected:
  KeyInfo KeyInfoCall() {
    KeyInfo info;
    this->Invoke(1, gsNone, [&](R& r) { info = ReadKeyInfo(r); });
    return info;
  }
  template <class Op>
  FacePtr<Op> InitCall(uint32_t method, uint32_t mechanism, const Binary& parameter) {
    FacePtr<Op> op;
    this->Invoke(
        method,
        [&](W& w) {
          w.WriteU32(mechanism);
          w.WriteBinary(parameter);
        },
        [&](R& r) { op = r.ReadFace<Op>(); });
    return op;
  }
  void Plain(uint32_t method) { this->Invoke(method, gsNone); }
};

class AsymKeyProxy : public KeyProxyBase<AsymKey> {
 public:
  KeyInfo GetKeyInfo() override { return KeyInfoCall(); }
  FacePtr<CryptOperator> EncryptInit(uint32_t mech, const Binary& p) override {
    return InitCall<CryptOperator>(2, mech, p);
  }
  FacePtr<CryptOperator> DecryptInit(uint32_t mech, const Binary& p) override {
    return InitCall<CryptOperator>(3, mech, p);
  }
  FacePtr<CryptOperator> SignInit(uint32_t mech, const Binary& p) override {
    return InitCall<CryptOperator>(4, mech, p);
  }
  FacePtr<VerifyOperator> VerifyInit(uint32_t mech, const Binary& p) override {
    return InitCall<VerifyOperator>(5, mech, p);
  }
  FacePtr<CryptOperator> VerifyRecoverInit(uint32_t mech, const Binary& p) override {
    return InitCall<CryptOperator>(6, mech, p);
  }
  FacePtr<CryptOperator> SignRecoverInit(uint32_t mech, const Binary& p) override {
    return InitCall<CryptOperator>(7, mech, p);
  }
  Binary Encrypt(const Binary& data, uint32_t mech, const Binary& p) override {
    return DataCall(8, data, mech, p);
  }
  Binary Decrypt(const Binary& data, uint32_t mech, const Binary& p) override {
    return DataCall(9, data, mech, p);
  }
  bool Verify(const Binary& data, const Binary& signature, uint32_t mech, const Binary& p) override {
    bool ok = false;
    Invoke(
        10,
        [&](W& w) {
          w.WriteBinary(data);
          w.WriteBinary(signature);
          w.WriteU32(mech);
          w.WriteBinary(p);
        },
        [&](R& r) { ok = r.ReadBool(); });
    return ok;
  }
  Binary Sign(const Binary& data, uint32_t mech, const Binary& p) override {
    return DataCall(kKeySign, data, mech, p);
  }
  void Wrap() override { Plain(kKeyWrap); }
  void Unwrap() override { Plain(kKeyUnwrap); }
  void Derive() override { Plain(kKeyDerive); }
  void SetKey() override { Plain(15); }
  void SetKeyFrom(const FacePtr<IID_AsymmetricKey>&, uint32_t) override { throw LocalOnly(); }

 private:
  Binary DataCall(uint32_t method, const Binary& data, uint32_t mech, const Binary& p) {
    Binary out;
    Invoke(
        method,
        [&](W& w) {
          w.WriteBinary(data);
          w.WriteU32(mech);
          w.WriteBinary(p);
        },
        [&](R& r) { out = r.ReadBinary(); });
    return out;
  }
};

class AsymKeyStub : public StubBase<AsymKey> {
  void Dispatch(AsymKey* t, uint32_t m, R& rq, W& rp) override {
    if (m >= 2 && m <= 7) {
      const uint32_t mech = rq.ReadU32();
      const Binary p = rq.ReadBinary();
      switch (m) {
        case 2:
          rp.WriteFace(t->EncryptInit(mech, p));
          return;
        case 3:
          rp.WriteFace(t->DecryptInit(mech, p));
          return;
        case 4:
          rp.WriteFace(t->SignInit(mech, p));
          return;
        case 5:
          rp.WriteFace(t->VerifyInit(mech, p));
          return;
        case 6:
          rp.WriteFace(t->VerifyRecoverInit(mech, p));
          return;
        default:
          rp.WriteFace(t->SignRecoverInit(mech, p));
          return;
      }
    }
    switch (m) {
      case 1:
        WriteKeyInfo(rp, t->GetKeyInfo());
        return;
      case 8:
      case 9:
      case kKeySign: {
        const Binary data = rq.ReadBinary();
        const uint32_t mech = rq.ReadU32();
        const Binary p = rq.ReadBinary();
        rp.WriteBinary(m == 8   ? t->Encrypt(data, mech, p)
                       : m == 9 ? t->Decrypt(data, mech, p)
                                : t->Sign(data, mech, p));
        return;
      }
      case 10: {
        const Binary data = rq.ReadBinary();
        const Binary signature = rq.ReadBinary();
        const uint32_t mech = rq.ReadU32();
        rp.WriteBool(t->Verify(data, signature, mech, rq.ReadBinary()));
        return;
      }
      case kKeyWrap:
        t->Wrap();
        return;
      case kKeyUnwrap:
        t->Unwrap();
        return;
      case kKeyDerive:
        t->Derive();
        return;
      case 15:
        t->SetKey();
        return;
      case 16:
        throw LocalOnly();
      default:
        ThrowUnknownMethod();
    }
  }
};

class SymKeyProxy : public KeyProxyBase<SymKey> {
 public:
  KeyInfo GetKeyInfo() override { return KeyInfoCall(); }
  FacePtr<CryptOperator> EncryptInit(uint32_t mech, const Binary& p) override {
    return InitCall<CryptOperator>(2, mech, p);
  }
  FacePtr<CryptOperator> DecryptInit(uint32_t mech, const Binary& p) override {
    return InitCall<CryptOperator>(3, mech, p);
  }
  void Wrap() override { Plain(4); }
  void Unwrap() override { Plain(5); }
  void Derive() override { Plain(6); }
  void SetKey() override { Plain(7); }
  void SetKeyFrom(const FacePtr<IID_SymmetricKey>&, uint32_t) override { throw LocalOnly(); }
};

class SymKeyStub : public StubBase<SymKey> {
  void Dispatch(SymKey* t, uint32_t m, R& rq, W& rp) override {
    switch (m) {
      case 1:
        WriteKeyInfo(rp, t->GetKeyInfo());
        return;
      case 2:
      case 3: {
        const uint32_t mech = rq.ReadU32();
        const Binary p = rq.ReadBinary();
        rp.WriteFace(m == 2 ? t->EncryptInit(mech, p) : t->DecryptInit(mech, p));
        return;
      }
      case 4:
        t->Wrap();
        return;
      case 5:
        t->Unwrap();
        return;
      case 6:
        t->Derive();
        return;
      case 7:
        t->SetKey();
        return;
      case 8:
        throw LocalOnly();
      default:
        ThrowUnknownMethod();
    }
  }
};

// ---- certificates: every answer is empty, so only the calls travel ----

class CertificateProxy : public ProxyBase<Certificate> {
 public:
  BaseString GetSubject() override { return Text(1); }
  BaseString GetIssuer() override { return Text(2); }
  BaseString GetSerialNumber() override { return Text(3); }
  CertificateWords GetValidFrom() override { return Words(4); }
  CertificateWords GetValidTo() override { return Words(5); }
  BaseString GetFriendlyName() override { return Text(6); }
  Binary GetEncoded() override { return Bytes(7); }
  BaseString GetKeyUsage() override { return Text(8); }
  Binary GetPublicKeyData() override { return Bytes(9); }
  bool MatchesKey(const FacePtr<BaseFace>& key) override {
    bool v = false;
    Invoke(
        10, [&](W& w) { w.WriteFace(BaseString(BaseFace::FaceId()), key); }, [&](R& r) { v = r.ReadBool(); });
    return v;
  }
  bool Check(const Binary& data, uint32_t flags) override {
    bool v = false;
    Invoke(
        kCertificateCheck,
        [&](W& w) {
          w.WriteBinary(data);
          w.WriteU32(flags);
        },
        [&](R& r) { v = r.ReadBool(); });
    return v;
  }

 private:
  BaseString Text(uint32_t m) {
    BaseString v;
    Invoke(m, gsNone, [&](R& r) { v = r.ReadString(); });
    return v;
  }
  Binary Bytes(uint32_t m) {
    Binary v;
    Invoke(m, gsNone, [&](R& r) { v = r.ReadBinary(); });
    return v;
  }
  CertificateWords Words(uint32_t m) {
    CertificateWords v;
    Invoke(m, gsNone, [&](R& r) {
      v.low = r.ReadU32();
      v.high = r.ReadU32();
    });
    return v;
  }
};

class CertificateStub : public StubBase<Certificate> {
  void Dispatch(Certificate* t, uint32_t m, R& rq, W& rp) override {
    auto words = [&](const CertificateWords& v) {
      rp.WriteU32(v.low);
      rp.WriteU32(v.high);
    };
    switch (m) {
      case 1:
        rp.WriteString(t->GetSubject());
        return;
      case 2:
        rp.WriteString(t->GetIssuer());
        return;
      case 3:
        rp.WriteString(t->GetSerialNumber());
        return;
      case 4:
        words(t->GetValidFrom());
        return;
      case 5:
        words(t->GetValidTo());
        return;
      case 6:
        rp.WriteString(t->GetFriendlyName());
        return;
      case 7:
        rp.WriteBinary(t->GetEncoded());
        return;
      case 8:
        rp.WriteString(t->GetKeyUsage());
        return;
      case 9:
        rp.WriteBinary(t->GetPublicKeyData());
        return;
      case 10:
        rp.WriteBool(t->MatchesKey(rq.ReadFace(BaseString(BaseFace::FaceId()))));
        return;
      case kCertificateCheck: {
        const Binary data = rq.ReadBinary();
        rp.WriteBool(t->Check(data, rq.ReadU32()));
        return;
      }
      default:
        ThrowUnknownMethod();
    }
  }
};

}  // namespace

const ProxyStubEntry kObjectProxyStubs[6] = {
    MakeProxyStubEntry<PassportObject, ObjectProxy, ObjectStub>(),
    MakeProxyStubEntry<AsymKey, AsymKeyProxy, AsymKeyStub>(),
    MakeProxyStubEntry<SymKey, SymKeyProxy, SymKeyStub>(),
    MakeProxyStubEntry<CryptOperator, CryptOperatorProxy, CryptOperatorStub>(),
    MakeProxyStubEntry<VerifyOperator, VerifyOperatorProxy, VerifyOperatorStub>(),
    MakeProxyStubEntry<Certificate, CertificateProxy, CertificateStub>(),
};

}  // namespace passvault
