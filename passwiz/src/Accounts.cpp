/*
 * Puts questions about the machine and its accounts to the platform layer, keeping no state
 * between calls. GetCurrentAccount yields the account and domain in the form in which
 * IsOwnPassport compares them with a passport's owner name. IsSecureMode and GetCurrentAccount
 * report a failure as a plain value, not secure or an empty account.
 */
#include "Accounts.h"

#include <string>

#include "Trace.h"
#include "plat/account.h"
#include "plat/ascii.h"
#include "plat/directory.h"
#include "plat/regkey.h"

TRACE_MODULE("passwiz");

namespace passwiz {

bool IsSecureMode() {
  plat::RegKey key;
  uint32_t oem = 1;
  if (key.Open(plat::HKEY_LOCAL_MACHINE, "Software\\Orvane\\Passport", plat::KEY_READ) != 0) return false;
  if (key.ReadDword("OEM", &oem) != 0) return false;
  return oem == 0;
}

BaseString GetCurrentAccount(BaseString& domain) {
  domain = BaseString(plat::ComputerName().c_str());
  const plat::Account account = plat::CurrentAccount();
  if (account.user.empty()) {
    TRACE(1, "1 User %s", "");
    return BaseString("");
  }
  domain = BaseString(account.domain.c_str());
  TRACE(3, "5 User %s\\%s", account.domain.c_str(), account.user.c_str());
  return BaseString(account.user.c_str());
}

bool IsOwnPassport(const BaseString& owner, const BaseString& account, const BaseString& domain,
                   bool server) {
  const std::string name = owner.c_str();
  if (name.empty()) return true;
  // With computer PC1, domain PC1 and account ann the owner must read "ann"; with domain CORP it
  // must read "CORP\ann". Case does not count.
  const bool local = plat::AsciiEqualNoCase(domain.c_str(), plat::ComputerName());
  const std::string current = local ? account.c_str() : std::string(domain.c_str()) + "\\" + account.c_str();
  if (plat::AsciiEqualNoCase(name, current)) return true;
  // The last backslash splits the name: "DB\ann" matches the local account ann, while a name
  // without a backslash fails here.
  const size_t slash = name.rfind('\\');
  return server && local && slash != std::string::npos &&
         plat::AsciiEqualNoCase(name.substr(slash + 1), account.c_str());
}

bool UserExists(const BaseString& domain, const BaseString& user) {
  return plat::UserExists(domain.c_str(), user.c_str());
}

uint32_t ChangeAccountPassword(const BaseString& user, const BaseString& oldPassword,
                               const BaseString& newPassword) {
  // Copies of its own, wiped once the platform call has returned; the caller's strings stay as
  // they are.
  std::string oldText = oldPassword.c_str();
  std::string newText = newPassword.c_str();
  const plat::PasswordResult r = plat::ChangePassword(user.c_str(), oldText, newText);
  plat::WipeSecret(oldText);
  plat::WipeSecret(newText);
  return r.check == plat::PasswordCheck::kOk ? 0 : r.winError;
}

}  // namespace passwiz
