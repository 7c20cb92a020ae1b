#pragma once
// Checks of the user and database names that become registry key names of
// the local cache and items of identification strings.
#include "BaseString.h"

namespace passvault {

// The fifteen characters a user name must not hold, in the order messages
// list them.
constexpr const char kIllegalNameChars[] = "\"/\\[]:;|=,+*?<>";

// True when the name holds none of the fifteen characters.
bool HasNoIllegalChars(const BaseString& name);
// True when name may name a registry key: not empty, not "." or "..", no
// control character, none of the fifteen characters and no format character
// (bidirectional, zero-width, byte order mark) that would let it pass for
// another name.
bool IsKeyName(const BaseString& name);
// Throw ERROR_PASSPORT_USER_NAME (marked) unless IsKeyName.
void CheckUserName(const BaseString& name);
void CheckDatabaseName(const BaseString& name);

}  // namespace passvault
