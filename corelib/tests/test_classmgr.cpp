// The class manager with real plug-in files in temporary directories:
// registration, precedence, cookies, stamps, the shared class lists across
// processes, live changes and unloading.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "ClassManager.h"
#include "CountedObject.h"
#include "Error.h"
#include "fmtest.h"
#include "libs/TestFaces.h"
#include "plat/module.h"
#include "plat/registry.h"
#include "plat/testhooks.h"
#include "plat/time.h"

namespace fs = std::filesystem;

namespace {

// A non-empty as replaces the whole file name, extension included; otherwise the copy is lib plus
// ".so". An existing target is overwritten, and the full path comes back so that tests can compare
// it with what the manager reports.
std::string Copy(const std::string& lib, const std::string& dir, const std::string& as = "") {
  const std::string to = dir + "/" + (as.empty() ? lib + ".so" : as);
  fs::copy_file(fmtest::BinPath(lib + ".so"), to, fs::copy_options::overwrite_existing);
  return to;
}
// Sets access and modification time alike, to whole seconds. The ASSERT leaves just this helper,
// so on failure the calling test runs on with the failure recorded.
void SetMtime(const std::string& path, time_t sec) {
  struct timespec times[2] = {{sec, 0}, {sec, 0}};
  ASSERT_EQ(0, utimensat(AT_FDCWD, path.c_str(), times, 0));
}
// RTLD_NOLOAD yields a handle only if the library is already in the process. That handle counts as
// a reference, so it is closed again; otherwise asking would itself keep the library loaded and
// spoil the unloading checks.
bool IsLoaded(const std::string& path) {
  void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (h) dlclose(h);
  return h != nullptr;
}
// Moves the tick clock on from its present reading, so calls add up. The offset is set to 0 to
// read the real ticks, then made large enough to reach now + ms: with real ticks at 5000 and an
// offset of 1000, Advance(2100) sets 6000 + 2100 - 5000 = 3100.
void Advance(uint32_t ms) {
  const uint32_t now = plat::GetTickCount();
  plat::SetTickOffsetForTest(0);
  plat::SetTickOffsetForTest(now + ms - plat::GetTickCount());
}
std::vector<std::string> Strings(const std::vector<BaseString>& list) {
  std::vector<std::string> out;
  for (const BaseString& s : list) out.emplace_back(s.c_str());
  return out;
}
// Needs CM_LOAD_LOG to be set, which SetUpTestSuite does; a test outside the ClassMgrTest fixture
// can't count on it.
std::string LoadLog() { return fmtest::ReadFile(std::getenv("CM_LOAD_LOG")); }
// Returns a copy of the Error that f throws, or a default Error if f returns normally, so callers
// must check the code or the layers to tell the two apart. Exceptions of other types pass through.
template <class F>
Error Catch(F f) {
  try {
    f();
  } catch (const Error& e) {
    return e;
  }
  return Error();
}

// A class source inside the test program that offers the same class id as the cm_one plug-in, so
// the tests can set the two against each other. EnumClasses announces whatever ids holds, and a
// test may empty it, while CreateInstance knows CID_CmOne alone and leaves out untouched for other
// ids.
class Factory : public ClassFactory {
 public:
  using Faces = FaceList<ClassFactory>;
  void CreateInstance(const BaseString& cid, FacePtr<BaseFace>& out) override {
    if (std::strcmp(cid.c_str(), "CID_CmOne") == 0) out = ModuleObject<Made>::CreateFace();
  }
  void EnumClasses(std::vector<ClassEntry>& classes) override {
    for (const char* id : ids) classes.push_back(ClassEntry{BaseString(id), Binary(), FaceIdsOf<Made>()});
  }
  std::vector<const char*> ids{"CID_CmOne"};

