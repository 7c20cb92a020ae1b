// The token server across processes over TLS on loopback: administration,
// passports stored, loaded and verified by password, NTLM and finger, the
// injected errors, and what it does with hostile callers and a kill -9.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "Archive.h"
#include "ConfigManager.h"
#include "ErrorCodes.h"
#include "TsFinger.h"
#include "TsNtlm.h"
#include "TsServer.h"
#include "known_leaks.h"
#include "plat/ntlm.h"
#include "plat/process.h"
#include "plat/registry.h"
#include "plat/regkey.h"
#include "sensordev/SensorDevFaces.h"

namespace {

using tstest::EnrolledPassport;
using tstest::ErrorOf;
using tstest::FingerTemplate;
using tstest::kNode;
using tstest::NtlmVerify;
using tstest::PasswordRequest;
using tstest::VerifyFinger;
using tstest::VerifyTemplate;

class TokenServer : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(mServer.HasCredentials()) << "no credentials: is the openssl tool there?";
    ASSERT_TRUE(mServer.Start()) << "the token server did not start";
  }
  FacePtr<PassportServer::Administration> Admin() { return mServer.Admin(); }
  // A data object of user, proved by the user's password.
  FacePtr<ServerBioPassport::Data> Verified(const char* user, const char* password) {
    FacePtr<ServerBioPassport::Data> d = mServer.Open(user);
    MemoryProperties reply;
    EXPECT_TRUE(d->Verify(PasswordRequest(user, password), reply));
    return d;
  }
  tstest::Server mServer;
};

using Strings = std::vector<std::string>;

Strings Names(const std::vector<MemoryProperties>& bags) {
  Strings out;
  for (const MemoryProperties& b : bags) out.emplace_back(b.GetString(BaseString("Name")).c_str());
  return out;
}

Strings Texts(const std::vector<BaseString>& list) {
  Strings out;
  for (const BaseString& s : list) out.emplace_back(s.c_str());
  return out;
}

