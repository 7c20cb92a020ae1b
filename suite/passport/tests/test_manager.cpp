// The passport manager from a user process through "kvserver": its types and
// default, the type information, and opening and creating with their errors;
// local passports enrolled and verified with the simulated sensor, kept
// across a restart of the service in files no other account can read; and
// another account (passport_other through setpriv) kept from passports not
// its own.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "Archive.h"
#include "ConfigManager.h"
#include "ErrorCodes.h"
#include "PassportManager.h"
#include "PpDriver.h"
#include "PpService.h"
#include "PpSetup.h"
#include "SimSensor.h"
#include "fmtest.h"
#include "plat/ascii.h"
#include "plat/process.h"

using namespace std::chrono_literals;

namespace {

BaseString S(const char* s) { return BaseString(s); }

template <class F>
uint32_t CodeOf(F&& f) {
  try {
    f();
  } catch (const Error& e) {
    return e.GetCode();
  }
  return 0;
}

// The text of what f throws, "" when it returns.
template <class F>
std::string FailureOf(F&& f) {
  try {
    f();
  } catch (const Error& e) {
    std::string out;
    for (uint32_t i = 0; i < e.GetLayerCount(); ++i) {
      char code[16];
      std::snprintf(code, sizeof code, "%08X ", e.GetCode(i));
      out += std::string(i ? "\n" : "") + code + e.GetText(i).c_str();
    }
    return out;
  }
  return "";
}

// What the logon screen reads to tell a server passport: the "DSN" of the
// first node below "/Passport".
std::string FirstPassportDsn() {
  GetClassMgr()->Register(BaseString(fmpaths::Find("config.so").c_str()));
  FacePtr<Config::Manager> config(S("CID_Config::Manager"), S(""));
  std::vector<Config::NodeInfo> nodes;
  config->GetChildren(S("/Passport"), nodes, 0);
  return nodes.empty() ? "" : nodes.front().data.GetString(S("DSN"), S("")).c_str();
}

class ManagerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    setenv("FENMARK_ADMIN", "1", 1);
    PpRegister(false);
  }
  void SetUp() override {
    StartService();
    mSpool.Clear();
    scripted::TheScript().pressButton = -1;
  }
  void TearDown() override { StopService(); }
  void StartService() { ASSERT_TRUE(mService.Start()); }
  void StopService() { mService.Stop(); }
  // Three impressions of a made-up finger for an enrolment.
  void PutForEnrolment(uint64_t finger) {
    for (uint32_t i = 1; i <= 3; ++i) mSpool.PutFinger(sensorsim::MadeUpFinger(finger, i), 1, false);
  }
  void Put(uint64_t finger, uint32_t impression) {
    mSpool.PutFinger(sensorsim::MadeUpFinger(finger, impression), 1, false);
  }
  static FacePtr<PassportManager> Manager() {
    return FacePtr<PassportManager>(S("CID_PassportManager"), S("kvserver"));
  }
  static FacePtr<PassportDriver> Driver() {
    return FacePtr<PassportDriver>(S("CID_Test::PassportDriver"), S("kvserver"));
  }

  PpService mService;
  sensorsim::Spool mSpool;
};