  class Made : public TestCounter {
   public:
    using Faces = FaceList<TestCounter>;
    // Differs from the 1 that the plug-in's object returns, so the value tells which source made
    // the object.
    int Value() override { return 42; }
  };
};

// Gives each test the class manager and undoes its registrations afterwards. Reg notes one cookie
// per successful call, so a path registered twice is in mCookies twice and is unregistered twice,
// as the manager counts it. Registrations made directly through cm are the test's own to undo.
class ClassMgrTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { setenv("CM_LOAD_LOG", (fmtest::DataRoot() + "/loads.txt").c_str(), 1); }
  void TearDown() override {
    for (uint32_t c : mCookies) cm->Unregister(c);
    // Takes back what Advance added, so the next test starts on the real clock.
    plat::SetTickOffsetForTest(0);
  }
  uint32_t Reg(const std::string& path) {
    const uint32_t c = cm->Register(BaseString(path.c_str()));
    mCookies.push_back(c);
    return c;
  }
  ClassManager* cm = GetClassMgr();
  std::vector<uint32_t> mCookies;
};

TEST_F(ClassMgrTest, DirectoryRegistersPluginsAndSkipsOrdinaryLibraries) {
  const std::string dir = fmtest::MakeTempDir("plugins");
  Copy("cm_one", dir);
  Copy("cm_plain", dir);
  Copy("plugin_alpha", dir);
  const uint32_t before = cm->GetRegistrationStamp();
  // The directory is accepted although cm_plain has no classes to offer; registering that same
  // file by its own path fails with ERROR_NO_CLASSES, as PathErrors shows.
  Reg(dir);
  EXPECT_NE(before, cm->GetRegistrationStamp());
  for (const char* id : {"CID_CmOne", "CID_TestAlpha", "CID_TestBroken"})
    EXPECT_TRUE(cm->IsClassRegistered(BaseString(id))) << id;
  // (hash, id) order, not alphabetical.
  std::vector<BaseString> all;
  cm->EnumClasses(all);
  uint32_t last = 0;
  for (const BaseString& id : all) {
    // Equal hashes pass, so this checks the order by hash but not the order of ids within one
    // hash.
    EXPECT_LE(last, GetSimpleStringHash(id.c_str())) << id.c_str();
    last = GetSimpleStringHash(id.c_str());
  }
  std::vector<BaseString> counters;
  cm->EnumClasses(BaseString("IID_TestOther"), counters);
  EXPECT_EQ((std::vector<std::string>{"CID_CmOne", "CID_TestAlpha"}).size(), counters.size());
  // A class must support all the interfaces listed: IID_TestOther alone gave two classes, and
  // adding IID_TestNamed leaves one. The list still held those two, so the exact match also shows
  // that the call replaces its contents.
  cm->EnumClasses(std::vector<BaseString>{BaseString("IID_TestNamed"), BaseString("IID_TestOther")},
                  counters);
  EXPECT_EQ(std::vector<std::string>{"CID_TestAlpha"}, Strings(counters));

  // Both the plug-ins and the ordinary library were opened once here; a
  // second process takes the class lists from the shared area and opens
  // none of them.
  const std::string loads = LoadLog();
  EXPECT_NE(std::string::npos, loads.find("cm_plain"));
  EXPECT_EQ(0, fmtest::Run({fmtest::BinPath("cm_child"), dir, "CID_CmOne"}));
  EXPECT_EQ(loads, LoadLog());
  // Exit code 3 means the directory was accepted but the class isn't registered, unlike 4 for a
  // refused folder.
  EXPECT_EQ(3, fmtest::Run({fmtest::BinPath("cm_child"), dir, "CID_Nothing"}));
}

