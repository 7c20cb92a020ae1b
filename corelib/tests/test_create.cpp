// Creation by location: here, through a registered remote manager, and
// through the remote manager of the thread's call context.
#include <gtest/gtest.h>

#include <filesystem>

#include "ClassManager.h"
#include "Error.h"
#include "Thread.h"
#include "fmtest.h"
#include "libs/TestFaces.h"
#include "plat/module.h"

namespace {

struct Stats {
  int created = 0, live = 0, calls = 0;
};
Stats RemoteStats(const std::string& lib) {
  Stats s;
  plat::HMODULE h = plat::LoadLibrary(lib.c_str());
  auto fn = reinterpret_cast<void (*)(int*, int*, int*)>(plat::GetProcAddress(h, "CmRemoteStats"));
  if (fn) fn(&s.created, &s.live, &s.calls);
  plat::FreeLibrary(h);
  return s;
}

class CreateTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir = fmtest::MakeTempDir("create");
    std::filesystem::copy_file(fmtest::BinPath("cm_one.so"), dir + "/cm_one.so");
    GetClassMgr()->Register(BaseString(dir.c_str()));
  }
  static inline std::string dir;
};

TEST_F(CreateTest, WithoutRemoteManagerEveryLocationCreatesHere) {
  for (const char* location : {"", "kvserver", "back://"}) {
    FacePtr<TestCounter> c =
        CreateInstance(BaseString(location), BaseString("CID_CmOne"), BaseString("IID_TestCounter"));
    EXPECT_EQ(1, c->Value()) << location;
  }
  // A thread datum that is no call context is ignored.
  FacePtr<BaseFace> notContext =
      CreateInstance(BaseString(""), BaseString("CID_CmOne"), BaseString("IID_BaseFace"));
  Thread::SetData(BaseString("TID_RemoteManager"), notContext);
  FacePtr<TestCounter> c(BaseString("CID_CmOne"), IdHost::GetBinding());
  EXPECT_EQ(1, c->Value());
  Thread::SetData(BaseString("TID_RemoteManager"), FacePtr<BaseFace>());
  // Here or at a location nobody interprets, the class manager's errors.
  for (const char* location : {"", "kvserver"}) {
    try {
      CreateInstance(BaseString(location), BaseString("CID_CmOne"), BaseString("IID_TestNamed"));
      ADD_FAILURE() << location;
    } catch (const Error& e) {
      EXPECT_EQ(ERROR_FACE_NOT_SUPPORTED, e.GetCode()) << location;
      EXPECT_STREQ("Cannot create instance of class 'CID_CmOne' with interface 'IID_TestNamed'.",
                   e.GetText().c_str());
    }
  }
}

TEST_F(CreateTest, RegisteredRemoteManagerAndThreadContext) {
  const std::string lib = dir + "/cm_remote.so";
  std::filesystem::copy_file(fmtest::BinPath("cm_remote.so"), lib);
  const uint32_t cookie = GetClassMgr()->Register(BaseString(lib.c_str()));
  // Each creation at a location makes its own manager and releases it.
  for (int i = 1; i <= 2; ++i) {
    FacePtr<TestCounter> c =
        CreateInstance(BaseString("kvserver"), BaseString("CID_CmOne"), BaseString("IID_TestCounter"));
    EXPECT_EQ(1, c->Value());
    const Stats s = RemoteStats(lib);
    EXPECT_EQ(i, s.created);
    EXPECT_EQ(0, s.live);
    EXPECT_EQ(i, s.calls);
  }
  // The "" location never reaches it; its errors pass through unchanged.
  CreateInstance(BaseString(""), BaseString("CID_CmOne"), BaseString("IID_TestCounter"));
  EXPECT_EQ(2, RemoteStats(lib).calls);
  try {
    CreateInstance(BaseString("unreachable"), BaseString("CID_CmOne"), BaseString("IID_TestCounter"));
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(0xE72C0001u, e.GetCode());
    EXPECT_EQ(1u, e.GetLayerCount());
  }
  // A served call's context names the manager to use.
  Thread::SetData(
      BaseString("TID_RemoteManager"),
      CreateInstance(BaseString(""), BaseString("CID_CmRemoteContext"), BaseString("IID_BaseFace")));
  FacePtr<TestCounter> back(BaseString("CID_CmOne"), BaseString("back://"));
  EXPECT_EQ(1, back->Value());
  const Stats s = RemoteStats(lib);
  EXPECT_EQ(4, s.calls);
  EXPECT_EQ(0, s.live);
  Thread::SetData(BaseString("TID_RemoteManager"), FacePtr<BaseFace>());
  GetClassMgr()->Unregister(cookie);
}

}  // namespace
