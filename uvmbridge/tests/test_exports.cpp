// The plain exports against a fake passport manager: which passport a user
// name stands for, the local type chosen while the default type is remote,
// a finger of another user, cancel and failure.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

#include "ClassManager.h"
#include "ErrorCodes.h"
#include "UvmFakes.h"
#include "fmtest.h"
#include "plat/error.h"
#include "uvmbridge/UvmFaces.h"

namespace {

using RegisteredFn = uint32_t (*)(const char16_t*, int32_t*);

const char kLocalType[] = "PASSTYPE=LocalPassport;REMOTE=0";
const char kServerType[] = "PASSTYPE=ServerPassport;REMOTE=1";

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
      // A remote default: the local type is listed, then the default comes back.
      {{{kServerType, {"PASSTYPE=ServerPassport;PASSPORT=User alice"}},
        {kLocalType, {"PASSTYPE=LocalPassport;PASSPORT=User alice"}}},
       u"alice",
       1,
       {"default|1", "default|0"}},
      // ... and without a local type the default's own passports are listed.
      {{{kServerType, {"PASSTYPE=ServerPassport;PASSPORT=User alice"}}}, u"alice", 1, {"default|0"}},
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