TEST_F(ClassMgrTest, PathErrors) {
  const std::string empty = fmtest::MakeTempDir("empty");
  const std::string plainDir = fmtest::MakeTempDir("plain");
  const std::string plain = Copy("cm_plain", plainDir);
  struct Case {
    std::string path;
    uint32_t code;
    const char* text;
  } cases[] = {
      {empty, 2, nullptr},
      {empty + "/missing", ERROR_PATH_MISSING, "The specified path doesn't exist."},
      {empty + "/missing/*.so", ERROR_PATH_MISSING, "The specified path doesn't exist."},
      {"/*/x/*.so", ERROR_PATH_INVALID, "The specified path is invalid."},
      {"/usr/lib/x86_64-linux-gnu/libc.so.6", ERROR_PATH_INVALID,
       "The specified path is Windows system path."},
      {plain, ERROR_NO_CLASSES, "The library doesn't export necessary functions."},
  };
  for (const Case& c : cases) {
    Error e = Catch([&] { cm->Register(BaseString(c.path.c_str())); });
    // Catch gives a default Error when Register succeeds, so the layers are checked before their
    // texts are read. Layer 0 names the path as it was passed in, layer 1 gives the reason.
    ASSERT_TRUE(e.HasLayers()) << c.path;
    EXPECT_EQ(c.code, e.GetCode()) << c.path;
    EXPECT_STREQ(("Cannot register library(ies) '" + c.path + "'.").c_str(), e.GetText().c_str());
    if (c.text) {
      EXPECT_STREQ(c.text, e.GetText(1).c_str()) << c.path;
    }
  }
  // The refusal stops at the directory boundary: a sibling whose name only
  // begins with a system directory's name is a different directory.
  Error sibling = Catch([&] { cm->Register(BaseString("/usr/lib/x86_64-linux-gnu-not/x.so")); });
  // The folder doesn't exist, so "missing" rather than "invalid" shows that the check for system
  // directories let the path through.
  EXPECT_EQ(ERROR_PATH_MISSING, sibling.GetCode());
}

// An install under /usr puts the suite's library folder below a system library
// folder. The folder corelib itself was loaded from is accepted there; any
// other folder below a system folder, and a system folder itself (even when
// corelib lies in it), stay refused. Run in a private mount namespace with a
// scratch file system over /usr/local/lib, so the machine is not touched.
TEST(ClassMgrInstalled, OwnLibraryFolderBelowASystemFolder) {
  const std::vector<std::string> sys = plat::SystemLibraryDirectories();
  if (std::find(sys.begin(), sys.end(), "/usr/local/lib") == sys.end())
    GTEST_SKIP() << "/usr/local/lib is no system library folder here";
  // Tries out the namespace first, so a machine that doesn't permit it skips the test instead of
  // failing it.
  if (fmtest::Run({"/bin/sh", "-c", "exec unshare -m true 2>/dev/null"}) != 0)
    GTEST_SKIP() << "no private mount namespace (needs CAP_SYS_ADMIN)";
  std::vector<std::string> files = {fmtest::BinPath("corelib.so"), fmtest::BinPath("platform.so"),
                                    fmtest::BinPath("cm_child"), fmtest::BinPath("cm_one.so")};
  if (fs::exists(fmtest::BinPath("platgfx.so"))) files.push_back(fmtest::BinPath("platgfx.so"));
  const std::string out = fmtest::MakeTempDir("ns") + "/out";
  // cm_child exits 0 when the folder's class is registered, 4 when the
  // folder is refused.
  const char* script =
      "out=$0; mount -t tmpfs fmtest /usr/local/lib || exit 1\n"
      "l=/usr/local/lib; mkdir $l/fenmark $l/other && cp \"$@\" $l/fenmark/ && cp \"$@\" $l/ &&\n"
      "cp $l/cm_one.so $l/other/ || exit 1\n"
      "$l/fenmark/cm_child $l/fenmark CID_CmOne; echo \"own $?\" >>$out\n"
      "$l/fenmark/cm_child $l/other CID_CmOne; echo \"other $?\" >>$out\n"
      "$l/fenmark/cm_child $l CID_CmOne; echo \"system $?\" >>$out\n"
      "$l/cm_child $l CID_CmOne; echo \"system-own $?\" >>$out\n";
  // With sh -c, the first argument after the script becomes $0 and the rest "$@"; so out arrives
  // as $0 and the files to copy as "$@".
  std::vector<std::string> argv = {"unshare", "-m", "/bin/sh", "-c", script, out};
  argv.insert(argv.end(), files.begin(), files.end());
  std::vector<std::string> command = {"/usr/bin/env"};
  command.insert(command.end(), argv.begin(), argv.end());
  // The script ends with an echo, so it returns 0 even when cm_child refuses a folder; a non-zero
  // result here means the mount or the copying failed. The refusals are read from the out file.
  ASSERT_EQ(0, fmtest::Run(command));
  EXPECT_EQ("own 0\nother 4\nsystem 4\nsystem-own 4\n", fmtest::ReadFile(out));
}

