#pragma once
// The system's user database, by id or by name (inside platacct only).
#include <sys/types.h>

#include <string>

namespace plat {

// The name of a user id; false when the id has none.
bool PasswdNameOfUid(uid_t uid, std::string* name);
bool PasswdHasUser(const std::string& name);

}  // namespace plat
