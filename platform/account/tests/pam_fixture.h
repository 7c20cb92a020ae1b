#pragma once
// PAM services of a test's own, run through pam_wrapper: a copy of the test
// program gets the wrapper preloaded (never the whole test process, whose
// other tests would then talk to the wrapper too).
//
// Services, each with pam_matrix for passwords (lines "user:password:service"
// of the passdb file; a user whose service differs is refused by the account
// check):
//   fm-test     the passdb's answers
//   fm-nopriv   a passdb nobody may read: no privilege to check
//   fm-expired  account check: expired
//   fm-change   account check: the password must change
#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fmtest.h"

namespace pamtest {

constexpr const char* kMatrix = "/usr/lib/x86_64-linux-gnu/pam_wrapper/pam_matrix.so";
constexpr const char* kDebug = "/usr/lib/x86_64-linux-gnu/security/pam_debug.so";
constexpr const char* kWrapper = "libpam_wrapper.so";

// False, with the reason for a skip, when the modules are not installed.
inline bool Available(std::string* why) {
  struct stat st {};
  if (::stat(kMatrix, &st) == 0 && ::stat(kDebug, &st) == 0) return true;
  *why = "pam_wrapper's pam_matrix or pam_debug is missing (scripts/install-deps installs them)";
  return false;
}

inline void WriteService(const std::string& dir, const std::string& name, const std::string& passdb,
                         const std::string& account) {
  const std::string matrix = std::string(kMatrix) + " passdb=" + passdb;
  std::ofstream(dir + "/services/" + name) << "auth required " << matrix << "\n"
                                           << "account required " << account << "\n"
                                           << "password required " << matrix << "\n";
}

// pam_wrapper copies the services into a folder "/tmp/pam.X" (a fixed
// place) with the pid of the process, and removes it when that process ends
// normally: a process killed or ended without its exit handlers leaves it.
// Removes those holding this fixture's services (fm-test names a passdb)
// whose process has gone.
inline void RemoveWrapperLeftovers() {
  namespace fs = std::filesystem;
  std::error_code ec;
  for (const fs::directory_entry& e : fs::directory_iterator("/tmp", ec)) {
    const std::string name = e.path().filename().string();
    if (name.size() != std::strlen("pam.X") || name.compare(0, 4, "pam.") != 0) continue;
    if (fmtest::ReadFile(e.path().string() + "/fm-test").find(" passdb=") == std::string::npos) continue;
    const long pid = std::atol(fmtest::ReadFile(e.path().string() + "/pid").c_str());
    if (pid > 0 && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM)) continue;
    fs::remove_all(e.path(), ec);
  }
}

// A new folder with the services over a passdb of these lines. The
// wrapper's leftovers are removed now (those of a run that was killed) and
// when the test program ends.
inline std::string MakeServices(const std::string& passdbLines) {
  static const bool cleaned = [] {
    RemoveWrapperLeftovers();
    return std::atexit(RemoveWrapperLeftovers) == 0;
  }();
  (void)cleaned;
  const std::string dir = fmtest::MakeTempDir("pam");
  ::mkdir((dir + "/services").c_str(), 0700);
  const std::string passdb = dir + "/passdb";
  std::ofstream(passdb) << passdbLines;
  const std::string unreadable = dir + "/unreadable";
  WriteService(dir, "fm-test", passdb, std::string(kMatrix) + " passdb=" + passdb);
  WriteService(dir, "fm-nopriv", unreadable, std::string(kMatrix) + " passdb=" + unreadable);
  WriteService(dir, "fm-expired", passdb, std::string(kDebug) + " acct=acct_expired");
  WriteService(dir, "fm-change", passdb, std::string(kDebug) + " acct=new_authtok_reqd");
  return dir;
}

// The environment of a child test that talks to the services of dir.
inline std::vector<std::string> WrapperEnv(const std::string& dir) {
  std::vector<std::string> env = {"PAM_WRAPPER=1", "PAM_WRAPPER_SERVICE_DIR=" + dir + "/services",
                                  std::string("LD_PRELOAD=") + kWrapper};
#if defined(__SANITIZE_ADDRESS__)
  // The wrapper then comes before the sanitizer's runtime in the preload
  // list (it replaces nothing the sanitizer needs to see first), and must not
  // load PAM with deep binding, which the sanitizer refuses. This release
  // reads the switch under the uid_wrapper name its manual does not give.
  const char* old = std::getenv("ASAN_OPTIONS");
  env.push_back(std::string("ASAN_OPTIONS=verify_asan_link_order=0") + (old ? std::string(":") + old : ""));
  env.push_back("PAM_WRAPPER_DISABLE_DEEPBIND=1");
  env.push_back("UID_WRAPPER_DISABLE_DEEPBIND=1");
#endif
  return env;
}

}  // namespace pamtest
