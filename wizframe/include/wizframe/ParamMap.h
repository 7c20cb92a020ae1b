#pragma once
// Identification strings of passport types and passports: items key "="
// value separated by ";", read into a map with upper-case keys and written
// back in key order.
#include <cstddef>
#include <map>
#include <string>
#include "BaseString.h"

class ParamMap {
 public:
  // Enters every item of text; without append the map is cleared first. An
  // item is cut at its first run of "=" into key and value, and the value
  // ends at the next "="; an item without "=" is ignored. Blanks around key
  // and value go, the key is upper-cased and a later duplicate wins. Returns
  // the number of keys that were new; a null text enters nothing.
  size_t Parse(const char* text, bool append = false);
  size_t Parse(const BaseString& text, bool append = false) { return Parse(text.c_str(), append); }
  // The value of the upper-cased key, empty when absent (nothing inserted).
  BaseString Get(const char* key) const;
  // The stored value of key as given (not upper-cased), inserted empty when
  // absent.
  BaseString& operator[](const char* key);
  // Stores value under the upper-cased key; true. A null key: false.
  bool Set(const char* key, const BaseString& value);
  // Removes the upper-cased key; whether it was there. A null key: false.
  bool Set(const char* key);
  // key=value items joined by ";" in key order, no blanks.
  BaseString Format() const;
  size_t Size() const { return mItems.size(); }

 private:
  // Byte order of the keys, as the code page's multibyte comparison has it.
  std::map<std::string, BaseString> mItems;
};
