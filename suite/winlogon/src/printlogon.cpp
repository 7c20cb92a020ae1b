// printlogon.so, the suite's stand-in of the interactive-logon library. It
// keeps its calls in "<data root>/printlogon/calls" (never a password), takes
// its accounts from "<data root>/printlogon/accounts" (lines "user password
// session") and, for a logon it accepts, makes the user's session the
// console's active one by writing the seat record that $FENMARK_SEAT0 names.
// "<data root>/printlogon/fail" holding an error number makes every logon
// fail with it. The accounts file holds passwords: one that other accounts
// may read, or that belongs to another account, is refused, on standard
// error and in the calls, with the command that mends it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "plat/account.h"
#include "plat/error.h"
#include "plat/module.h"
#include "plat/process.h"
#include "plat/text.h"

#define PRINTLOGON_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr uint32_t kLogonFailure = 1326;  // ERROR_LOGON_FAILURE

std::string Dir() { return plat::DataRoot() + "/printlogon"; }

void Record(const std::string& line) {
  std::error_code ignored;
  std::filesystem::create_directories(Dir(), ignored);
  std::ofstream(Dir() + "/calls", std::ios::app) << line << '\n';
}

// The accounts file's text, read from the file that was judged; false when
// it is missing or refused (*refusal then says why).
bool ReadAccounts(std::string& text, std::string* refusal) {
  const std::string path = Dir() + "/accounts";
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    ::close(fd);
    return false;
  }
  *refusal = plat::SecretFileExposure(path, st.st_uid, st.st_mode);
  if (!refusal->empty()) {
    ::close(fd);
    return false;
  }
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  plat::WipeSecret(buf, sizeof buf);
  ::close(fd);
  return true;
}

std::string Narrow(const char16_t* text) {
  std::string out;
  if (!text || !plat::FromWide(0, std::u16string(text), out)) return {};
  return out;
}

}  // namespace

PRINTLOGON_EXPORT void InitializePrintLogon() { Record("initialize"); }

PRINTLOGON_EXPORT int InitiateInteractiveLogon(const char16_t* user, const char16_t* password) {
  const std::string name = Narrow(user);
  std::string secret = Narrow(password);
  uint32_t forced = 0;
  if (std::ifstream fail(Dir() + "/fail"); fail >> forced && forced != 0) {
    plat::WipeSecret(secret);
    Record("logon " + name + " failed " + std::to_string(forced));
    plat::SetLastError(forced);
    return 0;
  }
  std::string text;
  std::string refusal;
  if (!ReadAccounts(text, &refusal) && !refusal.empty()) {
    plat::WipeSecret(secret);
    std::fprintf(stderr, "printlogon: %s\n", refusal.c_str());
    Record("logon " + name + " failed " + std::to_string(plat::ERROR_ACCESS_DENIED) + ": " + refusal);
    plat::SetLastError(plat::ERROR_ACCESS_DENIED);
    return 0;
  }
  bool accepted = false;
  uint32_t session = 0;
  for (size_t at = 0; at < text.size();) {
    const size_t end = std::min(text.find('\n', at), text.size());
    std::istringstream fields(text.substr(at, end - at));
    at = end + 1;
    std::string u, p;
    const bool parsed = static_cast<bool>(fields >> u >> p >> session);
    if (parsed && u == name) accepted = (p == "-" ? std::string() : p) == secret;
    plat::WipeSecret(p);
    if (parsed && u == name) break;
  }
  plat::WipeSecret(text);
  plat::WipeSecret(secret);
  if (accepted) {
    if (const char* seat = getenv("FENMARK_SEAT0"); seat && seat[0] == '/') {
      const std::string record = "ACTIVE=" + std::to_string(session) + "\n";
      plat::WriteFileAtomic(seat, record.data(), record.size());
    }
    Record("logon " + name + " session " + std::to_string(session));
    return 1;
  }
  Record("logon " + name + " refused");
  plat::SetLastError(kLogonFailure);
  return 0;
}
