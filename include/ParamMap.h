#pragma once
// Key-value texts "KEY=value;KEY=value" (passport identification strings and
// the notification's wait parameters). Items are split at runs of ';', each
// item at its first run of '='; text after a second run is ignored, items
// without '=' are skipped, blanks around key and value are dropped. Keys are
// kept upper-case, so lookups ignore case; a later duplicate wins.
#include <cstring>
#include <map>
#include <string>
#include "BaseString.h"
#include "plat/ascii.h"

class ParamMap {
 public:
  // Clears the map first unless keep is set; answers the number of new keys.
  int Parse(const BaseString& text, bool keep = false) {
    if (!keep) mItems.clear();
    int added = 0;
    const std::string all = text.c_str();
    size_t pos = 0;
    while (pos < all.size()) {
      size_t end = all.find(';', pos);
      if (end == std::string::npos) end = all.size();
      const std::string item = all.substr(pos, end - pos);
      pos = end + 1;
      const size_t eq = item.find('=');
      if (eq == std::string::npos) continue;
      size_t valueStart = item.find_first_not_of('=', eq);
      if (valueStart == std::string::npos) valueStart = item.size();
      size_t valueEnd = item.find('=', valueStart);
      if (valueEnd == std::string::npos) valueEnd = item.size();
      const std::string key = Upper(Trimmed(item.substr(0, eq)));
      if (mItems.insert_or_assign(key, Trimmed(item.substr(valueStart, valueEnd - valueStart))).second)
        ++added;
    }
    return added;
  }

  // The value of key; empty when absent (nothing is inserted).
  BaseString Get(const char* key) const {
    auto it = mItems.find(Upper(key));
    return it == mItems.end() ? BaseString() : BaseString(it->second.c_str());
  }
  void Set(const char* key, const BaseString& value) { mItems[Upper(key)] = value.c_str(); }

  // KEY=value joined by ';' without blanks, keys in ascending byte order.
  BaseString Format() const {
    std::string out;
    for (const auto& [key, value] : mItems) {
      if (!out.empty()) out += ';';
      out += key + "=" + value;
    }
    return BaseString(out.c_str());
  }

  size_t Size() const { return mItems.size(); }

 private:
  static std::string Trimmed(const std::string& s) {
    const size_t first = s.find_first_not_of(' ');
    if (first == std::string::npos) return std::string();
    return s.substr(first, s.find_last_not_of(' ') - first + 1);
  }
  static std::string Upper(std::string s) {
    for (char& c : s) c = plat::AsciiToUpper(c);
    return s;
  }

  std::map<std::string, std::string> mItems;  // std::less: byte order
};
