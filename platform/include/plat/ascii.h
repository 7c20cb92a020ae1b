#pragma once
// ASCII-only case folding: the one way names are folded (registry names, class
// and interface ids, commands, bindings). Only 'A'..'Z' and 'a'..'z' change;
// every other byte or code unit is kept as it is, whatever the C locale says
// (tolower and strcasecmp follow setlocale, and a Turkish locale maps 'I' to a
// dotless i).
#include <cstddef>
#include <string>
#include <string_view>

namespace plat {

// Any character type or code point: char, char16_t, uint32_t, ...
template <typename C>
constexpr C AsciiToLower(C c) {
  return c >= C('A') && c <= C('Z') ? C(c + ('a' - 'A')) : c;
}
template <typename C>
constexpr C AsciiToUpper(C c) {
  return c >= C('a') && c <= C('z') ? C(c - ('a' - 'A')) : c;
}

inline std::string AsciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = AsciiToLower(c);
  return out;
}
inline std::string AsciiUpper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = AsciiToUpper(c);
  return out;
}

// <0, 0 or >0 like strcmp, bytes compared unsigned after folding.
constexpr int AsciiCompareNoCase(std::string_view a, std::string_view b) {
  const size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i) {
    const unsigned char x = static_cast<unsigned char>(AsciiToLower(a[i]));
    const unsigned char y = static_cast<unsigned char>(AsciiToLower(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : a.size() < b.size() ? -1 : 1;
}
constexpr bool AsciiEqualNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && AsciiCompareNoCase(a, b) == 0;
}
constexpr bool AsciiStartsWithNoCase(std::string_view text, std::string_view prefix) {
  return AsciiEqualNoCase(text.substr(0, prefix.size()), prefix);
}

}  // namespace plat
