// Proxies and stubs of the token-server interfaces, from one table per
// interface. Requests carry the arguments in declaration order; replies the
// result, then out-arguments. Every list count is checked against the bytes
// left before anything is allocated for it, using the smallest archive form
// an element can take.
#include "Proxies.h"
#include "RemoteMethods.h"
#include "hostclient/TokenFaces.h"
#include "plat/caller.h"
#include "plat/error.h"

using remote::R;
using remote::W;

// ---- lists: the records' wire forms, in their own (global) namespace so
// that the tables find them ----

static void WriteModuleStatus(W& w, const ModuleStatus& m) {
  w.WriteString(m.identifier);
  w.WriteString(m.secondText);
  w.WriteString(m.displayName);
  w.WriteStringVector(m.servedNames);
  w.WriteString(m.report);
  w.WriteProperties(m.status);
}

static void ReadModuleStatus(R& r, ModuleStatus& m) {
  m.identifier = r.ReadString();
  m.secondText = r.ReadString();
  m.displayName = r.ReadString();
  r.ReadStringVector(m.servedNames);
  m.report = r.ReadString();
  r.ReadProperties(m.status);
}

static constexpr uint32_t kArchiveHeader = 4;  // written before the first field

// Bytes of the smallest element that writeOne can produce.
template <class WriteOne>
static uint32_t SmallestForm(WriteOne&& writeOne) {
  W w;
  writeOne(w);
  const uint32_t size = w.GetMessage().data.GetSize();
  return size > kArchiveHeader ? size - kArchiveHeader : 1;
}

static void Write(W& w, const std::vector<ModuleStatus>& list) {
  w.WriteU32(static_cast<uint32_t>(list.size()));
  for (const ModuleStatus& m : list) WriteModuleStatus(w, m);
}

static void Read(R& r, std::vector<ModuleStatus>& list) {
  static const uint32_t kSmallest = SmallestForm([](W& w) { WriteModuleStatus(w, ModuleStatus()); });
  const uint32_t count = r.ReadU32();
  r.TestCount(count, kSmallest);
  list = std::vector<ModuleStatus>(count);
  for (ModuleStatus& m : list) ReadModuleStatus(r, m);
}

static void Write(W& w, const std::vector<MemoryProperties>& list) {
  w.WriteU32(static_cast<uint32_t>(list.size()));
  for (const MemoryProperties& b : list) w.WriteProperties(b);
}

static void Read(R& r, std::vector<MemoryProperties>& list) {
  static const uint32_t kSmallest = SmallestForm([](W& w) { w.WriteProperties(MemoryProperties()); });
  const uint32_t count = r.ReadU32();
  r.TestCount(count, kSmallest);
  list = std::vector<MemoryProperties>(count);
  for (MemoryProperties& b : list) r.ReadProperties(b);
}