TEST_F(ManagerTest, TypesDefaultAndTheirInformation) {
  FacePtr<PassportManager> m = Manager();
  const std::vector<PassportDescription> types = m->EnumPassportTypes();
  ASSERT_EQ(2u, types.size()) << "the local type and one server type (one device, one driver)";
  EXPECT_STREQ("PASSTYPE=LocalPassport", types[0].ident.c_str());
  EXPECT_STREQ("LocalPassport", types[0].key.c_str());
  const PassportDescription server = types[1];
  EXPECT_NE(nullptr, std::strstr(server.ident.c_str(), "REMOTE=1"));
  EXPECT_EQ(0, std::strncmp(server.key.c_str(), "ServerPassport/", 15)) << server.key.c_str();
  EXPECT_STREQ("Server Passport - Quillex", server.text1.c_str());

  // Nothing chosen yet: the local type.
  EXPECT_STREQ("LocalPassport", m->GetDefaultPassport().key.c_str());
  MemoryProperties info = m->GetPassportTypeInfo(S(""));
  EXPECT_STREQ("PASSTYPE=LocalPassport", info.GetString(S("DSN")).c_str());
  for (const auto& [key, value] : std::vector<std::pair<const char*, uint32_t>>{{"REMOVABLE", 0},
                                                                                {"TOKENIN", 0},
                                                                                {"INNOTIFICATION", 1},
                                                                                {"PASSLIST", 1},
                                                                                {"UID", 0},
                                                                                {"CACHED", 0}})
    EXPECT_EQ(value, info.GetNumber(S(key), 99)) << key;
  EXPECT_EQ(Properties::TYPE_STRING, info.GetType(S("INMESSAGE")));
  EXPECT_EQ(Properties::TYPE_NONE, info.GetType(S("PASSWORD"))) << "no password is stored";

  // The key alone chooses (the logon library passes no more); the server
  // type's bag is the passport set's, completed.
  // A change of the default wakes the insertion notifications with 2.
  FacePtr<PassportNotification> n = m->CreateNotification();
  PassportDescription onlyKey;
  onlyKey.key = server.key;
  ASSERT_EQ("", FailureOf([&] { m->SetDefaultPassport(onlyKey); }));
  EXPECT_STREQ(server.ident.c_str(), m->GetDefaultPassport().ident.c_str());
  std::string dsn;
  ASSERT_EQ("", FailureOf([&] { dsn = FirstPassportDsn(); }));
  EXPECT_EQ(server.ident.c_str(), dsn);
  BaseString params = S("FORCE=1");
  EXPECT_EQ(kPassportEventDefaultChanged, n->WaitForEvent(params));
  info = m->GetPassportTypeInfo(S(""));
  EXPECT_STREQ(server.ident.c_str(), info.GetString(S("DSN")).c_str());
  EXPECT_EQ(0u, info.GetNumber(S("REMOVABLE"), 99));
  EXPECT_EQ(1u, info.GetNumber(S("INNOTIFICATION"), 99));
  EXPECT_EQ(0u, info.GetNumber(S("PASSLIST"), 99));
  EXPECT_EQ(0u, info.GetNumber(S("CACHED"), 99));
  EXPECT_EQ(Properties::TYPE_NONE, info.GetType(S("PASSWORD"))) << "no password is stored";
  EXPECT_TRUE(m->EnumPassports().empty()) << "the set lists no server passports";
  // By name, whatever the default.
  EXPECT_STREQ("PASSTYPE=LocalPassport",
               m->GetPassportTypeInfo(S("LocalPassport")).GetString(S("DSN")).c_str());

  // A key of no type changes nothing; the choice outlives the service.
  onlyKey.key = S("localpassport");
  EXPECT_EQ(ERROR_PASSPORT_NOT_CACHED, CodeOf([&] { m->SetDefaultPassport(onlyKey); }));
  EXPECT_EQ(ERROR_PASSPORT_NOT_CACHED, CodeOf([&] { m->GetPassportTypeInfo(S("NoSuchType")); }));
  StopService();
  StartService();
  EXPECT_STREQ(server.key.c_str(), Manager()->GetDefaultPassport().key.c_str());
  Manager()->SetDefaultPassport(types[0]);
  EXPECT_STREQ("LocalPassport", Manager()->GetDefaultPassport().key.c_str());
  EXPECT_EQ("", FirstPassportDsn());
}

// The default type steers every user's logon and enrolment: another
// account may read it with the tool, but not change it; root may.
TEST_F(ManagerTest, OnlyAnAdministratorSetsTheDefaultTypeWithTheTool) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the tool as another account (setpriv)";
  // The other account must reach the service's socket below the data root.
  ASSERT_EQ(0, ::chmod(plat::DataRoot().c_str(), 0711));
  const std::vector<PassportDescription> types = Manager()->EnumPassportTypes();
  ASSERT_EQ(2u, types.size());
  const std::string server = types[1].key.c_str();
  const std::string tool = fmtest::BinPath("fmpassport");
  const std::vector<std::string> other{"/usr/bin/setpriv", "--reuid=65534", "--regid=65534",
                                       "--clear-groups"};
  auto asOther = [&](std::vector<std::string> args) {
    args.insert(args.begin(), tool);
    args.insert(args.begin(), other.begin(), other.end());
    return fmtest::Run(args);
  };
  ASSERT_EQ(0, asOther({"types"})) << "the other account reaches the service";
  EXPECT_EQ(1, asOther({"default", server}));
  EXPECT_STREQ("LocalPassport", Manager()->GetDefaultPassport().key.c_str());

  ASSERT_EQ(0, fmtest::Run({tool, "default", server}));
  EXPECT_STREQ(server.c_str(), Manager()->GetDefaultPassport().key.c_str());
  EXPECT_EQ(1, asOther({"default", "LocalPassport"}));
  EXPECT_STREQ(server.c_str(), Manager()->GetDefaultPassport().key.c_str());
}

