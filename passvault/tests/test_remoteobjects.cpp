// A passport's keys and operators used from another process: every call
// goes through the proxies and stubs of the object faces.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "Error.h"
#include "ErrorCodes.h"
#include "ObjectHost.h"
#include "fmtest.h"
#include "passvault/ObjectFaces.h"
#include "plat/process.h"

using namespace std::chrono_literals;

namespace {

// The one test here starts pvobj_service, waits for its ready file, and then takes a key pair,
// digests and a secret key from the ObjectHost it reaches under the name kvserver. It compares
// one-shot calls with operators run step by step, chains one operator to another, and checks which
// calls must fail. The service has to be ready before the host face is made, and it is killed
// after the test.
BaseString S(const char* s) { return BaseString(s); }
Binary Bytes(const std::string& s) { return Binary(s.data(), static_cast<uint32_t>(s.size())); }

// An operator may hold back part of its output until the end, so the result is whole only when
// what Final returns is appended to what Update returned.
Binary Through(const FacePtr<CryptOperator>& op, const Binary& data) {
  Binary out = op->Update(data);
  return out + op->Final();
}

class RemoteObjectsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ObjectHostRegister(); }
  void SetUp() override {
    ::unlink((plat::DataRoot() + "/pvobj.ready").c_str());
    mService = fmtest::Spawn({fmtest::BinPath("pvobj_service")});
    ASSERT_GT(mService, 0);
    ASSERT_TRUE(
        fmtest::WaitUntil([] { return !fmtest::ReadFile(plat::DataRoot() + "/pvobj.ready").empty(); }, 60s));
    ASSERT_EQ("ready\n", fmtest::ReadFile(plat::DataRoot() + "/pvobj.ready"));
  }
  void TearDown() override {
    // TearDown also runs when SetUp has failed, and mService may then still be -1. Without this
    // check, kill(-1, SIGKILL) would go to every process the user may signal.
    if (mService > 0) {
      ::kill(mService, SIGKILL);
      fmtest::Wait(mService);
    }
  }
  int mService = -1;
};

TEST_F(RemoteObjectsTest, KeysAttributesAndChainedOperatorsThroughProxies) {
  try {
    FacePtr<ObjectHost> host(S("CID_PvTest::ObjectHost"), S("kvserver"));
    std::vector<FacePtr<BaseFace>> pair = host->GenerateKeyPair();
    ASSERT_EQ(2u, pair.size());
    // If the key were an object of this process, the checks below could pass without any call
    // crossing over, so the test stops here unless the face is a proxy.
    FacePtr<Proxy> proxy;
    proxy.QueryFaceOrNull(pair[0]);
    ASSERT_TRUE(proxy) << "the key lives in the service";
    FacePtr<AsymKey> pub(pair[0]), priv(pair[1]);
    FacePtr<PassportObject> pubAttrs(pub);
    EXPECT_EQ(512u, pubAttrs->GetNumber(S("0x00000121")));
    EXPECT_EQ(512u, pub->GetKeyInfo().bits);
    pubAttrs->SetString(S("0x00000003"), S("remote label"), true);
    EXPECT_STREQ("remote label", pubAttrs->GetString(S("0x00000003")).c_str());
    EXPECT_TRUE(pubAttrs->IsAttrConstant(S("0x00000003")));
    EXPECT_EQ(uint32_t(Properties::TYPE_BINARY), pubAttrs->GetAttrType(S("0x00000120")));
    EXPECT_FALSE(pubAttrs->Enum().empty());

    const Binary none;
    const Binary data = Bytes("across processes");
    const Binary signature = priv->Sign(data, 5, none);
    EXPECT_TRUE(pub->Verify(data, signature, 5, none));
    EXPECT_TRUE(priv->Decrypt(pub->Encrypt(data, 1, none), 1, none) == data);

    FacePtr<CryptOperator> sign = priv->SignInit(5, none);
    sign->Update(data);
    // The bytes can only be equal if signing is deterministic: the stepwise operator must repeat
    // exactly what the one-shot Sign gave for the same data.
    EXPECT_TRUE(sign->Final() == signature);
    FacePtr<VerifyOperator> verify = pub->VerifyInit(5, none);
    EXPECT_EQ(kOperatorEncrypt, verify->GetKind());
    verify->Update(data);
    EXPECT_TRUE(verify->Final(signature));

    // A remote digest chained to a remote encrypting key operator.
    FacePtr<CryptOperator> digest(host->GetDigest());
    // Once chained, Final hands the finished digest to the key operator and returns that
    // operator's output. Opening the result with the public key therefore has to give the plain
    // digest, which a second, unchained operator computes below.
    digest->Init(priv->SignRecoverInit(1, none));
    digest->Update(data);
    const Binary sealed = digest->Final();
    FacePtr<CryptOperator> md5(host->GetDigest());
    md5->Update(data);
    EXPECT_TRUE(pub->Decrypt(sealed, 1, none) == md5->Final());

    // Errors travel with their codes; a crypto key does not travel.
    std::string text;
    // From here on this public key refuses to encrypt, so the round trip through Encrypt and
    // Decrypt has to come earlier in the test.
    pubAttrs->SetNumber(S("0x00000104"), 0, false);
    try {
      pub->Encrypt(data, 1, none);
      ADD_FAILURE() << "encryption refused";
    } catch (const Error& e) {
      EXPECT_EQ(ERROR_PASSPORT_UNSUPPORTED, e.GetCode());
    }
    EXPECT_THROW(priv->SignInit(5, none)->Init(priv->DecryptInit(1, none)), Error);

    FacePtr<SymKey> secret(host->GenerateSecretKey());
    const Binary iv = Bytes("8 bytes!");
    FacePtr<CryptOperator> enc = secret->EncryptInit(0x81000002, iv);
    const Binary cipher = Through(enc, data);
    FacePtr<CryptOperator> dec = secret->DecryptInit(0x81000002, iv);
    EXPECT_TRUE(Through(dec, cipher) == data);
    EXPECT_THROW(secret->Wrap(), Error);
  } catch (const Error& e) {
    FAIL() << e.Format().c_str();
  }
}

}  // namespace
