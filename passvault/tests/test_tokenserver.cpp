// The store against the real token server (fmtokensrv) in a process of its
// own over TLS on loopback, reached through the real locator and proxies:
// a passport stored, loaded after a password, a finger logon checked by the
// server's matcher, the local copy while the server is down, and the
// server's "user removed" dropping that copy. The server goes down by
// SIGKILL, as with a cut network: its connections end without a goodbye.
#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "Archive.h"
#include "CacheRecords.h"
#include "ConfigManager.h"
#include "CountedObject.h"
#include "ErrorCodes.h"
#include "LocalCache.h"
#include "PassportData.h"
#include "PassportSet.h"
#include "PersistentProperties.h"
#include "ServerPassport.h"
#include "ServerStore.h"
#include "TsFinger.h"
#include "TsServer.h"
#include "passvault/ObjectFaces.h"
#include "passvault/Passport.h"
#include "plat/testhooks.h"
#include "wizframe/ParamMap.h"

namespace {

BaseString S(const char* s) { return BaseString(s); }

constexpr const char kDevice[] = "/Device/Biometrics/Synthetic";
constexpr const char kDeviceClass[] = "CID_PvServerTest::Device";

// What the device captures at its next match: templates of synthetic
// impressions, tried in order until the operation accepts one. Like the
// sensor's dialog it asks for the next finger after every refusal; after the
// last one it gives up (1), or the user cancels the dialog. It counts its
// matches and the answers the operation gave.
struct Capture {
  std::mutex lock;
  std::vector<Binary> templates;
  bool userCancels = false;
  int matches = 0;
  std::vector<uint32_t> answers;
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
    bool cancels = false;
    {
      std::lock_guard<std::mutex> g(Captured().lock);
      templates = Captured().templates;
      cancels = Captured().userCancels;
      ++Captured().matches;
    }
    for (const Binary& t : templates) {
      TemplateRecord r;
      r.number = kTemplateType;
      r.data = t;
      MemoryProperties result;
      op->Do(result, r);
      const uint32_t answer = result.GetNumber(S("MatchResult"), 1);
      {
        std::lock_guard<std::mutex> g(Captured().lock);
        Captured().answers.push_back(answer);
      }
      if (answer == 0) return 0;
    }
    if (cancels) throw Error(ERROR_CANCELLED, BaseString());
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

// The fingers put on the sensor at the next match, one after the other;
// then the user cancels, or the device gives up.
void PutFingers(std::initializer_list<std::pair<uint64_t, int>> fingers, bool thenCancel) {
  std::vector<Binary> templates;
  for (const auto& [finger, impression] : fingers)
    templates.push_back(tstest::FingerTemplate(finger, impression));
  std::lock_guard<std::mutex> g(Captured().lock);
  Captured().templates = templates;
  Captured().userCancels = thenCancel;
  Captured().matches = 0;
  Captured().answers.clear();
}

void CaptureFinger(uint64_t finger, int impression) { PutFingers({{finger, impression}}, false); }

int Matches() {
  std::lock_guard<std::mutex> g(Captured().lock);
  return Captured().matches;
}

std::vector<uint32_t> Answers() {
  std::lock_guard<std::mutex> g(Captured().lock);
  return Captured().answers;
}

std::string Texts(const Error& e) {
  std::string text;
  for (uint32_t i = 0; i < e.GetLayerCount(); ++i) text += std::string(e.GetText(i).c_str()) + "\n";
  return text;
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

  BaseString Ident(const char* user, const char* database = tstest::kDomain) const {
    ParamMap map;
    map.Set("PASSTYPE", S("ServerPassport/x|y"));
    map.Set("REMOTE", S("1"));
    map.Set("BIODEV", S(kDevice));
    map.Set("BIOACCESS", AccessNode());
    map.Set("PASSPORT", S(user));
    map.Set("DATABASE", S(database));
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

// Also from a copy written before records carried their digest.
TEST_F(RealServer, LocalCopyServesAFingerLogonWhileTheServerIsDown) {
  StoreAlice();
  mServer.Kill();

  for (bool withoutDigest : {false, true}) {
    SCOPED_TRACE(withoutDigest ? "record without digest" : "record as written");
    if (withoutDigest) {
      PersistentProperties bag;
      bag.Open(BaseString(passvault::cache::kStoreBag) + "\\" + tstest::kDomain + "\\alice", false);
      const BaseString phrase = passvault::cache::PassPhrase(S("alice"));
      const Binary data = passvault::cache::DecryptData(bag.GetBinary(S("alice")), phrase);
      bag.SetBinary(S("alice"), pvtest::RecordWithoutDigest(phrase, data));
    }
    CaptureFinger(kStranger, 1);
    FacePtr<Passport> refused = Identify("alice");
    EXPECT_TRUE(tstest::ErrorOf([&] { refused->Logon(nullptr, false); }).HasCode(ERROR_PASSPORT_NOT_PROVED));
    // Only a server proves an administrator.
    MemoryProperties ntlm;
    ntlm.SetNumber(S("NTLM"), 1);
    const Error so = tstest::ErrorOf([&] { refused->Logon(&ntlm, true); });
    EXPECT_TRUE(so.HasCode(ERROR_PASSPORT_NOT_PROVED));
    EXPECT_NE(std::string::npos, Texts(so).find("No connection to server.")) << Texts(so);

    CaptureFinger(kAlice, 1);
    FacePtr<Passport> passport = Identify("alice");
    passport->Logon(nullptr, false);
    const MemoryProperties info = passport->GetInfo();
    EXPECT_EQ(1u, info.GetNumber(S("MODE")));
    EXPECT_EQ(1u, info.GetNumber(S("CACHED")));
    passport->Logoff();
  }
}

TEST_F(RealServer, UserRemovedOnTheServerDropsTheLocalCopy) {
  StoreAlice();
  MemoryProperties cached;
  ASSERT_TRUE(passvault::cache::Read(S(tstest::kDomain), S("alice"), cached));

  mServer.WriteConfig(tstest::Config("Srv-pass", "Test {\n\tLoadFails = \"alice\";\n}\n"));
  mServer.Refresh();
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
// stops (a cut network) or restarts while the finger dialog is due. The
// dialog goes on as one: a wrong finger is refused, and the right one opens
// the passport, through the server that came back or else from the local
// copy, with no cancel and no second dialog.
TEST_F(RealServer, SessionKeptFromIdentificationDiesWithItsServer) {
  StoreAlice();
  struct Case {
    bool restarted;
    bool withAlice;  // the stranger's finger first, then alice's
  };
  for (const Case& c : {Case{false, false}, Case{false, true}, Case{true, false}, Case{true, true}}) {
    SCOPED_TRACE(testing::Message() << "restarted " << c.restarted << ", alice " << c.withAlice);
    ASSERT_TRUE(mServer.Alive() || StartServer());
    FacePtr<Passport> passport = Identify("alice");
    mServer.Kill();
    if (c.restarted) {
      ASSERT_TRUE(StartServer());
    }
    if (c.withAlice) {
      PutFingers({{kStranger, 1}, {kAlice, 1}}, true);
      passport->Logon(nullptr, false);
      EXPECT_EQ((std::vector<uint32_t>{1, 0}), Answers());
      const MemoryProperties info = passport->GetInfo();
      EXPECT_EQ(1u, info.GetNumber(S("MODE")));
      EXPECT_EQ(c.restarted ? 0u : 1u, info.GetNumber(S("CACHED")));
      passport->Logoff();
    } else {
      PutFingers({{kStranger, 1}}, true);
      const Error e = tstest::ErrorOf([&] { passport->Logon(nullptr, false); });
      EXPECT_TRUE(e.HasCode(ERROR_CANCELLED)) << e.Format().c_str();
      EXPECT_EQ(std::vector<uint32_t>{1}, Answers());
    }
    EXPECT_EQ(1, Matches());
  }
}

// The user's cancel on the finger dialog is his answer: it ends the logon,
// or a save that asks for the finger again, without a new session and a
// second dialog.
TEST_F(RealServer, CancelOnTheFingerDialogEndsAtOnce) {
  StoreAlice();
  FacePtr<Passport> passport = Identify("alice");
  auto* server = dynamic_cast<passvault::ServerPassport*>(passport.operator->());
  const std::pair<const char*, std::function<void()>> operations[] = {
      {"logon", [&] { passport->Logon(nullptr, false); }},
      {"update",
       [&] {
         server->SetVerification(passvault::kVerifyFinger, MemoryProperties());
         passport->Update();
       }},
  };
  for (const auto& [what, operation] : operations) {
    SCOPED_TRACE(what);
    PutFingers({}, true);
    const Error e = tstest::ErrorOf(operation);
    EXPECT_TRUE(e.HasCode(ERROR_CANCELLED)) << e.Format().c_str();
    EXPECT_EQ(1, Matches());
  }
}

// A local copy this store cannot read (a byte changed anywhere, a record of
// the oldest version) is dropped: the token server serves the logon as if there were
// none, and a new copy is written. Without a server the user learns that
// the copy is unusable.
TEST_F(RealServer, UnreadableLocalCopyIsDroppedAndTheServerServes) {
  StoreAlice();
  const BaseString aliceBag = BaseString(passvault::cache::kStoreBag) + "\\" + tstest::kDomain + "\\alice";
  PersistentProperties bag;
  bag.Open(aliceBag, false);
  const Binary good = bag.GetBinary(S("alice"));
  Binary lastByte = good;
  lastByte.GetWritable()[good.GetSize() - 1] ^= 0x55;
  Binary version2;
  {
    ReadArchive r(good);
    uint32_t version = 0, keyMech = 0, cipherMech = 0, bits = 0;
    Binary cipher;
    r >> version >> keyMech >> cipherMech >> bits >> cipher;
    WriteArchive w(version2);
    w << uint32_t{2} << keyMech << cipherMech << cipher;
  }
  // Blowfish in ECB: only the digest finds a block changed in the middle.
  Binary middleBlock = good;
  middleBlock.GetWritable()[good.GetSize() / 2] ^= 0x55;
  const std::pair<const char*, Binary> records[] = {
      {"last byte changed", lastByte}, {"middle block changed", middleBlock}, {"version 2", version2}};
  MemoryProperties cached;
  for (bool online : {true, false}) {
    if (!online) mServer.Kill();
    for (const auto& [what, record] : records) {
      SCOPED_TRACE(testing::Message() << what << (online ? ", online" : ", offline"));
      PersistentProperties damaged;
      damaged.Open(aliceBag, false);
      damaged.SetBinary(S("alice"), record);
      if (online) {
        CaptureFinger(kAlice, 1);
        FacePtr<Passport> passport = Identify("alice");
        passport->Logon(nullptr, false);
        EXPECT_EQ(0u, passport->GetInfo().GetNumber(S("CACHED")));
        EXPECT_TRUE(passvault::cache::Read(S(tstest::kDomain), S("alice"), cached));
        EXPECT_EQ(2u, cached.GetNumber(S("ST")));
      } else {
        const Error e = tstest::ErrorOf([&] { Identify("alice"); });
        EXPECT_TRUE(e.HasCode(ERROR_PASSPORT_NOT_CACHED)) << e.Format().c_str();
        EXPECT_NE(std::string::npos, Texts(e).find("cannot be read and was removed")) << Texts(e);
        EXPECT_FALSE(passvault::cache::Read(S(tstest::kDomain), S("alice"), cached));
      }
    }
  }
}

// A new passport that the token server did not take is no success: with a
// database no server serves, or with the server stopped, the save fails and
// nothing of it stays on this computer. (An existing passport keeps its
// change locally: UpdateAfterTheServerWentAwayKeepsTheChangeLocally.)
TEST_F(RealServer, ANewPassportTheServerDidNotTakeIsNotSaved) {
  struct Case {
    const char* what;
    const char* database;
    bool serverUp;
    bool saved;
  };
  for (const Case& c : {Case{"unknown database", "NOWHERE", true, false},
                        Case{"server stopped", tstest::kDomain, false, false},
                        Case{"server up", tstest::kDomain, true, true}}) {
    SCOPED_TRACE(c.what);
    if (!c.serverUp) mServer.Kill();
    ASSERT_TRUE(!c.serverUp || mServer.Alive() || StartServer());
    BaseString ident = Ident("bob", c.database);
    FacePtr<Passport> passport = mPassports->NewPassport(0, ident);
    passport->Init(0, 0, S("Bob Example"), 0, 0, S("bob"));
    passport->AdminEnroll(nullptr);
    dynamic_cast<passvault::ServerPassport*>(passport.operator->())
        ->SetVerification(passvault::kVerifyPassword, tstest::PasswordRequest("bob", "b0b-pass"));
    const Error e = tstest::ErrorOf([&] { passport->Update(); });
    MemoryProperties cached;
    const bool kept = passvault::cache::Read(S(c.database), S("bob"), cached);
    if (c.saved) {
      EXPECT_FALSE(e.HasLayers()) << e.Format().c_str();
      EXPECT_TRUE(kept);
    } else {
      EXPECT_NE(std::string::npos, Texts(e).find("could not be saved to the token server")) << Texts(e);
      EXPECT_FALSE(kept);
    }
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
