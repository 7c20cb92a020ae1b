// The plain exports against a fake passport manager: which passport a user
// name stands for, the local type chosen while the default type is remote,
// a finger of another user, cancel and failure.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "ClassManager.h"
#include "ErrorCodes.h"
#include "UserNames.h"
#include "UvmFakes.h"
#include "fmtest.h"
#include "plat/directory.h"
#include "plat/error.h"
#include "plat/registry.h"
#include "plat/regkey.h"
#include "plat/testhooks.h"
#include "uvmbridge/UvmFaces.h"

namespace {

using RegisteredFn = uint32_t (*)(const char16_t*, int32_t*);

const char kLocalType[] = "PASSTYPE=LocalPassport;REMOTE=0";
const char kServerType[] = "PASSTYPE=ServerPassport;REMOTE=1";

// The computer name the suite is configured with; empty: none, the host
// name counts.
void ConfigureComputerName(const std::string& name) {
  plat::SetAdministratorForTest(1);
  plat::RegKey key;
  ASSERT_EQ(0, key.Create(plat::HKEY_LOCAL_MACHINE, plat::kDirectoryKey, plat::KEY_ALL_ACCESS));
  if (name.empty()) {
    const long gone = key.DeleteValue("ComputerName");
    ASSERT_TRUE(gone == 0 || gone == plat::ERROR_FILE_NOT_FOUND) << gone;
  } else {
    ASSERT_EQ(0, key.WriteString("ComputerName", name));
  }
}

class UvmExports : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const std::string fakes = fmtest::BinPath("uvmfakes.so");
    GetClassMgr()->Register(BaseString(fakes.c_str()));
    void* fakeLib = dlopen(fakes.c_str(), RTLD_NOW);
    ASSERT_NE(nullptr, fakeLib) << dlerror();
    gState = reinterpret_cast<uvmtest::StateFn>(dlsym(fakeLib, "UvmFakeState"))();
    void* lib = dlopen(fmtest::BinPath("uvmbridge.so").c_str(), RTLD_NOW);
    ASSERT_NE(nullptr, lib) << dlerror();
    gVerify = reinterpret_cast<VerifyDataInGINAFn>(dlsym(lib, "VerifyDataInGINA"));
    gIsRegistered = reinterpret_cast<RegisteredFn>(dlsym(lib, "IsUserDataRegistered"));
    gCanRegister = reinterpret_cast<RegisteredFn>(dlsym(lib, "CanRegisterUserData"));
    ASSERT_TRUE(gVerify && gIsRegistered && gCanRegister);
  }
  void SetUp() override { *gState = uvmtest::FakeState(); }

  static uvmtest::FakeState* gState;
  static VerifyDataInGINAFn gVerify;
  static RegisteredFn gIsRegistered;
  static RegisteredFn gCanRegister;
};
uvmtest::FakeState* UvmExports::gState = nullptr;
VerifyDataInGINAFn UvmExports::gVerify = nullptr;
RegisteredFn UvmExports::gIsRegistered = nullptr;
RegisteredFn UvmExports::gCanRegister = nullptr;

TEST_F(UvmExports, VerifyOpensTheUsersLocalPassportAndComparesWhoseFingerItWas) {
  gState->types = {{kLocalType, {}}};
  struct Case {
    const char* fingerOf;  // empty: the user's own
    uint32_t openError;
    uint32_t result;
    int32_t verified;
    const char* shown;  // the error shown, if any
  };
  const Case cases[] = {
      {"", 0, uvm::kVerifyRan, 1, nullptr},
      {"user ALICE", 0, uvm::kVerifyRan, 1, nullptr},  // names compare without case
      {"User bob", 0, uvm::kVerifyRan, 0, nullptr},    // another user's finger
      {"", ERROR_CANCELLED, uvm::kVerifyCancelled, 0, nullptr},
      {"", plat::ERROR_ACCESS_DENIED, uvm::kVerifyFailedShown, 0, "error|open refused"},
  };
  for (const Case& c : cases) {
    gState->log.clear();
    gState->fingerOf = c.fingerOf;
    gState->openError = c.openError;
    int32_t verified = 7;
    EXPECT_EQ(c.result, gVerify(42, u"alice", nullptr, &verified)) << c.fingerOf << c.openError;
    EXPECT_EQ(c.verified, verified) << c.fingerOf << c.openError;
    ASSERT_LE(2U, gState->log.size());
    EXPECT_EQ("parent|42", gState->log[0]);
    EXPECT_EQ("open|PASSPORT=User alice;PASSTYPE=LocalPassport;REMOTE=0", gState->log[1]);
    EXPECT_EQ(c.shown ? 3U : 2U, gState->log.size());
    if (c.shown) {
      EXPECT_EQ(c.shown, gState->log.back());
    }
  }
}