TEST_F(ClassMgrTest, CookiesPrecedenceAndHandOver) {
  const std::string dir = fmtest::MakeTempDir("prec");
  const std::string older = Copy("cm_one", dir, "a_one.so");
  const std::string newer = Copy("cm_one", dir, "b_one.so");
  // Fixed dates make b_one.so the newer file whatever the order or speed of copying. Both files
  // offer CID_CmOne, and the one with the later date wins.
  SetMtime(older, 1000000);
  SetMtime(newer, 2000000);
  const uint32_t file = Reg(newer);
  const uint32_t whole = Reg(dir);
  EXPECT_NE(file, whole);
  EXPECT_EQ(whole, Reg(dir));  // same directory: same cookie

  // The object follows the class, not the file that served it first: the same info is asked again
  // after each change below and names the source that wins at that moment.
  FacePtr<ClassInfo> info = cm->GetClassInfo(BaseString("CID_CmOne"));
  EXPECT_STREQ(newer.c_str(), info->GetLibraryPath().c_str());
  EXPECT_TRUE(info->GetClassData() == Binary("one", 3));
  EXPECT_TRUE(info->GetInterfaceData(BaseString("IID_TestCounter")) == Binary("counter-data", 12));
  // An interface id without data gets an empty block, not an error.
  EXPECT_EQ(0u, info->GetInterfaceData(BaseString("IID_TestOther")).GetSize());
  EXPECT_EQ(0u, info->GetInterfaceData(BaseString("IID_Unknown")).GetSize());

  // A factory wins over both files, until it goes.
  FacePtr<ClassFactory> factory = ModuleObject<Factory>::CreateObject();
  const uint32_t f1 = cm->Register(factory);
  // Registering the same factory again returns the same cookie but counts, so it takes two
  // Unregister calls before the file takes over again.
  EXPECT_EQ(f1, cm->Register(factory));
  FacePtr<TestCounter> made = cm->CreateInstance(BaseString("CID_CmOne"), BaseString("IID_TestCounter"));
  EXPECT_EQ(42, made->Value());
  EXPECT_STREQ("", info->GetLibraryPath().c_str());
  cm->Unregister(f1);
  EXPECT_STREQ("", info->GetLibraryPath().c_str());
  cm->Unregister(f1);
  EXPECT_STREQ(newer.c_str(), info->GetLibraryPath().c_str());

  // Undoing the directory twice leaves the file's own registration.
  const uint32_t stamp = cm->GetRegistrationStamp();
  EXPECT_EQ(stamp, cm->GetRegistrationStamp());
  cm->Unregister(whole);
  EXPECT_STREQ(newer.c_str(), info->GetLibraryPath().c_str());
  cm->Unregister(whole);
  // The stamp has changed although the winning file is the same: it follows the registrations, not
  // the outcome for one class.
  EXPECT_NE(stamp, cm->GetRegistrationStamp());
  EXPECT_STREQ(newer.c_str(), info->GetLibraryPath().c_str());

  // The last registration goes: the entry stays while the information
  // object lives, answering as for a class without source.
  cm->Unregister(file);
  EXPECT_FALSE(cm->IsClassRegistered(BaseString("CID_CmOne")));
  EXPECT_STREQ("", info->GetClassId().c_str());
  // Starts with an entry so that the empty result shows GetInterfaces clearing the list, not
  // merely adding nothing.
  std::vector<BaseString> faces{BaseString("x")};
  info->GetInterfaces(faces);
  EXPECT_TRUE(faces.empty());
  // Without a source even an empty list of interfaces counts as unsupported.
  EXPECT_FALSE(info->AreInterfacesSupported({}));
  EXPECT_FALSE(info->IsInterfaceSupported(BaseString("IID_BaseFace")));
  // All three cookies have been undone above, so TearDown must not unregister them again.
  mCookies.clear();
  Error e = Catch([&] { cm->GetClassInfo(BaseString("CID_CmOne")); });
  EXPECT_EQ(ERROR_CLASS_NOT_REGISTERED, e.GetCode());
  EXPECT_STREQ("Cannot get information about class 'CID_CmOne'.", e.GetText().c_str());
}

