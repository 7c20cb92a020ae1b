// Path normal form, directory listing and file times.
#include "CompletePath.h"

#include <cstring>
#include <string>

#include "Error.h"
#include "plat/error.h"
#include "plat/module.h"

namespace {

// Turns path text into a normal form and builds joining, absolute resolution, splitting and file
// queries on it. Text enters through Set, which skips leading spaces, runs Normalize and records
// in mRootLength whether a root '/' comes before the components. Append and MakeAbsolute lead back
// through Set, so a joined path is normalized again. The operations that return false build their
// result in temporaries and store it last, so a refused path leaves the object as it was. Failed
// platform calls are thrown as system errors instead.
bool IsSeparator(char c) { return c == '/'; }

std::vector<std::string> Split(const char* text) {
  std::vector<std::string> parts;
  std::string current;
  for (const char* p = text; *p; ++p) {
    if (IsSeparator(*p)) {
      if (!current.empty()) parts.push_back(current);
      current.clear();
    } else {
      current += *p;
    }
  }
  if (!current.empty()) parts.push_back(current);
  return parts;
}

}  // namespace

// Walking backwards lets each ".." wait in pendingParents for the component before it. For
// "a/../../b", b is kept, the two ".." raise the count to 2, and a uses one up, which gives
// "../b".
bool Path::Normalize(const char* text, BaseString& result) {
  std::vector<std::string> parts = Split(text);
  std::vector<std::string> kept;
  size_t pendingParents = 0;
  // From the last component to the first: a ".." drops the next kept one.
  for (size_t i = parts.size(); i-- > 0;) {
    const std::string& c = parts[i];
    if (c == ".") continue;
    if (c == "..") {
      ++pendingParents;
    } else if (pendingParents > 0) {
      --pendingParents;
    } else {
      kept.insert(kept.begin(), c);
    }
  }
  std::string out;
  // Parents that found nothing to drop go in front, so two of them give "../..".
  for (size_t i = 0; i < pendingParents; ++i) out += out.empty() ? ".." : "/..";
  for (const std::string& c : kept) {
    if (!out.empty()) out += '/';
    out += c;
  }
  // Wildcards only in the last component.
  const size_t wild = out.find_first_of("*?");
  if (wild != std::string::npos && out.find('/', wild) != std::string::npos) return false;
  result = BaseString(out.c_str());
  return true;
}

bool Path::Set(const BaseString& text) {
  const char* p = text.c_str();
  while (*p == ' ') ++p;
  BaseString rest;
  if (IsSeparator(*p)) {
    if (!Normalize(p, rest)) return false;
    // A ".." left over would climb above the root.
    if (std::strncmp(rest.c_str(), "..", 2) == 0 && (rest.c_str()[2] == 0 || rest.c_str()[2] == '/'))
      return false;
    // rest never starts with '/', since Split drops empty components: "//a/" is stored as "/a" and
    // "/" as "/".
    mText = BaseString("/") + rest;
    mRootLength = 1;
    return true;
  }
  if (!Normalize(p, rest)) return false;
  mText = rest;
  mRootLength = 0;
  return true;
}

// An absolute name is refused rather than replacing the directory, as Append alone would do. An
// empty name gives the directory itself.
bool Path::Set(const Path& directory, const BaseString& name) {
  Path relative;
  if (!relative.Set(name) || relative.IsAbsolute()) return false;
  Path joined = directory;
  if (!joined.Append(relative)) return false;
  *this = joined;
  return true;
}

bool Path::Append(const Path& other) {
  if (other.IsAbsolute()) {
    *this = other;
    return true;
  }
  // An empty path is accepted even when this one is relative; any other relative path needs an
  // absolute base.
  if (other.mText.IsEmpty()) return true;
  if (!IsAbsolute()) return false;
  // With the base "/" this gives "//a", which Set reduces to "/a". A ".." in other is resolved
  // there too: "/a/b" and "../x" give "/a/x".
  const std::string joined = std::string(mText.c_str()) + "/" + other.mText.c_str();
  Path result;
  if (!result.Set(BaseString(joined.c_str()))) return false;
  *this = result;
  return true;
}

void Path::MakeAbsolute() {
  if (IsAbsolute()) return;
  const std::string cwd = plat::CurrentDirectory();
  if (cwd.empty()) throw MakeSystemError(plat::GetLastError(), BaseString(), true);
  Path base;
  // Append fails when leading ".." components outnumber those of the current directory, and that
  // ends in the throw below.
  if (!base.Set(BaseString(cwd.c_str())) || !base.IsAbsolute() || !base.Append(*this))
    throw MakeSystemError(plat::ERROR_BAD_PATHNAME, BaseString(), true);
  *this = base;
}

Path Path::GetDirectory() const {
  Path result;
  const char* text = mText.c_str();
  // The search starts after the root, so "/a" finds no separator and gives "/", while "/a/b" gives
  // "/a" and "a" gives an empty path.
  const char* last = std::strrchr(text + mRootLength, '/');
  result.mRootLength = mRootLength;
  if (last)
    result.mText = BaseString(text, last);
  else
    result.mText = BaseString(text, text + mRootLength);
  return result;
}

Path Path::GetName() const {
  Path result;
  // The root's own '/' also ends the name's directory ("/a" -> "a").
  const char* text = mText.c_str();
  const char* last = std::strrchr(text, '/');
  result.mText = last ? BaseString(last + 1) : mText;
  return result;
}

bool Path::HasWildcards() const { return std::strpbrk(mText.c_str(), "*?") != nullptr; }

uint64_t Path::GetLastWriteTime() const {
  plat::FileTime ft = 0;
  if (!plat::GetLastWriteTime(mText.c_str(), &ft))
    throw MakeSystemError(plat::GetLastError(), BaseString(), true);
  return ft;
}

void ListFiles(const Path& directory, const BaseString& mask, uint32_t required, uint32_t excluded,
               std::vector<BaseString>& names) {
  // Cleared before the platform call, so a throw leaves no names from an earlier listing.
  names.clear();
  std::vector<plat::FindData> found;
  if (!plat::ListFiles(directory.GetText().c_str(), mask.c_str(), &found))
    throw MakeSystemError(plat::GetLastError(), BaseString(), true);
  for (const plat::FindData& f : found) {
    // All required bits must be set and no excluded one: with required 1 and excluded 2,
    // attributes 1 pass and 3 do not. Zero for both lets every entry through.
    if ((f.attributes & required) != required || (f.attributes & excluded) != 0) continue;
    names.emplace_back(f.name.c_str());
  }
}
