// Registered paths: directories with their masks and the plug-in libraries
// they match, loading, enumeration through the shared cache, unloading.
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "ClassManagerImpl.h"
#include "Error.h"
#include "plat/error.h"

namespace clsmgr {

namespace {

// Turns a path text into a directory and a mask, and the mask into plug-in libraries whose classes
// are made known to the manager. ManagerImpl::Register finds or creates the directory,
// RegisterMask the mask, and RegisterFile the libraries it matches. A library's class list comes
// from the shared cache when that has an entry for the file's time; otherwise the file is loaded,
// asked and freed again. Masks and libraries are counted, so that a library keeps its classes
// while another mask still holds it. Synchronize scans again when the directory has changed.
TRACE_MODULE("ClsMgr_LibraryIntl");

zdbg::TraceModule& ClsMgrTrace() {
  static zdbg::TraceModule module{"ClsMgr", 5, nullptr};
  static const bool registered = zdbg::TraceRegisterModule(module);
  (void)registered;
  return module;
}

Error NoClasses(const char* text) { return Error(ERROR_NO_CLASSES, BaseString(text)); }

// Canonical form of a directory for comparison with the system's library
// directories (links resolved); the text itself when it cannot be resolved.
std::string Resolve(const std::string& path) {
  char* real = ::realpath(path.c_str(), nullptr);
  if (!real) return path;
  std::string out(real);
  std::free(real);
  return out;
}

}  // namespace

// ---- LibraryIntl ----

LibraryIntl::LibraryIntl(ManagerImpl& manager, const Path& directory, const BaseString& name)
    : mManager(manager), mName(name) {
  const bool joined = mPath.Set(directory, name);
  TRACE_ASSERT(joined && "mPath.Set(rDirectory, rName)");
}

LibraryIntl::~LibraryIntl() {
  if (mModule) {
    ::zdbg::TraceWrite(ClsMgrTrace(), 1, false, __FILE__, __LINE__,
                       "ClassManager termination: library '%s' was not unloaded. Not all object "
                       "were released or possible lock counting error.",
                       mName.c_str());
    // Objects still alive keep their code: the module stays loaded.
    mModule = nullptr;
  }
  if (mRegisteredTime != 0) mManager.UnregisterClasses(mRegistrations);
}

void LibraryIntl::Register() {
  TRACE_SCOPE(3, "Register()");
  try {
    mChanged = false;
    const uint64_t t = mPath.GetLastWriteTime();
    // mRegisteredTime is the file time the registered classes belong to, or 0 when none are
    // registered.
    if (t == mRegisteredTime) return;
    // While a module is loaded its own classes stay registered, and mChanged notes a newer file.
    // Loaded and registered at time 100 with the file now at 200, mChanged is set, and a Refresh
    // after Unload reads the new file.
    if (mModule) {
      if (mRegisteredTime != mLoadTime) {
        // Passes no record, so the cache gets no list from a version that may no longer be on
        // disk.
        std::vector<ClassRecord> records = EnumClasses(nullptr);
        mRegisteredTime = mLoadTime;
        mManager.RegisterClasses(records, nullptr, this, mRegisteredTime, mRegistrations);
      }
      mChanged = mRegisteredTime != t;
      return;
    }
    std::vector<ClassRecord> records;
    if (SharedRegistry* shared = mManager.GetShared()) {
      // The area stays locked from the lookup until the record is read or
      // written.
      FacePtr<SharedRegistry> lock(shared);
      SharedRecordCursor cursor;
      if (lock->Find(mPath.GetText(), t, cursor)) {
        cursor.Read(records);
        // An empty record tells that an earlier load found nothing usable, so the file is refused
        // without loading it.
        if (records.empty()) throw NoClasses("The library doesn't export classes or necessary functions.");
        mRegisteredTime = t;
        mManager.RegisterClasses(records, nullptr, this, t, mRegistrations);
        return;
      }
      Load(&cursor);
      // The module is needed only for the class list. Moving the handle out of mModule makes the
      // library count as not loaded, so the paths below must free it themselves.
      plat::HMODULE module = mModule;
      mModule = nullptr;
      try {
        records = EnumClassesWith(module, &cursor);
      } catch (...) {
        plat::FreeLibrary(module);
        throw;
      }
      plat::FreeLibrary(module);
    } else {
      Load(nullptr);
      plat::HMODULE module = mModule;
      mModule = nullptr;
      try {
        records = EnumClassesWith(module, nullptr);
      } catch (...) {
        plat::FreeLibrary(module);
        throw;
      }
      plat::FreeLibrary(module);
    }
    // Set before RegisterClasses, because Unregister in the handler does nothing while the time is
    // 0.
    mRegisteredTime = t;
    mManager.RegisterClasses(records, nullptr, this, t, mRegistrations);
  } catch (const Error&) {
    // A changed file that can no longer be read loses its old classes too; with the time back at
    // 0, the next Register tries again.
    Unregister();
    throw;
  }
}

void LibraryIntl::Unregister() {
  TRACE_SCOPE(3, "Unregister()");
  mChanged = false;
  if (mRegisteredTime != 0) {
    mManager.UnregisterClasses(mRegistrations);
    mRegisteredTime = 0;
  }
}

bool LibraryIntl::Release() {
  // At 0 the classes go, but the object stays in mLibraries until its directory sweeps it out.
  if (--mMaskCount != 0) return false;
  Unregister();
  return true;
}

void LibraryIntl::Refresh() {
  // While the loaded version is the one registered, a newer file has to wait until the module is
  // unloaded.
  if (!mChanged || (mModule && mRegisteredTime == mLoadTime)) return;
  try {
    Register();
  } catch (const Error&) {
  }
}

void LibraryIntl::Load(SharedRecordCursor* record) {
  if (mModule) return;
  TRACE_SCOPE(3, "Load %s", mPath.GetText().c_str());
  plat::HMODULE module = plat::LoadLibrary(mPath.GetText().c_str());
  if (!module) {
    // Read at once, before the trace call can overwrite it.
    const uint32_t code = plat::GetLastError();
    ::zdbg::TraceWrite(ClsMgrTrace(), 0, false, __FILE__, __LINE__,
                       "Failed to load library: '%s', code: %08x. %s", mPath.GetText().c_str(), code,
                       plat::LoaderMessage());
    throw MakeSystemError(code, BaseString(), true);
  }
  plat::FileTime ft = 0;
  // A failure leaves 0, which no later file time equals: the library is then
  // taken as changed and loaded again, the safe side.
  (void)plat::GetLastWriteTime(mPath.GetText().c_str(), &ft);
  mLoadTime = ft;
  auto create = reinterpret_cast<LibCreateInstanceFn>(plat::GetProcAddress(module, kLibCreateInstance));
  auto enumerate = reinterpret_cast<LibEnumClassesFn>(plat::GetProcAddress(module, kLibEnumClasses));
  auto canUnload = reinterpret_cast<LibCanUnloadFn>(plat::GetProcAddress(module, kLibCanUnload));
  if (!create || !enumerate || !canUnload) {
    // Other processes find this empty record and skip the file unloaded.
    if (record) record->Write(nullptr);
    plat::FreeLibrary(module);
    throw NoClasses("The library doesn't export necessary functions.");
  }
  // Set only after all three exports are found, so a non-null mModule means that the three
  // pointers can be called.
  mModule = module;
  mCreate = create;
  mEnum = enumerate;
  mCanUnload = canUnload;
}

std::vector<ClassRecord> LibraryIntl::EnumClasses(SharedRecordCursor* record) {
  return EnumClassesWith(mModule, record);
}

// Takes the module as an argument because Register has already cleared mModule; mEnum must come
// from the Load of that same module.
std::vector<ClassRecord> LibraryIntl::EnumClassesWith(plat::HMODULE module, SharedRecordCursor* record) {
  TRACE_SCOPE(3, "EnumClasses()");
  TRACE_ASSERT(module != nullptr && mEnum != nullptr);
  std::vector<ClassEntry> entries;
  mEnum(entries);
  std::vector<ClassRecord> records = RecordsFromEntries(entries);
  // Written before the check for an empty list, so that other processes learn of that too and need
  // not load the file.
  if (record) record->Write(&records);
  if (records.empty()) throw NoClasses("The library doesn't export any class.");
  return records;
}

void LibraryIntl::CreateInstance(const BaseString& cid, FacePtr<BaseFace>& out) {
  TRACE_SCOPE(3, "CreateInstance(%s)", cid.c_str());
  mCreate(cid, out);
}

// Gives 0 when nothing is loaded, 1 when the module was freed and -1 when it must stay. force is
// only passed to the library's own check and does not override mBusy.
int LibraryIntl::Unload(bool force) {
  TRACE_SCOPE(3, "Unload(%i)", force ? 1 : 0);
  if (!mModule) return 0;
  if (mBusy == 0 && mCanUnload(force)) {
    plat::FreeLibrary(mModule);
    mModule = nullptr;
    return 1;
  }
  return -1;
}

// ---- MaskIntl ----

void MaskIntl::Register() {
  std::vector<LibraryPtr> fresh;
  try {
    if (mask.HasWildcards()) {
      std::vector<BaseString> names;
      ListFiles(directory->mPath, mask.GetText(), 0, plat::FILE_ATTRIBUTE_DIRECTORY, names);
      for (const BaseString& name : names) {
        // With wildcards a file that fails is passed over; a file named outright hands its error
        // to the caller.
        try {
          fresh.push_back(directory->RegisterFile(name));
        } catch (const Error&) {
        }
      }
    } else {
      fresh.push_back(directory->RegisterFile(mask.GetText()));
    }
  } catch (...) {
    for (const LibraryPtr& l : fresh) l->Release();
    Unregister();
    throw;
  }
  // The old holds go only after the new ones are taken: a library matched both times counts 1, 2,
  // 1 and keeps its classes. The other order would reach 0 and unregister them.
  Unregister();
  libraries = std::move(fresh);
}

void MaskIntl::Unregister() {
  for (const LibraryPtr& l : libraries) l->Release();
  libraries.clear();
}

// ---- DirectoryIntl ----

DirectoryIntl::~DirectoryIntl() {
  // A module that refuses to go is reported by the destructor of LibraryIntl.
  UnloadLibraries(true);
  for (const MaskPtr& m : mMasks) m->Unregister();
  mMasks.clear();
  mLibraries.clear();
}

// Registering the same mask again returns the same cookie and raises its count, so it takes as
// many Unregister calls to remove it. The search relies on mMasks being sorted by strcmp.
uint32_t DirectoryIntl::RegisterMask(const Path& mask) {
  TRACE_SCOPE(3, "Register(%s) v.1", mask.GetText().c_str());
  auto at = std::lower_bound(mMasks.begin(), mMasks.end(), mask.GetText(),
                             [](const MaskPtr& m, const BaseString& text) {
                               return std::strcmp(m->mask.GetText().c_str(), text.c_str()) < 0;
                             });
  if (at != mMasks.end() && std::strcmp((*at)->mask.GetText().c_str(), mask.GetText().c_str()) == 0) {
    MaskPtr existing = *at;
    existing->Register();
    ++existing->count;
    return existing->cookie;
  }
  auto created = std::make_shared<MaskIntl>();
  created->directory = this;
  created->mask = mask;
  created->Register();
  created->count = 1;
  created->cookie = mManager.GetNewCookie();
  // Searched again because Register can run library code under a recursive lock; a change to
  // mMasks in between would make the earlier position invalid.
  at = std::lower_bound(mMasks.begin(), mMasks.end(), mask.GetText(),
                        [](const MaskPtr& m, const BaseString& text) {
                          return std::strcmp(m->mask.GetText().c_str(), text.c_str()) < 0;
                        });
  mMasks.insert(at, created);
  return created->cookie;
}

LibraryPtr DirectoryIntl::RegisterFile(const BaseString& name) {
  TRACE_SCOPE(3, "Register(%s) v.2", name.c_str());
  auto it = mLibraries.find(name.c_str());
  if (it != mLibraries.end()) {
    LibraryPtr library = it->second;
    // May take up a library again that was left in the map with count 0. A failure here leaves the
    // count as it was.
    library->Register();
    ++library->mMaskCount;
    return library;
  }
  auto library = std::make_shared<LibraryIntl>(mManager, mPath, name);
  // Runs before the library enters the map, so a file that fails leaves no entry.
  library->Register();
  library->mMaskCount = 1;
  mLibraries.emplace(name.c_str(), library);
  return library;
}

bool DirectoryIntl::Unregister(uint32_t cookie) {
  TRACE_SCOPE(3, "Unregister(%i)", static_cast<int>(cookie));
  for (auto it = mMasks.begin(); it != mMasks.end(); ++it) {
    if ((*it)->cookie != cookie) continue;
    if (--(*it)->count == 0) {
      MaskPtr gone = *it;
      mMasks.erase(it);
      gone->Unregister();
      for (auto l = mLibraries.begin(); l != mLibraries.end();) {
        // A library that must stay loaded remains in the map with count 0, and a later sweep
        // removes it.
        if (l->second->mMaskCount == 0 && l->second->Unload(false) != -1)
          l = mLibraries.erase(l);
        else
          ++l;
      }
    }
    return true;
  }
  return false;
}

bool DirectoryIntl::UnloadLibraries(bool force) {
  TRACE_SCOPE(3, "UnloadLibraries(%i)", force ? 1 : 0);
  bool freed = false;
  for (auto l = mLibraries.begin(); l != mLibraries.end();) {
    const int result = l->second->Unload(force);
    if (result == 1) freed = true;
    // A library still held by a mask keeps its entry after its module is freed.
    if (result != -1 && l->second->mMaskCount == 0)
      l = mLibraries.erase(l);
    else
      ++l;
  }
  return freed;
}

void DirectoryIntl::Synchronize() {
  TRACE_SCOPE(3, "Synchronize()");
  if (HasChanged()) {
    // Loops over a copy, since Register can run library code and the list could change meanwhile.
    std::vector<MaskPtr> masks = mMasks;
    for (const MaskPtr& m : masks) {
      try {
        m->Register();
      } catch (const Error&) {
      }
    }
  }
  std::vector<LibraryPtr> libraries;
  for (auto& [name, l] : mLibraries) libraries.push_back(l);
  // Picks up newer files that had to wait for their module to be unloaded.
  for (const LibraryPtr& l : libraries) l->Refresh();
}

void DirectoryIntl::OpenNotification() {
  if (!mNotification) mNotification = plat::ChangeNotification::Open(mPath.GetText().c_str());
}

bool DirectoryIntl::HasChanged() {
  if (mMasks.empty()) return false;
  if (!mNotification) {
    OpenNotification();
    // Changes made before the watch was opened cannot be known, so opening it here counts as a
    // change and leads to a scan.
    return mNotification != nullptr;
  }
  return mNotification->HasChanged();
}

// ---- ClassManager::Register (path) ----

bool ManagerImpl::IsAllowedPath(const Path& path) {
  TRACE_ASSERT(path.IsAbsolute());
  if (!mSystemDirsRead) {
    for (const std::string& d : plat::SystemLibraryDirectories()) mSystemDirs.push_back(Resolve(d));
    const std::string core =
        plat::ModuleFileName(plat::ModuleOfAddress(reinterpret_cast<const void*>(&GetClassMgr)));
    if (const size_t slash = core.rfind('/'); slash != std::string::npos && slash > 0)
      mOwnDir = Resolve(core.substr(0, slash));
    mSystemDirsRead = true;
  }
  // Resolved like the system folders, so a link to one of them compares as that folder.
  const std::string dir = Resolve(path.GetText().c_str());
  for (const std::string& sys : mSystemDirs)
    if (!sys.empty() && dir == sys) return false;
  // The suite's own library folder, where corelib itself was loaded from, is
  // accepted although an install under /usr puts it below a system folder
  // (/usr/lib/<triplet>/fenmark, /usr/local/lib/fenmark); a system folder
  // itself never is, even should corelib lie there.
  if (dir == mOwnDir) return true;
  // The match must end at a slash: an entry "/usr/lib" refuses "/usr/lib/x" but not "/usr/lib64".
  for (const std::string& sys : mSystemDirs) {
    if (sys.empty()) continue;
    if (dir.size() > sys.size() && dir.compare(0, sys.size(), sys) == 0 &&
        (dir[sys.size()] == '/' || sys.back() == '/'))
      return false;
  }
  return true;
}

uint32_t ManagerImpl::Register(const BaseString& text) {
  TRACE_SCOPE(3, "Register(%s)", text.c_str());
  try {
    std::lock_guard<std::recursive_mutex> guard(mLock);
    Path path;
    if (!path.Set(text)) throw Error(ERROR_PATH_INVALID, BaseString("The specified path is invalid."));
    path.MakeAbsolute();
    Path directory, mask;
    if (path.HasWildcards()) {
      directory = path.GetDirectory();
      mask = path.GetName();
      const uint32_t attributes = plat::GetFileAttributes(directory.GetText().c_str());
      if (attributes == plat::INVALID_FILE_ATTRIBUTES || !(attributes & plat::FILE_ATTRIBUTE_DIRECTORY))
        throw Error(ERROR_PATH_MISSING, BaseString("The specified path doesn't exist."));
    } else {
      const uint32_t attributes = plat::GetFileAttributes(path.GetText().c_str());
      if (attributes == plat::INVALID_FILE_ATTRIBUTES)
        throw Error(ERROR_PATH_MISSING, BaseString("The specified path doesn't exist."));
      if (attributes & plat::FILE_ATTRIBUTE_DIRECTORY) {
        directory = path;
        mask.Set(BaseString("*.so"));
      } else {
        std::string trimmed(text.c_str());
        trimmed.erase(0, trimmed.find_first_not_of(' '));
        trimmed.erase(trimmed.find_last_not_of(' ') + 1);
        if (trimmed.empty()) throw Error(ERROR_PATH_INVALID, BaseString("The specified path is invalid."));
        // A plain file written as a folder, such as "/opt/x.so/", is treated as missing.
        if (trimmed.back() == '/')
          throw Error(ERROR_PATH_MISSING, BaseString("The specified path doesn't exist."));
        directory = path.GetDirectory();
        mask = path.GetName();
      }
    }
    if (!IsAllowedPath(directory))
      throw Error(ERROR_PATH_INVALID, BaseString("The specified path is Windows system path."));
    for (const DirectoryPtr& d : mDirectories) {
      if (d->mPath.GetRootLength() == directory.GetRootLength() &&
          std::strcmp(d->mPath.GetText().c_str(), directory.GetText().c_str()) == 0) {
        // Holds the directory itself, since d refers into a list that could change while
        // RegisterMask runs.
        DirectoryPtr keep = d;
        keep->OpenNotification();
        return keep->RegisterMask(mask);
      }
    }
    auto created = std::make_shared<DirectoryIntl>(*this, directory);
    // The watch starts before the scan, so a file added meanwhile can still be noticed later.
    created->OpenNotification();
    const uint32_t cookie = created->RegisterMask(mask);
    auto at = std::lower_bound(
        mDirectories.begin(), mDirectories.end(), created, [](const DirectoryPtr& a, const DirectoryPtr& b) {
          if (a->mPath.GetRootLength() != b->mPath.GetRootLength())
            return a->mPath.GetRootLength() < b->mPath.GetRootLength();
          return std::strcmp(a->mPath.GetText().c_str(), b->mPath.GetText().c_str()) < 0;
        });
    // Reached only when the mask was registered, so a failure leaves no empty directory in the
    // list.
    mDirectories.insert(at, created);
    return cookie;
  } catch (Error& error) {
    // After a failed load this is layer 1 above the marked system error at 0, so Format prints
    // this line and then the system's text.
    error.AddLayer(ERROR_SAME_CODE, FormatMessageString("Cannot register library(ies) '%1'.", text.c_str()));
    throw error;
  }
}

}  // namespace clsmgr
