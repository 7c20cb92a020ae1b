#pragma once
// Names between the accounts layer (UTF-8) and the process's ANSI code page.
#include <string>

#include "BaseString.h"
#include "plat/text.h"

namespace passportsettings {

constexpr uint32_t kUtf8 = 65001;

inline BaseString FromUtf8(const std::string& text) {
  std::u16string wide;
  if (!plat::ToWide(kUtf8, text, wide)) return BaseString();
  return BaseString(wide.c_str());
}

// Wide text of the ANSI string, as UTF-8; the intermediate copy is wiped,
// since passwords pass through here too.
inline std::string ToUtf8(const BaseString& text) {
  std::u16string wide;
  std::string out;
  if (plat::ToWide(plat::GetACP(), std::string(text.c_str()), wide)) (void)plat::FromWide(kUtf8, wide, out);
  if (!wide.empty()) explicit_bzero(wide.data(), wide.size() * sizeof(char16_t));
  return out;
}

}  // namespace passportsettings
