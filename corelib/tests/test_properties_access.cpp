// A registry bag whose key the caller may not read: every operation reports
// the refusal with the access code and the key it concerns.
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "Error.h"
#include "PersistentProperties.h"
#include "plat/registry.h"
#include "plat/testhooks.h"

namespace {

// Checks that a registry bag with a protected key refuses a caller who is not an administrator.
// The fixture writes one value and protects the key while the override grants administrator
// rights, then takes them away, so the test body starts without them. Each case runs one operation
// on a newly opened bag and compares the error layers, from the operation through the key down to
// the access code.
std::string Bag() { return "PropsAccessTest" + std::to_string(getpid()); }

class ProtectedBag : public ::testing::Test {
 protected:
  void SetUp() override {
    plat::SetAdministratorForTest(1);
    PersistentProperties bag;
    bag.Open((Bag() + "\\Secret").c_str(), false);
    bag.SetString("Record", "cached");
    plat::HKEY key = nullptr;
    ASSERT_EQ(plat::RegOpenKeyEx(plat::HKEY_LOCAL_MACHINE, ("SOFTWARE\\" + Bag() + "\\Secret").c_str(),
                                 plat::KEY_ALL_ACCESS, &key),
              0);
    ASSERT_EQ(plat::RegProtectKey(key), 0);
    plat::RegCloseKey(key);
    plat::SetAdministratorForTest(0);
  }
  void TearDown() override {
    // The rights must come back before the deletion, or the protected key would stay in the store.
    plat::SetAdministratorForTest(1);
    PersistentProperties bag;
    bag.Open(Bag().c_str(), false);
    bag.DeleteBag();
    plat::SetAdministratorForTest(-1);
  }
};

TEST_F(ProtectedBag, ReadsAndWritesAreRefusedWithTheAccessCode) {
  const std::string openText =
      "Failed to open registry key 'HKEY_LOCAL_MACHINE\\SOFTWARE\\" + Bag() + "\\Secret'. ";
  struct Case {
    const char* op;
    std::function<void(PersistentProperties&)> call;
    const char* text;
  } cases[] = {
      {"GetString", [](PersistentProperties& b) { b.GetString("Record"); },
       "Failed to get the value of property."},
      {"GetNumber", [](PersistentProperties& b) { b.GetNumber("Record"); },
       "Failed to get the value of property."},
      {"GetType", [](PersistentProperties& b) { b.GetType("Record"); },
       "Failed to query the type of property."},
      {"EnumProperties", [](PersistentProperties& b) { b.EnumProperties(); },
       "Failed to enumerate properties."},
      {"SetString", [](PersistentProperties& b) { b.SetString("Record", "forged"); },
       "Failed to set the value of property."},
  };
  for (const auto& c : cases) {
    PersistentProperties bag;
    bag.Open((Bag() + "\\Secret").c_str(), false);
    // The Error is copied out of the handler so that one set of checks serves all cases and a call
    // that does not throw is reported by its name.
    Error e;
    bool thrown = false;
    try {
      c.call(bag);
    } catch (Error& err) {
      e = err;
      thrown = true;
    }
    ASSERT_TRUE(thrown) << c.op;
    // At least three layers are needed: the operation, the key, and the access code 5 at the
    // bottom.
    ASSERT_GE(e.GetLayerCount(), 3u) << c.op;
    EXPECT_EQ(e.GetCode(0), ERROR_PROPERTY_ACCESS) << c.op;
    EXPECT_STREQ(e.GetText(0).c_str(), c.text) << c.op;
    EXPECT_EQ(std::string(e.GetText(1).c_str()), openText) << c.op;
    EXPECT_EQ(e.GetCode(e.GetLayerCount() - 1), 5u) << c.op;
  }

  // The quiet forms give their defaults, and the bag counts as new.
  PersistentProperties bag;
  bag.Open((Bag() + "\\Secret").c_str(), false);
  // A true answer therefore does not prove that the key is absent; here it exists but cannot be
  // read.
  EXPECT_TRUE(bag.IsBagNew());
  EXPECT_STREQ(bag.GetString("Record", "none").c_str(), "none");

  // Administrators still read it.
  plat::SetAdministratorForTest(1);
  PersistentProperties admin;
  admin.Open((Bag() + "\\Secret").c_str(), false);
  // The original text also shows that the refused write of "forged" changed nothing.
  EXPECT_STREQ(admin.GetString("Record").c_str(), "cached");
}

}  // namespace
