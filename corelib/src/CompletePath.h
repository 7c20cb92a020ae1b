#pragma once
// File-system paths in one normal form, so that two spellings of one place
// compare equal: root "/" kept apart, '/' separators, no empty or "."
// components, ".." resolved where possible, no trailing separator. Wildcards
// '*' and '?' are allowed in the last component only. '\' is an ordinary
// character here.
#include <cstdint>
#include <vector>
#include "BaseString.h"
#include "CoreApi.h"

class CORELIB_API Path {
 public:
  Path() = default;
  // Parses text; on false the path is unchanged.
  bool Set(const BaseString& text);
  // directory joined with the relative name.
  bool Set(const Path& directory, const BaseString& name);
  bool IsAbsolute() const { return mRootLength != 0; }
  // Joins a relative path (normalised again) or takes an absolute one.
  bool Append(const Path& other);
  // Joins the path to the current directory; throws the system error.
  void MakeAbsolute();
  Path GetDirectory() const;
  Path GetName() const;
  bool HasWildcards() const;
  // Last-write file time; throws the system error.
  uint64_t GetLastWriteTime() const;

  const BaseString& GetText() const { return mText; }
  int32_t GetRootLength() const { return mRootLength; }

  // Normal form of a relative text; false when invalid.
  static bool Normalize(const char* text, BaseString& result);

 private:
  BaseString mText;
  int32_t mRootLength = 0;
};

// Names in directory matching mask whose attributes hold all of required and
// none of excluded. Throws the system error (2 when nothing matches).
CORELIB_API void ListFiles(const Path& directory, const BaseString& mask, uint32_t required,
                           uint32_t excluded, std::vector<BaseString>& names);
