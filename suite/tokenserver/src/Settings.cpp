/*
 * Turns the configuration file and one registry value into a Settings object. ReadSettings takes
 * the account from the required section first, then the optional sections, where a value that is
 * absent leaves a default in place, and last the registry. The small helpers test for a name
 * before fetching it, so optional parts can be missing. The order matters in one place: the
 * server's domain falls back to the one split from the account.
 */
#include "Settings.h"

#include <cstring>

#include "Error.h"
#include "ErrorCodes.h"
#include "FacePtr.h"
#include "ValueBag.h"
#include "plat/error.h"
#include "plat/module.h"
#include "plat/registry.h"
#include "plat/regkey.h"

namespace tokensrv {

namespace {

// Writes through a volatile pointer, so the compiler can't drop the zeroing as dead stores ahead
// of clear().
void Wipe(std::string& s) {
  volatile char* p = s.data();
  for (size_t i = 0; i < s.size(); ++i) p[i] = 0;
  s.clear();
}

FacePtr<ValueBag> SectionOrNull(const FacePtr<ValueBag>& file, const char* name) {
  for (const BaseString& n : file->GetNames())
    if (n.CompareNoCase(name) == 0) return file->GetSection(BaseString(name));
  return nullptr;
}

// A null section counts as having no values, which lets Text and ReadSettings pass on
// SectionOrNull's result unchecked.
bool Has(const FacePtr<ValueBag>& section, const char* name) {
  if (!section) return false;
  for (const BaseString& n : section->GetNames())
    if (n.CompareNoCase(name) == 0) return true;
  return false;
}

std::string Text(const FacePtr<ValueBag>& section, const char* name, const std::string& fallback) {
  return Has(section, name) ? std::string(section->GetValue(BaseString(name)).GetString().c_str()) : fallback;
}

}  // namespace

// Copies of Settings carry the password too; each wipes its own when destroyed.
Settings::~Settings() { Wipe(accountPassword); }

void SplitAccount(const std::string& account, std::string& domain, std::string& user) {
  const size_t slash = account.find('\\');
  // "DOM\ann" gives "DOM" and "ann"; "a\b\c" leaves the domain empty and the user whole. The
  // account must not be the same string as either output, as it is still read after the domain is
  // written.
  if (slash != std::string::npos && account.find('\\', slash + 1) == std::string::npos) {
    domain = account.substr(0, slash);
    user = account.substr(slash + 1);
  } else {
    domain.clear();
    user = account;
  }
}

Settings ReadSettings(const std::string& path) {
  Settings s;
  FacePtr<ValueBagFactory> factory(BaseString("CID_FileValueBagFactory"), BaseString(""));
  FacePtr<ValueBag> file = factory->Open(BaseString(path.c_str()));
  // The account must be there: a server without it cannot say who it is.
  FacePtr<ValueBag> ldap = file->GetSection(BaseString("Ldap"));
  SplitAccount(ldap->GetValue(BaseString("User")).GetString().c_str(), s.accountDomain, s.accountUser);
  {
    Value password = ldap->GetValue(BaseString("Password"));
    s.accountPassword = password.GetString().c_str();
  }
  // Whoever reads the file may work as the server's account: as ssh does
  // with a private key, a file open to other accounts is refused.
  if (!s.accountPassword.empty()) {
    const std::string exposure = plat::SecretFileExposure(path);
    if (!exposure.empty()) throw Error(plat::ERROR_ACCESS_DENIED, BaseString(exposure.c_str()));
  }
  const FacePtr<ValueBag> server = SectionOrNull(file, "Server");
  s.address = Text(server, "Address", s.address);
  if (Has(server, "Port")) {
    s.port = server->GetValue(BaseString("Port")).GetNumber();
    // The field is 32 bits wide, so 65536 is caught here instead of wrapping to 0.
    if (s.port == 0 || s.port > UINT16_MAX) {
      BaseString text;
      text.Format("The port %u of '%s' is not valid.", s.port, path.c_str());
      throw Error(ERROR_VALUEBAG_SYNTAX, text);
    }
  }
  s.domain = Text(server, "Domain", s.accountDomain);
  for (BaseString member : BaseString(Text(server, "Administrators", "").c_str()).Split(";")) {
    member.Trim(" \t");
    if (!member.IsEmpty()) s.administrators.emplace_back(member.c_str());
  }
  if (Has(server, "AdminHosts")) {
    // The file's list replaces the loopback defaults, so it must name them to keep them.
    s.adminHosts.clear();
    for (const BaseString& host : BaseString(Text(server, "AdminHosts", "").c_str()).Split("; \t"))
      s.adminHosts.emplace_back(host.c_str());
  }
  const FacePtr<ValueBag> test = SectionOrNull(file, "Test");
  s.openFailsFor = Text(test, "OpenFails", "");
  s.loadFailsFor = Text(test, "LoadFails", "");
  if (Has(test, "ProofGrace")) s.proofGraceMs = test->GetValue(BaseString("ProofGrace")).GetNumber();

  plat::RegKey key;
  uint32_t conv = 1;
  // A key that does not open leaves the 1 set above; a failed read sets it again, whatever the
  // call left behind. Just 1 allows creation: 0 or 2 denies it.
  if (key.Open(plat::HKEY_LOCAL_MACHINE, "SOFTWARE\\Orvane", plat::KEY_READ) == 0 &&
      key.ReadDword("Conv", &conv) != 0)
    conv = 1;
  s.usersMayCreate = conv == 1;
  return s;
}

}  // namespace tokensrv
