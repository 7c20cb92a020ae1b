// Accounts of user ids and the name of the account a thread acts for.
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "passwd.h"
#include "plat/account.h"
#include "plat/directory.h"

namespace plat {

void WipeSecret(void* data, size_t size) {
  if (data && size) explicit_bzero(data, size);
}

void WipeSecret(std::string& text) {
  // The whole capacity: a shorter value may have left older bytes behind.
  if (text.capacity()) explicit_bzero(text.data(), text.capacity());
  text.clear();
}

Account SplitAccountName(const std::string& name) {
  Account a;
  const size_t slash = name.find('\\');
  if (slash == std::string::npos) {
    a.user = name;
    a.domain = ComputerName();
  } else {
    a.domain = name.substr(0, slash);
    a.user = name.substr(slash + 1);
  }
  return a;
}

namespace {

// Runs a reentrant look-up with a buffer that grows until the entry fits.
template <typename Lookup>
bool FindPasswd(Lookup lookup, std::string* name) {
  const long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  constexpr size_t kFallbackSize = 16384;
  std::vector<char> buffer(size > 0 ? size_t(size) : kFallbackSize);
  passwd entry{};
  passwd* found = nullptr;
  while (lookup(&entry, buffer, &found) == ERANGE) buffer.resize(buffer.size() * 2);
  if (found && name) *name = found->pw_name;
  return found != nullptr;
}

}  // namespace

bool PasswdNameOfUid(uid_t uid, std::string* name) {
  return FindPasswd(
      [uid](passwd* entry, std::vector<char>& buffer, passwd** found) {
        return ::getpwuid_r(uid, entry, buffer.data(), buffer.size(), found);
      },
      name);
}

bool PasswdHasUser(const std::string& user) {
  return FindPasswd(
      [&user](passwd* entry, std::vector<char>& buffer, passwd** found) {
        return ::getpwnam_r(user.c_str(), entry, buffer.data(), buffer.size(), found);
      },
      nullptr);
}

bool AccountOfUid(uid_t uid, Account* out) {
  std::string name;
  if (!PasswdNameOfUid(uid, &name)) return false;
  *out = SplitAccountName(name);
  out->uid = uid;
  return true;
}

Account CurrentAccount() {
  const uid_t uid = CallerUid();
  Account a;
  if (!AccountOfUid(uid, &a)) {
    // An id without a name (a container's user, say) keeps its number.
    a.user = std::to_string(uid);
    a.domain = ComputerName();
    a.uid = uid;
  }
  return a;
}

}  // namespace plat
