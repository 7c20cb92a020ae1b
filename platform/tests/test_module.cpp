// Loading, unloading and identifying shared libraries.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <string>

#include "fmtest.h"
#include "plat/error.h"
#include "plat/module.h"

using namespace plat;

namespace {

// Its address also serves below as a sample of code that lies in the test program itself.
std::string Lib(const std::string& name) { return fmtest::BinPath(name + ".so"); }

void WriteText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Going through WriteFileAtomic puts a new file under the name instead of writing into the old
// one, which the reload test depends on. The check for empty data catches a source that could not
// be read.
void Copy(const std::string& from, const std::string& to) {
  std::string data = fmtest::ReadFile(from);
  ASSERT_FALSE(data.empty()) << from;
  ASSERT_TRUE(WriteFileAtomic(to, data.data(), data.size(), 0755)) << to;
}

// Copies a library, renaming one entry of its string tables (same length), so
// that the copy asks the loader for a symbol or a library that does not exist.
void CopyRenaming(const std::string& from, const std::string& to, const std::string& was,
                  const std::string& now) {
  // A different length would shift everything behind the string and break the offsets stored in
  // the library.
  ASSERT_EQ(was.size(), now.size());
  std::string data = fmtest::ReadFile(from);
  // The zero bytes on both sides restrict the match to whole table entries, so "platform.so" is
  // not found inside a longer name. They are built with a count because a plain "\0" literal would
  // convert to an empty string.
  std::string needle = std::string(1, '\0') + was + std::string(1, '\0');
  int replaced = 0;
  // Advances by one byte and not by the needle's length, because the closing zero of one match may
  // be the opening zero of the next.
  for (size_t pos = data.find(needle); pos != std::string::npos; pos = data.find(needle, pos + 1)) {
    data.replace(pos + 1, was.size(), now);
    ++replaced;
  }
  // With nothing replaced the copy would load normally, and the case would fail for a misleading
  // reason.
  ASSERT_GT(replaced, 0) << was << " not found in " << from;
  ASSERT_TRUE(WriteFileAtomic(to, data.data(), data.size(), 0755));
}

// RTLD_NOLOAD yields a handle only if the library is already loaded, but that handle counts as a
// reference. dlclose gives it back, so asking does not change when the library unloads.
bool IsMapped(const std::string& path) {
  void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (h) dlclose(h);
  return h != nullptr;
}

// The caller states the function type and nothing checks it against the library. A missing export
// gives null, which must not be called.
template <typename Fn>
Fn Proc(HMODULE m, const char* name) {
  return reinterpret_cast<Fn>(GetProcAddress(m, name));
}

}  // namespace

