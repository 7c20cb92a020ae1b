// Proxies and stubs of the token-server interfaces. Requests carry the
// arguments in declaration order; replies the result, then out-arguments.
// Every list count is checked against the bytes left before anything is
// allocated for it, using the smallest archive form an element can take.
#include "Proxies.h"
#include <algorithm>
#include <limits>
#include "hostclient/TokenFaces.h"

namespace hostclient {

namespace {

using W = MarshalWriter;
using R = MarshalReader;
auto gsNone = [](W&) {};

using PassportServer::Administration;
using PassportServer::AdministrationFactory;
using PassportServer::Enumerator;
using PassportServer::NTLogonClient;

// ---- lists ----

void WriteModuleStatus(W& w, const ModuleStatus& m) {
  w.WriteString(m.identifier);
  w.WriteString(m.secondText);
  w.WriteString(m.displayName);
  w.WriteStringVector(m.servedNames);
  w.WriteString(m.report);
  w.WriteProperties(m.status);
}

std::vector<BaseString> ReadStrings(R& r);

void ReadModuleStatus(R& r, ModuleStatus& m) {
  m.identifier = r.ReadString();
  m.secondText = r.ReadString();
  m.displayName = r.ReadString();
  m.servedNames = ReadStrings(r);
  m.report = r.ReadString();
  r.ReadProperties(m.status);
}

constexpr uint32_t kArchiveHeader = 4;  // written before the first field

// Bytes of the smallest element that writeOne can produce.
template <class WriteOne>
uint32_t SmallestForm(WriteOne&& writeOne) {
  W w;
  writeOne(w);
  const uint32_t size = w.GetMessage().data.GetSize();
  return size > kArchiveHeader ? size - kArchiveHeader : 1;
}

void WriteModules(W& w, const std::vector<ModuleStatus>& list) {
  w.WriteU32(static_cast<uint32_t>(list.size()));
  for (const ModuleStatus& m : list) WriteModuleStatus(w, m);
}

std::vector<ModuleStatus> ReadModules(R& r) {
  static const uint32_t kSmallest = SmallestForm([](W& w) { WriteModuleStatus(w, ModuleStatus()); });
  const uint32_t count = r.ReadU32();
  r.TestCount(count, kSmallest);
  std::vector<ModuleStatus> list(count);
  for (ModuleStatus& m : list) ReadModuleStatus(r, m);
  return list;
}

void WriteBags(W& w, const std::vector<MemoryProperties>& list) {
  w.WriteU32(static_cast<uint32_t>(list.size()));
  for (const MemoryProperties& b : list) w.WriteProperties(b);
}

std::vector<MemoryProperties> ReadBags(R& r) {
  static const uint32_t kSmallest = SmallestForm([](W& w) { w.WriteProperties(MemoryProperties()); });
  const uint32_t count = r.ReadU32();
  r.TestCount(count, kSmallest);
  std::vector<MemoryProperties> list(count);
  for (MemoryProperties& b : list) r.ReadProperties(b);
  return list;
}

std::vector<BaseString> ReadStrings(R& r) {
  static const uint32_t kSmallest = SmallestForm([](W& w) { w.WriteString(BaseString("")); });
  const uint32_t count = r.ReadU32();
  r.TestCount(count, kSmallest);
  std::vector<BaseString> list(count);
  for (BaseString& s : list) s = r.ReadString();
  return list;
}

MemoryProperties ReadBag(R& r) {
  MemoryProperties bag;
  r.ReadProperties(bag);
  return bag;
}

// ---- AdministrationFactory ----

class FactoryProxy : public ProxyBase<AdministrationFactory> {
 public:
  std::vector<ModuleStatus> GetModulesStatus() override {
    std::vector<ModuleStatus> list;
    Invoke(1, gsNone, [&](R& r) { list = ReadModules(r); });
    return list;
  }
  FacePtr<Administration> OpenAdministration(const BaseString& identifier) override {
    FacePtr<Administration> face;
    Invoke(
        2, [&](W& w) { w.WriteString(identifier); }, [&](R& r) { face = r.ReadFace<Administration>(); });
    return face;
  }
  MemoryProperties GetProperties() override {
    MemoryProperties bag;
    Invoke(3, gsNone, [&](R& r) { r.ReadProperties(bag); });
    return bag;
  }
};

class FactoryStub : public StubBase<AdministrationFactory> {
  void Dispatch(AdministrationFactory* t, uint32_t m, R& rq, W& rp) override {
    switch (m) {
      case 1:
        WriteModules(rp, t->GetModulesStatus());
        return;
      case 2: {
        const BaseString id = rq.ReadString();
        rp.WriteFace(t->OpenAdministration(id));
        return;
      }
      case 3:
        rp.WriteProperties(t->GetProperties());
        return;
      default:
        ThrowUnknownMethod();
    }
  }
};

// ---- Administration ----

enum AdminMethod : uint32_t {
  kBegin = 1,
  kLogon = 2,
  kGetEnumerator = 3,
  kGetUserInfo = 4,
  kDeletePassport = 5,
  kSetUserFlag = 6,
  kGetUserFlag = 7,
  kHasPassport = 8,
  kCreateUser = 9,
  kSetUserSettings = 10,
  kGetUserSettings = 11,
  kListNames = 12,
  kGetSettings = 13,
};

class AdministrationProxy : public ProxyBase<Administration> {
 public:
  void Begin() override { Invoke(kBegin, gsNone); }
  bool Logon(const Properties& request, Properties& reply) override {
    bool ok = false;
    Invoke(
        kLogon, [&](W& w) { w.WriteProperties(request); },
        [&](R& r) {
          ok = r.ReadBool();
          reply.Clear();
          r.ReadProperties(reply);
        });
    return ok;
  }
  FacePtr<Enumerator> GetEnumerator() override {
    FacePtr<Enumerator> face;
    Invoke(kGetEnumerator, gsNone, [&](R& r) { face = r.ReadFace<Enumerator>(); });
    return face;
  }
  MemoryProperties GetUserInfo(const BaseString& user) override { return StringToBag(kGetUserInfo, user); }
  void DeletePassport(const BaseString& user) override {
    Invoke(kDeletePassport, [&](W& w) { w.WriteString(user); });
  }
  void SetUserFlag(const BaseString& user, bool flag) override {
    Invoke(kSetUserFlag, [&](W& w) {
      w.WriteString(user);
      w.WriteBool(flag);
    });
  }
  bool GetUserFlag(const BaseString& user) override { return StringToBool(kGetUserFlag, user); }
  bool HasPassport(const BaseString& user) override { return StringToBool(kHasPassport, user); }
  void CreateUser(const BaseString& user, const Binary& data, const BaseString& fullName) override {
    Invoke(kCreateUser, [&](W& w) {
      w.WriteString(user);
      w.WriteBinary(data);
      w.WriteString(fullName);
    });
  }
  void SetUserSettings(const BaseString& user, const Properties& settings) override {
    Invoke(kSetUserSettings, [&](W& w) {
      w.WriteString(user);
      w.WriteProperties(settings);
    });
  }
  MemoryProperties GetUserSettings(const BaseString& user) override {
    return StringToBag(kGetUserSettings, user);
  }
  std::vector<BaseString> ListNames(const BaseString& filter) override {
    std::vector<BaseString> list;
    Invoke(
        kListNames, [&](W& w) { w.WriteString(filter); }, [&](R& r) { list = ReadStrings(r); });
    return list;
  }
  MemoryProperties GetSettings() override {
    MemoryProperties bag;
    Invoke(kGetSettings, gsNone, [&](R& r) { r.ReadProperties(bag); });
    return bag;
  }