// Whether DOMAIN\user is a local user follows the suite's computer name, as
// the enrolment wizard that made the passport saw it.
class UvmComputerName : public UvmExports {
 protected:
  // The local passport the verification of name asks for.
  static std::string PassportAskedFor(const std::u16string& name) {
    *gState = uvmtest::FakeState();
    gState->types = {{kLocalType, {}}};
    int32_t verified = 0;
    EXPECT_EQ(uvm::kVerifyRan, gVerify(0, name.c_str(), nullptr, &verified));
    for (const std::string& call : gState->log) {
      const std::string open = "open|PASSPORT=";
      if (call.rfind(open, 0) == 0) return call.substr(open.size(), call.find(';') - open.size());
    }
    return "(no passport opened)";
  }
  struct Case {
    const char* computer;  // configured, or the host name when none is
    std::u16string name;
    const char* passport;
  };
};

TEST_F(UvmComputerName, TheConfiguredNameUpToFifteenCharactersInAnyCase) {
  const Case cases[] = {
      {"Ws7", u"wS7\\alice", "User alice"},
      {"AVeryLongComputerName", u"averylongcomput\\alice", "User alice"},
      {"AVeryLongComputerName", u"AVeryLongComputerName\\alice", "User AVeryLongComputerName alice"},
  };
  for (const Case& c : cases) {
    ConfigureComputerName(c.computer);
    EXPECT_EQ(c.passport, PassportAskedFor(c.name)) << c.computer;
  }
}

// Without a configured name the host name counts, cut at its first dot and
// at 15 characters. The host name is set in a namespace of this thread's own.
TEST_F(UvmComputerName, TheHostNameUpToItsFirstDotAndFifteenCharacters) {
  if (::unshare(CLONE_NEWUTS) != 0) GTEST_SKIP() << "no host name of its own (needs CAP_SYS_ADMIN)";
  ConfigureComputerName("");
  const Case cases[] = {
      {"ws9.corp.example", u"WS9\\alice", "User alice"},
      {"ws9.corp.example", u"ws9.corp.example\\alice", "User ws9.corp.example alice"},
      {"averyverylonghostname", u"AVERYVERYLONGHO\\alice", "User alice"},
      {"averyverylonghostname.corp.example", u"averyverylongho\\alice", "User alice"},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(0, ::sethostname(c.computer, std::strlen(c.computer)));
    EXPECT_EQ(c.passport, PassportAskedFor(c.name)) << c.computer;
  }
}

TEST_F(UvmExports, VerifyOpensAServerUsersPassportInItsDomainsDatabase) {
  gState->types = {{kServerType, {}}, {kLocalType, {}}};
  int32_t verified = 0;
  EXPECT_EQ(uvm::kVerifyRan, gVerify(0, u"CORP\\alice", nullptr, &verified));
  EXPECT_EQ(1, verified);
  ASSERT_EQ(2U, gState->log.size());
  EXPECT_EQ("open|DATABASE=CORP;PASSPORT=alice;PASSTYPE=ServerPassport;REMOTE=1", gState->log[1]);
}