// The tool takes a type by its key or by its name as "types" shows it; a
// name no type has leaves the default and lists the types there are.
TEST_F(ManagerTest, TheToolTakesATypeByKeyOrNameAndListsTheTypesForAnother) {
  const std::vector<PassportDescription> types = Manager()->EnumPassportTypes();
  ASSERT_EQ(2u, types.size());
  const std::string err = fmtest::MakeTempDir("fmpassport") + "/err";
  auto setDefault = [&](const std::string& type) {
    return fmtest::Run(
        {"/bin/sh", "-c",
         "exec '" + fmtest::BinPath("fmpassport") + "' default '" + type + "' 2>'" + err + "'"});
  };
  const std::string lowerName = plat::AsciiLower(types[1].text1.c_str());
  const struct {
    std::string given;
    const char* chosen;
  } cases[] = {
      {lowerName, types[1].key.c_str()},
      {types[0].key.c_str(), types[0].key.c_str()},
      {types[1].key.c_str(), types[1].key.c_str()},
      {types[0].text1.c_str(), types[0].key.c_str()},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(0, setDefault(c.given)) << c.given << ": " << fmtest::ReadFile(err);
    EXPECT_STREQ(c.chosen, Manager()->GetDefaultPassport().key.c_str()) << c.given;
  }
  EXPECT_EQ(2, setDefault("Server"));
  const std::string said = fmtest::ReadFile(err);
  EXPECT_NE(std::string::npos, said.find("no passport type 'Server'")) << said;
  for (const PassportDescription& t : types) {
    EXPECT_NE(std::string::npos, said.find(std::string("'") + t.key.c_str() + "'")) << said;
    EXPECT_NE(std::string::npos, said.find(t.text1.c_str())) << said;
  }
  EXPECT_STREQ(types[0].key.c_str(), Manager()->GetDefaultPassport().key.c_str());
}