TEST_F(ClassMgrTest, FactoryErrorsAndUnservedInterface) {
  FacePtr<Factory> empty = ModuleObject<Factory>::CreateObject();
  // With no ids, EnumClasses adds nothing, and the manager refuses the factory at registration
  // instead of keeping a source without classes.
  empty->ids.clear();
  Error e = Catch([&] { cm->Register(FacePtr<ClassFactory>(empty)); });
  EXPECT_EQ(ERROR_NO_CLASSES, e.GetCode());
  EXPECT_STREQ("Cannot register class factory.", e.GetText().c_str());
  EXPECT_STREQ("The factory doesn't export any class.", e.GetText(1).c_str());

  const std::string dir = fmtest::MakeTempDir("iface");
  Reg(Copy("cm_one", dir));
  // The class is registered but doesn't serve this interface, which gives a different code from
  // the unknown class below.
  e = Catch([&] { cm->CreateInstance(BaseString("CID_CmOne"), BaseString("IID_TestNamed")); });
  EXPECT_EQ(ERROR_FACE_NOT_SUPPORTED, e.GetCode());
  EXPECT_STREQ("Cannot create instance of class 'CID_CmOne' with interface 'IID_TestNamed'.",
               e.GetText().c_str());
  e = Catch([&] { cm->CreateInstance(BaseString("CID_Nope"), BaseString("IID_BaseFace")); });
  EXPECT_EQ(ERROR_CLASS_NOT_REGISTERED, e.GetCode());
  EXPECT_STREQ("The class is not registered.", e.GetText(1).c_str());
}

TEST_F(ClassMgrTest, LiveObjectsKeepTheLibraryAndIdleOnesAreFreed) {
  const std::string dir = fmtest::MakeTempDir("unload");
  const std::string lib = Copy("cm_one", dir);
  Reg(dir);
  EXPECT_FALSE(IsLoaded(lib));  // loaded only to enumerate
  FacePtr<TestCounter> object = cm->CreateInstance(BaseString("CID_CmOne"), BaseString("IID_TestCounter"));
  EXPECT_TRUE(IsLoaded(lib));
  // Neither the forced call nor ten seconds of idling may unload the library while object lives,
  // since its code lies there; the Value call below runs that code.
  cm->UnloadLibraries(true);
  Advance(10000);
  cm->UnloadLibraries(false);
  EXPECT_TRUE(IsLoaded(lib));
  EXPECT_EQ(1, object->Value());
  object.Release();
  // Idle time counts from the release of the last object, so the ten seconds that passed while it
  // lived don't help.
  cm->UnloadLibraries(false);  // the idle time has not passed yet
  EXPECT_TRUE(IsLoaded(lib));
  Advance(5100);  // past the idle time and the unloading interval
  // An ordinary query is enough to set off the unloading once the time is due; UnloadLibraries
  // isn't called here.
  cm->IsClassRegistered(BaseString("CID_CmOne"));
  EXPECT_FALSE(IsLoaded(lib));
}