TEST_F(UvmExports, RegisteredLooksAmongTheLocalTypesPassports) {
  struct Case {
    std::vector<uvmtest::FakeType> types;
    const char16_t* name;
    int32_t registered;
    std::vector<std::string> log;
  };
  const Case cases[] = {
      {{{kLocalType, {"PASSTYPE=LocalPassport;PASSPORT=user ALICE"}}}, u"alice", 1, {}},
      {{{kLocalType, {"PASSTYPE=LocalPassport;PASSPORT=User bob"}}}, u"alice", 0, {}},
      {{{kLocalType, {"PASSTYPE=LocalPassport;PASSPORT=User CORP alice"}}}, u"CORP\\alice", 1, {}},
      // A remote default: the local type's passports are listed by its key,
      // and the default is never written.
      {{{kServerType, {"PASSTYPE=ServerPassport;PASSPORT=User alice"}},
        {kLocalType, {"PASSTYPE=LocalPassport;PASSPORT=User alice"}}},
       u"alice",
       1,
       {"list|1"}},
      {{{kServerType, {"PASSTYPE=ServerPassport;PASSPORT=User alice"}}, {kLocalType, {}}},
       u"alice",
       0,
       {"list|1"}},
      // ... and without a local type the default's own passports are listed.
      {{{kServerType, {"PASSTYPE=ServerPassport;PASSPORT=User alice"}}}, u"alice", 1, {}},
      // A default type without "DSN" counts as local.
      {{{"PASSTYPE=LocalPassport;NODSN=1;REMOTE=1", {"PASSPORT=User alice"}}}, u"alice", 1, {}},
  };
  for (const Case& c : cases) {
    *gState = uvmtest::FakeState();
    gState->types = c.types;
    int32_t registered = 7;
    EXPECT_EQ(0U, gIsRegistered(c.name, &registered));
    EXPECT_EQ(c.registered, registered) << c.types[0].ident;
    EXPECT_EQ(c.log, gState->log) << c.types[0].ident;
    EXPECT_EQ(0U, gState->defaultType);
  }
}

// Passport names compare without regard to letter case, whatever the C
// locale folds 'I' to.
TEST_F(UvmExports, ATurkishLocaleChangesNoPassportComparison) {
  fmtest::TurkishLocale turkish;
  if (!turkish.Active()) GTEST_SKIP() << turkish.Why();
  gState->types = {{kLocalType, {"PASSTYPE=LocalPassport;PASSPORT=USER ALICE"}}};
  int32_t registered = 7;
  EXPECT_EQ(0U, gIsRegistered(u"alice", &registered));
  EXPECT_EQ(1, registered);
}

TEST_F(UvmExports, CanRegisterWithALocalDefaultOrALocalUser) {
  for (const char* type : {kLocalType, kServerType}) {
    gState->types = {{type, {}}};
    int32_t can = 7;
    EXPECT_EQ(0U, gCanRegister(u"alice", &can)) << type;
    EXPECT_EQ(1, can) << type;
    EXPECT_TRUE(gState->log.empty()) << type;  // no token server asked
  }
}

// A server user: the module serving the default type answers whether the
// user has a server passport and whether logon type 3 lets one be created.
TEST_F(UvmExports, ServerUsersAskTheModuleThatServesTheDefaultType) {
  struct Case {
    const char* logonTypes;
    bool serverPassport;
    int32_t can;
    int32_t registered;
  };
  const Case cases[] = {
      {"1,3", false, 1, 0},
      {"1,2", false, 0, 0},  // without 3 only presence counts
      {"1,2", true, 1, 1},
      {"33,1", false, 0, 0},
  };
  for (const Case& c : cases) {
    *gState = uvmtest::FakeState();
    gState->types = {{kServerType, {}}};
    gState->servedNames = {"Nothing", "serverpass"};  // a prefix, compared without case
    gState->logonTypes = c.logonTypes;
    gState->serverPassport = c.serverPassport;
    int32_t can = 7;
    ASSERT_EQ(0U, gCanRegister(u"CORP\\alice", &can)) << c.logonTypes;
    EXPECT_EQ(c.can, can) << c.logonTypes << c.serverPassport;
    const std::vector<std::string> asked = {"locate|PassportServer::CID_AdministrationFactory|CORP",
                                            "admin|open|module1", "admin|begin", "admin|has|alice"};
    EXPECT_EQ(asked, gState->log);
    int32_t registered = 7;
    ASSERT_EQ(0U, gIsRegistered(u"CORP\\alice", &registered));
    EXPECT_EQ(c.registered, registered) << c.logonTypes << c.serverPassport;
  }
  // No module serves the type: the error's code, the answer untouched.
  gState->servedNames = {"LocalPassport"};
  int32_t can = 7;
  EXPECT_EQ(0xE7290005U, gCanRegister(u"CORP\\alice", &can));
  EXPECT_EQ(7, can);
  int32_t registered = 7;
  EXPECT_EQ(0xE7290005U, gIsRegistered(u"CORP\\alice", &registered));
  EXPECT_EQ(0, registered);
}

}  // namespace

