/*
 * Decides whether a user or database name can serve as a single registry key name, and throws an
 * error with a readable text when it cannot. CheckUserName and CheckDatabaseName apply the same
 * IsKeyName test and differ only in the label of the message.
 */
#include "Names.h"

#include <cstring>
#include "Error.h"
#include "ErrorCodes.h"
#include "plat/unicode.h"

namespace passvault {

namespace {

constexpr unsigned char kFirstPrintable = 0x20;
constexpr unsigned char kDelete = 0x7F;

bool HasFormatCharacter(const BaseString& name) {
  return plat::unicode::HasFormatCharacter(name.c_str(), std::strlen(name.c_str()));
}

void ThrowInvalid(const char* what, const BaseString& name) {
  BaseString text;
  // Such a name is not repeated: it would show as another one.
  if (HasFormatCharacter(name))
    text.Format("%s: the name holds an invisible or bidirectional format character.", what);
  else
    text.Format("%s: %s is invalid. Wrong characters were used (Illegal characters: %s).", what, name.c_str(),
                kIllegalNameChars);
  throw Error(ERROR_PASSPORT_USER_NAME, text, true);
}

}  // namespace

bool HasNoIllegalChars(const BaseString& name) {
  return std::strpbrk(name.c_str(), kIllegalNameChars) == nullptr;
}

bool IsKeyName(const BaseString& name) {
  if (name.IsEmpty() || name.Compare(".") == 0 || name.Compare("..") == 0) return false;
  for (const char* p = name.c_str(); *p; ++p) {
    // Bytes of 0x80 and above, as in UTF-8 names, must pass the control character test; as a
    // signed char they would be negative and compare below 0x20.
    const auto c = static_cast<unsigned char>(*p);
    if (c < kFirstPrintable || c == kDelete) return false;
  }
  return HasNoIllegalChars(name) && !HasFormatCharacter(name);
}

void CheckUserName(const BaseString& name) {
  if (!IsKeyName(name)) ThrowInvalid("Username", name);
}

void CheckDatabaseName(const BaseString& name) {
  if (!IsKeyName(name)) ThrowInvalid("Database", name);
}

}  // namespace passvault
