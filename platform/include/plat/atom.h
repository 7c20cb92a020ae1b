#pragma once
// Atoms: strings identified by a 16-bit number from 0xC000 up. Global atoms
// are shared by every process of the caller's session; a process's own atoms
// (AddAtom) are seen by it alone and end with it. Names compare
// case-insensitively (ASCII letters) and keep the spelling of their first
// adder. Each add counts a reference and each delete drops one; a global atom
// goes with its last reference, not with the processes that added it, and
// the whole table with the session (a restart empties it). Integer atoms
// ("#123") are not supported: such a name is a string like any other.
#include <cstdint>
#include <string>
#include "plat/api.h"

namespace plat {

using ATOM = uint16_t;

// The atom of name, added or counted once more. 0 on failure: an empty name
// (last error 123), a name longer than 255 bytes (87), a full table (8).
PLAT_API ATOM GlobalAddAtom(const std::string& name);
// The atom of name, or 0 with last error 2 when the session has none.
PLAT_API ATOM GlobalFindAtom(const std::string& name);
// Drops one reference: 0 on success, else the atom itself with last error 6
// (no such atom).
PLAT_API ATOM GlobalDeleteAtom(ATOM atom);

// The same three on the table of this process: what a process leaves there
// when it crashes binds no other.
PLAT_API ATOM AddAtom(const std::string& name);
PLAT_API ATOM FindAtom(const std::string& name);
PLAT_API ATOM DeleteAtom(ATOM atom);

}  // namespace plat