TEST_F(TokenServer, AdministrationCalls) {
  FacePtr<PassportServer::AdministrationFactory> factory = mServer.Administration();
  FacePtr<PassportServer::Administration> admin = tstest::Server::Admin(factory);
  std::vector<ModuleStatus> modules = factory->GetModulesStatus();
  ASSERT_EQ(2u, modules.size());
  EXPECT_STREQ("Passports", modules[0].identifier.c_str());
  ASSERT_EQ(1u, modules[0].servedNames.size());
  EXPECT_STREQ("", modules[0].servedNames[0].c_str());  // serves every name
  EXPECT_EQ(1u, modules[0].status.GetNumber(BaseString("Oper"), 0)) << modules[0].report.c_str();
  EXPECT_STREQ("Directory", modules[1].identifier.c_str());
  EXPECT_EQ(1u, modules[1].status.GetNumber(BaseString("Oper"), 0)) << modules[1].report.c_str();
  EXPECT_NE(std::string::npos, std::string(modules[1].report.c_str()).find("TESTDOM\\tokensrv"));
  EXPECT_STREQ("1,2,3", factory->GetProperties().GetString(BaseString("LogonType")).c_str());
  EXPECT_NE(Properties::TYPE_NONE, factory->GetProperties().GetType(BaseString("Database")));

  EXPECT_STREQ("1,2,3", admin->GetSettings().GetString(BaseString("LogonType")).c_str());
  admin->CreateUser(BaseString("alice"), Binary(), BaseString("alice"));
  admin->CreateUser(BaseString("Bob"), Binary(), BaseString("Bob"));
  // A logon proves an account by its password (or NTLM), never by its name.
  {
    FacePtr<PassportServer::Administration> user =
        mServer.Administration()->OpenAdministration(BaseString("Passports"));
    MemoryProperties logon;
    MemoryProperties reply;
    logon.SetString(BaseString("Name"), BaseString("ALICE"));
    logon.SetString(BaseString("Domain"), BaseString("TESTDOM"));
    EXPECT_FALSE(user->Logon(logon, reply));
    logon.SetString(BaseString("Password"), BaseString("Secret-1"));
    EXPECT_TRUE(user->Logon(logon, reply));
    EXPECT_STREQ("ALICE", reply.GetString(BaseString("Name")).c_str());
    logon.SetString(BaseString("Password"), BaseString("wrong"));
    EXPECT_FALSE(user->Logon(logon, reply));
  }
  EXPECT_FALSE(admin->HasPassport(BaseString("alice")));
  EXPECT_TRUE(admin->GetUserFlag(BaseString("ADMIN")));  // of the configured group
  EXPECT_FALSE(admin->GetUserFlag(BaseString("bob")));
  admin->SetUserFlag(BaseString("bob"), true);
  EXPECT_TRUE(admin->GetUserFlag(BaseString("BOB")));
  EXPECT_STREQ("alice",
               admin->GetUserSettings(BaseString("alice")).GetString(BaseString("FullName")).c_str());
  EXPECT_EQ(0u, admin->GetUserInfo(BaseString("bob")).GetNumber(BaseString("Passport")));

  FacePtr<PassportServer::Enumerator> users = admin->GetEnumerator();
  admin->CreateUser(BaseString("carol"), Binary(), BaseString("carol"));
  EXPECT_EQ((Strings{"alice", "Bob"}), Names(users->Next(2)));
  EXPECT_EQ((Strings{"carol"}), Names(users->Next(2)));
  EXPECT_TRUE(users->Next(2).empty());
  users->Reset();
  EXPECT_EQ(3u, users->Next(100).size());
  EXPECT_EQ((Strings{"alice"}), Texts(admin->ListNames(BaseString("A"))));

  // Errors come back as the server's own.
  EXPECT_TRUE(
      ErrorOf([&] { factory->OpenAdministration(BaseString("nosuch")); }).HasCode(ERROR_TOKENSRV_REQUEST));
  EXPECT_TRUE(ErrorOf([&] { admin->GetUserInfo(BaseString("nobody")); }).HasCode(ERROR_TOKENSRV_REQUEST));
  EXPECT_TRUE(ErrorOf([&] {
                admin->CreateUser(BaseString("a\nb"), Binary(), BaseString(""));
              }).HasCode(ERROR_TOKENSRV_REQUEST));

  // The refreshed configuration's account is checked again: a wrong
  // password makes the directory module report an error; a broken file
  // keeps the settings in force.
  mServer.WriteConfig(tstest::Config("wrong"));
  FacePtr<ConfigurationRefresh>(factory)->Changed(BaseString("TokenServerConfig"));
  modules = factory->GetModulesStatus();
  EXPECT_EQ(0u, modules[1].status.GetNumber(BaseString("Oper"), 1));
  mServer.WriteConfig("Ldap {\r\n");
  EXPECT_TRUE(ErrorOf([&] {
                FacePtr<ConfigurationRefresh>(factory)->Changed(BaseString("x"));
              }).HasCode(ERROR_VALUEBAG_SYNTAX));
  EXPECT_EQ(2u, factory->GetModulesStatus().size());
}