namespace hostclient {

namespace {

using PassportServer::Administration;
using PassportServer::AdministrationFactory;
using PassportServer::Enumerator;
using PassportServer::NTLogonClient;
using remote::M;
using remote::Methods;

// ---- AdministrationFactory ----

using FactoryMethods =
    Methods<M<1, &AdministrationFactory::GetModulesStatus>, M<2, &AdministrationFactory::OpenAdministration>,
            M<3, &AdministrationFactory::GetProperties>>;

class FactoryProxy : public RemoteProxy<AdministrationFactory, FactoryMethods> {
 public:
  using X = AdministrationFactory;
  std::vector<ModuleStatus> GetModulesStatus() override { return Call<&X::GetModulesStatus>(); }
  FacePtr<Administration> OpenAdministration(const BaseString& identifier) override {
    return Call<&X::OpenAdministration>(identifier);
  }
  MemoryProperties GetProperties() override { return Call<&X::GetProperties>(); }
};

// ---- Administration ----

// NOLINTBEGIN(readability-magic-numbers): the wire's method numbers
using AdministrationMethods =
    Methods<M<1, &Administration::Begin>, M<2, &Administration::Logon>, M<3, &Administration::GetEnumerator>,
            M<4, &Administration::GetUserInfo>, M<5, &Administration::DeletePassport>,
            M<6, &Administration::SetUserFlag>, M<7, &Administration::GetUserFlag>,
            M<8, &Administration::HasPassport>, M<9, &Administration::CreateUser>,
            M<10, &Administration::SetUserSettings>, M<11, &Administration::GetUserSettings>,
            M<12, &Administration::ListNames>, M<13, &Administration::GetSettings>>;
// NOLINTEND(readability-magic-numbers)

class AdministrationProxy : public RemoteProxy<Administration, AdministrationMethods> {
 public:
  using X = Administration;
  void Begin() override { Call<&X::Begin>(); }
  bool Logon(const Properties& request, Properties& reply) override {
    return Call<&X::Logon>(request, reply);
  }
  FacePtr<Enumerator> GetEnumerator() override { return Call<&X::GetEnumerator>(); }
  MemoryProperties GetUserInfo(const BaseString& user) override { return Call<&X::GetUserInfo>(user); }
  void DeletePassport(const BaseString& user) override { Call<&X::DeletePassport>(user); }
  void SetUserFlag(const BaseString& user, bool flag) override { Call<&X::SetUserFlag>(user, flag); }
  bool GetUserFlag(const BaseString& user) override { return Call<&X::GetUserFlag>(user); }
  bool HasPassport(const BaseString& user) override { return Call<&X::HasPassport>(user); }
  void CreateUser(const BaseString& user, const Binary& data, const BaseString& fullName) override {
    Call<&X::CreateUser>(user, data, fullName);
  }
  void SetUserSettings(const BaseString& user, const Properties& settings) override {
    Call<&X::SetUserSettings>(user, settings);
  }
  MemoryProperties GetUserSettings(const BaseString& user) override {
    return Call<&X::GetUserSettings>(user);
  }
  std::vector<BaseString> ListNames(const BaseString& filter) override { return Call<&X::ListNames>(filter); }
  MemoryProperties GetSettings() override { return Call<&X::GetSettings>(); }
};

// ---- Enumerator ----

class EnumeratorProxy
    : public RemoteProxy<Enumerator, Methods<M<1, &Enumerator::Reset>, M<2, &Enumerator::Next>>> {
 public:
  void Reset() override { Call<&Enumerator::Reset>(); }
  std::vector<MemoryProperties> Next(uint32_t count) override { return Call<&Enumerator::Next>(count); }
};

// ---- ServerBioPassport ----

using ServerBioPassport::Data;

class DataProxy
    : public RemoteProxy<
          Data, Methods<M<1, &Data::Load>, M<2, &Data::Store>, M<3, &Data::Verify>, M<4, &Data::GetRaw>>> {
 public:
  MemoryProperties Load(uint32_t level) override { return Call<&Data::Load>(level); }
  uint32_t Store(const Properties& data, uint32_t level) override { return Call<&Data::Store>(data, level); }
  bool Verify(const Properties& request, Properties& reply) override {
    return Call<&Data::Verify>(request, reply);
  }
  Binary GetRaw() override { return Call<&Data::GetRaw>(); }
};

using BioFactory = ServerBioPassport::Factory;

class BioFactoryProxy
    : public RemoteProxy<BioFactory, Methods<M<1, &BioFactory::Open>, M<2, &BioFactory::Exchange>>> {
 public:
  FacePtr<Data> Open(const Properties& id) override { return Call<&BioFactory::Open>(id); }
  bool Exchange(const Binary& request, Binary& reply) override {
    return Call<&BioFactory::Exchange>(request, reply);
  }
};

// ---- locator: its numbers are not in declaration order ----

using LocatorMethods =
    Methods<M<1, &TokenServerLocator::GetServerObject>, M<3, &TokenServerLocator::GetLastBinding>,
            M<2, &TokenServerLocator::GetDefault>, M<4, &TokenServerLocator::GetDatabases>>;

class LocatorProxy : public RemoteProxy<TokenServerLocator, LocatorMethods> {
 public:
  using X = TokenServerLocator;
  FacePtr<BaseFace> GetServerObject(const BaseString& classId, const BaseString& database) override {
    return Call<&X::GetServerObject>(classId, database);
  }
  BaseString GetLastBinding(const BaseString& database) override {
    return Call<&X::GetLastBinding>(database);
  }
  BaseString GetDefault() override { return Call<&X::GetDefault>(); }
  std::vector<BaseString> GetDatabases() override { return Call<&X::GetDatabases>(); }
};

// What the locator makes for a caller of another account, seen by its stub
// only: the locator of the service connects under the machine's identity,
// and a session on a token server may carry what another account proved on
// it. So no class of a token server is made for another account that is no
// administrator (an account's own process reaches the token server itself,
// as fmroam does). The service's own passports use the locator in-process,
// for the accounts they serve, and are not bounded here.
class BoundedLocator final : public TokenServerLocator {
 public:
  explicit BoundedLocator(TokenServerLocator* locator) : mLocator(locator) {}
  uint32_t AddRef() override { return 1; }  // lives on the stub's stack
  bool Release() override { return false; }
  BaseFace* QueryInterface(const char*) override { return nullptr; }
  FacePtr<BaseFace> GetServerObject(const BaseString& classId, const BaseString& database) override {
    if (plat::ActsForAnotherAccount() && !plat::IsAdministrator())
      throw Error(
          plat::ERROR_ACCESS_DENIED,
          FormatMessageString("The service makes the token server's class '%1' only for an administrator.",
                              classId.c_str()));
    return mLocator->GetServerObject(classId, database);
  }
  BaseString GetLastBinding(const BaseString& database) override {
    return mLocator->GetLastBinding(database);
  }
  BaseString GetDefault() override { return mLocator->GetDefault(); }
  std::vector<BaseString> GetDatabases() override { return mLocator->GetDatabases(); }

