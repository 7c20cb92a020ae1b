// Test plug-ins loaded as the class manager loads them: class lists,
// creation, object counts and idle clocks kept per library, reloading.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "ClassEntry.h"
#include "Error.h"
#include "fmtest.h"
#include "libs/TestFaces.h"
#include "plat/module.h"
#include "plat/testhooks.h"
#include "plat/time.h"

namespace {

struct Plugin {
  plat::HMODULE module = nullptr;
  LibEnumClassesFn enumClasses = nullptr;
  LibCreateInstanceFn create = nullptr;
  LibCanUnloadFn canUnload = nullptr;

  explicit Plugin(const std::string& path) {
    module = plat::LoadLibrary(path.c_str());
    if (!module) return;
    enumClasses = reinterpret_cast<LibEnumClassesFn>(plat::GetProcAddress(module, kLibEnumClasses));
    create = reinterpret_cast<LibCreateInstanceFn>(plat::GetProcAddress(module, kLibCreateInstance));
    canUnload = reinterpret_cast<LibCanUnloadFn>(plat::GetProcAddress(module, kLibCanUnload));
  }
  ~Plugin() {
    if (module) plat::FreeLibrary(module);
  }
  bool Ok() const { return module && enumClasses && create && canUnload; }
  FacePtr<BaseFace> Create(const char* cid) {
    FacePtr<BaseFace> out;
    create(BaseString(cid), out);
    return out;
  }
};

// Moves the tick clock so that it reads about `at` now.
void SetTicks(uint32_t at) {
  plat::SetTickOffsetForTest(0);
  plat::SetTickOffsetForTest(at - plat::GetTickCount());
}
void Advance(uint32_t ms) {
  // The offset is the difference between the clock and the boot clock.
  const uint32_t now = plat::GetTickCount();
  SetTicks(now + ms);
}

class PluginTest : public ::testing::Test {
 protected:
  void TearDown() override { plat::SetTickOffsetForTest(0); }
};

std::vector<std::string> Ids(const ClassEntry& e) {
  std::vector<std::string> ids;
  for (const InterfaceEntry& i : e.interfaces) ids.emplace_back(i.interfaceId.c_str());
  return ids;
}

TEST_F(PluginTest, ClassListAppendsInTableOrderWithFaceChains) {
  Plugin a(fmtest::BinPath("plugin_alpha.so"));
  ASSERT_TRUE(a.Ok()) << plat::LoaderMessage();
  std::vector<ClassEntry> list(1);
  list[0].classId = "CID_Earlier";
  a.enumClasses(list);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_STREQ(list[0].classId.c_str(), "CID_Earlier");
  EXPECT_TRUE(list[0].interfaces.empty());
  EXPECT_STREQ(list[1].classId.c_str(), "CID_TestAlpha");
  EXPECT_EQ(Ids(list[1]), (std::vector<std::string>{"IID_TestNamed", "IID_TestCounter", "IID_BaseFace",
                                                    "IID_TestOther", "IID_BaseFace"}));
  EXPECT_EQ(list[1].classData.GetSize(), 0u);
  EXPECT_STREQ(list[2].classId.c_str(), "CID_TestBroken");
  EXPECT_EQ(Ids(list[2]), (std::vector<std::string>{"IID_TestCounter", "IID_BaseFace"}));
}

TEST_F(PluginTest, CreationUnknownClassesAndFailingConstructors) {
  Plugin a(fmtest::BinPath("plugin_alpha.so"));
  ASSERT_TRUE(a.Ok());
  {
    FacePtr<BaseFace> obj = a.Create("CID_TestAlpha");
    ASSERT_FALSE(obj.IsEmpty());
    FacePtr<TestNamed> named(obj);
    EXPECT_STREQ(named->Name(), "alpha");
    FacePtr<TestCounter> counter(obj);  // a base of a served interface
    EXPECT_EQ(counter->Value(), 1);
    FacePtr<TestOther> other(obj);
    EXPECT_EQ(other->Other(), 11);
    EXPECT_FALSE(a.canUnload(true));
  }
  EXPECT_TRUE(a.canUnload(true));
  for (const char* unknown : {"CID_Nothing", "cid_testalpha", "CID_TestAlph", "CID_TestAlphaX", ""})
    EXPECT_TRUE(a.Create(unknown).IsEmpty()) << unknown;
  try {
    a.Create("CID_TestBroken");
    ADD_FAILURE() << "constructor error lost";
  } catch (const Error& e) {
    EXPECT_EQ(e.GetCode(), 0xE7990010u);
  }
  EXPECT_TRUE(a.canUnload(true));  // the failed object holds no lock
}

TEST_F(PluginTest, IdleRuleWithLiveObjectsAndAfterRelease) {
  // Near the wrap of the 32-bit tick, so that the idle time spans it.
  SetTicks(0xFFFFFFFFu - 100000u);
  Plugin a(fmtest::BinPath("plugin_alpha.so"));
  ASSERT_TRUE(a.Ok());
  FacePtr<BaseFace> obj = a.Create("CID_TestAlpha");
  EXPECT_FALSE(a.canUnload(false));
  EXPECT_FALSE(a.canUnload(true));
  Advance(1000000);
  EXPECT_FALSE(a.canUnload(false));  // live objects never unload
  SetTicks(0xFFFFFFFFu - 100000u);
  obj.Release();
  EXPECT_TRUE(a.canUnload(true));
  EXPECT_FALSE(a.canUnload(false));
  Advance(299000);  // past the wrap, one second short
  EXPECT_FALSE(a.canUnload(false));
  Advance(2000);
  EXPECT_TRUE(a.canUnload(false));
}

TEST_F(PluginTest, NeverUsedLibraryStartsItsClockAtTheFirstQuery) {
  SetTicks(5000000);
  Plugin b(fmtest::BinPath("plugin_beta.so"));
  ASSERT_TRUE(b.Ok());
  EXPECT_FALSE(b.canUnload(false));
  Advance(9000);
  EXPECT_FALSE(b.canUnload(false));
  Advance(2000);
  EXPECT_TRUE(b.canUnload(false));
}

TEST_F(PluginTest, TwoLibrariesKeepTheirOwnCountsAndClocks) {
  SetTicks(7000000);
  Plugin a(fmtest::BinPath("plugin_alpha.so"));
  Plugin b(fmtest::BinPath("plugin_beta.so"));
  ASSERT_TRUE(a.Ok() && b.Ok());
  FacePtr<BaseFace> fromA = a.Create("CID_TestAlpha");
  FacePtr<BaseFace> fromB = b.Create("CID_TestBeta");
  EXPECT_TRUE(a.Create("CID_TestBeta").IsEmpty());
  fromB.Release();
  EXPECT_FALSE(a.canUnload(true));  // A's object is alive, B's is not
  EXPECT_TRUE(b.canUnload(true));
  Advance(5000);
  fromA.Release();  // A's clock starts 5 s after B's
  Advance(6000);
  EXPECT_TRUE(b.canUnload(false));   // 11 s >= 10 s since B's release
  EXPECT_FALSE(a.canUnload(false));  // 6 s < 300 s since A's
  Advance(294000);
  EXPECT_TRUE(a.canUnload(false));
}

TEST_F(PluginTest, ReplacedFileLoadsItsNewCodeAfterUnload) {
  const std::string dir = fmtest::MakeTempDir("plugins");
  const std::string path = dir + "/swap.so";
  auto install = [&](const char* from) {
    const std::string bytes = fmtest::ReadFile(fmtest::BinPath(from));
    ASSERT_FALSE(bytes.empty());
    // A new file renamed into place, never an overwrite of a mapped one.
    ASSERT_TRUE(plat::WriteFileAtomic(path, bytes.data(), bytes.size(), 0755));
  };
  auto firstClass = [&]() {
    Plugin p(path);
    EXPECT_TRUE(p.Ok()) << plat::LoaderMessage();
    std::vector<ClassEntry> list;
    if (p.Ok()) p.enumClasses(list);
    EXPECT_TRUE(p.Ok() && p.canUnload(true));
    return list.empty() ? std::string() : std::string(list[0].classId.c_str());
  };
  install("plugin_alpha.so");
  EXPECT_EQ(firstClass(), "CID_TestAlpha");
  install("plugin_beta.so");
  EXPECT_EQ(firstClass(), "CID_TestBeta");
}

}  // namespace