TEST_F(TokenServer, PassportStoredLoadedAndVerifiedByPassword) {
  FacePtr<ServerBioPassport::Data> data = mServer.Open("alice");
  ASSERT_TRUE(data);
  // Nothing stored yet: a bag without "ST".
  EXPECT_EQ(Properties::TYPE_NONE, data->Load(0).GetType(BaseString("ST")));
  MemoryProperties bag;
  bag.SetNumber(BaseString("ST"), 2);
  bag.SetString(BaseString("FN"), BaseString("Alice A."));
  bag.SetBinary(BaseString("PB"), Binary(reinterpret_cast<const uint8_t*>("pub"), 3));
  bag.SetBinary(BaseString("PR"), Binary(reinterpret_cast<const uint8_t*>("priv"), 4));
  bag.SetNumber(BaseString("CHANGED"), 1);
  EXPECT_TRUE(ErrorOf([&] { data->Store(bag, 3); }).HasCode(ERROR_TOKENSRV_ACCESS));
  EXPECT_TRUE(ErrorOf([&] { data->Load(3); }).HasCode(ERROR_TOKENSRV_ACCESS));

  MemoryProperties reply;
  struct Case {
    const char* name;
    const char* password;
    bool so;
    bool accepted;
  };
  // clang-format off
  const Case cases[] = {
      {"alice",         "wrong",    false, false},
      {"bob",           "b0b-pass", false, false},  // another user's right password
      {"alice",         "Secret-1", true,  false},  // no administrator
      {"OTHERDOM\\alice", "Other-1", false, false},  // another domain's alice
      {"TESTDOM\\alice", "Secret-1", false, true},
      {"alice",         "Secret-1", false, true},
  };
  // clang-format on
  for (const Case& c : cases)
    EXPECT_EQ(c.accepted, data->Verify(PasswordRequest(c.name, c.password, c.so), reply)) << c.name;

  // "VR" moves with every store; "CHANGED" is never kept.
  EXPECT_EQ(1u, data->Store(bag, 3));
  EXPECT_EQ(2u, data->Store(bag, 3));
  MemoryProperties full = data->Load(3);
  EXPECT_EQ(2u, full.GetNumber(BaseString("VR")));
  EXPECT_EQ(Properties::TYPE_NONE, full.GetType(BaseString("CHANGED")));
  EXPECT_STREQ("Alice A.", full.GetString(BaseString("FN")).c_str());
  EXPECT_EQ(4u, full.GetBinary(BaseString("PR")).GetSize());
  EXPECT_GT(data->GetRaw().GetSize(), 0u);

  // Another session sees the public part only until it proves the user.
  FacePtr<ServerBioPassport::Data> other = mServer.Open("ALICE");
  MemoryProperties pub = other->Load(0);
  EXPECT_EQ(2u, pub.GetNumber(BaseString("VR")));
  EXPECT_EQ(3u, pub.GetBinary(BaseString("PB")).GetSize());
  EXPECT_EQ(Properties::TYPE_NONE, pub.GetType(BaseString("PR")));
  EXPECT_TRUE(ErrorOf([&] { other->GetRaw(); }).HasCode(ERROR_TOKENSRV_ACCESS));
  // A refused attempt withdraws the session's earlier proof.
  EXPECT_FALSE(data->Verify(PasswordRequest("alice", "wrong"), reply));
  EXPECT_TRUE(ErrorOf([&] { data->Store(bag, 3); }).HasCode(ERROR_TOKENSRV_ACCESS));

  // An administrator proves himself on the user's passport (an
  // administrator's enrolment) and may store it.
  Admin()->SetUserFlag(BaseString("admin"), true);
  EXPECT_TRUE(other->Verify(PasswordRequest("admin", "Adm1n-pass", true), reply));
  EXPECT_EQ(3u, other->Store(bag, 2));
  EXPECT_TRUE(Admin()->HasPassport(BaseString("alice")));
  Admin()->DeletePassport(BaseString("alice"));
  EXPECT_FALSE(Admin()->HasPassport(BaseString("alice")));
}