 private:
  TokenServerLocator* mLocator;
};

struct BoundedGetServerObject {
  static constexpr uint32_t kNumber = 1;
  template <class T>
  static void Serve(T* target, R& request, W& reply) {
    BoundedLocator bounded(target);
    remote::M<1, &TokenServerLocator::GetServerObject>::Serve(&bounded, request, reply);
  }
};

using LocatorStubMethods =
    Methods<BoundedGetServerObject, M<3, &TokenServerLocator::GetLastBinding>,
            M<2, &TokenServerLocator::GetDefault>, M<4, &TokenServerLocator::GetDatabases>>;

// ---- NTLM client ----

class NtClientProxy
    : public RemoteProxy<NTLogonClient, Methods<M<1, &NTLogonClient::Start>, M<2, &NTLogonClient::Finish>>> {
 public:
  Binary Start() override { return Call<&NTLogonClient::Start>(); }
  Binary Finish(const Binary& challenge) override { return Call<&NTLogonClient::Finish>(challenge); }
};

// ---- configuration refresh ----

class RefreshProxy : public RemoteProxy<ConfigurationRefresh, Methods<M<1, &ConfigurationRefresh::Changed>>> {
 public:
  void Changed(const BaseString& key) override { Call<&ConfigurationRefresh::Changed>(key); }
};

}  // namespace

const ProxyStubEntry kProxyStubs[8] = {
    MakeRemoteEntry<FactoryProxy>(),
    MakeRemoteEntry<AdministrationProxy>(),
    MakeRemoteEntry<EnumeratorProxy>(),
    MakeRemoteEntry<DataProxy>(),
    MakeRemoteEntry<BioFactoryProxy>(),
    MakeProxyStubEntry<TokenServerLocator, LocatorProxy,
                       RemoteStub<TokenServerLocator, LocatorStubMethods>>(),
    MakeRemoteEntry<NtClientProxy>(),
    MakeRemoteEntry<RefreshProxy>(),
};

}  // namespace hostclient
