// The objects of a local passport in the manager's process: a private data
// record and an RSA pair with labels come back from the store after Update,
// private objects need the owner's logon, and a passport nobody initialised
// holds none.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "ClassManager.h"
#include "Error.h"
#include "ErrorCodes.h"
#include "PassportManager.h"
#include "fmtest.h"
#include "passvault/ObjectFaces.h"
#include "plat/process.h"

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

constexpr const char kIdent[] = "PASSTYPE=LocalPassport;PASSPORT=User alice";

class ObjectsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    for (const char* lib : {"passport.so", "cryptkit.so"})
      GetClassMgr()->Register(BaseString(fmtest::BinPath(lib).c_str()));
  }
  void SetUp() override { std::filesystem::remove_all(plat::DataRoot() + "/passport"); }
  FacePtr<Passport> Open() {
    BaseString ident = S(kIdent);
    return mManager->OpenPassport(nullptr, ident, 0);
  }
  void Body();
  void StaleCopies();
  FacePtr<PassportManager> mManager{S("CID_PassportManager"), S("")};
};

TEST_F(ObjectsTest, ARecordAndAKeyPairOutliveTheObject) {
  try {
    Body();
  } catch (const Error& e) {
    ADD_FAILURE() << e.Format().c_str();
  }
}

void ObjectsTest::Body() {
  FacePtr<Passport> p = mManager->CreatePassport(nullptr, S(kIdent));
  MemoryProperties record;
  record.SetNumber(S("0x00000000"), 0);
  record.SetNumber(S("0x00000001"), 1);
  record.SetNumber(S("0x00000002"), 1);
  record.SetString(S("0x00000010"), S("Kestrune4.1"));
  EXPECT_EQ(ERROR_PASSPORT_STATE, CodeOf([&] { p->CreateObject(&record); })) << "not initialised";
  p->Init(0, 0, S("alice"), 0, 1, S("User alice"));
  EXPECT_EQ(ERROR_PASSPORT_MODE, CodeOf([&] { p->CreateObject(&record); })) << "private, nobody logged on";
  p->Logon(nullptr, false);  // no finger enrolled yet: nothing to prove
  FacePtr<PassportObject> data(p->CreateObject(&record));
  data->SetBinary(S("0x00000011"), Binary("secret", 6), false);

  MemoryProperties pub;
  pub.SetNumber(S("0x00000121"), 512);
  pub.SetBinary(S("0x00000122"), Binary("\x01\x00\x01\x00", 4));
  pub.SetString(S("0x00000003"), S("Kestrune Sign Key"));
  pub.SetNumber(S("0x00000001"), 1);
  MemoryProperties priv;
  priv.SetNumber(S("0x00000001"), 1);
  priv.SetNumber(S("0x00000002"), 1);
  priv.SetString(S("0x00000003"), S("Kestrune Sign Key"));
  FacePtr<BaseFace> publicKey;
  FacePtr<BaseFace> privateKey;
  p->GenerateKeyPair(0, &pub, &priv, publicKey, privateKey, 0);
  EXPECT_EQ(512u, FacePtr<PassportObject>(publicKey)->GetNumber(S("0x00000121")));
  p->Update();

  FacePtr<Passport> again = Open();
  again->Logon(nullptr, false);
  MemoryProperties find;
  find.SetNumber(S("0x00000000"), 0);
  find.SetString(S("0x00000010"), S("Kestrune4.1"));
  const std::vector<FacePtr<BaseFace>> found = again->FindObjects(&find);
  ASSERT_EQ(1u, found.size());
  EXPECT_EQ(Binary("secret", 6), FacePtr<PassportObject>(found[0])->GetBinary(S("0x00000011")));
  MemoryProperties labelled;
  labelled.SetString(S("0x00000003"), S("Kestrune Sign Key"));
  EXPECT_EQ(2u, again->FindObjects(&labelled).size()) << "both halves of the pair";

  // Without the owner's logon the private objects stay hidden or refused.
  FacePtr<Passport> stranger = Open();
  EXPECT_EQ(ERROR_PASSPORT_MODE, CodeOf([&] { stranger->CreateObject(&record); }));

  // The store keeps no copy in clear.
  for (const auto& entry : std::filesystem::directory_iterator(plat::DataRoot() + "/passport"))
    EXPECT_EQ(std::string::npos, fmtest::ReadFile(entry.path()).find("secret")) << entry.path();
}

// A copy opened before the passport was deleted, changed, or deleted and made
// anew cannot put its old contents back with Update; a copy opened after
// the change can.
TEST_F(ObjectsTest, ACopyOpenedBeforeADeletionOrAChangeIsNotSaved) {
  try {
    StaleCopies();
  } catch (const Error& e) {
    ADD_FAILURE() << e.Format().c_str();
  }
}

void ObjectsTest::StaleCopies() {
  auto make = [&] {
    FacePtr<Passport> p = mManager->CreatePassport(nullptr, S(kIdent));
    p->Init(0, 0, S("alice"), 0, 1, S("User alice"));
    p->Update();
  };
  MemoryProperties data;
  data.SetNumber(S("0x00000000"), 0);
  data.SetNumber(S("0x00000001"), 1);
  data.SetNumber(S("0x00000002"), 0);
  data.SetString(S("0x00000010"), S("Kestrune4.1"));
  auto dataObjects = [&] { return Open()->FindObjects(&data).size(); };
  const struct {
    const char* what;
    bool remake;  // the passport is made anew after the deletion
    bool change;  // else deleted
  } cases[] = {{"deleted", false, false}, {"deleted and made anew", true, false}, {"changed", false, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(plat::DataRoot() + "/passport");
    make();
    // Token objects are written logged on: a passport without fingers
    // needs nothing to prove it.
    FacePtr<Passport> old = Open();
    old->Logon(nullptr, false);
    FacePtr<Passport> other = Open();
    other->Logon(nullptr, false);
    if (c.change) {
      other->CreateObject(&data);
    } else {
      other->Delete();
    }
    other->Update();
    if (c.remake) make();
    old->CreateObject(&data);
    old->CreateObject(&data);
    EXPECT_EQ(ERROR_PASSPORT_STATE, CodeOf([&] { old->Update(); }));
    BaseString ident = S(kIdent);
    if (c.remake || c.change) {
      EXPECT_EQ(c.change ? 1u : 0u, dataObjects()) << "the other's passport as it was saved";
    } else {
      EXPECT_EQ(ERROR_PASSPORT_NOT_CACHED, CodeOf([&] { mManager->OpenPassport(nullptr, ident, 0); }));
    }
    // Opened again, the change is saved.
    if (c.change || c.remake) {
      FacePtr<Passport> fresh = Open();
      fresh->Logon(nullptr, false);
      fresh->CreateObject(&data);
      EXPECT_EQ(0u, CodeOf([&] { fresh->Update(); }));
      EXPECT_EQ(c.change ? 2u : 1u, dataObjects());
    }
  }
}

}  // namespace
