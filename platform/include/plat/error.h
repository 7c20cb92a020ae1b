#pragma once
// Per-thread last error with Windows error numbers, the errno mapping and the
// platform's own one-line texts for the codes it uses.
#include <cstddef>
#include <cstdint>
#include "plat/api.h"

namespace plat {

constexpr uint32_t ERROR_SUCCESS = 0;
constexpr uint32_t ERROR_INVALID_FUNCTION = 1;
constexpr uint32_t ERROR_FILE_NOT_FOUND = 2;
constexpr uint32_t ERROR_PATH_NOT_FOUND = 3;
constexpr uint32_t ERROR_TOO_MANY_OPEN_FILES = 4;
constexpr uint32_t ERROR_ACCESS_DENIED = 5;
constexpr uint32_t ERROR_INVALID_HANDLE = 6;
constexpr uint32_t ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr uint32_t ERROR_INVALID_DATA = 13;
constexpr uint32_t ERROR_OUTOFMEMORY = 14;
constexpr uint32_t ERROR_NO_MORE_FILES = 18;
constexpr uint32_t ERROR_WRITE_PROTECT = 19;
constexpr uint32_t ERROR_WRITE_FAULT = 29;
constexpr uint32_t ERROR_READ_FAULT = 30;
constexpr uint32_t ERROR_GEN_FAILURE = 31;
constexpr uint32_t ERROR_SHARING_VIOLATION = 32;
constexpr uint32_t ERROR_LOCK_VIOLATION = 33;
constexpr uint32_t ERROR_HANDLE_EOF = 38;
constexpr uint32_t ERROR_NOT_SUPPORTED = 50;
constexpr uint32_t ERROR_FILE_EXISTS = 80;
constexpr uint32_t ERROR_INVALID_PARAMETER = 87;
constexpr uint32_t ERROR_BROKEN_PIPE = 109;
constexpr uint32_t ERROR_DISK_FULL = 112;
constexpr uint32_t ERROR_CALL_NOT_IMPLEMENTED = 120;
constexpr uint32_t ERROR_INSUFFICIENT_BUFFER = 122;
constexpr uint32_t ERROR_INVALID_NAME = 123;
constexpr uint32_t ERROR_MOD_NOT_FOUND = 126;
constexpr uint32_t ERROR_PROC_NOT_FOUND = 127;
constexpr uint32_t ERROR_DIR_NOT_EMPTY = 145;
constexpr uint32_t ERROR_BAD_PATHNAME = 161;
constexpr uint32_t ERROR_BUSY = 170;
constexpr uint32_t ERROR_ALREADY_EXISTS = 183;
constexpr uint32_t ERROR_BAD_EXE_FORMAT = 193;
constexpr uint32_t ERROR_FILENAME_EXCED_RANGE = 206;
constexpr uint32_t ERROR_BAD_PIPE = 230;
constexpr uint32_t ERROR_MORE_DATA = 234;
constexpr uint32_t ERROR_NO_MORE_ITEMS = 259;
constexpr uint32_t ERROR_NOT_OWNER = 288;
constexpr uint32_t ERROR_TOO_MANY_POSTS = 298;
constexpr uint32_t ERROR_MR_MID_NOT_FOUND = 317;
constexpr uint32_t ERROR_OPERATION_ABORTED = 995;
constexpr uint32_t ERROR_IO_PENDING = 997;
constexpr uint32_t ERROR_NOACCESS = 998;
constexpr uint32_t ERROR_BADDB = 1009;
constexpr uint32_t ERROR_BADKEY = 1010;
constexpr uint32_t ERROR_CANTOPEN = 1011;
constexpr uint32_t ERROR_CANTREAD = 1012;
constexpr uint32_t ERROR_CANTWRITE = 1013;
constexpr uint32_t ERROR_REGISTRY_CORRUPT = 1015;
constexpr uint32_t ERROR_KEY_DELETED = 1018;
constexpr uint32_t ERROR_SERVICE_DOES_NOT_EXIST = 1060;
constexpr uint32_t ERROR_SERVICE_EXISTS = 1073;
constexpr uint32_t ERROR_NO_UNICODE_TRANSLATION = 1113;
constexpr uint32_t ERROR_NO_MORE_USER_HANDLES = 1158;
constexpr uint32_t ERROR_CONNECTION_CLOSED_GRACEFULLY = 1226;
constexpr uint32_t ERROR_INVALID_WINDOW_HANDLE = 1400;
constexpr uint32_t ERROR_INVALID_HOOK_HANDLE = 1404;
constexpr uint32_t ERROR_TLW_WITH_WSCHILD = 1406;
constexpr uint32_t ERROR_CANNOT_FIND_WND_CLASS = 1407;
constexpr uint32_t ERROR_WINDOW_OF_OTHER_THREAD = 1408;
constexpr uint32_t ERROR_CLASS_ALREADY_EXISTS = 1410;
constexpr uint32_t ERROR_CLASS_DOES_NOT_EXIST = 1411;
constexpr uint32_t ERROR_CLASS_HAS_WINDOWS = 1412;
constexpr uint32_t ERROR_INVALID_INDEX = 1413;
constexpr uint32_t ERROR_CONTROL_ID_NOT_FOUND = 1421;
constexpr uint32_t ERROR_NOT_CHILD_WINDOW = 1442;
constexpr uint32_t ERROR_INVALID_THREAD_ID = 1444;
constexpr uint32_t ERROR_TIMEOUT = 1460;
constexpr uint32_t ERROR_RESOURCE_DATA_NOT_FOUND = 1812;
constexpr uint32_t ERROR_RESOURCE_TYPE_NOT_FOUND = 1813;
constexpr uint32_t ERROR_RESOURCE_NAME_NOT_FOUND = 1814;
constexpr uint32_t ERROR_NOT_ENOUGH_QUOTA = 1816;
constexpr uint32_t ERROR_CANT_RESOLVE_FILENAME = 1921;
constexpr uint32_t ERROR_INVALID_CODEPAGE = 1114;  // not the Windows name; kept for iconv refusals

// Logons, accounts and domains (platform/account).
constexpr uint32_t ERROR_NO_LOGON_SERVERS = 1311;
constexpr uint32_t ERROR_PRIVILEGE_NOT_HELD = 1314;
constexpr uint32_t ERROR_LOGON_FAILURE = 1326;
constexpr uint32_t ERROR_ACCOUNT_RESTRICTION = 1327;
constexpr uint32_t ERROR_NO_SUCH_DOMAIN = 1355;
constexpr uint32_t ERROR_ACCOUNT_EXPIRED = 1793;
constexpr uint32_t ERROR_PASSWORD_MUST_CHANGE = 1907;
constexpr uint32_t NERR_PasswordTooShort = 2245;  // the new password breaks the rules
constexpr uint32_t NERR_DCNotFound = 2453;
// SSPI results of the NTLM exchange.
constexpr uint32_t SEC_E_INTERNAL_ERROR = 0x80090304;
constexpr uint32_t SEC_E_SECPKG_NOT_FOUND = 0x80090305;
constexpr uint32_t SEC_E_INVALID_TOKEN = 0x80090308;
constexpr uint32_t SEC_E_LOGON_DENIED = 0x8009030C;
constexpr uint32_t SEC_E_NO_CREDENTIALS = 0x8009030E;
constexpr uint32_t SEC_E_OUT_OF_SEQUENCE = 0x80090310;

// The calling thread's last error (Windows numbering).
PLAT_API uint32_t GetLastError();
PLAT_API void SetLastError(uint32_t code);

// Windows number for an errno value (ENOENT -> 2, EACCES -> 5, EEXIST -> 183, ...).
PLAT_API uint32_t Win32FromErrno(int err);
// SetLastError(Win32FromErrno(err)); returns the code.
PLAT_API uint32_t SetLastErrorFromErrno(int err);

// The platform's own one-line text for a Windows code, or nullptr when it has none.
PLAT_API const char* SystemErrorMessage(uint32_t code);

// Copies the text for `code` into buf (zero-terminated, at most size bytes).
// Returns 1 when done, 0 when buf is too small (last error 122), -1 when there
// is no text for the code.
PLAT_API int SystemErrorText(char* buf, size_t size, uint32_t code);

// Keeps the caller's last error and errno across a scope (trace calls use it).
class PLAT_API SavedErrors {
 public:
  SavedErrors();
  ~SavedErrors();
  SavedErrors(const SavedErrors&) = delete;
  SavedErrors& operator=(const SavedErrors&) = delete;

 private:
  uint32_t mLast;
  int mErrno;
};

}  // namespace plat