TEST(Module, LoadFailuresGiveWindowsNumbers) {
  const std::string dir = fmtest::MakeTempDir("load");
  // The file is made by a function so that each row builds its own just before loading it, inside
  // the trace scope that names the row.
  struct Case {
    const char* what;
    std::function<std::string()> make;  // returns the path to load
    uint32_t error;
    const char* inMessage;  // part of the loader's text, or null
  };
  const Case cases[] = {
      {"missing file", [&] { return dir + "/absent.so"; }, ERROR_MOD_NOT_FOUND, "absent.so"},
      {"missing directory", [&] { return dir + "/nodir/absent.so"; }, ERROR_MOD_NOT_FOUND, nullptr},
      {"text file named .so",
       [&] {
         WriteText(dir + "/x.so", "this is not a library\n");
         return dir + "/x.so";
       },
       ERROR_BAD_EXE_FORMAT, nullptr},
      {"empty file",
       [&] {
         WriteText(dir + "/empty.so", "");
         return dir + "/empty.so";
       },
       ERROR_BAD_EXE_FORMAT, nullptr},
      {"a program, not a library",
       [&] {
         // A valid executable, so the expected error shows that the refusal rests on the kind of
         // file, neither on damage nor on the .so name.
         Copy(ModuleFileName(nullptr), dir + "/prog.so");
         return dir + "/prog.so";
       },
       ERROR_BAD_EXE_FORMAT, nullptr},
      {"unresolved symbol",
       [&] {
         // Only the last letter differs, v against x, which keeps the length and yields a symbol
         // that nothing defines.
         CopyRenaming(Lib("mod_needs"), dir + "/unresolved.so", "_ZN4plat20FailedAssertionCountEv",
                      "_ZN4plat20FailedAssertionCountEx");
         return dir + "/unresolved.so";
       },
       ERROR_PROC_NOT_FOUND, "_ZN4plat20FailedAssertionCountEx"},
      {"missing dependency",
       [&] {
         CopyRenaming(Lib("mod_needs"), dir + "/nodep.so", "platform.so", "platfxrm.so");
         return dir + "/nodep.so";
       },
       ERROR_MOD_NOT_FOUND, "platfxrm.so"},
      {"a directory", [&] { return dir; }, ERROR_ACCESS_DENIED, nullptr},
      {"empty name", [] { return std::string(); }, ERROR_INVALID_PARAMETER, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string path = c.make();
    SetLastError(0);
    EXPECT_EQ(LoadLibrary(path.c_str()), nullptr);
    EXPECT_EQ(GetLastError(), c.error) << LoaderMessage();
    // Holds for every row, so even an empty name or a directory must leave a loader text.
    EXPECT_STRNE(LoaderMessage(), "");
    if (c.inMessage) {
      EXPECT_NE(std::string(LoaderMessage()).find(c.inMessage), std::string::npos) << LoaderMessage();
    }
  }
  // The unpatched library loads, so the failures above come from the renaming.
  HMODULE ok = LoadLibrary(Lib("mod_needs").c_str());
  ASSERT_NE(ok, nullptr) << LoaderMessage();
  EXPECT_NE(GetProcAddress(ok, "ModNeedsAssertions"), nullptr);
  EXPECT_TRUE(FreeLibrary(ok));
}

TEST(Module, MissingExportGives127) {
  HMODULE m = LoadLibrary(Lib("mod_ver1").c_str());
  ASSERT_NE(m, nullptr) << LoaderMessage();
  SetLastError(0);
  EXPECT_EQ(GetProcAddress(m, "NoSuchExport"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
  EXPECT_NE(std::string(LoaderMessage()).find("NoSuchExport"), std::string::npos);
  // An empty name fails like an unknown one.
  EXPECT_EQ(GetProcAddress(m, ""), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
  // Exports of other libraries are not found through this one.
  EXPECT_EQ(GetProcAddress(m, "ModNeedsAssertions"), nullptr);
  EXPECT_TRUE(FreeLibrary(m));
  // Null is refused here, although ModuleFileName takes it to mean the program itself.
  EXPECT_FALSE(FreeLibrary(nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST(Module, CountedLoadsUnloadAtZeroAndAReplacedFileLoadsAnew) {
  const std::string dir = fmtest::MakeTempDir("reload");
  const std::string path = dir + "/plug.so";
  Copy(Lib("mod_ver1"), path);

  HMODULE first = LoadLibrary(path.c_str());
  ASSERT_NE(first, nullptr) << LoaderMessage();
  HMODULE second = LoadLibrary(path.c_str());
  // Loading the same path again returns the same handle and raises its count to 2, so two
  // FreeLibrary calls are needed.
  EXPECT_EQ(first, second);
  EXPECT_EQ(Proc<int (*)()>(first, "ModVersion")(), 1);

  EXPECT_TRUE(FreeLibrary(second));
  EXPECT_TRUE(IsMapped(path)) << "one reference is left";
  EXPECT_TRUE(FreeLibrary(first));
  EXPECT_FALSE(IsMapped(path)) << "the last reference unloads";

  // Installed as a new file under the same name, as an update does.
  Copy(Lib("mod_ver2"), path);
  HMODULE again = LoadLibrary(path.c_str());
  ASSERT_NE(again, nullptr) << LoaderMessage();
  // Version 2 proves that the code comes from the replaced file and not from the earlier load.
  EXPECT_EQ(Proc<int (*)()>(again, "ModVersion")(), 2);
  EXPECT_TRUE(FreeLibrary(again));
}

TEST(Module, EachLibraryKeepsItsOwnGlobals) {
  HMODULE a = LoadLibrary(Lib("mod_twin_a").c_str());
  HMODULE b = LoadLibrary(Lib("mod_twin_b").c_str());
  ASSERT_NE(a, nullptr) << LoaderMessage();
  ASSERT_NE(b, nullptr) << LoaderMessage();
  auto bumpA = Proc<int (*)()>(a, "ModTwinBump");
  auto bumpB = Proc<int (*)()>(b, "ModTwinBump");
  ASSERT_NE(bumpA, nullptr);
  ASSERT_NE(bumpB, nullptr);
  // Both libraries export the same names, so equal addresses would mean that a lookup had strayed
  // into the other library.
  EXPECT_NE(bumpA, bumpB);
  EXPECT_STREQ(Proc<const char* (*)()>(a, "ModTwinName")(), "a");
  EXPECT_STREQ(Proc<const char* (*)()>(b, "ModTwinName")(), "b");

  // inline-static count * 1000 + global count, both per library.
  EXPECT_EQ(bumpA(), 1001);
  // Both counters stand at 2 now: 2 * 1000 + 2.
  EXPECT_EQ(bumpA(), 2002);
  // Two bumps of a must not show in b. Sharing both counters would give 3003, sharing only the
  // inline static 3001, and sharing only the global 1003.
  EXPECT_EQ(bumpB(), 1001);
  EXPECT_NE(GetProcAddress(a, "gModTwinCount"), GetProcAddress(b, "gModTwinCount"));

  // Libraries with inline statics still unload (no loader-unique symbols).
  EXPECT_TRUE(FreeLibrary(a));
  EXPECT_TRUE(FreeLibrary(b));
  EXPECT_FALSE(IsMapped(Lib("mod_twin_a")));
  EXPECT_FALSE(IsMapped(Lib("mod_twin_b")));
}

TEST(Module, ModuleOfAddressAndFileNames) {
  const std::string dir = fmtest::MakeTempDir("ident");
  Copy(Lib("mod_ver1"), dir + "/ident.so");

  // Loaded by a relative name; the module still knows its full path after
  // the current directory changed.
  std::string cwd = CurrentDirectory();
  ASSERT_EQ(chdir(dir.c_str()), 0);
  HMODULE m = LoadLibrary("./ident.so");
  // Goes back before the handle is checked, so that a failed load does not leave later tests in
  // the temporary directory.
  ASSERT_EQ(chdir(cwd.c_str()), 0);
  ASSERT_NE(m, nullptr) << LoaderMessage();
  EXPECT_EQ(ModuleFileName(m), dir + "/ident.so");

  void* fn = GetProcAddress(m, "ModVersion");
  ASSERT_NE(fn, nullptr);
  EXPECT_EQ(ModuleOfAddress(fn), m) << "the address's module is the loaded handle";
  EXPECT_EQ(ModuleFileName(ModuleOfAddress(fn)), dir + "/ident.so");

  std::string program = ModuleFileName(nullptr);
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf);
  ASSERT_GT(n, 0);
  // readlink does not terminate the buffer, so the string is built from the returned length.
  EXPECT_EQ(program, std::string(buf, static_cast<size_t>(n)));
  HMODULE self = ModuleOfAddress(reinterpret_cast<const void*>(&Lib));
  ASSERT_NE(self, nullptr);
  EXPECT_EQ(ModuleFileName(self), program);

  std::string platform = ModuleFileName(ModuleOfAddress(reinterpret_cast<const void*>(&LoadLibrary)));
  // The platform functions live in a library of their own, so the address of one leads there and
  // not to the test program.
  EXPECT_EQ(platform.substr(platform.rfind('/') + 1), "platform.so");

  // Stack memory is a valid address but belongs to no loaded module.
  int onStack = 0;
  EXPECT_EQ(ModuleOfAddress(&onStack), nullptr);
  EXPECT_EQ(ModuleOfAddress(nullptr), nullptr);
  EXPECT_TRUE(FreeLibrary(m));
  EXPECT_FALSE(ProcessIsExiting());
}

// Exit can only be observed in a process that ends, so mod_exit does the work and leaves its
// findings in the report file. version=1 there means that the library could still be called.
TEST(Module, NothingIsUnloadedOnceExitHasBegun) {
  const std::string dir = fmtest::MakeTempDir("exit");
  Copy(Lib("mod_ver1"), dir + "/atexit.so");
  const std::string report = dir + "/report";
  ASSERT_EQ(fmtest::Run({fmtest::BinPath("mod_exit"), dir + "/atexit.so", report}), 0);
  EXPECT_EQ(fmtest::ReadFile(report), "exiting=1 loaded=1 version=1");
}

// A handler registered to run before the libraries' static objects go runs
// before those of a library loaded after it (a plain exit handler would run
// after them), and the process counts as exiting then.
TEST(Module, AnExitHandlerBeforeLibrariesRunsBeforeTheirStaticObjectsGo) {
  const std::string report = fmtest::MakeTempDir("order") + "/report";
  ASSERT_EQ(fmtest::Run({fmtest::BinPath("mod_exit"), "--order", Lib("mod_static"), report}), 0);
  // The order of the two lines is the proof: the handler wrote first, and the library's static
  // object went afterwards.
  EXPECT_EQ(fmtest::ReadFile(report), "handler exiting=1\nstatic gone\n");
}
