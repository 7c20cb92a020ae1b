// The store against the real token server (fmtokensrv) in a process of its
// own over TLS on loopback, reached through the real locator and proxies:
// a passport stored, loaded after a password, a finger logon checked by the
// server's matcher, the local copy while the server is down, and the
// server's "user removed" dropping that copy. The server goes down by
// SIGKILL, as with a cut network: its connections end without a goodbye.
#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "ConfigManager.h"
#include "CountedObject.h"
#include "ErrorCodes.h"
#include "LocalCache.h"
#include "PassportData.h"
#include "PassportSet.h"
#include "ServerPassport.h"
#include "ServerStore.h"
#include "TsFinger.h"
#include "TsServer.h"
#include "passvault/ObjectFaces.h"
#include "passvault/Passport.h"
#include "wizframe/ParamMap.h"

namespace {

BaseString S(const char* s) { return BaseString(s); }

constexpr const char kDevice[] = "/Device/Biometrics/Synthetic";
constexpr const char kDeviceClass[] = "CID_PvServerTest::Device";

// What the device captures at its next match: templates of synthetic
// impressions, tried in order until the operation accepts one.
struct Capture {
  std::mutex lock;
  std::vector<Binary> templates;
};
Capture& Captured() {
  static Capture c;
  return c;
}

class SyntheticDevice : public ZerEd::Device {
 public:
  using Faces = FaceList<ZerEd::Device>;
  BaseString GetName() override { return S("synthetic"); }
  std::vector<BaseString> GetDriverEntries() override { return {}; }
  FacePtr<ZerEd::Notification> CreateNotification() override { return nullptr; }
  uint32_t Enroll(const FacePtr<ZerEd::TemplateOperation>&, const std::vector<BaseString>&) override {
    return 1;
  }
  uint32_t Match(const FacePtr<ZerEd::TemplateOperation>& op, const std::vector<BaseString>&) override {
    std::vector<Binary> templates;
    {
      std::lock_guard<std::mutex> g(Captured().lock);
      templates = Captured().templates;
    }
    for (const Binary& t : templates) {
      TemplateRecord r;
      r.number = kTemplateType;
      r.data = t;
      MemoryProperties result;
      op->Do(result, r);
      if (result.GetNumber(S("MatchResult"), 1) == 0) return 0;
    }
    return 1;
  }
};

class DeviceFactory : public ClassFactory {
 public:
  using Faces = FaceList<ClassFactory>;
  void CreateInstance(const BaseString& cid, FacePtr<BaseFace>& out) override {
    if (std::string(cid.c_str()) == kDeviceClass) out = ModuleObject<SyntheticDevice>::CreateFace();
  }
  void EnumClasses(std::vector<ClassEntry>& classes) override {
    classes.push_back(ClassEntry{S(kDeviceClass), Binary(), {InterfaceEntry{S("IID_BaseFace"), Binary()}}});
  }
};

void CaptureFinger(uint64_t finger, int impression) {
  std::lock_guard<std::mutex> g(Captured().lock);
  Captured().templates = {tstest::FingerTemplate(finger, impression)};
}

// Finger 7 is alice's enrolled finger; 8 is somebody else's.
constexpr uint64_t kAlice = 7;
constexpr uint64_t kStranger = 8;

class RealServer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    for (const char* lib : {"cryptkit.so", "pvdialogs.so"})
      GetClassMgr()->Register(BaseString(fmtest::BinPath(lib).c_str()));
    GetClassMgr()->Register(FacePtr<ClassFactory>(ModuleObject<DeviceFactory>::CreateObject()));
  }
  void SetUp() override {
    ASSERT_TRUE(mServer.HasCredentials()) << "no credentials: is the openssl tool there?";
    plat::SetAdministratorForTest(1);
    (void)plat::RegKey::DeleteTree(plat::HKEY_LOCAL_MACHINE, "SOFTWARE\\Orvane\\Passport");
    ASSERT_TRUE(StartServer());
    FacePtr<Config::Manager> config(S("CID_Config::Manager"), S(""));
    Config::NodeInfo servers;
    servers.data.SetString(S("Servers"), S("127.0.0.1"));
    config->SetNode(BaseString("/Servers/TokenServers/") + tstest::kDomain, servers);
    Config::NodeInfo device;
    device.data.SetString(S("ClassId"), S(kDeviceClass));
    config->SetNode(S(kDevice), device);
    mSet = tstest::NewTemplateSet();
  }
  void TearDown() override {
    plat::SetAdministratorForTest(-1);
    passvault::ObjectCache::ResetClockForTest();
  }

  // Starts the server and points the locator at its port.
  bool StartServer() {
    if (!mServer.Start()) return false;
    plat::RegKey key;
    return key.Create(plat::HKEY_LOCAL_MACHINE, "SOFTWARE\\Orvane", plat::KEY_ALL_ACCESS) == 0 &&
           key.WriteDword("Port", mServer.Port()) == 0 && key.WriteDword("Timeout", 20) == 0;
  }

  BaseString Ident(const char* user) const {
    ParamMap map;
    map.Set("PASSTYPE", S("ServerPassport/x|y"));
    map.Set("REMOTE", S("1"));
    map.Set("BIODEV", S(kDevice));
    map.Set("BIOACCESS", AccessNode());
    map.Set("PASSPORT", S(user));
    map.Set("DATABASE", S(tstest::kDomain));
    return map.Format();
  }
  // The template set's node: the key of the passport's templates.
  static BaseString AccessNode() {
    FacePtr<Config::Manager> manager(S("CID_Config::Manager"), S(""));
    FacePtr<ZerEd::TemplateSet> set(S("CID_ZerEd::TemplateSetVerImpl"), S(""));
    return FacePtr<Config::SelfRegister>(set)->Register(manager).back();
  }

  // Stores alice's passport on the server: active, finger 7 enrolled. Proved
  // by her password, as at enrolment.
  void StoreAlice() {
    TemplateRecord enrolled;
    enrolled.number = kTemplateType;
    enrolled.data = tstest::FingerTemplate(kAlice, 0);
    mSet->Add(enrolled);
    serverstore::StoreActive(Ident("alice"), mSet->Export(), "alice", "Secret-1", S("Alice Example"));
  }

  FacePtr<Passport> Identify(const char* user) {
    BaseString ident = Ident(user);
    return mPassports->IdentifyPassport(0, ident);
  }

  tstest::Server mServer;
  FacePtr<ZerEd::TemplateSet> mSet;
  FacePtr<PassportSetFace> mPassports{ModuleObject<passvault::ServerPassportSet>::CreateObject()};
};