TEST_F(ClassMgrTest, ChangedAndAddedPluginsAreNoticedAfterThreeSeconds) {
  const std::string dir = fmtest::MakeTempDir("live");
  const std::string lib = Copy("cm_one", dir);
  SetMtime(lib, 1000000);
  Reg(dir);
  const uint32_t stamp = cm->GetRegistrationStamp();
  Copy("plugin_beta", dir);
  // One plug-in is added and another gets a new date, both before the clock moves. After 1000 ms
  // the old answers still stand; a further 2100 makes 3100, past the three seconds, and the next
  // query looks at the directory again.
  SetMtime(lib, 3000000);
  Advance(1000);
  EXPECT_FALSE(cm->IsClassRegistered(BaseString("CID_TestBeta")));
  EXPECT_EQ(stamp, cm->GetRegistrationStamp());
  Advance(2100);
  EXPECT_TRUE(cm->IsClassRegistered(BaseString("CID_TestBeta")));
  EXPECT_NE(stamp, cm->GetRegistrationStamp());
  FacePtr<ClassInfo> info = cm->GetClassInfo(BaseString("CID_CmOne"));
  EXPECT_STREQ(lib.c_str(), info->GetLibraryPath().c_str());
}

TEST_F(ClassMgrTest, PathInfoListsDirectoriesAndMasks) {
  const std::string dir = fmtest::MakeTempDir("pathinfo");
  Copy("cm_one", dir);
  Reg(dir);
  FacePtr<ClassManagerPathInfo> paths =
      cm->CreateInstance(BaseString("CID_ClassManagerPathInfo"), BaseString("IID_ClassManagerPathInfo"));
  std::vector<BaseString> list;
  paths->GetPaths(list, false);
  // Compares the whole list, so a directory left registered by an earlier test in the same process
  // would show up here.
  EXPECT_EQ(std::vector<std::string>{dir}, Strings(list));
  paths->GetPaths(list, true);
  EXPECT_EQ(std::vector<std::string>{dir + "/*.so"}, Strings(list));
}

TEST(ClassMgrDefaults, LibPathsValuesRegisteredAtStart) {
  // Checked in a child: the values are read when the manager starts.
  plat::SetAdministratorForTest(1);
  const std::string dir = fmtest::MakeTempDir("defaults");
  Copy("cm_one", dir);
  plat::HKEY key = nullptr;
  ASSERT_EQ(0, plat::RegCreateKeyEx(plat::HKEY_LOCAL_MACHINE, "Software\\Orvane\\LibPaths",
                                    plat::KEY_ALL_ACCESS, false, &key));
  // The size passed includes the terminating zero, hence the + 1. The ASSERT returns from the
  // lambda alone, not from the test.
  auto set = [&](const char* name, uint32_t type, const std::string& text) {
    ASSERT_EQ(0, plat::RegSetValueEx(key, name, type, reinterpret_cast<const uint8_t*>(text.c_str()),
                                     static_cast<uint32_t>(text.size() + 1)));
  };
  set("", plat::REG_SZ, "/no/such/dir");
  set("long", plat::REG_SZ, "/" + std::string(900, 'x'));  // longer than any fixed buffer
  set("expand", plat::REG_EXPAND_SZ, dir);
  // Holds plugin_beta but not cm_one, so the child can find CID_CmOne only through the LibPaths
  // values, not through the directory it is given.
  const std::string other = fmtest::MakeTempDir("other");
  Copy("plugin_beta", other);
  const std::string child = fmtest::BinPath("cm_child");
  // Exit code 3 rather than a failed start: the missing and the over-long path don't stop the
  // manager, and the expandable value, though it names the right directory, isn't registered.
  EXPECT_EQ(3, fmtest::Run({child, other, "CID_CmOne"}));  // only the expandable value so far
  set("later", plat::REG_SZ, dir);
  plat::RegCloseKey(key);
  // CID_CmOne now comes from the "later" value, past the unregistrable and
  // over-long ones.
  EXPECT_EQ(0, fmtest::Run({child, other, "CID_CmOne"}));
}

}  // namespace
