// Last error, the errno mapping and the platform's own texts for Windows codes.
#include "plat/error.h"

#include <cerrno>
#include <cstring>

namespace plat {
namespace {

// Each thread has its own value, starting at 0, so a failure on one thread does not overwrite what
// another is about to read. Successful calls in this file leave it alone, so it means something
// only after a call has reported failure.
thread_local uint32_t tLastError = 0;

// One row of the text table. The text is a string literal that lives as long as the program, which
// is why SystemErrorMessage can hand out the bare pointer and callers must not free it.
struct CodeText {
  uint32_t code;
  const char* text;
};

// Our own wording, one line each, for the codes the system meets.
constexpr CodeText kTexts[] = {
    {ERROR_SUCCESS, "The operation completed successfully."},
    {ERROR_INVALID_FUNCTION, "Incorrect function."},
    {ERROR_FILE_NOT_FOUND, "The system cannot find the file specified."},
    {ERROR_PATH_NOT_FOUND, "The system cannot find the path specified."},
    {ERROR_TOO_MANY_OPEN_FILES, "Too many files are open."},
    {ERROR_ACCESS_DENIED, "Access is denied."},
    {ERROR_INVALID_HANDLE, "The handle is invalid."},
    {ERROR_NOT_ENOUGH_MEMORY, "Not enough memory is available to process this command."},
    {ERROR_INVALID_DATA, "The data is invalid."},
    {ERROR_OUTOFMEMORY, "Not enough memory is available to complete this operation."},
    {ERROR_NO_MORE_FILES, "There are no more files."},
    {ERROR_WRITE_PROTECT, "The media is write protected (read-only)."},
    {ERROR_WRITE_FAULT, "The device cannot be written to."},
    {ERROR_READ_FAULT, "The device cannot be read from."},
    {ERROR_GEN_FAILURE, "A device attached to the system is not functioning."},
    {ERROR_SHARING_VIOLATION, "The file is in use by another process."},
    {ERROR_LOCK_VIOLATION, "A part of the file is locked by another process."},
    {ERROR_HANDLE_EOF, "The end of the file has been reached."},
    {ERROR_NOT_SUPPORTED, "The request is not supported."},
    {ERROR_FILE_EXISTS, "The file exists."},
    {ERROR_INVALID_PARAMETER, "The parameter is incorrect."},
    {ERROR_BROKEN_PIPE, "The pipe has been ended."},
    {ERROR_DISK_FULL, "There is not enough space on the disk."},
    {ERROR_CALL_NOT_IMPLEMENTED, "This function is not supported on this system."},
    {ERROR_INSUFFICIENT_BUFFER, "The data area passed to a system call is too small."},
    {ERROR_INVALID_NAME, "The file name, directory name, or volume label syntax is incorrect."},
    {ERROR_MOD_NOT_FOUND, "The specified module could not be found."},
    {ERROR_PROC_NOT_FOUND, "The specified procedure could not be found."},
    {ERROR_DIR_NOT_EMPTY, "The directory is not empty."},
    {ERROR_BAD_PATHNAME, "The specified path is invalid."},
    {ERROR_BUSY, "The requested resource is in use."},
    {ERROR_ALREADY_EXISTS, "Cannot create a file when that file already exists."},
    {ERROR_BAD_EXE_FORMAT, "The file is not a valid library for this system."},
    {ERROR_FILENAME_EXCED_RANGE, "The file name or extension is too long."},
    {ERROR_BAD_PIPE, "The pipe state is invalid."},
    {ERROR_MORE_DATA, "More data is available."},
    {ERROR_NO_MORE_ITEMS, "No more data is available."},
    {ERROR_NOT_OWNER, "Attempt to release a mutex not owned by the caller."},
    {ERROR_TOO_MANY_POSTS, "Too many posts were made to a semaphore."},
    {ERROR_OPERATION_ABORTED, "The I/O operation has been aborted."},
    {ERROR_IO_PENDING, "Overlapped I/O operation is in progress."},
    {ERROR_NOACCESS, "Invalid access to memory location."},
    {ERROR_BADDB, "The configuration registry database is corrupt."},
    {ERROR_BADKEY, "The configuration registry key is invalid."},
    {ERROR_CANTOPEN, "The configuration registry key could not be opened."},
    {ERROR_CANTREAD, "The configuration registry key could not be read."},
    {ERROR_CANTWRITE, "The configuration registry key could not be written."},
    {ERROR_REGISTRY_CORRUPT, "The registry is corrupted."},
    {ERROR_KEY_DELETED, "The registry key has been marked for deletion."},
    {ERROR_SERVICE_DOES_NOT_EXIST, "The specified service does not exist as an installed service."},
    {ERROR_SERVICE_EXISTS, "The specified service already exists."},
    {ERROR_NO_UNICODE_TRANSLATION, "No mapping for the Unicode character exists in the target code page."},
    {ERROR_INVALID_CODEPAGE, "The code page is not supported."},
    {ERROR_INVALID_WINDOW_HANDLE, "Invalid window handle."},
    {ERROR_INVALID_THREAD_ID, "Invalid thread identifier."},
    {ERROR_TIMEOUT, "The operation returned because the time-out period expired."},
    {ERROR_CANT_RESOLVE_FILENAME, "The name of the file cannot be resolved by the system."},
    // Logons, accounts and domains.
    {ERROR_NO_LOGON_SERVERS, "There are currently no logon servers available to service the logon request."},
    {ERROR_PRIVILEGE_NOT_HELD, "A required privilege is not held by the client."},
    {ERROR_LOGON_FAILURE, "Logon failure: unknown user name or bad password."},
    {ERROR_ACCOUNT_RESTRICTION, "Logon failure: user account restriction."},
    {ERROR_NO_SUCH_DOMAIN, "The specified domain either does not exist or could not be contacted."},
    {ERROR_ACCOUNT_EXPIRED, "Logon failure: the specified account has expired."},
    {ERROR_PASSWORD_MUST_CHANGE, "The user's password must be changed before logging on the first time."},
    {NERR_PasswordTooShort, "The password does not meet the password policy requirements."},
    {NERR_DCNotFound, "Could not find the domain controller for this domain."},
    {SEC_E_INTERNAL_ERROR, "The Local Security Authority cannot be contacted."},
    {SEC_E_SECPKG_NOT_FOUND, "The requested security package does not exist."},
    {SEC_E_INVALID_TOKEN, "The token supplied to the function is invalid."},
    {SEC_E_LOGON_DENIED, "The logon attempt failed."},
    {SEC_E_NO_CREDENTIALS, "No credentials are available in the security package."},
    {SEC_E_OUT_OF_SEQUENCE, "The message supplied for verification is out of sequence."},
};

}  // namespace

// Reading does not reset the value: two calls in a row give the same code.
uint32_t GetLastError() { return tLastError; }
void SetLastError(uint32_t code) { tLastError = code; }

// Maps an errno value to the nearest Windows code without touching last error or errno. Several
// errno values share one code, so the mapping cannot be turned back. An unlisted number becomes
// ERROR_GEN_FAILURE, the same answer as EIO, so a non-zero errno never comes out as success.
uint32_t Win32FromErrno(int err) {
  switch (err) {
    case 0:
      return ERROR_SUCCESS;
    // ENOENT alone does not tell whether the file or a directory on the way is missing. Callers
    // that have the path and need the difference look at the parent directory first, as
    // MissingPathError in files.cpp does.
    case ENOENT:
      return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
      return ERROR_PATH_NOT_FOUND;
    case EMFILE:
    // The limit of the process (EMFILE) and that of the whole system (ENFILE) give the same code.
    case ENFILE:
      return ERROR_TOO_MANY_OPEN_FILES;
    case EACCES:
    case EPERM:
    // A read-only file system counts as denied access here, not as ERROR_WRITE_PROTECT.
    case EROFS:
      return ERROR_ACCESS_DENIED;
    case EBADF:
      return ERROR_INVALID_HANDLE;
    case ENOMEM:
      return ERROR_NOT_ENOUGH_MEMORY;
    case EEXIST:
      return ERROR_ALREADY_EXISTS;
    case EINVAL:
      return ERROR_INVALID_PARAMETER;
    case EPIPE:
      return ERROR_BROKEN_PIPE;
    case ENOSPC:
    case EDQUOT:
      return ERROR_DISK_FULL;
    case ENAMETOOLONG:
      return ERROR_FILENAME_EXCED_RANGE;
    case ENOTEMPTY:
      return ERROR_DIR_NOT_EMPTY;
    case EBUSY:
      return ERROR_BUSY;
    case EAGAIN:
      // A file lock held by someone else is reported as EAGAIN. On Linux EWOULDBLOCK is the same
      // number, so a non-blocking read with nothing to read maps here too, and a separate case for
      // it would not compile.
      return ERROR_LOCK_VIOLATION;
    case ETIMEDOUT:
      return ERROR_TIMEOUT;
    case ENOSYS:
      return ERROR_CALL_NOT_IMPLEMENTED;
    // EOPNOTSUPP has the same value on Linux and is covered by this case.
    case ENOTSUP:
      return ERROR_NOT_SUPPORTED;
    case EIO:
      return ERROR_GEN_FAILURE;
    case EFAULT:
      return ERROR_NOACCESS;
    case ELOOP:
      return ERROR_CANT_RESOLVE_FILENAME;
    case ECANCELED:
      return ERROR_OPERATION_ABORTED;
    case EILSEQ:
      return ERROR_NO_UNICODE_TRANSLATION;
    default:
      return ERROR_GEN_FAILURE;
  }
}

// Takes the errno value as an argument so that a caller can save it before cleanup such as close
// or unlink changes errno. The code is returned as well, which spares the caller a GetLastError.
uint32_t SetLastErrorFromErrno(int err) {
  uint32_t code = Win32FromErrno(err);
  tLastError = code;
  return code;
}

// Searches the table from the top, so with a repeated code the first row would win. Null means
// that there is no text for the code; last error is not set here, SystemErrorText does that for
// its own callers.
const char* SystemErrorMessage(uint32_t code) {
  for (const auto& t : kTexts) {
    if (t.code == code) return t.text;
  }
  return nullptr;
}

// Copies the text for a code into buf and answers in three ways: 1 when copied, 0 when the buffer
// is null or too small, -1 when the code has no text. The text is looked up first, so an unknown
// code gives -1 even with a null buffer. Last error changes only for 0 and -1.
int SystemErrorText(char* buf, size_t size, uint32_t code) {
  const char* text = SystemErrorMessage(code);
  if (!text) {
    SetLastError(ERROR_MR_MID_NOT_FOUND);  // no text for the message number
    return -1;
  }
  size_t n = strlen(text);
  // The size must exceed the length to leave room for the closing NUL. "The file exists." has 16
  // characters: a size of 16 gives 0 and leaves buf untouched, a size of 17 succeeds. The text is
  // never cut short.
  if (!buf || size <= n) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  memcpy(buf, text, n + 1);
  return 1;
}

// Takes down last error and errno on entry to a scope, so that cleanup or logging inside it cannot
// disturb what the caller will read.
SavedErrors::SavedErrors() : mLast(tLastError), mErrno(errno) {}
// Puts both values back whatever happened in between, so an error set on purpose inside the scope
// is lost as well. The object must end on the thread that made it, since both values belong to a
// thread.
SavedErrors::~SavedErrors() {
  tLastError = mLast;
  errno = mErrno;
}

}  // namespace plat