namespace {

// Whether the calls appear in the log in this order (others may lie between).
bool InOrder(const std::vector<std::string>& calls, const std::vector<std::string>& log) {
  size_t at = 0;
  for (const std::string& entry : log)
    if (at < calls.size() && entry == calls[at]) ++at;
  return at == calls.size();
}

bool Logged(const std::string& call, const std::vector<std::string>& log) {
  return std::find(log.begin(), log.end(), call) != log.end();
}

std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

using RegisterFn = uint32_t (*)(uint32_t, const char16_t*, uvm::GinaPtrs*, int32_t*);

const std::vector<std::string> kFillCalls = {"passport|enroll", "passport|keys|Public Sign|Private Sign",
                                             "passport|keys|Public encrypt|Private encrypt",
                                             "passport|object|Kestrune4.1Keys", "passport|update"};

class UvmRegister : public UvmExports {
 protected:
  static void SetUpTestSuite() {
    UvmExports::SetUpTestSuite();
    void* lib = dlopen(fmtest::BinPath("uvmbridge.so").c_str(), RTLD_NOW);
    ASSERT_NE(nullptr, lib) << dlerror();
    gRegister = reinterpret_cast<RegisterFn>(dlsym(lib, "RegisterUserData"));
    ASSERT_NE(nullptr, gRegister);
  }
  // A server default type whose module lets users be created (logon type 3).
  void ServerSetUp() {
    gState->types = {{kServerType, {}}, {kLocalType, {}}};
    gState->servedNames = {"ServerPassport"};
    gState->logonTypes = "1,3";
  }
  static RegisterFn gRegister;
};
RegisterFn UvmRegister::gRegister = nullptr;

const char kVerifyOnServer[] = "admin|logon|alice|CORP";
const char kQuestion[] =
    "box|There is no passport for the current user on the server.\r\n\r\nDo you want to create a new "
    "passport?";

TEST_F(UvmRegister, RegisterPathsForLocalAndServerUsers) {
  ConfigureComputerName("Ws7");
  struct Case {
    const char* what;
    bool server;
    std::vector<std::string> passports;  // of the local type
    bool serverPassport;
    const char* logonTypes;
    int boxAnswer;
    std::string name;
    uint32_t code;
    int32_t result;
    std::vector<std::string> calls;  // in this order
    const char* shown;               // the error shown, if any
  };
  const std::vector<std::string> local = {"create|", "passport|init|alice|User alice",
                                          "passport|object|Kestrune4.1|0||alice|"};
  const Case cases[] = {
      {"new local user", false, {}, false, "", 7, "alice", 0, 1, local, nullptr},
      {"the computer's own name is local", false, {}, false, "", 7, "wS7\\alice", 0, 1, local, nullptr},
      {"new domain user on a local type",
       false,
       {},
       false,
       "",
       7,
       "CORP\\alice",
       0,
       1,
       {"create|", "passport|init|CORP\\alice|User CORP alice", "passport|object|Kestrune4.1|0||alice|CORP"},
       nullptr},
      {"registered local user enrols again",
       false,
       {"PASSTYPE=LocalPassport;PASSPORT=User alice"},
       false,
       "",
       7,
       "alice",
       0,
       1,
       {"open|PASSPORT=User alice;PASSTYPE=LocalPassport;REMOTE=0", "passport|unblock", "passport|update"},
       nullptr},
      {"local user under a server default gets the local type",
       true,
       {},
       false,
       "1,3",
       7,
       "alice",
       0,
       1,
       {"list|1", "create|PASSTYPE=LocalPassport;REMOTE=0", "passport|init|alice|User alice"},
       nullptr},
      {"registered server user",
       true,
       {},
       true,
       "1,3",
       7,
       "CORP\\alice",
       0,
       1,
       {"open|DATABASE=CORP;PASSPORT=alice;PASSTYPE=ServerPassport;REMOTE=1", "passport|unblock",
        "passport|update"},
       nullptr},
      {"new server user, Yes creates the user on the server",
       true,
       {},
       false,
       "1,3",
       6,
       "CORP\\alice",
       0,
       1,
       {kVerifyOnServer, "admin|has|alice", kQuestion, "admin|createuser|alice|alice", "create|",
        "passport|init|alice|alice", "passport|object|Kestrune4.1|0||alice|CORP"},
       nullptr},
      {"new server user, No cancels quietly",
       true,
       {},
       false,
       "1,3",
       7,
       "CORP\\alice",
       ERROR_CANCELLED,
       0,
       {kVerifyOnServer, kQuestion},
       nullptr},
      {"server without logon type 3 refuses",
       true,
       {},
       false,
       "1,2",
       6,
       "CORP\\alice",
       0x7D0,
       0,
       {"admin|has|alice"},
       "error|Cannot create passport on server. This operation is not allowed."},
  };
  for (const Case& c : cases) {
    *gState = uvmtest::FakeState();
    if (c.server)
      ServerSetUp();
    else
      gState->types = {{kLocalType, {}}};
    gState->types.back().passports = c.passports;
    gState->serverPassport = c.serverPassport;
    gState->logonTypes = c.logonTypes;
    gState->boxAnswer = c.boxAnswer;
    int32_t result = 7;
    EXPECT_EQ(c.code, gRegister(3, Wide(c.name).c_str(), nullptr, &result)) << c.what;
    EXPECT_EQ(c.result, result) << c.what;
    EXPECT_TRUE(InOrder(c.calls, gState->log)) << c.what;
    if (c.result == 1 && !Logged("passport|unblock", gState->log)) {
      EXPECT_TRUE(InOrder(kFillCalls, gState->log)) << c.what;
      // A new local passport is stored once, filled: a crash cannot leave it
      // half made.
      if (!c.server || c.name.find('\\') == std::string::npos) {
        EXPECT_EQ(1, std::count(gState->log.begin(), gState->log.end(), "passport|update")) << c.what;
      }
    }
    if (c.code) {
      EXPECT_FALSE(Logged("create|", gState->log)) << c.what;
    }
    const bool shown = !gState->log.empty() && gState->log.back().rfind("error|", 0) == 0;
    EXPECT_EQ(c.shown != nullptr, shown) << c.what;
    if (c.shown && shown) {
      EXPECT_EQ(c.shown, gState->log.back()) << c.what;
    }
    EXPECT_EQ(0U, gState->defaultType) << c.what;
  }
}

// A registered passport without its user data record (a registration
// killed between the passport's creation and its filling) is filled when its
// owner registers again; a whole one gets another finger.
TEST_F(UvmRegister, AHalfMadePassportIsCompletedByTheNextRegistration) {
  for (const bool halfMade : {true, false}) {
    *gState = uvmtest::FakeState();
    gState->types = {{kLocalType, {"PASSTYPE=LocalPassport;PASSPORT=User alice"}}};
    gState->halfMade = halfMade;
    int32_t result = 7;
    EXPECT_EQ(0u, gRegister(0, u"alice", nullptr, &result)) << halfMade;
    EXPECT_EQ(1, result) << halfMade;
    const std::vector<std::string> filled = {"passport|find", "passport|keys|Public Sign|Private Sign",
                                             "passport|object|Kestrune4.1Keys", "passport|update"};
    EXPECT_EQ(halfMade, InOrder(filled, gState->log)) << halfMade;
    EXPECT_EQ(halfMade, Logged("passport|object|Kestrune4.1|0||alice|", gState->log)) << halfMade;
    EXPECT_EQ(!halfMade, Logged("passport|unblock", gState->log)) << halfMade;
  }
}

// Names the passport would not carry as given, or whose passport's file the
// store cannot name, are refused before any finger is asked for.
TEST_F(UvmRegister, ANameThePassportCannotCarryIsRefusedFirst) {
  const struct {
    std::string name;
    const char* said;
  } cases[] = {
      {"", "The user name is empty."},
      {"bob ", "The user name 'bob ' begins or ends with a blank."},
      {" bob", "The user name ' bob' begins or ends with a blank."},
      {"CORP \\bob", "The user name 'CORP ' begins or ends with a blank."},
      {"CORP\\", "The user name is empty."},
  };
  for (const auto& c : cases) {
    *gState = uvmtest::FakeState();
    gState->types = {{kLocalType, {}}};
    int32_t result = 7;
    EXPECT_EQ(ERROR_PASSPORT_USER_NAME, gRegister(0, Wide(c.name).c_str(), nullptr, &result)) << c.name;
    EXPECT_EQ(0, result) << c.name;
    ASSERT_FALSE(gState->log.empty()) << c.name;
    EXPECT_EQ(std::string("error|") + c.said, gState->log.back()) << c.name;
    EXPECT_FALSE(Logged("create|", gState->log)) << c.name;
  }
}

TEST_F(UvmRegister, AnotherUsersFingerIsAccessDenied) {
  gState->types = {{kLocalType, {"PASSTYPE=LocalPassport;PASSPORT=User alice"}}};
  gState->fingerOf = "User bob";
  int32_t result = 7;
  EXPECT_EQ(static_cast<uint32_t>(plat::ERROR_ACCESS_DENIED), gRegister(0, u"alice", nullptr, &result));
  EXPECT_EQ(0, result);
  EXPECT_FALSE(Logged("passport|unblock", gState->log));
  EXPECT_EQ(0U, gState->log.back().rfind("error|", 0));
}

// A failed creation or fill removes the new passport and a server user made on
// the way; the caller gets the error that ended the fill even when the clean-up
// fails too. An existing passport is never removed.
TEST_F(UvmRegister, AFailedFillIsRolledBack) {
  const std::string keys = "passport|keys|Public encrypt|Private encrypt";
  const std::vector<std::string> undoPassport = {"passport|logon", "passport|delete"};
  const std::vector<std::string> undoServer = {"admin|has|alice", kVerifyOnServer, "admin|delete|alice"};
  struct Case {
    const char* what;
    bool server;
    bool registered;
    std::vector<std::string> failAt;
    std::string reported;  // the call whose error is returned and shown
    bool passportUndone;
    bool serverUndone;
  };
  const Case cases[] = {
      {"local fill fails", false, false, {keys}, keys, true, false},
      {"local fill and the delete fail", false, false, {keys, "passport|delete"}, keys, true, false},
      {"server fill fails", true, false, {keys}, keys, true, true},
      {"server fill and both clean-ups fail",
       true,
       false,
       {keys, "passport|delete", "admin|delete|alice"},
       keys,
       true,
       true},
      {"server passport cannot be created", true, false, {"create|"}, "create|", false, true},
      {"an existing passport's enrolment fails",
       false,
       true,
       {"passport|unblock"},
       "passport|unblock",
       false,
       false},
  };
  for (const Case& c : cases) {
    *gState = uvmtest::FakeState();
    if (c.server)
      ServerSetUp();
    else
      gState->types = {{kLocalType, {}}};
    if (c.registered) gState->types.back().passports = {"PASSTYPE=LocalPassport;PASSPORT=User CORP alice"};
    gState->boxAnswer = 6;
    gState->failAt = c.failAt;
    gState->failCode = 0xE7290100;
    int32_t result = 7;
    EXPECT_EQ(0xE7290100U, gRegister(0, u"CORP\\alice", nullptr, &result)) << c.what;
    EXPECT_EQ(0, result) << c.what;
    EXPECT_EQ("error|refused " + c.reported, gState->log.back()) << c.what;
    const auto failed = std::find(gState->log.begin(), gState->log.end(), c.reported);
    ASSERT_NE(gState->log.end(), failed) << c.what;
    const std::vector<std::string> after(failed + 1, gState->log.end());
    EXPECT_EQ(c.passportUndone, InOrder(undoPassport, after)) << c.what;
    EXPECT_EQ(c.serverUndone, InOrder(undoServer, after)) << c.what;
    EXPECT_EQ(c.passportUndone, Logged("passport|delete", after)) << c.what;
    EXPECT_EQ(c.serverUndone, Logged("admin|delete|alice", after)) << c.what;
  }
}

}  // namespace