TEST_F(ManagerTest, OpenAndCreateAnswerTheirErrors) {
  FacePtr<PassportManager> m = Manager();
  BaseString ident = S("PASSPORT=User nobody");
  EXPECT_EQ(ERROR_PASSPORT_NOT_CACHED, CodeOf([&] { m->OpenPassport(nullptr, ident, 0); }));
  ident = S("");
  EXPECT_EQ(ERROR_PASSPORT_NOT_CACHED, CodeOf([&] { m->OpenPassport(nullptr, ident, 1); }))
      << "no passport at all: nobody can be identified";
  EXPECT_EQ(ERROR_PASSPORT_USER_NAME,
            CodeOf([&] { m->CreatePassport(nullptr, S("PASSTYPE=LocalPassport;PASSPORT=a\tb")); }));

  PutForEnrolment(31);
  uint32_t state = 0;
  ASSERT_EQ("", FailureOf([&] { state = Driver()->Enrol(S("User alice")); }));
  ASSERT_EQ(kPassportActive, state);
  // The name compares without regard to case.
  EXPECT_EQ(ERROR_PASSPORT_PRESENT, CodeOf([&] { m->CreatePassport(nullptr, S("PASSPORT=user ALICE")); }));
  // A type without a name (the default type, or one named without
  // "PASSPORT") makes a passport that Init's user name names, checked as a
  // name given at once is.
  for (const char* type : {"", "PASSTYPE=LocalPassport"}) {
    FacePtr<Passport> unnamed = m->CreatePassport(nullptr, S(type));
    EXPECT_EQ(ERROR_PASSPORT_USER_NAME, CodeOf([&] { unnamed->Init(0, 0, S("x"), 0, 1, S("a;b")); })) << type;
    EXPECT_EQ(ERROR_PASSPORT_PRESENT, CodeOf([&] { unnamed->Init(0, 0, S("x"), 0, 1, S("user ALICE")); }))
        << type;
    EXPECT_EQ(kPassportVoid, unnamed->GetInfo().GetNumber(S("STATE"))) << type;
  }
  FacePtr<Passport> carol = m->CreatePassport(nullptr, S(""));
  carol->Init(0, 0, S("carol"), 0, 1, S("User carol"));
  EXPECT_STREQ("PASSPORT=User carol;PASSTYPE=LocalPassport", carol->GetInfo().GetString(S("DSN")).c_str());
  EXPECT_EQ(std::vector<std::string>{"PASSPORT=User alice;PASSTYPE=LocalPassport"}, [&] {
    std::vector<std::string> out;
    for (const BaseString& s : m->EnumPassports()) out.emplace_back(s.c_str());
    return out;
  }());

  // By name: the passport as the store keeps it, its ident completed.
  ident = S("PASSPORT=USER ALICE");
  FacePtr<Passport> alice = m->OpenPassport(nullptr, ident, 0);
  EXPECT_STREQ("PASSPORT=User alice;PASSTYPE=LocalPassport", ident.c_str());
  const MemoryProperties info = alice->GetInfo();
  EXPECT_EQ(kPassportActive, info.GetNumber(S("STATE")));
  EXPECT_STREQ("User alice", info.GetString(S("FNAME")).c_str());
  EXPECT_EQ(1u, info.GetNumber(S("OUTNOTIFICATION")));
  EXPECT_EQ(ERROR_PASSPORT_MODE, CodeOf([&] { alice->GetImpersonatePassword(); }))
      << "a name alone proves nothing";
  // With 1 a name opens nothing until a finger was accepted, and then the
  // finger's owner's passport, proved.
  Put(43, 1);
  ident = S("PASSPORT=User alice");
  EXPECT_EQ(ERROR_CANCELLED, CodeOf([&] { m->OpenPassport(nullptr, ident, 1); }));
  mSpool.Clear();
  Put(31, 6);
  ident = S("PASSPORT=User alice");
  FacePtr<Passport> proved = m->OpenPassport(nullptr, ident, 1);
  EXPECT_STREQ("PASSPORT=User alice;PASSTYPE=LocalPassport", ident.c_str());
  EXPECT_FALSE(proved->GetImpersonatePassword().IsEmpty());
  mSpool.Clear();

  // Identification by finger: the custom button, a cancel, then the finger.
  MemoryProperties params;
  params.SetString(S("CUSTOMB"), S("Enroll"));
  scripted::TheScript().pressButton = 0;
  ident = S("");
  EXPECT_EQ(ERROR_PASSPORT_CUSTOM_BUTTON, CodeOf([&] { m->OpenPassport(&params, ident, 1); }));
  EXPECT_EQ((std::vector<std::string>{"Enroll"}), scripted::TheScript().buttons);
  EXPECT_EQ(ERROR_PASSPORT_CUSTOM_BUTTON, CodeOf([&] { Driver()->Identify(S("Enroll")); }));
  scripted::TheScript().pressButton = -1;
  Put(43, 1);  // a finger nobody enrolled: the dialog gives up
  EXPECT_EQ(ERROR_CANCELLED, CodeOf([&] { Driver()->Identify(S("")); }));
  mSpool.Clear();
  Put(31, 5);
  EXPECT_STREQ("PASSPORT=User alice;PASSTYPE=LocalPassport", Driver()->Identify(S("")).c_str());
}

TEST_F(ManagerTest, ALocalPassportOutlivesTheServiceInAFileOfItsOwn) {
  PutForEnrolment(31);
  uint32_t state = 0;
  ASSERT_EQ("", FailureOf([&] { state = Driver()->Enrol(S("User alice")); }));
  ASSERT_EQ(kPassportActive, state);

  const std::string dir = plat::DataRoot() + "/passport";
  struct stat st {};
  ASSERT_EQ(0, ::stat(dir.c_str(), &st));
  EXPECT_EQ(0700u, st.st_mode & 07777);
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    ASSERT_EQ(0, ::stat(entry.path().c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 07777) << entry.path();
    const std::string bytes = fmtest::ReadFile(entry.path());
    EXPECT_EQ(std::string::npos, bytes.find("alice")) << "the record is encrypted: " << entry.path();
    ++files;
  }
  EXPECT_EQ(2, files) << "the passport and the store key";

  StopService();
  StartService();
  // Another impression of the same finger logs on; another finger does not.
  Put(31, 6);
  Driver()->Logon(S("User alice"));
  mSpool.Clear();
  Put(43, 1);
  EXPECT_NE(0u, CodeOf([&] { Driver()->Logon(S("User alice")); }));

  Driver()->Remove(S("User alice"));
  BaseString ident = S("PASSPORT=User alice");
  EXPECT_EQ(ERROR_PASSPORT_NOT_CACHED, CodeOf([&] { Manager()->OpenPassport(nullptr, ident, 0); }));
  EXPECT_TRUE(Manager()->EnumPassports().empty());
}

}  // namespace

