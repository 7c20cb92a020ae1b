#pragma once
// Dynamic libraries with Windows-like errors, module identity and files.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>
#include "plat/api.h"
#include "plat/time.h"

namespace plat {

using HMODULE = void*;

// dlopen(RTLD_NOW|RTLD_LOCAL). Null with last error 126 (missing), 193 (not a
// library) or 127 (unresolved symbol); LoaderMessage() keeps the loader's text.
[[nodiscard]] PLAT_API HMODULE LoadLibrary(const char* path);
PLAT_API const char* LoaderMessage();
// Null with last error 127.
PLAT_API void* GetProcAddress(HMODULE module, const char* name);
// Unloads when the last reference goes; never once process exit has begun
// (then it answers true and leaves the library loaded).
PLAT_API bool FreeLibrary(HMODULE module);
// The module that contains an address, null when none: the same handle that
// LoadLibrary gives for it (valid while it is loaded), without a reference
// added, so it must not be passed to FreeLibrary.
PLAT_API HMODULE ModuleOfAddress(const void* address);
// Full path of a module; null means the program.
PLAT_API std::string ModuleFileName(HMODULE module = nullptr);
PLAT_API bool ProcessIsExiting();
// Runs handler once when the process exits, before the static objects of the
// libraries loaded through LoadLibrary (and of those made before this call)
// are destroyed: a plain exit handler registered early runs after every
// library loaded later has torn its objects down. Handlers run last
// registered first; the handler's library is never unloaded.
PLAT_API void AtExitBeforeLibraries(void (*handler)());

// ---- Files ----
constexpr uint32_t FILE_ATTRIBUTE_READONLY = 0x01;
constexpr uint32_t FILE_ATTRIBUTE_HIDDEN = 0x02;
constexpr uint32_t FILE_ATTRIBUTE_DIRECTORY = 0x10;
constexpr uint32_t FILE_ATTRIBUTE_NORMAL = 0x80;
constexpr uint32_t INVALID_FILE_ATTRIBUTES = 0xFFFFFFFF;

// INVALID_FILE_ATTRIBUTES with last error 2/3/5 when it cannot be read.
PLAT_API uint32_t GetFileAttributes(const char* path);
[[nodiscard]] PLAT_API bool GetLastWriteTime(const char* path, FileTime* ft);

struct FindData {
  std::string name;
  uint32_t attributes;
  FileTime lastWrite;
  uint64_t size;
};
// Entries of dir whose names match mask (fnmatch, case-sensitive; "." and
// ".." too, as directories), sorted by name. False with last error 2 when
// nothing matches, 3 when dir is missing.
[[nodiscard]] PLAT_API bool ListFiles(const std::string& dir, const std::string& mask,
                                      std::vector<FindData>* out);

// Watches one directory (no subtree) for names, sizes and write times.
class PLAT_API ChangeNotification {
 public:
  [[nodiscard]] static std::unique_ptr<ChangeNotification> Open(const std::string& dir);
  ~ChangeNotification();
  // True when something changed since the last call (re-arms itself).
  bool HasChanged();

  struct Impl;

 private:
  explicit ChangeNotification(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> mImpl;
};

PLAT_API std::string CurrentDirectory();
// The account's own temp directory below the data root (created, private),
// with a trailing '/'; empty with the last error when it cannot be made.
PLAT_API std::string TempDirectory();
// Directories of the machine's system libraries (plug-ins are never loaded
// from them).
PLAT_API std::vector<std::string> SystemLibraryDirectories();
// Why a file holding a secret (a private key, a password) must not be used
// as it is, as ssh judges a private key: its group or others have rights to
// it, or it belongs to an account other than this process's and root. The
// text names the file and the command that mends it ("chmod 600 /path").
// Empty when it may be used, or when there is no such file (the caller's
// own read says why).
PLAT_API std::string SecretFileExposure(const std::string& path);
// The same for a file already open or stat'ed: its owner and mode.
PLAT_API std::string SecretFileExposure(const std::string& path, uint32_t owner, uint32_t mode);
// Writes a whole file so that a crash leaves the old or the new content.
PLAT_API bool WriteFileAtomic(const std::string& path, const void* data, size_t size, uint32_t mode = 0644);
// The same; midWrite runs once half of the data is in the temporary file,
// before it is synced and renamed (tests stop a writer there).
PLAT_API bool WriteFileAtomic(const std::string& path, const void* data, size_t size, uint32_t mode,
                              const std::function<void()>& midWrite);
// Removes the temporary files WriteFileAtomic leaves in dir when its writer
// is killed (".<name>.XXXXXX"), of the names that `ours` accepts (all when
// it is empty); answers how many went. For a store's start or under the
// lock its writers hold: a write under way loses its file and fails.
PLAT_API size_t RemoveUnfinishedWrites(const std::string& dir,
                                       const std::function<bool(const std::string& name)>& ours = {});
// Makes what was renamed, made or removed in dir outlive a power failure
// (fsync of the folder); false with the last error when it cannot.
PLAT_API bool SyncFolder(const std::string& dir);

}  // namespace plat
