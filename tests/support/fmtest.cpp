#include "fmtest.h"
#include "fmpaths.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace fmtest {
namespace {

std::string& RootStore() {
  static std::string root;
  return root;
}

// The root is made before any other static initialiser of the test program
// runs (and so before any environment or library reads it), and removed when
// the tests end.
__attribute__((constructor(101))) void MakeRoot() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "fmtest-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) {
    perror("mkdtemp");
    std::abort();
  }
  RootStore() = tmpl;
  setenv("FENMARK_ROOT", tmpl.c_str(), 1);
}

class RootEnvironment : public ::testing::Environment {
 public:
  void TearDown() override {
    if (!getenv("FMTEST_KEEP_ROOT")) {
      std::error_code ec;
      std::filesystem::remove_all(RootStore(), ec);
    }
  }
};

const auto* const gRootEnvironment = ::testing::AddGlobalTestEnvironment(new RootEnvironment);

}  // namespace

const std::string& DataRoot() { return RootStore(); }

std::string MakeTempDir(const std::string& hint) {
  std::string tmpl = DataRoot() + "/" + hint + "-XXXXXX";
  if (!mkdtemp(tmpl.data())) return {};
  return tmpl;
}

std::string BinDir() { return fmpaths::SuiteDir(); }

std::string BinPath(const std::string& name) { return fmpaths::Find(name); }

std::string SharedDir() {
  std::string d;
  if (const char* e = getenv("FM_SHARED_DIR")) d = e;
  if (!d.empty() && std::filesystem::is_directory(d)) return d;
  return {};
}

int Spawn(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return -1;
  return pid;
}

int Wait(int pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

int Run(const std::vector<std::string>& argv) {
  int pid = Spawn(argv);
  return pid < 0 ? -1 : Wait(pid);
}

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

namespace {

constexpr const char* kTurkish = "tr_TR.ISO-8859-9";

// True when the locale now set folds 'I' the Turkish way.
bool SetTurkish() {
  return setlocale(LC_ALL, kTurkish) != nullptr && tolower('I') != 'i';
}

}  // namespace

TurkishLocale::TurkishLocale() {
  if (SetTurkish()) {
    mActive = true;
    return;
  }
  std::string localedef;
  for (const char* p : {"/usr/bin/localedef", "/bin/localedef"})
    if (access(p, X_OK) == 0) localedef = p;
  if (localedef.empty()) {
    mWhy = "no Turkish locale installed and no localedef to build one";
    return;
  }
  // glibc reads LOCPATH at each setlocale call; tests run one at a time per process.
  const std::string dir = DataRoot() + "/locale";
  std::filesystem::create_directories(dir);
  // localedef may warn and exit non-zero yet build it: setting it is the test.
  (void)Run({localedef, "-i", "tr_TR", "-f", "ISO-8859-9", dir + "/" + kTurkish});
  setenv("LOCPATH", dir.c_str(), 1);
  mActive = SetTurkish();
  if (!mActive) {
    unsetenv("LOCPATH");
    mWhy = "localedef could not build " + std::string(kTurkish);
  }
}

TurkishLocale::~TurkishLocale() {
  setlocale(LC_ALL, "C");
  unsetenv("LOCPATH");
}

}  // namespace fmtest
