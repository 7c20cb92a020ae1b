// The finger edit servant over two template sets: what Do stores or
// refuses, what Delete removes, what GetFingers lists, and the factory's
// refusal of a missing edit set.
#include <gtest/gtest.h>

#include <string>

#include "ClassManager.h"
#include "EditServant.h"
#include "FakeSet.h"
#include "fmtest.h"

namespace {

using fingerwiz::TemplateSetEditServantImpl;
using fwtest::Bin;
using fwtest::Face;
using fwtest::FakeSet;

class EditServantTest : public ::testing::Test {
 protected:
  FacePtr<ModuleObject<FakeSet>> mEdit = ModuleObject<FakeSet>::CreateObject();
  FacePtr<ModuleObject<FakeSet>> mIdent = ModuleObject<FakeSet>::CreateObject();
  FacePtr<ModuleObject<TemplateSetEditServantImpl>> mServant =
      ModuleObject<TemplateSetEditServantImpl>::CreateObject(Face(mEdit), Face(mIdent), BaseString("P1"));

  uint32_t Do(const Binary& data) {
    TemplateRecord r;
    r.data = data;
    MemoryProperties result;
    result.SetNumber(BaseString("Stale"), 1);
    mServant->Do(result, r);
    EXPECT_EQ(Properties::TYPE_NONE, result.GetType(BaseString("Stale")));
    return result.GetNumber(BaseString("EnrollResult"));
  }
  std::vector<uint32_t> Fingers() {
    std::vector<uint32_t> f{99};
    mServant->GetFingers(f);
    return f;
  }
};

TEST_F(EditServantTest, DoStoresInBothSetsAndRefusesDuplicates) {
  EXPECT_EQ(kEnrollStored, Do(Bin({1, 2, 3})));
  ASSERT_EQ(1u, mEdit->records.size());
  ASSERT_EQ(1u, mIdent->records.size());
  const TemplateRecord& r = mEdit->records.begin()->second;
  EXPECT_EQ(0u, r.properties.GetNumber(BaseString("FingerIndex")));  // no Enroll yet: finger 0
  EXPECT_STREQ("P1", r.properties.GetString(BaseString("PassportId")).c_str());
  EXPECT_EQ(0u, r.number);

  // The same print again, whichever finger it is meant for, stores nothing.
  EXPECT_EQ(kEnrollAlreadyEnrolled, Do(Bin({1, 2, 3})));
  // A print known only to the identification set is refused as well.
  mIdent->Put(4, "OTHER", Bin({9, 9}));
  EXPECT_EQ(kEnrollAlreadyEnrolled, Do(Bin({9, 9})));
  EXPECT_EQ(1u, mEdit->records.size());
  EXPECT_EQ(2u, mIdent->records.size());
}

TEST_F(EditServantTest, DeleteRemovesTheFirstOfTheFingerInBothSets) {
  mEdit->Put(3, "P1", Bin({1}));
  mEdit->Put(7, "P1", Bin({2}));
  mEdit->Put(7, "P1", Bin({3}));
  mIdent->Put(7, nullptr, Bin({4}));  // nobody's template comes first
  mIdent->Put(7, "OTHER", Bin({5}));  // another passport's finger 7
  mIdent->Put(7, "P1", Bin({2}));
  mIdent->Put(7, "P1", Bin({3}));
  EXPECT_EQ((std::vector<uint32_t>{3, 7, 7}), Fingers());

  mServant->Delete(7);
  EXPECT_EQ((std::vector<uint32_t>{3, 7}), Fingers());
  ASSERT_EQ(3u, mIdent->records.size());
  std::vector<uint8_t> left;
  for (const auto& [id, r] : mIdent->records) left.push_back(r.data.GetData()[0]);
  EXPECT_EQ((std::vector<uint8_t>{4, 5, 3}), left);

  // A finger without a template: nothing happens, nothing is thrown.
  mServant->Delete(1);
  EXPECT_EQ((std::vector<uint32_t>{3, 7}), Fingers());
  EXPECT_EQ(3u, mIdent->records.size());
}

TEST_F(EditServantTest, NoDeviceConfigured) {
  try {
    mServant->Enroll(6);
    FAIL() << "Enroll without a device";
  } catch (const Error& e) {
    EXPECT_EQ(ERROR_NO_BIOMETRIC_DEVICE, e.GetCode());
    EXPECT_STREQ("No biometric device is configured.", e.GetText().c_str());
  }
  EXPECT_TRUE(mEdit->records.empty());
}

// Without a power-on store to be had (no sensor library registered), the
// factory still hands out a wizard process, just without the power-on part.
TEST(EditProcFactory, CreatesTheProcessWithoutThePowerOnPart) {
  const uint32_t cookie = GetClassMgr()->Register(BaseString(fmtest::BinPath("fingerwiz.so").c_str()));
  {
    auto edit = ModuleObject<FakeSet>::CreateObject();
    auto factory = ModuleObject<fingerwiz::TemplateSetEditProcFactoryImpl>::CreateObject();
    FacePtr<BaseFace> process = factory->Create(Face(edit), nullptr, BaseString("P1"));
    ASSERT_TRUE(process);
    FacePtr<ZerEd::TemplateSetEditProc> proc;
    proc.QueryFaceOrNull(process);
    EXPECT_TRUE(proc);
    FacePtr<ZerEd::TbxUpdateWizard> tbx;
    tbx.QueryFaceOrNull(process);
    EXPECT_TRUE(tbx);
  }
  GetClassMgr()->Unregister(cookie);
}

TEST(EditProcFactory, RefusesAMissingEditSet) {
  auto factory = ModuleObject<fingerwiz::TemplateSetEditProcFactoryImpl>::CreateObject();
  try {
    factory->Create(nullptr, nullptr, BaseString("P1"));
    FAIL() << "Create without an edit set";
  } catch (const Error& e) {
    EXPECT_EQ(ERROR_NO_EDIT_TEMPLATE_SET, e.GetCode());
    EXPECT_STREQ("No template set for editing has been specified.", e.GetText().c_str());
  }
}

}  // namespace