TEST_F(RealServer, StoredPassportLoadsAfterPasswordAndLogsOnByFinger) {
  StoreAlice();

  // A fresh data object: level 0 without proof, then the full load once the
  // password proved her.
  auto data = std::make_shared<passvault::PassportDataImpl>();
  data->SetDsn(Ident("alice"));
  MemoryProperties dsn;
  dsn.SetString(S("DSN"), Ident("alice"));
  EXPECT_TRUE(data->LoadPassportData(dsn, 0, nullptr, passvault::kVerifyNone));
  EXPECT_EQ(kPassportActive, data->GetState());
  MemoryProperties wrong = tstest::PasswordRequest("alice", "not-hers");
  EXPECT_TRUE(tstest::ErrorOf([&] {
                data->LoadPassportData(dsn, 3, &wrong, passvault::kVerifyPassword);
              }).HasCode(ERROR_PASSPORT_NOT_PROVED));
  MemoryProperties password = tstest::PasswordRequest("alice", "Secret-1");
  EXPECT_TRUE(data->LoadPassportData(dsn, 3, &password, passvault::kVerifyPassword));
  EXPECT_STREQ("Alice Example", data->GetFName().c_str());
  EXPECT_EQ(1u, data->GetTemplateSet()->GetCount());
  EXPECT_FALSE(data->mFromCache);
  MemoryProperties cached;
  ASSERT_TRUE(passvault::cache::Read(S(tstest::kDomain), S("alice"), cached));
  EXPECT_EQ(0u, cached.GetNumber(S("CHANGED"), 1));

  // Logon by finger: the server's matcher decides on another impression.
  CaptureFinger(kStranger, 1);
  FacePtr<Passport> refused = Identify("alice");
  EXPECT_TRUE(tstest::ErrorOf([&] { refused->Logon(nullptr, false); }).HasCode(ERROR_PASSPORT_NOT_PROVED));
  CaptureFinger(kAlice, 1);
  FacePtr<Passport> passport = Identify("alice");
  passport->Logon(nullptr, false);
  const MemoryProperties info = passport->GetInfo();
  EXPECT_EQ(1u, info.GetNumber(S("MODE")));
  EXPECT_EQ(0u, info.GetNumber(S("CACHED")));
  passport->Logoff();
}

