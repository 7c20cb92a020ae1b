/*
 * Splits user names at the first backslash, builds local passport names from the parts, and
 * converts UTF-16 names to the ANSI code page.
 */
#include "UserNames.h"

#include "plat/ascii.h"
#include "plat/text.h"

namespace uvm {

SplitName SplitUserName(const std::string& name, const std::string& computerName) {
  SplitName out;
  const size_t slash = name.find('\\');
  if (slash == std::string::npos) {
    out.user = name;
    return out;
  }
  out.domain = name.substr(0, slash);
  out.user = name.substr(slash + 1);
  // With computerName "PC7", "pc7\ann" ends as user "ann" with an empty domain, which
  // MakeLocalPassportName turns into "User ann".
  if (plat::AsciiEqualNoCase(out.domain, computerName)) out.domain.clear();
  return out;
}

std::string MakeLocalPassportName(const std::string& user, const std::string& domain) {
  return domain.empty() ? "User " + user : "User " + domain + " " + user;
}

bool NameFromWide(const char16_t* wide, std::string* out) {
  return plat::FromWide(plat::CP_ACP, std::u16string(wide), *out);
}

}  // namespace uvm
