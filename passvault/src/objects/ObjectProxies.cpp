// Proxies and stubs of the passport object faces, from one table per face.
// A crypto-library key does not travel: setting a key from one is local
// only, so the stubs refuse that number and the proxies never send it.
#include "passvault/ObjectProxies.h"
#include "ErrorCodes.h"
#include "RemoteMethods.h"
#include "passvault/CryptWire.h"
#include "passvault/ObjectFaces.h"

// A certificate's dates, in the record's own (global) namespace so that
// the table finds them.
static void Write(remote::W& w, const CertificateWords& v) {
  // The order low, high is the wire format of a date, and Read has to follow it.
  w.WriteU32(v.low);
  w.WriteU32(v.high);
}
// Takes the words in the order Write puts them. If only one side were swapped, low 1 and high 2
// would arrive as low 2 and high 1 without any error.
static void Read(remote::R& r, CertificateWords& v) {
  v.low = r.ReadU32();
  v.high = r.ReadU32();
}

namespace passvault {

namespace {

using remote::M;
using remote::Methods;
using remote::Refused;

// A function, not a constant, because Refused takes its address as a template argument. The
// proxies throw the same error, so a caller sees one code whether the proxy or the stub refuses.
Error LocalOnly() {
  return Error(ERROR_PASSPORT_NOT_PROVIDED, BaseString("Called function is not handled by proxy."));
}

// ---- PassportObject ----

// NOLINTBEGIN(readability-magic-numbers): the wire's method numbers
using ObjectMethods =
    Methods<M<1, &PassportObject::GetNumber>, M<2, &PassportObject::GetString>,
            M<3, &PassportObject::GetBinary>, M<4, &PassportObject::SetNumber>,
            M<5, &PassportObject::SetString>, M<6, &PassportObject::SetBinary>, M<7, &PassportObject::Enum>,
            M<8, &PassportObject::IsAttrConstant>, M<9, &PassportObject::GetAttrType>,
            M<10, &PassportObject::Delete>, M<11, &PassportObject::Reserved>>;
// NOLINTEND(readability-magic-numbers)

class ObjectProxy : public RemoteProxy<PassportObject, ObjectMethods> {
 public:
  using X = PassportObject;
  // The call names the method and ObjectMethods gives its number, here 1. Both ends have to agree
  // on that table: renumbering an entry on one side alone would make the other run a different
  // method.
  uint32_t GetNumber(const BaseString& name) override { return Call<&X::GetNumber>(name); }
  BaseString GetString(const BaseString& name) override { return Call<&X::GetString>(name); }
  Binary GetBinary(const BaseString& name) override { return Call<&X::GetBinary>(name); }
  // Nothing is tested on this side. Access checks, class rules and the constant flag take effect
  // where the object lives, for a DataImpl in WriteAttribute.
  void SetNumber(const BaseString& name, uint32_t value, bool constant) override {
    Call<&X::SetNumber>(name, value, constant);
  }
  void SetString(const BaseString& name, const BaseString& value, bool constant) override {
    Call<&X::SetString>(name, value, constant);
  }
  void SetBinary(const BaseString& name, const Binary& value, bool constant) override {
    Call<&X::SetBinary>(name, value, constant);
  }
  // Only the names come back; reading the values takes a further call for each name.
  std::vector<BaseString> Enum() override { return Call<&X::Enum>(); }
  bool IsAttrConstant(const BaseString& name) override { return Call<&X::IsAttrConstant>(name); }
  uint32_t GetAttrType(const BaseString& name) override { return Call<&X::GetAttrType>(name); }
  // Acts on the far object's record; the proxy itself lives on until its holder releases it.
  void Delete() override { Call<&X::Delete>(); }
  // Travels like the other calls and keeps number 11 occupied, although DataImpl simply answers 0.
  uint32_t Reserved() override { return Call<&X::Reserved>(); }
};

// ---- operators ----

using CryptOperatorMethods = Methods<M<1, &CryptOperator::GetKind>, M<2, &CryptOperator::Init>,
                                     M<3, &CryptOperator::Update>, M<4, &CryptOperator::Final>>;

// The running state stays with the far operator, so every Update is a call of its own over the
// wire and larger pieces mean fewer calls. Calls have to reach it in the order the caller makes
// them, as pieces of one stream.
class CryptOperatorProxy : public RemoteProxy<CryptOperator, CryptOperatorMethods> {
 public:
  using X = CryptOperator;
  uint32_t GetKind() override { return Call<&X::GetKind>(); }
  using Proxy::Init;
  // Declaring this overload would hide the Init the proxy base has under the same name; the using
  // line above keeps both reachable.
  void Init(const FacePtr<CryptOperator>& next) override { Call<&X::Init>(next); }
  Binary Update(const Binary& data) override { return Call<&X::Update>(data); }
  Binary Final() override { return Call<&X::Final>(); }
};

using VerifyOperatorMethods = Methods<M<1, &VerifyOperator::GetKind>, M<2, &VerifyOperator::Init>,
                                      M<3, &VerifyOperator::Update>, M<4, &VerifyOperator::Final>>;

// Differs from CryptOperatorProxy in what travels: Update sends data and gets nothing back, and
// the signature is needed only by Final, which answers yes or no.
class VerifyOperatorProxy : public RemoteProxy<VerifyOperator, VerifyOperatorMethods> {
 public:
  using X = VerifyOperator;
  uint32_t GetKind() override { return Call<&X::GetKind>(); }
  using Proxy::Init;
  // The using line above is needed for the same reason as in CryptOperatorProxy: without it the
  // base's Init would be hidden.
  void Init(const FacePtr<CryptOperator>& next) override { Call<&X::Init>(next); }
  void Update(const Binary& data) override { Call<&X::Update>(data); }
  bool Final(const Binary& signature) override { return Call<&X::Final>(signature); }
};

// ---- keys ----

// NOLINTBEGIN(readability-magic-numbers): the wire's method numbers
using AsymKeyMethods =
    Methods<M<1, &AsymKey::GetKeyInfo>, M<2, &AsymKey::EncryptInit>, M<3, &AsymKey::DecryptInit>,
            M<4, &AsymKey::SignInit>, M<5, &AsymKey::VerifyInit>, M<6, &AsymKey::VerifyRecoverInit>,
            M<7, &AsymKey::SignRecoverInit>, M<8, &AsymKey::Encrypt>, M<9, &AsymKey::Decrypt>,
            M<10, &AsymKey::Verify>, M<11, &AsymKey::Sign>, M<12, &AsymKey::Wrap>, M<13, &AsymKey::Unwrap>,
            M<14, &AsymKey::Derive>, M<15, &AsymKey::SetKey>, Refused<16, &LocalOnly>>;
// NOLINTEND(readability-magic-numbers)

class AsymKeyProxy : public RemoteProxy<AsymKey, AsymKeyMethods> {
 public:
  using X = AsymKey;
  KeyInfo GetKeyInfo() override { return Call<&X::GetKeyInfo>(); }
  // The operator is made at the far end and comes back as a face, so its Update and Final calls
  // travel too, through CryptOperatorProxy.
  FacePtr<CryptOperator> EncryptInit(uint32_t mech, const Binary& p) override {
    return Call<&X::EncryptInit>(mech, p);
  }
  FacePtr<CryptOperator> DecryptInit(uint32_t mech, const Binary& p) override {
    return Call<&X::DecryptInit>(mech, p);
  }
  FacePtr<CryptOperator> SignInit(uint32_t mech, const Binary& p) override {
    return Call<&X::SignInit>(mech, p);
  }
  // Answers a VerifyOperator, which ends in a yes or no; VerifyRecoverInit answers a CryptOperator
  // because recovery yields data.
  FacePtr<VerifyOperator> VerifyInit(uint32_t mech, const Binary& p) override {
    return Call<&X::VerifyInit>(mech, p);
  }
  FacePtr<CryptOperator> VerifyRecoverInit(uint32_t mech, const Binary& p) override {
    return Call<&X::VerifyRecoverInit>(mech, p);
  }
  FacePtr<CryptOperator> SignRecoverInit(uint32_t mech, const Binary& p) override {
    return Call<&X::SignRecoverInit>(mech, p);
  }
  // Sends all the data in one call. The same work through EncryptInit, two Updates and Final takes
  // four.
  Binary Encrypt(const Binary& data, uint32_t mech, const Binary& p) override {
    return Call<&X::Encrypt>(data, mech, p);
  }
  Binary Decrypt(const Binary& data, uint32_t mech, const Binary& p) override {
    return Call<&X::Decrypt>(data, mech, p);
  }
  // Data and signature have the same type, so swapping them would still compile and travel; the
  // order has to follow the face.
  bool Verify(const Binary& data, const Binary& signature, uint32_t mech, const Binary& p) override {
    return Call<&X::Verify>(data, signature, mech, p);
  }
  Binary Sign(const Binary& data, uint32_t mech, const Binary& p) override {
    return Call<&X::Sign>(data, mech, p);
  }
  // With no arguments and no result, only the method number goes out and only success or an error
  // comes back. The same holds for the next three.
  void Wrap() override { Call<&X::Wrap>(); }
  void Unwrap() override { Call<&X::Unwrap>(); }
  void Derive() override { Call<&X::Derive>(); }
  void SetKey() override { Call<&X::SetKey>(); }
  // Throws before anything is sent. Number 16 still stands in AsymKeyMethods as Refused, so a peer
  // that sends it anyway gets this same error and the number is not taken by another method.
  void SetKeyFrom(const FacePtr<IID_AsymmetricKey>&, uint32_t) override { throw LocalOnly(); }
};

using SymKeyMethods = Methods<M<1, &SymKey::GetKeyInfo>, M<2, &SymKey::EncryptInit>,
                              M<3, &SymKey::DecryptInit>, M<4, &SymKey::Wrap>, M<5, &SymKey::Unwrap>,
                              M<6, &SymKey::Derive>, M<7, &SymKey::SetKey>, Refused<8, &LocalOnly>>;

// The numbers count per face: Wrap is 4 here but 12 for AsymKey, so the two tables cannot stand in
// for each other.
class SymKeyProxy : public RemoteProxy<SymKey, SymKeyMethods> {
 public:
  using X = SymKey;
  KeyInfo GetKeyInfo() override { return Call<&X::GetKeyInfo>(); }
  FacePtr<CryptOperator> EncryptInit(uint32_t mech, const Binary& p) override {
    return Call<&X::EncryptInit>(mech, p);
  }
  FacePtr<CryptOperator> DecryptInit(uint32_t mech, const Binary& p) override {
    return Call<&X::DecryptInit>(mech, p);
  }
  void Wrap() override { Call<&X::Wrap>(); }
  void Unwrap() override { Call<&X::Unwrap>(); }
  void Derive() override { Call<&X::Derive>(); }
  void SetKey() override { Call<&X::SetKey>(); }
  // The symmetric counterpart of the refusal above, with number 8 held as Refused.
  void SetKeyFrom(const FacePtr<IID_SymmetricKey>&, uint32_t) override { throw LocalOnly(); }
};

// ---- certificates: every answer is empty, so only the calls travel ----

// NOLINTBEGIN(readability-magic-numbers): the wire's method numbers
using CertificateMethods = Methods<
    M<1, &Certificate::GetSubject>, M<2, &Certificate::GetIssuer>, M<3, &Certificate::GetSerialNumber>,
    M<4, &Certificate::GetValidFrom>, M<5, &Certificate::GetValidTo>, M<6, &Certificate::GetFriendlyName>,
    M<7, &Certificate::GetEncoded>, M<8, &Certificate::GetKeyUsage>, M<9, &Certificate::GetPublicKeyData>,
    M<10, &Certificate::MatchesKey>, M<11, &Certificate::Check>>;
// NOLINTEND(readability-magic-numbers)

class CertificateProxy : public RemoteProxy<Certificate, CertificateMethods> {
 public:
  using X = Certificate;
  BaseString GetSubject() override { return Call<&X::GetSubject>(); }
  BaseString GetIssuer() override { return Call<&X::GetIssuer>(); }
  BaseString GetSerialNumber() override { return Call<&X::GetSerialNumber>(); }
  // The date comes back through the Read and Write pair at the top, as two 32-bit words.
  CertificateWords GetValidFrom() override { return Call<&X::GetValidFrom>(); }
  CertificateWords GetValidTo() override { return Call<&X::GetValidTo>(); }
  BaseString GetFriendlyName() override { return Call<&X::GetFriendlyName>(); }
  Binary GetEncoded() override { return Call<&X::GetEncoded>(); }
  BaseString GetKeyUsage() override { return Call<&X::GetKeyUsage>(); }
  Binary GetPublicKeyData() override { return Call<&X::GetPublicKeyData>(); }
  // The key goes along as a face, though CertificateT answers false without looking at it.
  bool MatchesKey(const FacePtr<BaseFace>& key) override { return Call<&X::MatchesKey>(key); }
  bool Check(const Binary& data, uint32_t flags) override { return Call<&X::Check>(data, flags); }
};

}  // namespace

// One entry for each face served here. A new face needs its proxy added and the 6 raised: a
// seventh entry without that does not compile.
const ProxyStubEntry kObjectProxyStubs[6] = {
    MakeRemoteEntry<ObjectProxy>(),         MakeRemoteEntry<AsymKeyProxy>(),
    MakeRemoteEntry<SymKeyProxy>(),         MakeRemoteEntry<CryptOperatorProxy>(),
    MakeRemoteEntry<VerifyOperatorProxy>(), MakeRemoteEntry<CertificateProxy>(),
};

}  // namespace passvault
