// Proxies and stubs of the passport faces, from one table per face.
#include "passvault/PassportProxies.h"
#include "RemoteMethods.h"
#include "passvault/CryptWire.h"
#include "passvault/Passport.h"
#include "passvault/PassportSet.h"

namespace passvault {
namespace {

using remote::InOut;
using remote::M;
using remote::Methods;

// LogonImpersonate1's caller says whether it wants the challenge.
// NOLINTBEGIN(readability-magic-numbers): the wire's method numbers
using PassportMethods =
    Methods<M<1, &Passport::Init>, M<2, &Passport::Delete>, M<3, &Passport::DeleteBlocked>,
            M<4, &Passport::Logon>, M<5, &Passport::GetImpersonatePassword>,
            M<6, &Passport::LogonImpersonate2>, remote::Asked<7, &Passport::LogonImpersonate1>,
            M<8, &Passport::Logoff>, M<9, &Passport::Enroll>, M<10, &Passport::AdminEnroll>,
            M<11, &Passport::UnblockAndEnroll>, M<12, &Passport::FindObjects>, M<13, &Passport::CreateObject>,
            M<14, &Passport::CopyObject>, M<15, &Passport::GenerateKeyPair>, M<16, &Passport::GenerateKey>,
            M<17, &Passport::GetDigest>, M<18, &Passport::GenerateRandom>, M<19, &Passport::SeedRandom>,
            M<20, &Passport::GetMechInfo>, M<21, &Passport::GetMechCipherInfo>,
            M<22, &Passport::GetMechHashInfo>, M<23, &Passport::GetInfo>, M<24, &Passport::Update>,
            M<25, &Passport::CreateNotification>>;

// Both notification faces have the same three operations; the waiter's
// parameters go to the callee and come back changed.
using NotificationMethods =
    Methods<M<1, &PassportNotification::Cancel>, M<2, &PassportNotification::InternalWaitForEvent>,
            InOut<3, &PassportNotification::WaitForEvent>>;
// NOLINTEND(readability-magic-numbers)

class PassportProxy : public RemoteProxy<Passport, PassportMethods> {
 public:
  using X = Passport;
  using Proxy::Init;
  // The member pointer given to Call selects the entry in PassportMethods, and that entry holds
  // the method number: Init is listed as M<1, ...> and goes out as method 1. Reordering the
  // overrides here changes nothing on the wire; renumbering the table does. Declaring this
  // overload hides the inherited Init from name lookup, hence the using declaration before it.
  void Init(uint32_t reserved1, uint32_t reserved2, const BaseString& friendlyName, uint32_t deleteOptions,
            uint32_t unblockOptions, const BaseString& userName) override {
    Call<&X::Init>(reserved1, reserved2, friendlyName, deleteOptions, unblockOptions, userName);
  }
  void Delete() override { Call<&X::Delete>(); }
  void DeleteBlocked() override { Call<&X::DeleteBlocked>(); }
  // A null params can be sent: it crosses as a false presence flag with no bag after it, so the
  // callee can tell a missing bag from an empty one.
  void Logon(const Properties* params, bool securityOfficer) override {
    Call<&X::Logon>(params, securityOfficer);
  }
  Binary GetImpersonatePassword() override { return Call<&X::GetImpersonatePassword>(); }
  void LogonImpersonate2(const Binary& password) override { Call<&X::LogonImpersonate2>(password); }
  // The entry is Asked instead of M because challenge is an output the caller may leave out, so
  // the request has to carry that choice. response is an optional input with its own presence
  // flag.
  void LogonImpersonate1(const Binary* response, Binary* challenge) override {
    Call<&X::LogonImpersonate1>(response, challenge);
  }
  void Logoff() override { Call<&X::Logoff>(); }
  void Enroll(const Properties* params) override { Call<&X::Enroll>(params); }
  void AdminEnroll(const Properties* params) override { Call<&X::AdminEnroll>(params); }
  void UnblockAndEnroll(const Properties* params, bool unblockOnly) override {
    Call<&X::UnblockAndEnroll>(params, unblockOnly);
  }
  std::vector<FacePtr<BaseFace>> FindObjects(const Properties* pattern) override {
    return Call<&X::FindObjects>(pattern);
  }
  FacePtr<BaseFace> CreateObject(const Properties* attributes) override {
    return Call<&X::CreateObject>(attributes);
  }
  FacePtr<BaseFace> CopyObject(const FacePtr<BaseFace>& source, const Properties* attributes) override {
    return Call<&X::CopyObject>(source, attributes);
  }
  // Both keys come back through the reference arguments, as one return value would not hold them.
  // The entry is a plain M, unlike that of WaitForEvent, whose argument also carries input.
  void GenerateKeyPair(uint32_t mechanism, const Properties* publicAttributes,
                       const Properties* privateAttributes, FacePtr<BaseFace>& publicKey,
                       FacePtr<BaseFace>& privateKey, uint32_t reserved) override {
    Call<&X::GenerateKeyPair>(mechanism, publicAttributes, privateAttributes, publicKey, privateKey,
                              reserved);
  }
  FacePtr<BaseFace> GenerateKey(uint32_t mechanism, const Properties* attributes,
                                uint32_t reserved) override {
    return Call<&X::GenerateKey>(mechanism, attributes, reserved);
  }
  FacePtr<BaseFace> GetDigest(uint32_t mechanism, uint32_t reserved) override {
    return Call<&X::GetDigest>(mechanism, reserved);
  }
  Binary GenerateRandom(uint32_t length) override { return Call<&X::GenerateRandom>(length); }
  void SeedRandom(const Binary& seed) override { Call<&X::SeedRandom>(seed); }
  std::vector<MechInfo> GetMechInfo() override { return Call<&X::GetMechInfo>(); }
  KeyMechInfo GetMechCipherInfo(uint32_t mechanism) override {
    return Call<&X::GetMechCipherInfo>(mechanism);
  }
  HashMechInfo GetMechHashInfo(uint32_t mechanism) override { return Call<&X::GetMechHashInfo>(mechanism); }
  MemoryProperties GetInfo() override { return Call<&X::GetInfo>(); }
  void Update() override { Call<&X::Update>(); }
  FacePtr<BaseFace> CreateNotification() override { return Call<&X::CreateNotification>(); }
};

// One class serves both notification ids. PassportManagerNotification declares no operations of
// its own, so &N::Cancel names the same member of PassportNotification for either N and matches
// the shared table. An operation added to just one face would need a table of its own.
template <class N>
class NotificationProxy : public RemoteProxy<N, NotificationMethods> {
 public:
  // The base class depends on N: this-> makes the compiler look Call up there, and the template
  // keyword makes it read the next < as the start of template arguments.
  void Cancel(uint32_t code, const Binary& message) override {
    this->template Call<&N::Cancel>(code, message);
  }
  uint32_t InternalWaitForEvent(uint32_t reserved) override {
    return this->template Call<&N::InternalWaitForEvent>(reserved);
  }
  // params is both read and rewritten: with "FORCE=1" going out, a wait ended by a Cancel with
  // code 7 returns 7 and leaves that Cancel's message in params.
  uint32_t WaitForEvent(BaseString& params) override { return this->template Call<&N::WaitForEvent>(params); }
};

}  // namespace

// The extern declaration in the header gives this const array external linkage; without it the
// table would be local to this source file and the class tables could not link to it. The size is
// repeated in the header and must change in both places.
const ProxyStubEntry kPassportProxyStubs[3] = {
    MakeRemoteEntry<PassportProxy>(),
    MakeRemoteEntry<NotificationProxy<PassportNotification>>(),
    MakeRemoteEntry<NotificationProxy<PassportManagerNotification>>(),
};

}  // namespace passvault
