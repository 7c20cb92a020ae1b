#pragma once
// User names as the host suite passes them, and the names of local passports.
#include <string>

namespace uvm {

struct SplitName {
  std::string user;
  std::string domain;  // empty: a local user
};

// "DOMAIN\user"; further parts stay with the user ("X\Y\Z" is X and "Y\Z");
// a domain equal to computerName (any letter case) is a local user.
SplitName SplitUserName(const std::string& name, const std::string& computerName);
// The "PASSPORT" value of a user's passport of the local type.
std::string MakeLocalPassportName(const std::string& user, const std::string& domain);
// A zero-terminated UTF-16 name in the ANSI code page; refused (false) when it
// cannot be converted.
bool NameFromWide(const char16_t* wide, std::string* out);

}  // namespace uvm
