#pragma once
// The registry store: hives of keys and typed values in SQLite below the data
// root (machine hive, one hive per user). Calls return Windows error numbers
// (0 success, 2 missing, 5 refused, 234 more data, 259 no more items, ...);
// they do not touch the last error.
#include <cstdint>
#include <string>
#include "plat/api.h"

namespace plat {

struct RegKeyImpl;
using HKEY = RegKeyImpl*;

inline HKEY const HKEY_CURRENT_USER = reinterpret_cast<HKEY>(uintptr_t{0x80000001});
inline HKEY const HKEY_LOCAL_MACHINE = reinterpret_cast<HKEY>(uintptr_t{0x80000002});

constexpr uint32_t REG_NONE = 0;
constexpr uint32_t REG_SZ = 1;
constexpr uint32_t REG_EXPAND_SZ = 2;
constexpr uint32_t REG_BINARY = 3;
constexpr uint32_t REG_DWORD = 4;
constexpr uint32_t REG_MULTI_SZ = 7;

constexpr uint32_t KEY_QUERY_VALUE = 0x0001;
constexpr uint32_t KEY_SET_VALUE = 0x0002;
constexpr uint32_t KEY_CREATE_SUB_KEY = 0x0004;
constexpr uint32_t KEY_ENUMERATE_SUB_KEYS = 0x0008;
constexpr uint32_t KEY_NOTIFY = 0x0010;
constexpr uint32_t KEY_READ = 0x20019;
constexpr uint32_t KEY_WRITE = 0x20006;
constexpr uint32_t KEY_ALL_ACCESS = 0xF003F;

// Handles are safe to use from several threads. A handle whose key was
// deleted answers 1018. A damaged database answers 1009 or 1015; a value
// whose stored bytes were damaged answers 1015 while the rest stays readable.
// Writes to a store the process may only read (a read-only data root)
// answer 19. Keys lie at most 512 levels deep (87 beyond).

// Opens an existing key (path with '\' separators, case-insensitive). Opening
// with write access (KEY_SET_VALUE, KEY_CREATE_SUB_KEY) a machine key that
// the caller may not change gives 5.
[[nodiscard]] PLAT_API long RegOpenKeyEx(HKEY parent, const char* subKey, uint32_t access, HKEY* result);
// Opens or creates a key and its missing parents. openToAll marks the key
// writable by everyone (the null-DACL case); parents created on the way get
// their own parent's access. *created tells whether it was new.
[[nodiscard]] PLAT_API long RegCreateKeyEx(HKEY parent, const char* subKey, uint32_t access, bool openToAll,
                                           HKEY* result, bool* created = nullptr);
PLAT_API long RegCloseKey(HKEY key);
// Windows semantics: data null asks for type and size; a too small buffer
// gives 234 and the needed size; REG_SZ data includes its terminator.
[[nodiscard]] PLAT_API long RegQueryValueEx(HKEY key, const char* name, uint32_t* type, uint8_t* data,
                                            uint32_t* size);
[[nodiscard]] PLAT_API long RegSetValueEx(HKEY key, const char* name, uint32_t type, const uint8_t* data,
                                          uint32_t size);
[[nodiscard]] PLAT_API long RegDeleteValue(HKEY key, const char* name);
// Deletes a key that has no subkeys (5 when it has). A machine key open to
// all whose parent is not takes an administrator to delete, as to create.
[[nodiscard]] PLAT_API long RegDeleteKey(HKEY parent, const char* subKey);
// Subkeys enumerate sorted (case-insensitively); nameLen in: buffer size in
// characters including the terminator, out: length without it.
[[nodiscard]] PLAT_API long RegEnumKeyEx(HKEY key, uint32_t index, char* name, uint32_t* nameLen);
// Values enumerate in insertion order. A name or data that does not fit
// gives 234 (dataLen then holds the size needed) and writes nothing.
[[nodiscard]] PLAT_API long RegEnumValue(HKEY key, uint32_t index, char* name, uint32_t* nameLen,
                                         uint32_t* type, uint8_t* data, uint32_t* dataLen);
// Name lengths in characters without the terminator; maxValueLen in bytes.
[[nodiscard]] PLAT_API long RegQueryInfoKey(HKEY key, uint32_t* subKeys, uint32_t* maxSubKeyLen,
                                            uint32_t* values, uint32_t* maxValueNameLen,
                                            uint32_t* maxValueLen);

// Limits a machine key and everything below it to administrators: other
// accounts can neither read nor change it, through this API or the files
// (the access list of the passport caches). Administrators only (5); keys
// below a key open to all cannot be protected (5); not for the user's hive
// (87). Handles to the key opened before stay on its old, now empty place.
[[nodiscard]] PLAT_API long RegProtectKey(HKEY key);

// Whether accounts other than administrators may change the key: a machine
// key created open to all, or one that lies below such a key (its file is
// everyone's to write, whatever the API allows). False for the user's hive,
// which only its account may write.
[[nodiscard]] PLAT_API long RegIsKeyOpenToAll(HKEY key, bool* open);

// Makes a machine key that is open to all (subKey below HKEY_LOCAL_MACHINE)
// an administrators' key again. Its values and subkeys were everyone's to
// write, so none is kept: the key starts empty. Done at once, however large
// the tree below it, and without the open file (anyone may hold or damage
// that). Administrators only (5); 5 also for a key below another open key
// (its name lies in everyone's file); 87 for a protected key; 0 and nothing
// changed for a key that is not open.
[[nodiscard]] PLAT_API long RegResetKeyOpenToAll(const char* subKey);

// The database file behind HKEY_LOCAL_MACHINE or HKEY_CURRENT_USER (for
// tools and messages); empty for other handles.
PLAT_API std::string RegHivePath(HKEY root);

// Whether the caller counts as an administrator (root, unless a test says
// otherwise). Writes to machine keys not created open to all need it.
PLAT_API bool IsAdministrator();

}  // namespace plat