// The notification's answers reach the user process: an insertion with its
// ident, a status message, and a Cancel with its code and message.
TEST_F(ManagerTest, TheInsertionNotificationAnswersThroughTheService) {
  FacePtr<PassportNotification> n = Manager()->CreateNotification();
  FacePtr<PassportManagerEvents> events(Manager());
  events->PostEvent(kPassportEventInserted, S("PASSTYPE=LocalPassport;PASSPORT=User bob"));
  // The tool poses as the hardware too.
  ASSERT_EQ(0, fmtest::Run({fmtest::BinPath("fmpassport"), "post", "4", "Reader ready"}));
  BaseString params = S("FORCE=1");
  EXPECT_EQ(kPassportEventInserted, n->WaitForEvent(params));
  EXPECT_STREQ("PASSTYPE=LocalPassport;PASSPORT=User bob", params.c_str());
  EXPECT_EQ(kPassportEventMessage, n->WaitForEvent(params));
  EXPECT_STREQ("Reader ready", Manager()->GetPassportTypeInfo(S("")).GetString(S("INMESSAGE")).c_str());

  std::future<uint32_t> waiting = std::async(std::launch::async, [n] {
    BaseString p = S("FORCE=1");
    return n->WaitForEvent(p);
  });
  Binary message;
  {
    WriteArchive archive(message);
    archive << S("Logon ended");
  }
  n->Cancel(2, message);
  ASSERT_EQ(std::future_status::ready, waiting.wait_for(60s));
  EXPECT_EQ(2u, waiting.get());
}

// The insertion notification of the local type watches the reader: a finger
// is an insertion (3); a posted event ends the wait as well. The finger lies
// on the reader until it is lifted, as a real one does, and it is there
// before the wait begins: the device's grab as it makes the notification
// sees it too, and a finger put on for that one grab alone would be gone.
TEST_F(ManagerTest, TheInsertionNotificationSeesAFingerOnTheReader) {
  mSpool.PutFinger(sensorsim::MadeUpFinger(31, 1), 0, false);
  std::future<uint32_t> waiting = std::async(std::launch::async, [] { return Driver()->WaitInsertion(); });
  ASSERT_EQ(std::future_status::ready, waiting.wait_for(60s));
  EXPECT_EQ(kPassportEventInserted, waiting.get());

  mSpool.Clear();
  waiting = std::async(std::launch::async, [] { return Driver()->WaitInsertion(); });
  FacePtr<PassportManagerEvents> events(Manager());
  // Posted until the wait has begun: an event before its notification
  // existed is not its own.
  ASSERT_TRUE(fmtest::WaitUntil(
      [&] {
        events->PostEvent(kPassportEventMessage, S("Put your finger on the reader"));
        return waiting.wait_for(10ms) == std::future_status::ready;
      },
      60s));
  EXPECT_EQ(kPassportEventMessage, waiting.get());
}

