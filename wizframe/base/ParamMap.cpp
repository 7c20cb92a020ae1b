/*
 * Turns "key=value;key=value" text into a sorted map and back. Parse, Get and both Set overloads
 * upper-case the key before they touch the map, while operator[] takes it as given, so a
 * lower-case key entered through operator[] is not found by Get.
 */
#include "wizframe/ParamMap.h"
#include <vector>
#include "plat/text.h"

namespace {

std::string TrimBlanks(const std::string& s) {
  const size_t first = s.find_first_not_of(' ');
  // Without this exit an all-blank string would make substr throw, as its start would be npos.
  if (first == std::string::npos) return std::string();
  return s.substr(first, s.find_last_not_of(' ') - first + 1);
}

std::string Upper(const char* key) {
  std::string s(key);
  plat::mbsupr(s.data());
  return s;
}

std::vector<std::string> SplitAt(const std::string& s, char separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    const size_t at = s.find(separator, start);
    // The result has at least one part. "A=1;" gives "A=1" and "", and Parse skips the empty one
    // because it has no "=".
    parts.push_back(s.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) return parts;
    start = at + 1;
  }
}

}  // namespace

size_t ParamMap::Parse(const char* text, bool append) {
  if (!append) mItems.clear();
  if (!text) return 0;
  size_t added = 0;
  for (const std::string& item : SplitAt(text, ';')) {
    // The key ends at the first run of "=", the value at the next "=".
    const size_t keyEnd = item.find('=');
    if (keyEnd == std::string::npos) continue;
    const size_t valueStart = item.find_first_not_of('=', keyEnd);
    // "a==b=c" has keyEnd 1 and valueStart 3, so the value is "b". With no further "=", npos minus
    // valueStart is still a huge count, which substr cuts to the end of the item; "a=" gives an
    // empty value.
    const std::string value = valueStart == std::string::npos
                                  ? std::string()
                                  : item.substr(valueStart, item.find('=', valueStart) - valueStart);
    const std::string key = Upper(TrimBlanks(item.substr(0, keyEnd)).c_str());
    // Counted before operator[] below inserts the key; afterwards it would be found every time.
    if (mItems.find(key) == mItems.end()) ++added;
    (*this)[key.c_str()] = BaseString(TrimBlanks(value).c_str());
  }
  return added;
}

BaseString ParamMap::Get(const char* key) const {
  if (!key) return BaseString("");
  const auto it = mItems.find(Upper(key));
  return it == mItems.end() ? BaseString("") : it->second;
}

BaseString& ParamMap::operator[](const char* key) {
  return mItems.try_emplace(std::string(key ? key : ""), BaseString("")).first->second;
}

bool ParamMap::Set(const char* key, const BaseString& value) {
  if (!key) return false;
  (*this)[Upper(key).c_str()] = value;
  return true;
}

bool ParamMap::Set(const char* key) {
  if (!key) return false;
  return mItems.erase(Upper(key)) != 0;
}

BaseString ParamMap::Format() const {
  std::string out;
  for (const auto& [key, value] : mItems) {
    if (!out.empty()) out += ';';
    out += key;
    out += '=';
    out += value.c_str();
  }
  return BaseString(out.c_str());
}
