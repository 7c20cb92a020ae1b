// The idhost launcher finds corelib through the registry's library path,
// falls back to its own directory, and ends with exit code 1 when corelib is
// nowhere. Each case runs copies of the launcher in fresh directories, so
// only the copies placed there can be found.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#include "fmtest.h"
#include "plat/registry.h"
#include "plat/testhooks.h"

namespace fs = std::filesystem;

namespace {

void Copy(const std::string& name, const std::string& dir) {
  fs::copy_file(fmtest::BinPath(name), dir + "/" + name, fs::copy_options::overwrite_existing);
}

// Sets the default value of the library path; null deletes it.
void SetLibPath(const std::string* value) {
  plat::SetAdministratorForTest(1);
  plat::HKEY key = nullptr;
  ASSERT_EQ(0, plat::RegCreateKeyEx(plat::HKEY_LOCAL_MACHINE, "Software\\Orvane\\LibPaths",
                                    plat::KEY_ALL_ACCESS, false, &key));
  if (value)
    ASSERT_EQ(0, plat::RegSetValueEx(key, "", plat::REG_SZ, reinterpret_cast<const uint8_t*>(value->c_str()),
                                     static_cast<uint32_t>(value->size() + 1)));
  else
    (void)plat::RegDeleteValue(key, "");  // absent already is as good
  plat::RegCloseKey(key);
}

// Runs the launcher asking the server for its usage (without an argument it
// would run as a service until stopped); its standard error goes to *err.
// The launcher run with a command the server body carries out at once
// ("--help" is answered before anything is looked up): removing a service
// that a folder of units of its own does not hold, which the body refuses
// in its own words.
constexpr char kBodyRan[] = "idhost: cannot remove the service IdHost: ";

int Launch(const std::string& launcher, std::string* err) {
  const std::string errFile = fmtest::MakeTempDir("err") + "/stderr";
  const std::string units = fmtest::MakeTempDir("units");
  const int rc =
      fmtest::Run({"/bin/sh", "-c", "FENMARK_UNIT_DIR=\"$2\" exec \"$0\" uninstall >/dev/null 2>\"$1\"",
                   launcher, errFile, units});
  *err = fmtest::ReadFile(errFile);
  return rc;
}

TEST(Launcher, FindsCorelibOrEndsWithExitCode1) {
  enum Value { kLibDir, kLibDirSlash, kEmptyDir, kNone, kOverLong };
  struct Case {
    const char* name;
    Value value;
    bool corelibInLibDir;
    bool corelibBesideLauncher;
    int exitCode;  // 0: the body runs; 1: the launcher ends, finding no corelib
  };
  const Case cases[] = {
      {"registry directory", kLibDir, true, false, 0},
      {"registry directory with a closing separator", kLibDirSlash, true, false, 0},
      {"registry directory without corelib", kEmptyDir, false, true, 0},
      {"no registry value", kNone, false, true, 0},
      {"over-long registry value", kOverLong, true, true, 0},
      {"over-long registry value naming the only corelib", kOverLong, true, false, 1},
      {"corelib nowhere", kEmptyDir, false, false, 1},
      {"no value and corelib nowhere", kNone, true, false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string progDir = fmtest::MakeTempDir("prog");
    std::string libDir = fmtest::MakeTempDir("lib");
    // A real directory whose name does not fit the launcher's path buffer.
    if (c.value == kOverLong) {
      for (int i = 0; i < 7; ++i) libDir += "/" + std::string(200, 'd');
      fs::create_directories(libDir);
    }
    const std::string emptyDir = fmtest::MakeTempDir("empty");
    Copy("idhost", progDir);
    Copy("idhostsrv.so", progDir);
    Copy("platform.so", progDir);
    for (const auto& [wanted, dir] :
         {std::pair{c.corelibInLibDir, libDir}, std::pair{c.corelibBesideLauncher, progDir}}) {
      if (!wanted) continue;
      Copy("corelib.so", dir);
      if (fs::exists(fmtest::BinPath("platgfx.so"))) Copy("platgfx.so", dir);
    }
    std::string value;
    switch (c.value) {
      case kLibDir:
        value = libDir;
        break;
      case kLibDirSlash:
        value = libDir + "/";
        break;
      case kEmptyDir:
        value = emptyDir;
        break;
      case kOverLong:
        value = libDir;
        break;
      case kNone:
        break;
    }
    SetLibPath(c.value == kNone ? nullptr : &value);
    std::string err;
    // Either way the exit code is 1: the body's refusal, or the launcher's.
    EXPECT_EQ(1, Launch(progDir + "/idhost", &err)) << err;
    if (c.exitCode == 1)
      EXPECT_NE(std::string::npos, err.find("corelib.so")) << err;
    else
      EXPECT_EQ(0u, err.find(kBodyRan)) << err;
  }
}

TEST(Launcher, AnUnloadableCorelibIsToldInTheLoadersWords) {
  const std::string progDir = fmtest::MakeTempDir("prog");
  Copy("idhost", progDir);
  Copy("platform.so", progDir);
  { std::ofstream(progDir + "/corelib.so") << "not a library"; }
  SetLibPath(nullptr);
  std::string err;
  EXPECT_EQ(1, Launch(progDir + "/idhost", &err));
  // One line: what failed, on which file, and the loader's reason; no
  // internal error number, and the path once.
  const std::string path = progDir + "/corelib.so";
  EXPECT_EQ(0u, err.find("idhost: cannot load the core library " + path + ": ")) << err;
  EXPECT_EQ(err.find(path), err.rfind(path)) << err;
  EXPECT_EQ(std::string::npos, err.find("error 0x")) << err;
  EXPECT_EQ(1, std::count(err.begin(), err.end(), '\n')) << err;
}

}  // namespace
