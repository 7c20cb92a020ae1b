// Directory facts from the machine registry (layout in plat/directory.h).
#include <unistd.h>

#include <climits>
#include <vector>

#include "passwd.h"
#include "plat/account.h"
#include "plat/ascii.h"
#include "plat/directory.h"
#include "plat/regkey.h"

namespace plat {

namespace {

constexpr size_t kNetBiosNameMax = 15;
constexpr const char* kDefaultWorkgroup = "WORKGROUP";

// The key is opened afresh on each call and nothing is cached here, so one query may open it
// several times. A failed open yields a closed key, which the readers below test before use.
RegKey OpenDirectory(const std::string& sub = std::string()) {
  RegKey key;
  const std::string path = sub.empty() ? std::string(kDirectoryKey) : std::string(kDirectoryKey) + "\\" + sub;
  if (key.Open(HKEY_LOCAL_MACHINE, path.c_str(), KEY_READ) != 0) key.Close();
  return key;
}

// An absent key, an absent value and a failed read all come back as empty text, so callers need
// only one test before applying a default.
std::string ReadText(const RegKey& key, const char* name) {
  std::string text;
  if (!key || key.ReadString(name, &text) != 0) return std::string();
  return text;
}

std::vector<std::string> ReadList(const RegKey& key, const char* name) {
  std::vector<std::string> list;
  // Clearing on failure keeps a partly filled list from reaching callers.
  if (!key || key.ReadMultiString(name, &list) != 0) list.clear();
  return list;
}

// The key of a domain the network knows; an empty name has none.
RegKey OpenDomain(const std::string& domain) {
  // A backslash would act as a path separator: "A\B" would open key B below domain A instead of
  // naming a domain.
  if (domain.empty() || domain.find('\\') != std::string::npos) return RegKey();
  return OpenDirectory("Domains\\" + domain);
}

std::string PrimaryDomain() {
  const Membership m = GetMembership();
  return m.inDomain ? m.name : std::string();
}

bool ThisComputerControls() {
  bool dc = false;
  return IsDomainController(&dc) == 0 && dc;
}

// A domain answers when it is known and has a controller (or is this
// computer's own, controlled here).
uint32_t Reach(const std::string& domain, RegKey* key) {
  *key = OpenDomain(domain);
  // The computer's own domain is known by membership even without a key below Domains, so it
  // counts as unreachable rather than nonexistent.
  if (!*key) return AsciiEqualNoCase(domain, PrimaryDomain()) ? NERR_DCNotFound : ERROR_NO_SUCH_DOMAIN;
  // A controller answers for its own domain itself, so its "Controllers" list may be empty.
  if (AsciiEqualNoCase(domain, PrimaryDomain()) && ThisComputerControls()) return 0;
  return ReadList(*key, "Controllers").empty() ? NERR_DCNotFound : 0;
}

}  // namespace

std::string ComputerName() {
  std::string name = ReadText(OpenDirectory(), "ComputerName");
  if (name.empty()) {
    // Zero filling and holding back one byte keep the name terminated even if gethostname cuts it.
    char host[HOST_NAME_MAX + 1] = {};
    if (::gethostname(host, sizeof host - 1) != 0) return std::string();
    name = host;
    name = name.substr(0, name.find('.'));
  }
  // Applies to a configured name too. Host "build-server-0012.lan" loses ".lan", is cut from 17 to
  // 15 characters and becomes "BUILD-SERVER-00".
  if (name.size() > kNetBiosNameMax) name.resize(kNetBiosNameMax);
  return AsciiUpper(name);
}

Membership GetMembership() {
  const RegKey key = OpenDirectory();
  Membership m;
  m.name = ReadText(key, "Domain");
  m.inDomain = !m.name.empty();
  if (!m.inDomain) {
    m.name = ReadText(key, "Workgroup");
    if (m.name.empty()) m.name = kDefaultWorkgroup;
  }
  return m;
}

uint32_t IsDomainController(bool* isController) {
  const RegKey key = OpenDirectory();
  uint32_t flag = 0;
  if (!key || key.ReadDword("DomainController", &flag) != 0) flag = 0;
  // Only a domain has controllers.
  *isController = flag != 0 && GetMembership().inDomain;
  return 0;
}

uint32_t EnumerateDomainTrusts(std::vector<std::string>* out) {
  out->clear();
  const std::string primary = PrimaryDomain();
  if (primary.empty()) return 0;
  std::vector<std::string> trusts;
  const uint32_t code = PolicyTrustedDomains(primary, &trusts);
  if (code != 0) return code;
  // Added only after the policy has answered, so a failure leaves the list empty. Primary P
  // trusting B, then A gives P, B, A.
  out->push_back(primary);
  out->insert(out->end(), trusts.begin(), trusts.end());
  return 0;
}

uint32_t PolicyTrustedDomains(const std::string& domain, std::vector<std::string>* out) {
  out->clear();
  RegKey key;
  const uint32_t code = Reach(domain, &key);
  if (code != 0) return code;
  *out = ReadList(key, "Trusts");
  return 0;
}

uint32_t DomainControllers(const std::string& domain, std::vector<std::string>* out) {
  out->clear();
  const RegKey key = OpenDomain(domain);
  // Unlike Reach, this gives the primary domain no special treatment: without a key it is unknown
  // here, and controlling it does not stand in for an empty list.
  if (!key) return ERROR_NO_SUCH_DOMAIN;
  *out = ReadList(key, "Controllers");
  return out->empty() ? NERR_DCNotFound : 0;
}

bool UserExists(const std::string& domain, const std::string& user) {
  if (user.empty()) return false;
  // Local names are matched by the system's user database, domain names below without regard to
  // ASCII case.
  if (domain.empty() || AsciiEqualNoCase(domain, ComputerName())) return PasswdHasUser(user);
  RegKey key;
  if (Reach(domain, &key) != 0) return false;
  for (const std::string& name : ReadList(key, "Users")) {
    if (AsciiEqualNoCase(name, user)) return true;
  }
  return false;
}

std::string BuiltinAdministratorName() {
  std::string name = ReadText(OpenDirectory(), "Administrator");
  if (!name.empty()) return name;
  Account a;
  // Only the user part is kept; "root" serves when user id 0 has no entry.
  return AccountOfUid(0, &a) ? a.user : std::string("root");
}

}  // namespace plat