TEST_F(RealServer, LocalCopyServesAFingerLogonWhileTheServerIsDown) {
  StoreAlice();
  mServer.Kill();

  CaptureFinger(kStranger, 1);
  FacePtr<Passport> refused = Identify("alice");
  EXPECT_TRUE(tstest::ErrorOf([&] { refused->Logon(nullptr, false); }).HasCode(ERROR_PASSPORT_NOT_PROVED));
  // Only a server proves an administrator.
  MemoryProperties ntlm;
  ntlm.SetNumber(S("NTLM"), 1);
  std::string text;
  const Error so = tstest::ErrorOf([&] { refused->Logon(&ntlm, true); });
  EXPECT_TRUE(so.HasCode(ERROR_PASSPORT_NOT_PROVED));
  for (uint32_t i = 0; i < so.GetLayerCount(); ++i) text += std::string(so.GetText(i).c_str()) + "\n";
  EXPECT_NE(std::string::npos, text.find("No connection to server.")) << text;

  CaptureFinger(kAlice, 1);
  FacePtr<Passport> passport = Identify("alice");
  passport->Logon(nullptr, false);
  const MemoryProperties info = passport->GetInfo();
  EXPECT_EQ(1u, info.GetNumber(S("MODE")));
  EXPECT_EQ(1u, info.GetNumber(S("CACHED")));
  passport->Logoff();
}

TEST_F(RealServer, UserRemovedOnTheServerDropsTheLocalCopy) {
  StoreAlice();
  MemoryProperties cached;
  ASSERT_TRUE(passvault::cache::Read(S(tstest::kDomain), S("alice"), cached));

  mServer.WriteConfig(tstest::Config("Srv-pass", "Test {\n\tLoadFails = \"alice\";\n}\n"));
  FacePtr<ConfigurationRefresh>(mServer.Administration())->Changed(S("TokenServerConfig"));
  auto data = std::make_shared<passvault::PassportDataImpl>();
  data->SetDsn(Ident("alice"));
  MemoryProperties dsn;
  dsn.SetString(S("DSN"), Ident("alice"));
  EXPECT_TRUE(tstest::ErrorOf([&] {
                data->LoadPassportData(dsn, 0, nullptr, passvault::kVerifyNone);
              }).HasCode(ERROR_TOKEN_USER_REMOVED));
  EXPECT_FALSE(passvault::cache::Read(S(tstest::kDomain), S("alice"), cached));
  // With the server gone the user has no copy to log on with.
  data.reset();
  mServer.Kill();
  EXPECT_TRUE(tstest::ErrorOf([&] { Identify("alice"); }).HasCode(ERROR_PASSPORT_NOT_CACHED));
}

// The session opened at identification outlives its connection: the server
// stops (a cut network) or restarts before the finger comes.
TEST_F(RealServer, SessionKeptFromIdentificationDiesWithItsServer) {
  StoreAlice();
  for (bool restarted : {false, true}) {
    SCOPED_TRACE(restarted);
    ASSERT_TRUE(mServer.Alive() || StartServer());
    FacePtr<Passport> passport = Identify("alice");
    mServer.Kill();
    if (restarted) {
      ASSERT_TRUE(StartServer());
    }

    if (!restarted) {
      // Without a server an officer is never proved.
      MemoryProperties ntlm;
      ntlm.SetNumber(S("NTLM"), 1);
      std::string text;
      const Error so = tstest::ErrorOf([&] { passport->Logon(&ntlm, true); });
      EXPECT_TRUE(so.HasCode(ERROR_PASSPORT_NOT_PROVED));
      for (uint32_t i = 0; i < so.GetLayerCount(); ++i) text += std::string(so.GetText(i).c_str()) + "\n";
      EXPECT_NE(std::string::npos, text.find("No connection to server.")) << text;
    }
    CaptureFinger(kStranger, 1);
    EXPECT_TRUE(tstest::ErrorOf([&] { passport->Logon(nullptr, false); }).HasCode(ERROR_PASSPORT_NOT_PROVED));
    CaptureFinger(kAlice, 1);
    passport->Logon(nullptr, false);
    MemoryProperties info = passport->GetInfo();
    EXPECT_EQ(1u, info.GetNumber(S("MODE")));
    EXPECT_EQ(restarted ? 0u : 1u, info.GetNumber(S("CACHED")));
    passport->Logoff();
  }
}

