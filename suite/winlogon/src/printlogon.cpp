// printlogon.so, the suite's stand-in of the interactive-logon library. It
// keeps its calls in "<data root>/printlogon/calls" (never a password), takes
// its accounts from "<data root>/printlogon/accounts" (lines "user password
// session") and, for a logon it accepts, makes the user's session the
// console's active one by writing the seat record that $FENMARK_SEAT0 names.
// "<data root>/printlogon/fail" holding an error number makes every logon
// fail with it.
#include <cstdint>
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
  std::ifstream accounts(Dir() + "/accounts");
  std::string line;
  while (std::getline(accounts, line)) {
    std::istringstream fields(line);
    std::string u, p;
    uint32_t session = 0;
    if (!(fields >> u >> p >> session) || u != name) continue;
    const bool right = (p == "-" ? std::string() : p) == secret;
    plat::WipeSecret(p);
    if (!right) break;
    plat::WipeSecret(secret);
    if (const char* seat = getenv("FENMARK_SEAT0"); seat && seat[0] == '/') {
      const std::string record = "ACTIVE=" + std::to_string(session) + "\n";
      plat::WriteFileAtomic(seat, record.data(), record.size());
    }
    Record("logon " + name + " session " + std::to_string(session));
    return 1;
  }
  plat::WipeSecret(secret);
  Record("logon " + name + " refused");
  plat::SetLastError(kLogonFailure);
  return 0;
}
