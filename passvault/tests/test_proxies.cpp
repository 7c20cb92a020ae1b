// The passport faces across two processes: a recording passport in a
// service, called here through the remote manager and the proxies and stubs
// that passvault.so serves. Every argument arrives as sent (optional bags
// and byte strings left out stay left out), results and out-arguments come
// back, objects travel as faces (one of the service's own comes home as
// itself), and the far Error arrives with its code and text.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "ClassManager.h"
#include "Error.h"
#include "ErrorCodes.h"
#include "RemoteManager.h"
#include "fmtest.h"
#include "passvault/Passport.h"
#include "passvault/PassportSet.h"
#include "plat/process.h"

using namespace std::chrono_literals;

namespace {

BaseString S(const char* s) { return BaseString(s); }
Binary B(const char* s) { return Binary(s, static_cast<uint32_t>(std::string(s).size())); }
std::string Str(const Binary& b) {
  return std::string(reinterpret_cast<const char*>(b.GetData()), b.GetSize());
}

class PassportProxies : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    for (const char* lib : {"remote.so", "passvault.so"})
      GetClassMgr()->Register(BaseString(fmtest::BinPath(lib).c_str()));
  }
  void SetUp() override {
    ::unlink((plat::DataRoot() + "/service.ready").c_str());
    mService = fmtest::Spawn({fmtest::BinPath("pv_service"), "passvault.so", "pvrecorder.so"});
    ASSERT_GT(mService, 0);
    ASSERT_TRUE(fmtest::WaitUntil(
        [] { return !fmtest::ReadFile(plat::DataRoot() + "/service.ready").empty(); }, 60s));
    ASSERT_EQ("ready\n", fmtest::ReadFile(plat::DataRoot() + "/service.ready"));
    mPassport = FacePtr<Passport>(S("CID_PvTest::Recorder"), S("kvserver"));
  }
  void TearDown() override {
    mPassport.Release();
    if (mService > 0) {
      ::kill(mService, SIGKILL);
      fmtest::Wait(mService);
    }
  }
  // What the service's passport has been called with since the last look.
  std::string Calls() {
    const std::string all = mPassport->GetInfo().GetString(S("LOG")).c_str();
    std::string out = all.substr(mSeen);
    mSeen = all.size();
    return out;
  }
  int mService = -1;
  FacePtr<Passport> mPassport;
  size_t mSeen = 0;
};

TEST_F(PassportProxies, ArgumentsResultsAndErrorsCrossBothWays) {
  ASSERT_TRUE(mPassport);
  FacePtr<Proxy> proxy;
  proxy.QueryFaceOrNull(mPassport);
  EXPECT_TRUE(proxy) << "the passport lives in the service";

  MemoryProperties bag;
  bag.SetString(S("Name"), S("alice"));
  mPassport->Init(1, 2, S("Alice A."), 3, 4, S("alice"));
  mPassport->Logon(&bag, false);
  mPassport->Logon(nullptr, false);
  mPassport->Enroll(nullptr);
  mPassport->AdminEnroll(&bag);
  mPassport->UnblockAndEnroll(&bag, true);
  mPassport->UnblockAndEnroll(nullptr, false);
  mPassport->LogonImpersonate2(B("pw"));
  mPassport->Update();
  mPassport->Logoff();
  mPassport->Delete();
  EXPECT_EQ(
      "Init 1 2 Alice A. 3 4 alice;Logon {Name=alice,} user;Logon null user;Enroll null;"
      "AdminEnroll {Name=alice,};UnblockAndEnroll {Name=alice,} only;UnblockAndEnroll null enroll;"
      "LogonImpersonate2 7077;Update;Logoff;Delete;",
      Calls());

  // Optional byte strings in both directions.
  Binary challenge;
  mPassport->LogonImpersonate1(nullptr, &challenge);
  EXPECT_EQ("chal", Str(challenge));
  const Binary response = B("resp");
  mPassport->LogonImpersonate1(&response, nullptr);
  EXPECT_EQ("LogonImpersonate1 null want;LogonImpersonate1 72657370 nowant;", Calls());
  EXPECT_EQ("secret", Str(mPassport->GetImpersonatePassword()));

  // The far Error with its code and text; the call after it works.
  try {
    mPassport->Logon(nullptr, true);
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(ERROR_PASSPORT_NOT_PROVED, e.GetCode());
    EXPECT_STREQ("No connection to server.", e.GetText().c_str());
  }
  try {
    mPassport->DeleteBlocked();
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(ERROR_PASSPORT_STATE, e.GetCode());
  }
  EXPECT_EQ("Logon null so;", Calls());
}