// Saved by a logged-on user whose server went away meanwhile: the change
// waits in the local copy, marked for the next on-line load.
TEST_F(RealServer, UpdateAfterTheServerWentAwayKeepsTheChangeLocally) {
  StoreAlice();
  CaptureFinger(kAlice, 1);
  FacePtr<Passport> passport = Identify("alice");
  passport->Logon(nullptr, false);
  ASSERT_EQ(0u, passport->GetInfo().GetNumber(S("CACHED")));
  mServer.Kill();
  passport->Update();
  MemoryProperties cached;
  ASSERT_TRUE(passvault::cache::Read(S(tstest::kDomain), S("alice"), cached));
  EXPECT_EQ(1u, cached.GetNumber(S("CHANGED"), 0));
}

// The cache's thread closes sessions idle for a minute; their server may
// have gone meanwhile.
TEST_F(RealServer, IdleSessionsOfAStoppedServerCloseQuietly) {
  StoreAlice();
  FacePtr<Passport> passport = Identify("alice");
  passvault::ObjectCache& sessions =
      dynamic_cast<passvault::ServerPassport*>(passport.operator->())->GetPassportData()->SessionCache();
  mServer.Kill();
  passvault::ObjectCache::AdvanceClockForTest(std::chrono::minutes(2));
  EXPECT_NO_THROW(sessions.ExpireIdle());
  // Nothing of the closed session is left to fail the logon.
  CaptureFinger(kAlice, 1);
  passport->Logon(nullptr, false);
  EXPECT_EQ(1u, passport->GetInfo().GetNumber(S("CACHED")));
}

// A key pair made in one session is on the server after Update: a new set
// loads it there (the private key in "PR", the public one in "PB"); an
// object that was not a token object stays behind.
TEST_F(RealServer, TokenObjectsComeBackFromTheServerSessionObjectsDoNot) {
  StoreAlice();
  auto numbers = [](std::initializer_list<std::pair<const char*, uint32_t>> list) {
    MemoryProperties bag;
    for (const auto& [name, value] : list) bag.SetNumber(S(name), value);
    return bag;
  };
  MemoryProperties pub = numbers({{"0x00000121", 512}, {"0x00000001", 1}});
  const uint8_t exponent[] = {1, 0, 1};
  pub.SetBinary(S("0x00000122"), Binary(exponent, sizeof exponent));
  const MemoryProperties priv = numbers({{"0x00000001", 1}, {"0x00000002", 1}});
  const MemoryProperties session = numbers({{"0x00000000", 0}});
  const char text[] = "signed before the reload";
  const Binary data(text, sizeof text - 1);
  Binary signature;
  {
    CaptureFinger(kAlice, 1);
    FacePtr<Passport> passport = Identify("alice");
    passport->Logon(nullptr, false);
    FacePtr<BaseFace> pubKey, privKey;
    passport->GenerateKeyPair(0, &pub, &priv, pubKey, privKey, 0);
    passport->CreateObject(&session);
    signature = FacePtr<AsymKey>(privKey)->Sign(data, 5, Binary());
    passport->Update();
  }
  mPassports = ModuleObject<passvault::ServerPassportSet>::CreateObject();
  CaptureFinger(kAlice, 1);
  FacePtr<Passport> again = Identify("alice");
  again->Logon(nullptr, false);
  EXPECT_EQ(0u, again->GetInfo().GetNumber(S("CACHED")));
  std::vector<FacePtr<BaseFace>> found = again->FindObjects(nullptr);
  ASSERT_EQ(2u, found.size());
  const MemoryProperties publicKeys = numbers({{"0x00000000", 2}});
  std::vector<FacePtr<BaseFace>> keys = again->FindObjects(&publicKeys);
  ASSERT_EQ(1u, keys.size());
  EXPECT_TRUE(FacePtr<AsymKey>(keys[0])->Verify(data, signature, 5, Binary()));
}

}  // namespace
