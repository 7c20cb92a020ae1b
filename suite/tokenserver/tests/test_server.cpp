// The token server across processes over TLS on loopback: administration,
// passports stored, loaded and verified by password, NTLM and finger, the
// injected errors, and what it does with hostile callers and a kill -9.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "Archive.h"
#include "ConfigManager.h"
#include "ErrorCodes.h"
#include "TsFinger.h"
#include "TsServer.h"
#include "known_leaks.h"
#include "plat/ntlm.h"
#include "plat/process.h"
#include "plat/registry.h"
#include "plat/regkey.h"
#include "sensordev/SensorDevFaces.h"

namespace {

using tstest::ErrorOf;
using tstest::FingerTemplate;
using tstest::NewTemplateSet;
using tstest::PasswordRequest;

class TokenServer : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(mServer.HasCredentials()) << "no credentials: is the openssl tool there?";
    ASSERT_TRUE(mServer.Start()) << "the token server did not start";
  }
  FacePtr<PassportServer::Administration> Admin() {
    FacePtr<PassportServer::Administration> a =
        mServer.Administration()->OpenAdministration(BaseString("Passports"));
    a->Begin();
    return a;
  }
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
  std::vector<ModuleStatus> modules = factory->GetModulesStatus();
  ASSERT_EQ(2u, modules.size());
  EXPECT_STREQ("Passports", modules[0].identifier.c_str());
  ASSERT_EQ(1u, modules[0].servedNames.size());
  EXPECT_STREQ("", modules[0].servedNames[0].c_str());  // serves every name
  EXPECT_EQ(1u, modules[0].status.GetNumber(BaseString("Oper"), 0)) << modules[0].report.c_str();
  EXPECT_STREQ("Directory", modules[1].identifier.c_str());
  EXPECT_EQ(1u, modules[1].status.GetNumber(BaseString("Oper"), 0)) << modules[1].report.c_str();
  EXPECT_STREQ("1,2,3", factory->GetProperties().GetString(BaseString("LogonType")).c_str());

  FacePtr<PassportServer::Administration> admin = Admin();
  EXPECT_STREQ("1,2,3", admin->GetSettings().GetString(BaseString("LogonType")).c_str());
  admin->CreateUser(BaseString("alice"), Binary(), BaseString("alice"));
  admin->CreateUser(BaseString("Bob"), Binary(), BaseString("Bob"));
  MemoryProperties logon;
  MemoryProperties reply;
  logon.SetString(BaseString("Name"), BaseString("ALICE"));
  logon.SetString(BaseString("Domain"), BaseString("TESTDOM"));
  EXPECT_TRUE(admin->Logon(logon, reply));
  logon.SetString(BaseString("Name"), BaseString("nobody"));
  EXPECT_FALSE(admin->Logon(logon, reply));
  EXPECT_FALSE(admin->HasPassport(BaseString("alice")));
  EXPECT_FALSE(admin->GetUserFlag(BaseString("admin")));
  admin->SetUserFlag(BaseString("admin"), true);
  EXPECT_TRUE(admin->GetUserFlag(BaseString("ADMIN")));
  EXPECT_STREQ("alice",
               admin->GetUserSettings(BaseString("alice")).GetString(BaseString("FullName")).c_str());
  EXPECT_EQ(0u, admin->GetUserInfo(BaseString("bob")).GetNumber(BaseString("Passport")));

  FacePtr<PassportServer::Enumerator> users = admin->GetEnumerator();
  EXPECT_EQ((Strings{"admin", "alice"}), Names(users->Next(2)));
  EXPECT_EQ((Strings{"Bob"}), Names(users->Next(2)));
  EXPECT_TRUE(users->Next(2).empty());
  users->Reset();
  EXPECT_EQ(3u, users->Next(100).size());
  EXPECT_EQ((Strings{"admin", "alice"}), Texts(admin->ListNames(BaseString("A"))));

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

