// Last error, the errno mapping and the platform's own texts for Windows codes.
#include "plat/error.h"

#include <cerrno>
#include <cstring>

namespace plat {
namespace {

thread_local uint32_t tLastError = 0;

struct CodeText {
  uint32_t code;
  const char* text;
};

// Our own wording, one line each, for the codes the system meets.
constexpr CodeText kTexts[] = {
    {0, "The operation completed successfully."},
    {1, "Incorrect function."},
    {2, "The system cannot find the file specified."},
    {3, "The system cannot find the path specified."},
    {4, "Too many files are open."},
    {5, "Access is denied."},
    {6, "The handle is invalid."},
    {8, "Not enough memory is available to process this command."},
    {13, "The data is invalid."},
    {14, "Not enough memory is available to complete this operation."},
    {18, "There are no more files."},
    {19, "The media is write protected (read-only)."},
    {29, "The device cannot be written to."},
    {30, "The device cannot be read from."},
    {31, "A device attached to the system is not functioning."},
    {32, "The file is in use by another process."},
    {33, "A part of the file is locked by another process."},
    {38, "The end of the file has been reached."},
    {50, "The request is not supported."},
    {80, "The file exists."},
    {87, "The parameter is incorrect."},
    {109, "The pipe has been ended."},
    {112, "There is not enough space on the disk."},
    {120, "This function is not supported on this system."},
    {122, "The data area passed to a system call is too small."},
    {123, "The file name, directory name, or volume label syntax is incorrect."},
    {126, "The specified module could not be found."},
    {127, "The specified procedure could not be found."},
    {145, "The directory is not empty."},
    {161, "The specified path is invalid."},
    {170, "The requested resource is in use."},
    {183, "Cannot create a file when that file already exists."},
    {193, "The file is not a valid library for this system."},
    {206, "The file name or extension is too long."},
    {230, "The pipe state is invalid."},
    {234, "More data is available."},
    {259, "No more data is available."},
    {288, "Attempt to release a mutex not owned by the caller."},
    {298, "Too many posts were made to a semaphore."},
    {995, "The I/O operation has been aborted."},
    {997, "Overlapped I/O operation is in progress."},
    {998, "Invalid access to memory location."},
    {1009, "The configuration registry database is corrupt."},
    {1010, "The configuration registry key is invalid."},
    {1011, "The configuration registry key could not be opened."},
    {1012, "The configuration registry key could not be read."},
    {1013, "The configuration registry key could not be written."},
    {1015, "The registry is corrupted."},
    {1018, "The registry key has been marked for deletion."},
    {1060, "The specified service does not exist as an installed service."},
    {1073, "The specified service already exists."},
    {1113, "No mapping for the Unicode character exists in the target code page."},
    {1114, "The code page is not supported."},
    {1400, "Invalid window handle."},
    {1444, "Invalid thread identifier."},
    {1460, "The operation returned because the time-out period expired."},
    {1921, "The name of the file cannot be resolved by the system."},
};

}  // namespace

uint32_t GetLastError() { return tLastError; }
void SetLastError(uint32_t code) { tLastError = code; }

uint32_t Win32FromErrno(int err) {
  switch (err) {
    case 0: return ERROR_SUCCESS;
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EMFILE:
    case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case EACCES:
    case EPERM:
    case EROFS: return ERROR_ACCESS_DENIED;
    case EBADF: return ERROR_INVALID_HANDLE;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case EEXIST: return ERROR_ALREADY_EXISTS;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    case EPIPE: return ERROR_BROKEN_PIPE;
    case ENOSPC:
    case EDQUOT: return ERROR_DISK_FULL;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case ENOTEMPTY: return ERROR_DIR_NOT_EMPTY;
    case EBUSY: return ERROR_BUSY;
    case EAGAIN: return ERROR_LOCK_VIOLATION;
    case ETIMEDOUT: return ERROR_TIMEOUT;
    case ENOSYS: return ERROR_CALL_NOT_IMPLEMENTED;
    case ENOTSUP: return ERROR_NOT_SUPPORTED;
    case EIO: return ERROR_GEN_FAILURE;
    case EFAULT: return ERROR_NOACCESS;
    case ELOOP: return ERROR_CANT_RESOLVE_FILENAME;
    case ECANCELED: return ERROR_OPERATION_ABORTED;
    case EILSEQ: return ERROR_NO_UNICODE_TRANSLATION;
    default: return ERROR_GEN_FAILURE;
  }
}

uint32_t SetLastErrorFromErrno(int err) {
  uint32_t code = Win32FromErrno(err);
  tLastError = code;
  return code;
}

const char* SystemErrorMessage(uint32_t code) {
  for (const auto& t : kTexts) {
    if (t.code == code) return t.text;
  }
  return nullptr;
}

int SystemErrorText(char* buf, size_t size, uint32_t code) {
  const char* text = SystemErrorMessage(code);
  if (!text) {
    SetLastError(317);  // no text for the message number
    return -1;
  }
  size_t n = strlen(text);
  if (!buf || size <= n) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  memcpy(buf, text, n + 1);
  return 1;
}

SavedErrors::SavedErrors() : mLast(tLastError), mErrno(errno) {}
SavedErrors::~SavedErrors() {
  tLastError = mLast;
  errno = mErrno;
}

}  // namespace plat