TEST_F(TokenServer, NtlmExchangeProvesTheUser) {
  FacePtr<ServerBioPassport::Data> data = mServer.Open("alice");
  EXPECT_FALSE(NtlmVerify(data, "alice", "not-it"));
  EXPECT_FALSE(NtlmVerify(data, "bob", "b0b-pass"));  // right account, another user's passport
  EXPECT_TRUE(NtlmVerify(data, "alice", "Secret-1"));
  MemoryProperties bag;
  bag.SetNumber(BaseString("ST"), 1);
  EXPECT_EQ(1u, data->Store(bag, 3));
  // A "Response" without its "Init" is refused.
  MemoryProperties request;
  MemoryProperties reply;
  request.SetBinary(BaseString("Response"), Binary(reinterpret_cast<const uint8_t*>("xx"), 2));
  EXPECT_FALSE(mServer.Open("alice")->Verify(request, reply));
  // Nor is a token longer than any of the exchange.
  request.Clear();
  request.SetBinary(BaseString("Init"), Binary(std::vector<uint8_t>(plat::kNtlmMaxToken + 1, 'N').data(),
                                               plat::kNtlmMaxToken + 1));
  EXPECT_FALSE(mServer.Open("alice")->Verify(request, reply));
  // An administrator's account opens the passport of another user; a
  // security officer's logon ("SO" = 1) takes an administrator.
  EXPECT_FALSE(NtlmVerify(mServer.Open("alice"), "alice", "Secret-1", true));
  Admin()->SetUserFlag(BaseString("admin"), true);
  EXPECT_TRUE(NtlmVerify(mServer.Open("alice"), "admin", "Adm1n-pass"));
  EXPECT_TRUE(NtlmVerify(mServer.Open("alice"), "admin", "Adm1n-pass", true));
}

TEST_F(TokenServer, FingerIsCheckedAgainstTheStoredTemplateSet) {
  const char* node = kNode;
  FacePtr<ServerBioPassport::Data> data = Verified("alice", "Secret-1");
  ASSERT_EQ(1u, data->Store(EnrolledPassport(7), 3));

  struct Case {
    uint64_t finger;
    const char* node;
    bool accepted;
  };
  // clang-format off
  const Case cases[] = {
      {7, node,             true},   // the enrolled finger, another impression
      {8, node,             false},  // another finger
      {7, "/Device/Other",  false},  // a device the passport has no set for
  };
  // clang-format on
  for (const Case& c : cases) {
    FacePtr<ServerBioPassport::Data> fresh = mServer.Open("alice");
    EXPECT_EQ(c.accepted, VerifyFinger(fresh, c.finger, c.node)) << c.finger << " " << c.node;
    EXPECT_EQ(c.accepted, !ErrorOf([&] { fresh->Load(3); }).HasCode(ERROR_TOKENSRV_ACCESS));
  }
  // A damaged record is an error, not a match.
  MemoryProperties request;
  MemoryProperties reply;
  request.SetBinary(BaseString("BI"), Binary(reinterpret_cast<const uint8_t*>("\x01\x02"), 2));
  request.SetString(BaseString("TY"), BaseString(node));
  EXPECT_THROW(mServer.Open("alice")->Verify(request, reply), Error);
}

// The attack on a stored passport knowing only the user's name: read its
// public part, send its template back as the finger, then read its private
// part and store over it.
TEST_F(TokenServer, AStoredTemplateIsNeitherPublicNorAFinger) {
  MemoryProperties enrolled = EnrolledPassport(7);
  enrolled.SetString(BaseString("P1"), BaseString("the account's password"));
  ASSERT_EQ(1u, Verified("alice", "Secret-1")->Store(enrolled, 3));

  FacePtr<ServerBioPassport::Data> attacker = mServer.Open("alice");
  const MemoryProperties pub = attacker->Load(0);
  EXPECT_EQ(2u, pub.GetNumber(BaseString("ST"), 0));
  EXPECT_EQ(Properties::TYPE_NONE, pub.GetType(BaseString("BI")));
  EXPECT_EQ(Properties::TYPE_NONE, pub.GetType(BaseString("P1")));

  // The stored template itself, as it came to the attacker (a copy of the
  // record, an old backup), and a copy of it with a byte changed.
  const Binary stored = FingerTemplate(7, 0);
  std::vector<uint8_t> bytes(stored.GetData(), stored.GetData() + stored.GetSize());
  bytes.back() ^= 1;
  const Binary altered(bytes.data(), uint32_t(bytes.size()));
  const Binary* const replays[] = {&stored, &altered};
  for (const Binary* replay : replays) {
    EXPECT_FALSE(VerifyTemplate(attacker, *replay));
    EXPECT_TRUE(ErrorOf([&] { attacker->Load(3); }).HasCode(ERROR_TOKENSRV_ACCESS));
    EXPECT_TRUE(ErrorOf([&] { attacker->GetRaw(); }).HasCode(ERROR_TOKENSRV_ACCESS));
    EXPECT_TRUE(ErrorOf([&] { attacker->Store(EnrolledPassport(8), 3); }).HasCode(ERROR_TOKENSRV_ACCESS));
  }
  // The owner's finger, a new impression, still passes.
  EXPECT_TRUE(VerifyFinger(mServer.Open("alice"), 7));
  EXPECT_STREQ("the account's password",
               Verified("alice", "Secret-1")->Load(3).GetString(BaseString("P1")).c_str());
}