// One NTLM round trip as the store runs it: "Init", then "Response" to the
// reply's "Challenge".
bool NtlmVerify(const FacePtr<ServerBioPassport::Data>& data, const char* user, const char* password,
                bool so = false) {
  plat::NtlmClient client(user, tstest::kDomain, password);
  std::vector<uint8_t> token;
  EXPECT_TRUE(client.Step({}, &token).ok);
  MemoryProperties request;
  MemoryProperties reply;
  if (so) request.SetNumber(BaseString("SO"), 1);
  request.SetBinary(BaseString("Init"), Binary(token.data(), uint32_t(token.size())));
  if (data->Verify(request, reply)) return true;
  const Binary challenge = reply.GetBinary(BaseString("Challenge"));
  EXPECT_TRUE(
      client
          .Step(std::vector<uint8_t>(challenge.GetData(), challenge.GetData() + challenge.GetSize()), &token)
          .ok);
  request.Clear();
  request.SetBinary(BaseString("Response"), Binary(token.data(), uint32_t(token.size())));
  return data->Verify(request, reply);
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

Binary RecordArchive(const Binary& templ) {
  Binary out;
  WriteArchive a(out);
  MemoryProperties props;
  props.SetNumber(BaseString("FingerIndex"), 1);
  a << kTemplateType << props;
  a.WriteBinary(templ);
  return out;
}

constexpr char kNode[] = "/Device/Biometrics/Sim/Driver";

// A passport's data with the template of finger enrolled for kNode.
MemoryProperties EnrolledPassport(uint64_t finger) {
  FacePtr<ZerEd::TemplateSet> set = NewTemplateSet();
  TemplateRecord enrolled;
  enrolled.number = kTemplateType;
  enrolled.data = FingerTemplate(finger, 0);
  set->Add(enrolled);
  Binary bio;
  {
    WriteArchive a(bio);
    a << uint32_t(1);
    a.WriteString(BaseString(kNode));
    a.WriteBinary(set->Export());
  }
  MemoryProperties bag;
  bag.SetNumber(BaseString("ST"), 2);
  bag.SetBinary(BaseString("BI"), bio);
  return bag;
}

bool VerifyFinger(const FacePtr<ServerBioPassport::Data>& data, uint64_t finger, const char* node = kNode) {
  MemoryProperties request;
  MemoryProperties reply;
  request.SetBinary(BaseString("BI"), RecordArchive(FingerTemplate(finger, 1)));
  request.SetString(BaseString("TY"), BaseString(node));
  return data->Verify(request, reply);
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

TEST_F(TokenServer, AFirstPassportIsProvedByItsOwnFinger) {
  // Nothing stored to match: the finger of the passport being enrolled lets
  // its user store it, and read nothing.
  FacePtr<ServerBioPassport::Data> first = mServer.Open("carol");
  ASSERT_TRUE(VerifyFinger(first, 7));
  EXPECT_EQ(0u, first->Load(3).EnumProperties().size());
  ASSERT_EQ(1u, first->Store(EnrolledPassport(7), 3));
  // From then on the stored finger decides.
  EXPECT_FALSE(VerifyFinger(mServer.Open("carol"), 8));
  EXPECT_TRUE(VerifyFinger(mServer.Open("carol"), 7));

  // Another session stored a passport after this one's proof: the proof
  // covers neither that passport's data nor a save over it.
  FacePtr<ServerBioPassport::Data> late = mServer.Open("bob");
  ASSERT_TRUE(VerifyFinger(late, 8));
  ASSERT_EQ(1u, Verified("bob", "b0b-pass")->Store(EnrolledPassport(7), 3));
  EXPECT_TRUE(ErrorOf([&] { late->Load(3); }).HasCode(ERROR_TOKENSRV_ACCESS));
  EXPECT_TRUE(ErrorOf([&] { late->Store(EnrolledPassport(8), 3); }).HasCode(ERROR_TOKENSRV_ACCESS));
  EXPECT_TRUE(ErrorOf([&] { late->GetRaw(); }).HasCode(ERROR_TOKENSRV_ACCESS));
}

TEST_F(TokenServer, InjectedErrorsArriveOnlyWhenConfigured) {
  FacePtr<ServerBioPassport::Data> bob = mServer.Open("bob");
  ASSERT_TRUE(bob);
  EXPECT_NO_THROW(bob->Load(0));
  mServer.WriteConfig(
      tstest::Config("Srv-pass", "Test {\n\tOpenFails = \"bob\";\n\tLoadFails = \"alice\";\n}\n"));
  FacePtr<ConfigurationRefresh>(mServer.Administration())->Changed(BaseString("TokenServerConfig"));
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

TEST_F(TokenServer, UsersAndFlagsChangeOnlyFromAdministrationHosts) {
  // This caller (loopback) is not an administration host here: it reads,
  // and makes its own user while users may, but never an administrator.
  mServer.WriteConfig(tstest::Config("Srv-pass", "Server {\n\tAdminHosts = \"192.0.2.7; 192.0.2.8\";\n}\n"));
  FacePtr<ConfigurationRefresh>(mServer.Administration())->Changed(BaseString("TokenServerConfig"));
  {
    FacePtr<PassportServer::Administration> admin = Admin();
    EXPECT_NO_THROW(admin->CreateUser(BaseString("alice"), Binary(), BaseString("alice")));
    EXPECT_TRUE(
        ErrorOf([&] { admin->SetUserFlag(BaseString("alice"), true); }).HasCode(ERROR_TOKENSRV_ACCESS));
    EXPECT_TRUE(ErrorOf([&] {
                  admin->SetUserSettings(BaseString("alice"), MemoryProperties());
                }).HasCode(ERROR_TOKENSRV_ACCESS));
    EXPECT_FALSE(admin->GetUserFlag(BaseString("alice")));
    EXPECT_STREQ("alice",
                 admin->GetUserSettings(BaseString("alice")).GetString(BaseString("FullName")).c_str());
  }

  // "Conv" 0: users may not make or delete passports, so neither may this caller.
  {
    plat::RegKey key;
    ASSERT_EQ(0, key.Create(plat::HKEY_LOCAL_MACHINE, "SOFTWARE\\Orvane", plat::KEY_ALL_ACCESS));
    ASSERT_EQ(0, key.WriteDword("Conv", 0));
  }
  FacePtr<ConfigurationRefresh>(mServer.Administration())->Changed(BaseString("TokenServerConfig"));
  FacePtr<PassportServer::Administration> admin = Admin();
  EXPECT_TRUE(ErrorOf([&] {
                admin->CreateUser(BaseString("bob"), Binary(), BaseString("bob"));
              }).HasCode(ERROR_TOKENSRV_ACCESS));
  EXPECT_TRUE(ErrorOf([&] { admin->DeletePassport(BaseString("alice")); }).HasCode(ERROR_TOKENSRV_ACCESS));
  EXPECT_NO_THROW(admin->GetUserInfo(BaseString("alice")));  // reads still answer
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