TEST_F(PassportProxies, TokenOperationsCarryObjectsAndMechanisms) {
  ASSERT_TRUE(mPassport);
  MemoryProperties pattern;
  pattern.SetString(S("0x00000003"), S("key"));
  const std::vector<FacePtr<BaseFace>> found = mPassport->FindObjects(&pattern);
  ASSERT_EQ(2u, found.size());
  ASSERT_TRUE(found[0]);
  // A face of the service's object goes back as that object.
  EXPECT_FALSE(mPassport->CopyObject(found[0], nullptr));
  EXPECT_TRUE(mPassport->CreateObject(nullptr));
  FacePtr<BaseFace> publicKey;
  FacePtr<BaseFace> privateKey = found[1];
  mPassport->GenerateKeyPair(0x10, &pattern, nullptr, publicKey, privateKey, 9);
  EXPECT_TRUE(publicKey);
  EXPECT_FALSE(privateKey) << "a null out-face arrives as null";
  EXPECT_TRUE(mPassport->GenerateKey(0x11, nullptr, 5));
  EXPECT_TRUE(mPassport->GetDigest(0x210, 0));
  EXPECT_EQ("rrr", Str(mPassport->GenerateRandom(3)));
  mPassport->SeedRandom(B("s"));
  EXPECT_EQ(
      "FindObjects {0x00000003=key,};CopyObject same null;CreateObject null;"
      "GenerateKeyPair 16 {0x00000003=key,} null 9;GenerateKey 17 null 5;GetDigest 528 0;"
      "GenerateRandom 3;SeedRandom 73;",
      Calls());

  const std::vector<MechInfo> mechs = mPassport->GetMechInfo();
  ASSERT_EQ(2u, mechs.size());
  EXPECT_EQ(4u, mechs[1].code);
  EXPECT_EQ(5u, mechs[1].category);
  EXPECT_STREQ("RSA", mechs[1].name.c_str());
  EXPECT_EQ(6u, mechs[1].flags);
  const KeyMechInfo cipher = mPassport->GetMechCipherInfo(0x81000001);
  EXPECT_EQ(0x81000001u, cipher.mechanism.code);
  EXPECT_STREQ("Blowfish", cipher.mechanism.name.c_str());
  EXPECT_EQ(40u, cipher.minBits);
  EXPECT_EQ(448u, cipher.maxBits);
  EXPECT_EQ(8u, cipher.third);
  ASSERT_EQ(2u, cipher.sizes.size());
  EXPECT_EQ(128u, cipher.sizes[1].bits);
  EXPECT_STREQ("128 bits", cipher.sizes[1].text.c_str());
  const HashMechInfo hash = mPassport->GetMechHashInfo(0x210);
  EXPECT_EQ(0x210u, hash.mechanism.code);
  EXPECT_EQ(128u, hash.digestBits);
}

TEST_F(PassportProxies, NotificationUnderBothNames) {
  ASSERT_TRUE(mPassport);
  FacePtr<BaseFace> made = mPassport->CreateNotification();
  ASSERT_TRUE(made);
  for (const char* iid : {"IID_Notification", "IID_PassportManagerNotification"}) {
    SCOPED_TRACE(iid);
    // Both faces derive from the same one, so either pointer serves it.
    auto n =
        FacePtr<PassportNotification>::Adopt(static_cast<PassportNotification*>(made->QueryInterface(iid)));
    ASSERT_TRUE(n);
    BaseString params = S("FORCE=1");
    EXPECT_EQ(3u, n->WaitForEvent(params));
    EXPECT_STREQ("finger", params.c_str());
    EXPECT_EQ(1u, n->InternalWaitForEvent(7));
    n->Cancel(0xE7210002, Binary());
    EXPECT_EQ("WaitForEvent FORCE=1;InternalWaitForEvent 7;Cancel 3877699586 ;", Calls());
  }
}

}  // namespace