// Impressions of the enrolled finger that the matcher aligns within two
// pixels of the stored template: new fingers, not the template sent back.
TEST_F(TokenServer, AnImpressionWhereTheStoredOneLayIsStillAFinger) {
  const struct {
    uint64_t finger;
    int impression;
  } cases[] = {{8, 29}, {8, 39}, {31, 17}, {31, 33}};
  for (const auto& c : cases) {
    ASSERT_NE(0u, Verified("alice", "Secret-1")->Store(EnrolledPassport(c.finger), 3));
    EXPECT_TRUE(VerifyFinger(mServer.Open("alice"), c.finger, kNode, c.impression))
        << "finger " << c.finger << ", impression " << c.impression;
  }
}

// The attack on a user with no passport yet: plant one, proved by the
// attacker's own finger just enrolled in it, or delete the user's passport,
// from a host that is no administration host and with no administrator.
TEST_F(TokenServer, AFirstPassportIsProvedByTheAccountNotByItsFinger) {
  FacePtr<ServerBioPassport::Data> planted = mServer.Open("bob");
  ASSERT_TRUE(planted);  // users may create passports ("Conv" 1)
  EXPECT_FALSE(VerifyFinger(planted, 7));
  EXPECT_TRUE(ErrorOf([&] { planted->Store(EnrolledPassport(7), 3); }).HasCode(ERROR_TOKENSRV_ACCESS));
  EXPECT_FALSE(Admin()->HasPassport(BaseString("bob")));

  // Bob's own first passport, proved by his password, then by NTLM.
  ASSERT_EQ(1u, Verified("bob", "b0b-pass")->Store(EnrolledPassport(8), 3));
  EXPECT_TRUE(VerifyFinger(mServer.Open("bob"), 8));
  EXPECT_FALSE(VerifyFinger(mServer.Open("bob"), 7));
}

// Finger checks at once from several callers, each over a connection of its
// own: every one gets the answer its own finger earns while the server hands
// its kept matchers from check to check, and the server then ends in order
// (under ThreadSanitizer a data race makes its exit status 66).
TEST_F(TokenServer, FingersCheckedAtOnceEachGetTheirOwnAnswer) {
  ASSERT_EQ(1u, Verified("alice", "Secret-1")->Store(EnrolledPassport(7), 3));
  ASSERT_EQ(1u, Verified("bob", "b0b-pass")->Store(EnrolledPassport(8), 3));
  struct Check {
    const char* user;
    Binary finger;
    bool accepted;
  };
  const std::vector<Check> checks{
      {"alice", FingerTemplate(7, 1), true},
      {"alice", FingerTemplate(8, 1), false},
      {"bob", FingerTemplate(8, 1), true},
      {"bob", FingerTemplate(8, 0), false},  // bob's stored template sent back
  };
  constexpr int kCallers = 4, kRounds = 3;
  std::vector<std::thread> callers;
  for (int c = 0; c < kCallers; ++c)
    callers.emplace_back([&, c] {
      try {
        // A connection of each caller's own: the checks of one connection
        // reach the server one after the other.
        const FacePtr<ServerBioPassport::Factory> passports = mServer.Passports(20 + c);
        for (int r = 0; r < kRounds; ++r)
          for (size_t k = 0; k < checks.size(); ++k) {
            const Check& check = checks[(k + size_t(c)) % checks.size()];
            EXPECT_EQ(check.accepted,
                      VerifyTemplate(tstest::Server::Open(passports, check.user), check.finger))
                << "caller " << c << ", " << check.user << ", check " << k;
          }
      } catch (const Error& e) {
        ADD_FAILURE() << "caller " << c << ": " << e.Format().c_str();
      }
    });
  for (std::thread& t : callers) t.join();
  EXPECT_EQ(0, mServer.Stop());
}

