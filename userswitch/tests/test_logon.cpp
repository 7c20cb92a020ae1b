// The logon class: the interactive logon through the stand-in library (the
// console's active session follows the user), the hidden-account question,
// refused logons with their layers, the missing library, and the remote
// numbers of IID_PrintLogon, which start at 0.
#include <dlfcn.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>

#include "CountedObject.h"
#include "ErrorCodes.h"
#include "RemoteManager.h"
#include "UsTest.h"
#include "plat/process.h"
#include "plat/regkey.h"
#include "userswitch/PrintLogonFace.h"

namespace {

using ustest::S;

// The seat record the stand-in writes.
std::string gSeat;

// Three files live here: "accounts" and "fail", which the tests write, and "calls", the log that
// Calls() reads back.
std::string StandInDir() { return fmtest::DataRoot() + "/printlogon"; }

void WriteText(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

class LogonClass : public ::testing::Test {
 protected:
  // Runs once, before the first SetUp, which already needs gSeat to remove the old seat record.
  static void SetUpTestSuite() {
    ustest::Dialogs::Get();
    GetClassMgr()->Register(BaseString(fmtest::BinPath("userswitch.so").c_str()));
    gSeat = fmtest::DataRoot() + "/seat0";
    ::setenv("FENMARK_SEAT0", gSeat.c_str(), 1);
  }
  void SetUp() override {
    // The hidden-account test ends with alice and root set to 1 here; left in place, those values
    // would decide whether a later test gets the question.
    ustest::ClearBag("Microsoft\\Windows NT\\CurrentVersion\\Winlogon\\SpecialAccounts\\UserList");
    InstallDirs({fmtest::BinDir()});
    std::filesystem::create_directories(StandInDir());
    // The refused-logon test leaves this file behind with 1327 in it, and it would refuse later
    // logons that must succeed.
    std::filesystem::remove(StandInDir() + "/fail");
    std::filesystem::remove(StandInDir() + "/calls");
    std::filesystem::remove(gSeat);
    // Each line is a name, a password and the session the console must show after that logon: 7
    // for alice, 3 for root, 11 for carol, whose password is 1000 characters long.
    WriteText(StandInDir() + "/accounts", "alice secret 7\nbob - 9\nroot rootpw 3\n" + std::string("carol ") +
                                              std::string(1000, 'p') + " 11\n");
    std::filesystem::permissions(StandInDir() + "/accounts",  // it holds passwords
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    ustest::Dialogs::Get().take();
    // 7 leaves the user list as it is, while 6 adds the user, as the hidden-account cases show.
    ustest::Dialogs::Get().answer(7);
  }
  static void InstallDirs(const std::vector<std::string>& dirs) {
    // The whole key goes first, so a shorter list cannot leave a former Dir1 beside the new Dir0.
    ASSERT_EQ(0, plat::RegKey::DeleteTree(plat::HKEY_LOCAL_MACHINE, "Software\\Kestrune\\InstallDir"));
    plat::RegKey key;
    ASSERT_EQ(0,
              key.Create(plat::HKEY_LOCAL_MACHINE, "Software\\Kestrune\\InstallDir", plat::KEY_ALL_ACCESS));
    int i = 0;
    for (const std::string& d : dirs) ASSERT_EQ(0, key.WriteString(("Dir" + std::to_string(i++)).c_str(), d));
  }
  static FacePtr<PrintLogon> Create() { return FacePtr<PrintLogon>(S("CID_PrintLogon"), S("")); }
  static std::string Calls() { return fmtest::ReadFile(StandInDir() + "/calls"); }
  // Returns a copy of the error the logon threw. A logon that succeeds is marked as a failure
  // without ending the test, and the caller then compares an empty Error.
  static Error LogonError(const char* user, const std::string& password) {
    try {
      Create()->LogonUser(S(user), S(password.c_str()));
    } catch (const Error& e) {
      return e;
    }
    ADD_FAILURE() << "the logon of " << user << " succeeded";
    return Error();
  }
};

TEST_F(LogonClass, LogonStartsTheUsersSessionOnTheConsole) {
  FacePtr<PrintLogon> logon = Create();
  // Creating the object is enough to initialize the library; no logon has been made yet.
  EXPECT_EQ("initialize\n", Calls());
  logon->LogonUser(S("alice"), S("secret"));
  EXPECT_EQ(7u, plat::WTSGetActiveConsoleSessionId());
  // A password far past any fixed buffer arrives whole.
  logon->LogonUser(S("carol"), S(std::string(1000, 'p').c_str()));
  EXPECT_EQ(11u, plat::WTSGetActiveConsoleSessionId());
  // Both logons use one object, so "initialize" appears once.
  EXPECT_EQ("initialize\nlogon alice session 7\nlogon carol session 11\n", Calls());
  EXPECT_EQ(std::string::npos, Calls().find("secret"));
}

TEST_F(LogonClass, RefusedLogonsCarryTheSystemErrorUnderTheLogonFailure) {
  struct Case {
    const char* user;
    std::string password;
    const char* fail;
    uint32_t system;
  } cases[] = {
      {"alice", "wrong", nullptr, 1326},
      {"alice", std::string(1000, 'p'), nullptr, 1326},
      {"nobody", "x", nullptr, 1326},
      {"alice", "secret", "1327", 1327},
  };
  for (const Case& c : cases) {
    // Only the last case writes the file, and nothing removes it between cases. Its password is
    // the right one, so the refusal with 1327 comes from the file alone.
    if (c.fail) WriteText(StandInDir() + "/fail", c.fail);
    const Error e = LogonError(c.user, c.password);
    ASSERT_EQ(2u, e.GetLayerCount()) << c.user;
    EXPECT_EQ(1000u, e.GetCode(0)) << c.user;
    EXPECT_STREQ("Attempt to logon user failed.", e.GetText(0).c_str());
    EXPECT_EQ(c.system, e.GetCode(1)) << c.user;
  }
  // SetUp removed the seat record, so empty text means that no refused logon wrote one.
  EXPECT_EQ("", fmtest::ReadFile(gSeat));
}

TEST_F(LogonClass, WithoutTheLibraryLogonFailsAndTheClassStillServes) {
  InstallDirs({fmtest::DataRoot(), "relative"});
  const Error e = LogonError("alice", "secret");
  // The text is the same as for a refused logon, but the code is 1001 instead of 1000, which tells
  // a missing library from a refusal.
  EXPECT_EQ(1001u, e.GetCode(0));
  EXPECT_STREQ("Attempt to logon user failed.", e.GetText(0).c_str());
  EXPECT_EQ("", Calls());
  EXPECT_EQ(0, Create()->CloseLogonMutex());
}

TEST_F(LogonClass, HiddenAccountIsOfferedToTheUserListAndTheAttemptCancelled) {
  // The administrator without a value is hidden; "listed" 0 hides anyone.
  PersistentProperties list;
  list.Open(S("Microsoft\\Windows NT\\CurrentVersion\\Winlogon\\SpecialAccounts\\UserList"), false);
  list.SetNumber(S("alice"), 0);
  struct Case {
    const char* user;
    int answer;
    size_t messages;
    uint32_t valueAfter;
  } cases[] = {
      {"root", 7, 1, 99},
      {"alice", 7, 1, 0},
      {"alice", 6, 2, 1},
  };
  // The order of the cases matters: alice must be asked with 7 while her value is still 0, because
  // the answer 6 stores 1 and she is hidden no longer.
  for (const Case& c : cases) {
    ustest::Dialogs::Get().answer(c.answer);
    // "x" is a wrong password for both users, yet the result is a cancelled attempt and not 1326:
    // the question comes before the password is tried.
    EXPECT_EQ(ERROR_CANCELLED, LogonError(c.user, "x").GetCode(0)) << c.user;
    const std::vector<std::string> shown = ustest::Dialogs::Get().take();
    ASSERT_EQ(c.messages, shown.size()) << c.user;
    const std::string u = c.user;
    EXPECT_EQ("Gatemark|327684|" + u +
                  " is trying to logon to this computer but the user list does not contain " + u +
                  "'s account.\r\nDo you want to add " + u + " to the user list?",
              shown[0]);
    if (c.messages == 2) {
      EXPECT_EQ(
          "Gatemark|327680|" + u +
              " was added to user list. You must logon as different user and logoff or reboot the computer.",
          shown[1]);
    }
    // 99 is the fallback for a missing value, so root, answered with 7, still has none, while
    // alice keeps her 0.
    EXPECT_EQ(c.valueAfter, list.GetNumber(S(c.user), 99)) << c.user;
  }
  EXPECT_EQ(std::string::npos, Calls().find("logon "));
  // Now listed: the logon goes ahead.
  Create()->LogonUser(S("alice"), S("secret"));
  EXPECT_EQ(7u, plat::WTSGetActiveConsoleSessionId());
  list.SetNumber(S("root"), 1);
  Create()->LogonUser(S("root"), S("rootpw"));
  EXPECT_EQ(3u, plat::WTSGetActiveConsoleSessionId());
}

// ---- the remote numbers

class Loopback : public ProxyConnection {
 public:
  using Faces = FaceList<ProxyConnection>;
  void Attach(BaseFace*) override {}
  void Reserved() override {}
  // Hands the request straight to the stub in this process. The reply size is read after the stub
  // returns, since only then is the answer written.
  void Call(uint32_t method, MarshalReader& request, MarshalWriter& reply) override {
    methods.push_back(method);
    stub->Call(method, request, reply);
    replyBytes.push_back(reply.GetMessage().data.GetSize());
  }
  FacePtr<Stub> stub;
  std::vector<uint32_t> methods;
  std::vector<uint32_t> replyBytes;
};

// The target behind the stub, which notes each call with its arguments so the test can see what
// arrived.
class Recorder : public PrintLogon {
 public:
  using Faces = FaceList<PrintLogon>;
  bool IsEmptyPassword(const BaseString& user) override {
    calls.push_back(std::string("empty ") + user.c_str());
    return true;
  }
  void LogonUser(const BaseString& user, const BaseString& password) override {
    calls.push_back(std::string("logon ") + user.c_str() + " " + password.c_str());
  }
  void StoreUnilogon(const FacePtr<BaseFace>& passport, const BaseString& a, const BaseString& b) override {
    calls.push_back(std::string("store ") + (passport ? "face " : "null ") + a.c_str() + " " + b.c_str());
  }
  // Returns 1 so that the 0 seen by the remote caller cannot have come from here.
  int32_t CloseLogonMutex() override {
    calls.push_back("close");
    return 1;
  }
  std::vector<std::string> calls;
};

// A call runs from the proxy through Loopback to the stub and on to the Recorder, all on one
// thread.
TEST(PrintLogonRemote, NumbersStartAtZeroAndUnknownOnesFail) {
  // Declared first and so destroyed last, because the proxy is given its address.
  std::recursive_mutex lock;
  auto target = ModuleObject<Recorder>::CreateObject();
  auto line = ModuleObject<Loopback>::CreateObject();
  void* lib = ::dlopen(fmtest::BinPath("userswitch.so").c_str(), RTLD_NOW);
  const auto create = reinterpret_cast<LibCreateInstanceFn>(::dlsym(lib, kLibCreateInstance));
  FacePtr<BaseFace> stubFace, proxyFace;
  create(S("CID_Stub_IID_PrintLogon"), stubFace);
  ASSERT_TRUE(stubFace);
  line->stub.QueryFace(stubFace);
  target->AddRef();
  line->stub->SetTarget(static_cast<PrintLogon*>(target.Get()));
  create(S("CID_Proxy_IID_PrintLogon"), proxyFace);
  ASSERT_TRUE(proxyFace);
  FacePtr<Proxy> proxy;
  proxy.QueryFace(proxyFace);
  proxy->Init(FacePtr<ProxyConnection>(static_cast<ProxyConnection*>(line.Get())), &lock);
  auto* remote = static_cast<PrintLogon*>(proxyFace.Get());

  EXPECT_TRUE(remote->IsEmptyPassword(S("alice")));
  remote->LogonUser(S("alice"), S("secret"));
  remote->StoreUnilogon(FacePtr<BaseFace>(static_cast<PrintLogon*>(target.Get())), S("a"), S("b"));
  EXPECT_EQ(0, remote->CloseLogonMutex());  // no value travels back
  // The numbers follow the order of the four calls above, from IsEmptyPassword as 0 to
  // CloseLogonMutex as 3.
  EXPECT_EQ((std::vector<uint32_t>{0, 1, 2, 3}), line->methods);
  // Only IsEmptyPassword answers anything.
  EXPECT_EQ((std::vector<uint32_t>{line->replyBytes[0], 0, 0, 0}), line->replyBytes);
  // The comparison above sets the first size against itself, so it proves only the count and the
  // three zeros; this line checks the first reply.
  EXPECT_NE(0u, line->replyBytes[0]);
  EXPECT_EQ((std::vector<std::string>{"empty alice", "logon alice secret", "store face a b", "close"}),
            target->calls);

  // A number of no operation fails as in every other stub.
  // Exact class ids only.
  FacePtr<BaseFace> notServed;
  create(S("CID_Stub_IID_PrintLogonX"), notServed);
  create(S("cid_printlogon"), notServed);
  EXPECT_FALSE(notServed);
  // 4 is the first number past the last operation and 0xFFFFFFFF the largest possible. The stub is
  // called directly, so Loopback records none of these.
  for (uint32_t unknown : {4u, 5u, 0xFFFFFFFFu}) {
    MarshalReader rq;
    MarshalWriter rp;
    try {
      line->stub->Call(unknown, rq, rp);
      ADD_FAILURE() << unknown << " was served";
    } catch (const Error& e) {
      EXPECT_EQ(ERROR_GENERAL, e.GetCode(0)) << unknown;
    }
  }
  line->stub->SetTarget(nullptr);
}

}  // namespace