// Another account reaches the service (through setpriv) but nothing of a
// passport not its own: it cannot make root's passport with its finger,
// take root's finger meant for root's logon, nor change root's passport;
// root's passport and logon stay as they were. Its own passport it makes and
// opens with its finger.
TEST_F(ManagerTest, AnotherAccountGetsNothingOfAPassportNotItsOwn) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a client as another account (setpriv)";
  ASSERT_EQ(0, ::chmod(plat::DataRoot().c_str(), 0711));
  const passwd* other = ::getpwuid(65534);
  ASSERT_NE(nullptr, other);
  const std::string own = std::string("User ") + other->pw_name;
  const std::string err = fmtest::MakeTempDir("other") + "/err";
  auto asOther = [&](const std::string& action, const std::string& name) {
    const std::string command = "exec /usr/bin/setpriv --reuid=65534 --regid=65534 --clear-groups '" +
                                fmtest::BinPath("passport_other") + "' " + action + " '" + name + "' 2>'" +
                                err + "' >'" + err + ".out'";
    return fmtest::Run({"/bin/sh", "-c", command});
  };
  const uint64_t rootFinger = 31;
  const uint64_t otherFinger = 73;

  // Before root has a passport: "User root" with the other account's finger.
  for (const char* action : {"create", "create-named"}) {
    PutForEnrolment(otherFinger);
    EXPECT_EQ(3, asOther(action, "User root")) << action;
    EXPECT_NE(std::string::npos, fmtest::ReadFile(err).find("Only the owner")) << fmtest::ReadFile(err);
    mSpool.Clear();
  }
  EXPECT_TRUE(Manager()->EnumPassports().empty());

  // Root's passport, with a key pair, and his finger enrolled.
  PutForEnrolment(rootFinger);
  ASSERT_EQ("", FailureOf([&] { Driver()->Enrol(S("User root")); }));
  mSpool.Clear();
  auto publicKeys = [] {
    BaseString ident = S("PASSPORT=User root");
    MemoryProperties pattern;
    pattern.SetNumber(S("0x00000000"), 2);
    return Manager()->OpenPassport(nullptr, ident, 0)->FindObjects(&pattern).size();
  };
  {
    Put(rootFinger, 5);
    BaseString ident = S("PASSPORT=User root");
    FacePtr<Passport> root = Manager()->OpenPassport(nullptr, ident, 1);
    mSpool.Clear();
    MemoryProperties pub;
    pub.SetNumber(S("0x00000121"), 512);
    pub.SetBinary(S("0x00000122"), Binary("\x01\x00\x01\x00", 4));
    pub.SetNumber(S("0x00000001"), 1);
    MemoryProperties priv;
    priv.SetNumber(S("0x00000001"), 1);
    priv.SetNumber(S("0x00000002"), 1);
    FacePtr<BaseFace> publicKey;
    FacePtr<BaseFace> privateKey;
    root->GenerateKeyPair(0, &pub, &priv, publicKey, privateKey, 0);
    root->Update();
  }
  ASSERT_EQ(1u, publicKeys());

  // Root's finger lies on the reader for root's logon while the other
  // account waits for whoever's finger comes next: it gets nothing, and the
  // finger is still root's.
  Put(rootFinger, 6);
  EXPECT_EQ(3, asOther("identify", "")) << fmtest::ReadFile(err + ".out");
  EXPECT_EQ("", fmtest::ReadFile(err + ".out"));
  EXPECT_STREQ("PASSPORT=User root;PASSTYPE=LocalPassport", Driver()->Identify(S("")).c_str());
  mSpool.Clear();

  for (const char* action : {"strip", "delete"}) {
    EXPECT_EQ(3, asOther(action, "User root")) << action;
    EXPECT_NE(std::string::npos, fmtest::ReadFile(err).find("Only the owner")) << fmtest::ReadFile(err);
  }
  EXPECT_EQ(1u, publicKeys());
  // A server passport of another user is refused before the token server
  // or the reader is asked.
  const std::vector<PassportDescription> types = Manager()->EnumPassportTypes();
  ASSERT_EQ(2u, types.size());
  EXPECT_EQ(3, asOther("identify", std::string(types[1].ident.c_str()) + ";PASSPORT=root"));
  EXPECT_NE(std::string::npos, fmtest::ReadFile(err).find("Only the owner of passport 'root'"))
      << fmtest::ReadFile(err);
  // Root's finger still logs on as root, and the other's does not.
  Put(rootFinger, 7);
  EXPECT_EQ("", FailureOf([&] { Driver()->Logon(S("User root")); }));
  mSpool.Clear();
  Put(otherFinger, 4);
  EXPECT_NE("", FailureOf([&] { Driver()->Logon(S("User root")); }));
  mSpool.Clear();

  // Its own passport the other account makes and opens with its finger.
  PutForEnrolment(otherFinger);
  EXPECT_EQ(0, asOther("create", own)) << fmtest::ReadFile(err);
  mSpool.Clear();
  // Opened by its name alone it proves nothing: no change is stored, and
  // the deletion's refusal names the proof it needs.
  for (const auto& [action, said] :
       {std::pair<const char*, const char*>{"strip", "not allowed in this mode"},
        {"delete", "', proved by a finger, or an administrator may delete it."}}) {
    EXPECT_EQ(3, asOther(action, own)) << action;
    EXPECT_NE(std::string::npos, fmtest::ReadFile(err).find(said)) << fmtest::ReadFile(err);
  }
  Put(otherFinger, 5);
  EXPECT_EQ(0, asOther("identify", "")) << fmtest::ReadFile(err);
  EXPECT_EQ("PASSPORT=" + own + ";PASSTYPE=LocalPassport\n", fmtest::ReadFile(err + ".out"));
}