// The server's key, a configuration holding its account's password and the
// NTLM user file holding every account's are refused while another account
// may read them: the server does not start, and says which file and how to
// mend it.
TEST(TokenServerSecrets, AKeyOrPasswordOthersMayReadKeepsTheServerFromStarting) {
  tstest::Server server;
  ASSERT_TRUE(server.HasCredentials()) << "no credentials: is the openssl tool there?";
  server.CaptureLog();
  const std::string key = server.Plugin().substr(0, server.Plugin().rfind('/')) + "/SrvPriv.der";
  const std::string users = std::getenv("NTLM_USER_FILE");
  for (const std::string& file : {server.ConfigPath(), key, users}) {
    SCOPED_TRACE(file);
    ASSERT_EQ(0, ::chmod(file.c_str(), 0644));
    EXPECT_FALSE(server.Start());
    EXPECT_NE(std::string::npos, fmtest::ReadFile(server.LogPath()).find("chmod 600 " + file))
        << fmtest::ReadFile(server.LogPath());
    ASSERT_EQ(0, ::chmod(file.c_str(), 0600));
  }
  EXPECT_TRUE(server.Start()) << fmtest::ReadFile(server.LogPath());
}

// A token server with a data root of its own, as installed, whose clients
// registered their template sets' nodes in theirs only.
TEST(TokenServerOwnRoot, ChecksFingersWithTheNodesItRegistered) {
  tstest::Server server;
  ASSERT_TRUE(server.HasCredentials()) << "no credentials: is the openssl tool there?";
  server.UseOwnDataRoot();
  ASSERT_TRUE(server.Start()) << "the token server did not start";
  FacePtr<ServerBioPassport::Data> data = server.Open("alice");
  MemoryProperties reply;
  ASSERT_TRUE(data->Verify(PasswordRequest("alice", "Secret-1"), reply));
  ASSERT_EQ(1u, data->Store(EnrolledPassport(7), 3));
  EXPECT_TRUE(VerifyFinger(server.Open("alice"), 7));
  EXPECT_FALSE(VerifyFinger(server.Open("alice"), 8));
}

TEST_F(TokenServer, InjectedErrorsArriveOnlyWhenConfigured) {
  FacePtr<ServerBioPassport::Data> bob = mServer.Open("bob");
  ASSERT_TRUE(bob);
  EXPECT_NO_THROW(bob->Load(0));
  mServer.WriteConfig(
      tstest::Config("Srv-pass", "Test {\n\tOpenFails = \"bob\";\n\tLoadFails = \"alice\";\n}\n"));
  mServer.Refresh();
  EXPECT_TRUE(ErrorOf([&] { mServer.Open("BOB"); }).HasCode(ERROR_TOKEN_SESSION_REFUSED));
  FacePtr<ServerBioPassport::Data> alice = mServer.Open("alice");
  EXPECT_TRUE(ErrorOf([&] { alice->Load(0); }).HasCode(ERROR_TOKEN_USER_REMOVED));
  EXPECT_NO_THROW(bob->Load(0));  // a session opened before goes on
}