 private:
  MemoryProperties StringToBag(uint32_t method, const BaseString& text) {
    MemoryProperties bag;
    Invoke(
        method, [&](W& w) { w.WriteString(text); }, [&](R& r) { r.ReadProperties(bag); });
    return bag;
  }
  bool StringToBool(uint32_t method, const BaseString& text) {
    bool result = false;
    Invoke(
        method, [&](W& w) { w.WriteString(text); }, [&](R& r) { result = r.ReadBool(); });
    return result;
  }
};

class AdministrationStub : public StubBase<Administration> {
  void Dispatch(Administration* t, uint32_t m, R& rq, W& rp) override {
    switch (m) {
      case kBegin:
        t->Begin();
        return;
      case kLogon: {
        const MemoryProperties request = ReadBag(rq);
        MemoryProperties reply;
        const bool ok = t->Logon(request, reply);
        rp.WriteBool(ok);
        rp.WriteProperties(reply);
        return;
      }
      case kGetEnumerator:
        rp.WriteFace(t->GetEnumerator());
        return;
      case kGetUserInfo:
        rp.WriteProperties(t->GetUserInfo(rq.ReadString()));
        return;
      case kDeletePassport:
        t->DeletePassport(rq.ReadString());
        return;
      case kSetUserFlag: {
        const BaseString user = rq.ReadString();
        const bool flag = rq.ReadBool();
        t->SetUserFlag(user, flag);
        return;
      }
      case kGetUserFlag:
        rp.WriteBool(t->GetUserFlag(rq.ReadString()));
        return;
      case kHasPassport:
        rp.WriteBool(t->HasPassport(rq.ReadString()));
        return;
      case kCreateUser: {
        const BaseString user = rq.ReadString();
        const Binary data = rq.ReadBinary();
        const BaseString fullName = rq.ReadString();
        t->CreateUser(user, data, fullName);
        return;
      }
      case kSetUserSettings: {
        const BaseString user = rq.ReadString();
        const MemoryProperties settings = ReadBag(rq);
        t->SetUserSettings(user, settings);
        return;
      }
      case kGetUserSettings:
        rp.WriteProperties(t->GetUserSettings(rq.ReadString()));
        return;
      case kListNames:
        rp.WriteStringVector(t->ListNames(rq.ReadString()));
        return;
      case kGetSettings:
        rp.WriteProperties(t->GetSettings());
        return;
      default:
        ThrowUnknownMethod();
    }
  }
};

// ---- Enumerator ----

class EnumeratorProxy : public ProxyBase<Enumerator> {
 public:
  void Reset() override { Invoke(1, gsNone); }
  std::vector<MemoryProperties> Next(uint32_t count) override {
    std::vector<MemoryProperties> list;
    Invoke(
        2, [&](W& w) { w.WriteU32(count); }, [&](R& r) { list = ReadBags(r); });
    return list;
  }
};

class EnumeratorStub : public StubBase<Enumerator> {
  void Dispatch(Enumerator* t, uint32_t m, R& rq, W& rp) override {
    switch (m) {
      case 1:
        t->Reset();
        return;
      case 2:
        WriteBags(rp, t->Next(rq.ReadU32()));
        return;
      default:
        ThrowUnknownMethod();
    }
  }
};

// ---- ServerBioPassport ----

class DataProxy : public ProxyBase<ServerBioPassport::Data> {
 public:
  MemoryProperties Load(uint32_t level) override {
    MemoryProperties bag;
    Invoke(
        1, [&](W& w) { w.WriteU32(level); }, [&](R& r) { r.ReadProperties(bag); });
    return bag;
  }
  uint32_t Store(const Properties& data, uint32_t level) override {
    uint32_t version = 0;
    Invoke(
        2,
        [&](W& w) {
          w.WriteProperties(data);
          w.WriteU32(level);
        },
        [&](R& r) { version = r.ReadU32(); });
    return version;
  }
  bool Verify(const Properties& request, Properties& reply) override {
    bool ok = false;
    Invoke(
        3, [&](W& w) { w.WriteProperties(request); },
        [&](R& r) {
          ok = r.ReadBool();
          reply.Clear();
          r.ReadProperties(reply);
        });
    return ok;
  }
  Binary GetRaw() override {
    Binary data;
    Invoke(4, gsNone, [&](R& r) { data = r.ReadBinary(); });
    return data;
  }
};

class DataStub : public StubBase<ServerBioPassport::Data> {
  void Dispatch(ServerBioPassport::Data* t, uint32_t m, R& rq, W& rp) override {
    switch (m) {
      case 1:
        rp.WriteProperties(t->Load(rq.ReadU32()));
        return;
      case 2: {
        const MemoryProperties data = ReadBag(rq);
        const uint32_t level = rq.ReadU32();
        rp.WriteU32(t->Store(data, level));
        return;
      }
      case 3: {
        const MemoryProperties request = ReadBag(rq);
        MemoryProperties reply;
        const bool ok = t->Verify(request, reply);
        rp.WriteBool(ok);
        rp.WriteProperties(reply);
        return;
      }
      case 4:
        rp.WriteBinary(t->GetRaw());
        return;
      default:
        ThrowUnknownMethod();
    }
  }
};

class BioFactoryProxy : public ProxyBase<ServerBioPassport::Factory> {
 public:
  FacePtr<ServerBioPassport::Data> Open(const Properties& id) override {
    FacePtr<ServerBioPassport::Data> face;
    Invoke(
        1, [&](W& w) { w.WriteProperties(id); }, [&](R& r) { face = r.ReadFace<ServerBioPassport::Data>(); });
    return face;
  }
  bool Exchange(const Binary& request, Binary& reply) override {
    bool ok = false;
    Invoke(
        2, [&](W& w) { w.WriteBinary(request); },
        [&](R& r) {
          ok = r.ReadBool();
          reply = r.ReadBinary();
        });
    return ok;
  }
};

class BioFactoryStub : public StubBase<ServerBioPassport::Factory> {
  void Dispatch(ServerBioPassport::Factory* t, uint32_t m, R& rq, W& rp) override {
    switch (m) {
      case 1:
        rp.WriteFace(t->Open(ReadBag(rq)));
        return;
      case 2: {
        const Binary request = rq.ReadBinary();
        Binary reply;
        const bool ok = t->Exchange(request, reply);
        rp.WriteBool(ok);
        rp.WriteBinary(reply);
        return;
      }
      default:
        ThrowUnknownMethod();
    }
  }
};

// ---- locator ----

enum LocatorMethod : uint32_t {
  kGetServerObject = 1,
  kGetDefault = 2,
  kGetLastBinding = 3,
  kGetDatabases = 4,
};

class LocatorProxy : public ProxyBase<TokenServerLocator> {
 public:
  FacePtr<BaseFace> GetServerObject(const BaseString& classId, const BaseString& database) override {
    FacePtr<BaseFace> face;
    Invoke(
        kGetServerObject,
        [&](W& w) {
          w.WriteString(classId);
          w.WriteString(database);
        },
        [&](R& r) { face = r.ReadFace(BaseString(BaseFace::FaceId())); });
    return face;
  }
  BaseString GetLastBinding(const BaseString& database) override {
    BaseString binding;
    Invoke(
        kGetLastBinding, [&](W& w) { w.WriteString(database); }, [&](R& r) { binding = r.ReadString(); });
    return binding;
  }
  BaseString GetDefault() override {
    BaseString name;
    Invoke(kGetDefault, gsNone, [&](R& r) { name = r.ReadString(); });
    return name;
  }
  std::vector<BaseString> GetDatabases() override {
    std::vector<BaseString> list;
    Invoke(kGetDatabases, gsNone, [&](R& r) { list = ReadStrings(r); });
    return list;
  }
};

class LocatorStub : public StubBase<TokenServerLocator> {
  void Dispatch(TokenServerLocator* t, uint32_t m, R& rq, W& rp) override {
    switch (m) {
      case kGetServerObject: {
        const BaseString classId = rq.ReadString();
        const BaseString database = rq.ReadString();
        rp.WriteFace(BaseString(BaseFace::FaceId()), t->GetServerObject(classId, database));
        return;
      }
      case kGetDefault:
        rp.WriteString(t->GetDefault());
        return;
      case kGetLastBinding:
        rp.WriteString(t->GetLastBinding(rq.ReadString()));
        return;
      case kGetDatabases:
        rp.WriteStringVector(t->GetDatabases());
        return;
      default:
        ThrowUnknownMethod();
    }
  }
};

// ---- NTLM client ----

class NtClientProxy : public ProxyBase<NTLogonClient> {
 public:
  Binary Start() override {
    Binary token;
    Invoke(1, gsNone, [&](R& r) { token = r.ReadBinary(); });
    return token;
  }
  Binary Finish(const Binary& challenge) override {
    Binary token;
    Invoke(
        2, [&](W& w) { w.WriteBinary(challenge); }, [&](R& r) { token = r.ReadBinary(); });
    return token;
  }
};

class NtClientStub : public StubBase<NTLogonClient> {
  void Dispatch(NTLogonClient* t, uint32_t m, R& rq, W& rp) override {
    switch (m) {
      case 1:
        rp.WriteBinary(t->Start());
        return;
      case 2:
        rp.WriteBinary(t->Finish(rq.ReadBinary()));
        return;
      default:
        ThrowUnknownMethod();
    }
  }
};

// ---- configuration refresh ----

class RefreshProxy : public ProxyBase<ConfigurationRefresh> {
 public:
  void Changed(const BaseString& key) override {
    Invoke(1, [&](W& w) { w.WriteString(key); });
  }
};

class RefreshStub : public StubBase<ConfigurationRefresh> {
  void Dispatch(ConfigurationRefresh* t, uint32_t m, R& rq, W&) override {
    if (m != 1) ThrowUnknownMethod();
    t->Changed(rq.ReadString());
  }
};

}  // namespace

const ProxyStubEntry kProxyStubs[8] = {
    MakeProxyStubEntry<AdministrationFactory, FactoryProxy, FactoryStub>(),
    MakeProxyStubEntry<Administration, AdministrationProxy, AdministrationStub>(),
    MakeProxyStubEntry<Enumerator, EnumeratorProxy, EnumeratorStub>(),
    MakeProxyStubEntry<ServerBioPassport::Data, DataProxy, DataStub>(),
    MakeProxyStubEntry<ServerBioPassport::Factory, BioFactoryProxy, BioFactoryStub>(),
    MakeProxyStubEntry<TokenServerLocator, LocatorProxy, LocatorStub>(),
    MakeProxyStubEntry<NTLogonClient, NtClientProxy, NtClientStub>(),
    MakeProxyStubEntry<ConfigurationRefresh, RefreshProxy, RefreshStub>(),
};

}  // namespace hostclient