TEST_F(TokenServer, UnknownUsersGetNoPassportWhenUsersMayNotCreate) {
  // "Conv" 0 in the server's registry: only users the administration made.
  mServer.Stop();
  {
    plat::RegKey key;
    ASSERT_EQ(0, key.Create(plat::HKEY_LOCAL_MACHINE, "SOFTWARE\\Orvane", plat::KEY_ALL_ACCESS));
    ASSERT_EQ(0, key.WriteDword("Conv", 0));
  }
  ASSERT_TRUE(mServer.Start());
  EXPECT_FALSE(mServer.Open("alice"));
  Admin()->CreateUser(BaseString("alice"), Binary(), BaseString("alice"));
  // Nor does a finger prove a user without a passport.
  EXPECT_FALSE(VerifyFinger(mServer.Open("alice"), 7));
  FacePtr<ServerBioPassport::Data> data = Verified("alice", "Secret-1");
  MemoryProperties bag;
  bag.SetNumber(BaseString("ST"), 1);
  EXPECT_TRUE(ErrorOf([&] { data->Store(bag, 3); }).HasCode(ERROR_TOKENSRV_ACCESS));
  EXPECT_STREQ("1,2", Admin()->GetSettings().GetString(BaseString("LogonType")).c_str());
}

// A caller who may reach the server (a local user of its host among them)
// tries the administration with every proof short of an administrator's.
TEST_F(TokenServer, AdministrationNeedsAnAdministratorProvedByAccount) {
  Admin()->CreateUser(BaseString("alice"), Binary(), BaseString("alice"));
  ASSERT_EQ(1u, Verified("alice", "Secret-1")->Store(EnrolledPassport(7), 3));
  struct Attempt {
    const char* what;
    const char* name;  // nullptr: no logon at all
    const char* password;
  };
  // clang-format off
  const Attempt attempts[] = {
      {"no logon",                     nullptr,            nullptr},
      {"a name without its password",  "admin",            nullptr},
      {"a wrong password",             "admin",            "not-it"},
      {"another user's account",       "bob",              "b0b-pass"},
      {"another domain's account",     "OTHERDOM\\alice", "Other-1"},
  };
  // clang-format on
  for (const Attempt& a : attempts) {
    SCOPED_TRACE(a.what);
    FacePtr<PassportServer::AdministrationFactory> factory = mServer.Administration();
    FacePtr<PassportServer::Administration> admin = factory->OpenAdministration(BaseString("Passports"));
    if (a.name) {
      MemoryProperties logon;
      MemoryProperties reply;
      logon.SetString(BaseString("Name"), BaseString(a.name));
      if (a.password) logon.SetString(BaseString("Password"), BaseString(a.password));
      EXPECT_EQ(std::string(a.what) == "another user's account", admin->Logon(logon, reply));
    }
    const auto refused = [&](auto&& call) { return ErrorOf(call).HasCode(ERROR_TOKENSRV_ACCESS); };
    const BaseString alice("alice");
    EXPECT_TRUE(refused([&] { admin->SetUserFlag(BaseString("bob"), true); }));
    EXPECT_TRUE(refused([&] { admin->SetUserSettings(alice, MemoryProperties()); }));
    EXPECT_TRUE(refused([&] { admin->DeletePassport(alice); }));
    EXPECT_TRUE(refused([&] { admin->CreateUser(BaseString("carol"), Binary(), BaseString("carol")); }));
    EXPECT_TRUE(refused([&] { admin->ListNames(BaseString("")); }));
    EXPECT_TRUE(refused([&] { admin->GetEnumerator(); }));
    EXPECT_TRUE(refused([&] { admin->GetUserSettings(alice); }));
    EXPECT_TRUE(refused([&] { admin->GetUserFlag(alice); }));
    EXPECT_TRUE(refused([&] { admin->GetUserInfo(alice); }));
    EXPECT_TRUE(
        refused([&] { FacePtr<ConfigurationRefresh>(factory)->Changed(BaseString("TokenServerConfig")); }));
    EXPECT_EQ(Properties::TYPE_NONE, factory->GetProperties().GetType(BaseString("Database")));
    for (const ModuleStatus& m : factory->GetModulesStatus()) {
      EXPECT_EQ(std::string::npos, std::string(m.report.c_str()).find("tokensrv")) << m.report.c_str();
      EXPECT_EQ(std::string::npos, std::string(m.report.c_str()).find("passports.db")) << m.report.c_str();
    }
  }
  EXPECT_TRUE(Admin()->HasPassport(BaseString("alice")));
  EXPECT_FALSE(Admin()->GetUserFlag(BaseString("bob")));

  // While users may create passports, a user proved by his own account
  // makes and deletes his own user and passport, no other.
  FacePtr<PassportServer::Administration> bob = mServer.Admin("bob", "b0b-pass");
  EXPECT_NO_THROW(bob->CreateUser(BaseString("Bob"), Binary(), BaseString("Bob")));
  EXPECT_FALSE(bob->GetUserFlag(BaseString("bob")));  // his own entry he reads
  ASSERT_EQ(1u, Verified("bob", "b0b-pass")->Store(EnrolledPassport(8), 3));
  EXPECT_NO_THROW(bob->DeletePassport(BaseString("bob")));
  EXPECT_FALSE(Admin()->HasPassport(BaseString("bob")));
  EXPECT_TRUE(ErrorOf([&] { bob->DeletePassport(BaseString("alice")); }).HasCode(ERROR_TOKENSRV_ACCESS));

  // An administrator's account from a host that is no administration host
  // is refused too: the address restricts, it never grants.
  mServer.WriteConfig(tstest::Config(
      "Srv-pass", "", std::string(tstest::kServerSection) + "\tAdminHosts = \"192.0.2.7\";\r\n"));
  mServer.Refresh();
  FacePtr<PassportServer::Administration> remote = Admin();
  EXPECT_TRUE(ErrorOf([&] { remote->SetUserFlag(BaseString("bob"), true); }).HasCode(ERROR_TOKENSRV_ACCESS));
  EXPECT_TRUE(ErrorOf([&] { remote->DeletePassport(BaseString("alice")); }).HasCode(ERROR_TOKENSRV_ACCESS));

  // "Conv" 0: users may not make or delete passports, not even their own.
  {
    plat::RegKey key;
    ASSERT_EQ(0, key.Create(plat::HKEY_LOCAL_MACHINE, "SOFTWARE\\Orvane", plat::KEY_ALL_ACCESS));
    ASSERT_EQ(0, key.WriteDword("Conv", 0));
  }
  mServer.WriteConfig(tstest::Config());
  mServer.Stop();
  ASSERT_TRUE(mServer.Start());
  bob = mServer.Admin("bob", "b0b-pass");
  EXPECT_TRUE(ErrorOf([&] {
                bob->CreateUser(BaseString("bob"), Binary(), BaseString("bob"));
              }).HasCode(ERROR_TOKENSRV_ACCESS));
  EXPECT_TRUE(ErrorOf([&] { bob->DeletePassport(BaseString("bob")); }).HasCode(ERROR_TOKENSRV_ACCESS));
  EXPECT_NO_THROW(Admin()->DeletePassport(BaseString("alice")));
}

TEST_F(TokenServer, DatabaseIsPrivate) {
  mServer.Administration()->GetModulesStatus();
  struct stat st {};
  const std::string folder = plat::DataRoot() + "/tokenserver";
  ASSERT_EQ(0, ::stat(folder.c_str(), &st));
  EXPECT_EQ(0700u, st.st_mode & 07777);
  ASSERT_EQ(0, ::stat((folder + "/passports.db").c_str(), &st));
  EXPECT_EQ(0600u, st.st_mode & 07777);
  // SIGTERM ends the server in order.
  EXPECT_EQ(0, mServer.Stop());
}

}  // namespace
