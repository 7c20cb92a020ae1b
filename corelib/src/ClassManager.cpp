// The class manager: class table, factory registrations, precedence of
// sources, synchronisation with the registered directories and unloading.
#include "ClassManagerImpl.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "Error.h"
#include "ServedClass.h"
#include "plat/regkey.h"
#include "plat/time.h"

// Keeps a table from class id to the sources that can create the class, and creates objects
// through the source ranked first. Factories and plug-in libraries feed the table through
// RegisterClasses, which files one provider per class into that class's slot; UnregisterClasses
// takes them out again. Lookups first run Synchronize, which at intervals lets the registered
// directories catch up with the disk and unloads idle libraries, then read the first provider of
// the slot. One recursive lock guards the table, and CreateInstance leaves it while foreign code
// builds the object. GetClassMgr builds the single manager on first use and starts it once.
TRACE_MODULE("ClsMgr_ClassManagerImpl");

namespace clsmgr {

namespace {

// Compared with >=, so a synchronisation is due at exactly 3000 ticks, while the unload interval
// below is compared with > and is first met at 5000.
constexpr uint32_t kSyncInterval = 3000;
constexpr uint32_t kUnloadInterval = 4999;  // more than this

// Adds a layer of context to the caught error and throws it on. It does not return, but is not
// declared so, which is why callers with a result still end in a return statement.
void Rethrow(Error& error, const BaseString& text) {
  error.AddLayer(ERROR_SAME_CODE, text);
  throw error;
}

}  // namespace

// The hash decides first and the text only settles collisions, so the table is ordered by hash and
// not alphabetically. Text comparison is case-sensitive. Every key must carry the
// GetSimpleStringHash value of its own id, or a lookup misses an existing entry.
bool ClassKeyLess::operator()(const ClassKey& a, const ClassKey& b) const {
  if (a.hash != b.hash) return a.hash < b.hash;
  return std::strcmp(a.id.c_str(), b.id.c_str()) < 0;
}

// The returned pointer points into the interfaces vector and is valid only while the provider
// lives and that vector is unchanged.
const InterfaceRecord* ClassProvider::FindInterface(const BaseString& iid) const {
  const uint32_t hash = GetSimpleStringHash(iid.c_str());
  for (const InterfaceRecord& r : interfaces)
    if (r.hash == hash && std::strcmp(r.interfaceId.c_str(), iid.c_str()) == 0) return &r;
  return nullptr;
}

// An empty request is met by every provider, even one that lists no interfaces; a provider without
// interfaces meets only the empty request.
bool ClassProvider::ServesAll(const std::vector<BaseString>& iids) const {
  if (interfaces.empty()) return iids.empty();
  for (const BaseString& iid : iids)
    if (!FindInterface(iid)) return false;
  return true;
}

// Turns what a source reports into records with hashes, sorted by hash and then id. Duplicates are
// merged here, so RegisterClasses gets each class at most once per source.
std::vector<ClassRecord> RecordsFromEntries(const std::vector<ClassEntry>& entries) {
  std::map<ClassKey, ClassRecord, ClassKeyLess> records;
  for (const ClassEntry& entry : entries) {
    std::map<ClassKey, InterfaceRecord, ClassKeyLess> faces;
    for (const InterfaceEntry& face : entry.interfaces) {
      ClassKey key{GetSimpleStringHash(face.interfaceId.c_str()), face.interfaceId};
      auto it = faces.find(key);
      // For an interface listed twice, the later data replaces the earlier only when it is not
      // empty: data "a", then empty, then "b" ends as "b", while "a" then empty stays "a".
      if (it == faces.end())
        faces.emplace(key, InterfaceRecord{face.interfaceId, key.hash, face.interfaceData});
      else if (face.interfaceData.GetSize() != 0)
        it->second.interfaceData = face.interfaceData;
    }
    ClassRecord record;
    record.classId = entry.classId;
    record.hash = GetSimpleStringHash(entry.classId.c_str());
    record.classData = entry.classData;
    for (auto& [key, face] : faces) record.interfaces.push_back(face);
    ClassKey key{record.hash, record.classId};
    // The first entry of a class id wins. A repeated one trips the assertion where that is active
    // and is otherwise dropped whole, interfaces included.
    const bool fresh = records.find(key) == records.end();
    TRACE_ASSERT(fresh && "clsids.find(clsid) == clsids.end()");
    if (fresh) records.emplace(key, std::move(record));
  }
  std::vector<ClassRecord> list;
  for (auto& [key, record] : records) list.push_back(std::move(record));
  return list;
}

// Both intervals start counting here, so the first directory synchronisation comes no sooner than
// kSyncInterval after construction. The stamp starts from the tick count rather than from a fixed
// number.
ManagerImpl::ManagerImpl() {
  mShared.Open();
  TRACE_SCOPE(3, "Constructor");
  mStamp = plat::GetTickCount();
  mLastSync = mStamp;
  mLastUnload = mStamp;
}

// Must run after construction, since libraries loaded by the default paths may ask for the
// manager. A failure to register the built-in factory is swallowed so that the default paths are
// still registered.
void ManagerImpl::Start() {
  std::lock_guard<std::recursive_mutex> guard(mLock);
  try {
    Register(MakePathInfoFactory(*this));
  } catch (const Error&) {
  }
  RegisterDefaults();
}

// Libraries go first, while the table and the factories still exist. The factories' providers are
// taken out before the factories are freed, because providers point to them with raw pointers.
ManagerImpl::~ManagerImpl() {
  TRACE_SCOPE(3, "Destructor");
  std::lock_guard<std::recursive_mutex> guard(mLock);
  UnloadLibraries(true);
  for (auto& factory : mFactories) UnregisterClasses(factory->registrations);
  mFactories.clear();
  mDirectories.clear();  // reports libraries still loaded
  mClasses.clear();
  mShared.Close();
}

// Keeps the slot in precedence order. A provider with time 0, as factories have, goes to the very
// front. A library passes the factories and all newer libraries and stops before the first one
// that is as old or older: 40 put into times 0, 50, 30 gives 0, 50, 40, 30. On equal times the
// latest arrival therefore wins.
void ManagerImpl::AddProvider(ClassSlot& slot, const ProviderPtr& provider) {
  auto at = slot.providers.begin();
  if (provider->time != 0) {
    for (; at != slot.providers.end(); ++at)
      if ((*at)->time != 0 && (*at)->time <= provider->time) break;
  }
  slot.providers.insert(at, provider);
  provider->slot = &slot;
}

// The caller must hold its own reference to the provider, since dropping it from the list may
// release the last other one. Clearing the back pointer makes a second call harmless. The slot
// leaves the table only when no provider and no use is left.
void ManagerImpl::RemoveProvider(ClassProvider& provider) {
  ClassSlot* slot = provider.slot;
  if (!slot) return;
  provider.slot = nullptr;
  slot->providers.remove_if([&](const ProviderPtr& p) { return p.get() == &provider; });
  if (slot->providers.empty() && slot->useCount == 0) mClasses.erase(slot->key);
}

void ManagerImpl::RegisterClasses(const std::vector<ClassRecord>& records, FactoryIntl* factory,
                                  LibraryIntl* library, uint64_t time, RegistrationMap& map) {
  TRACE_SCOPE(3, "RegisterClasses()");
  RegistrationMap old;
  // The previous registrations are set aside and removed only after the new ones are in. A class
  // offered both before and after thus never runs out of providers, and its slot is not erased and
  // rebuilt in between.
  old.swap(map);
  for (const ClassRecord& record : records) {
    ClassKey key{record.hash, record.classId};
    SlotPtr& slot = mClasses[key];
    if (!slot) {
      slot = std::make_shared<ClassSlot>();
      slot->key = key;
    }
    auto provider = std::make_shared<ClassProvider>();
    provider->classData = record.classData;
    provider->interfaces = record.interfaces;
    provider->factory = factory;
    provider->library = library;
    provider->time = library ? time : 0;
    AddProvider(*slot, provider);
    map.push_back(provider);
  }
  // The stamp moves once per effective change: UnregisterClasses raises it when there were old
  // registrations, otherwise it is raised here. Replacing nothing by nothing leaves it alone.
  if (!old.empty())
    UnregisterClasses(old);
  else if (!records.empty())
    ++mStamp;
}

void ManagerImpl::UnregisterClasses(RegistrationMap& map) {
  TRACE_SCOPE(3, "UnregisterClasses()");
  if (map.empty()) return;
  for (const ProviderPtr& provider : map) RemoveProvider(*provider);
  ++mStamp;
  map.clear();
}

void ManagerImpl::RemoveEmptyDirectories() {
  mDirectories.erase(std::remove_if(mDirectories.begin(), mDirectories.end(),
                                    [](const DirectoryPtr& d) { return d->IsEmpty(); }),
                     mDirectories.end());
}

// Expects the lock to be held. The unsigned subtraction survives a wrap of the tick counter: with
// the last run at 4294965296 and now at 1000 the difference is 3000, so the work is due.
void ManagerImpl::Synchronize() {
  const uint32_t now = plat::GetTickCount();
  if (now - mLastSync >= kSyncInterval) {
    TRACE_SCOPE(3, "Synchronize()");
    // Copies: a directory's synchronisation may re-enter the manager.
    std::vector<DirectoryPtr> directories = mDirectories;
    for (const DirectoryPtr& d : directories) d->Synchronize();
    RemoveEmptyDirectories();
    // Read again, so the interval counts from the end of the work and a slow pass is not followed
    // at once by another.
    mLastSync = plat::GetTickCount();
  }
  if (plat::GetTickCount() - mLastUnload > kUnloadInterval) UnloadLibraries(false);
}

// Looks up the current provider under the lock, then creates the object with the lock released, so
// that a constructor may be slow or wait for another thread that needs the manager.
FacePtr<BaseFace> ManagerImpl::CreateInstance(const BaseString& cid, const BaseString& iid) {
  TRACE_SCOPE(3, "CreateInstance(%s, %s)", cid.c_str(), iid.c_str());
  try {
    FacePtr<BaseFace> created;
    {
      std::unique_lock<std::recursive_mutex> guard(mLock);
      Synchronize();
      auto it = mClasses.find(ClassKey{GetSimpleStringHash(cid.c_str()), cid});
      ClassProvider* provider = it == mClasses.end() ? nullptr : it->second->Current();
      if (provider && provider->factory) {
        // The factory face is held while the lock is left.
        FacePtr<ClassFactory> factory = provider->factory->factory;
        guard.unlock();
        factory->CreateInstance(cid, created);
      } else if (provider && provider->library) {
        // The busy count keeps the library loaded meanwhile; the shared
        // pointer keeps its object.
        LibraryPtr library = provider->library->shared_from_this();
        // Loaded while the lock is still held and before the busy count rises, so a failed load
        // leaves no count behind.
        library->Load(nullptr);
        ++library->mBusy;
        guard.unlock();
        try {
          library->CreateInstance(cid, created);
        } catch (...) {
          // The busy count may be touched only under the lock, so it is taken back before the
          // count falls, on this path and on the normal one.
          guard.lock();
          --library->mBusy;
          throw;
        }
        guard.lock();
        --library->mBusy;
      }
    }
    // Covers an unknown class, a slot without providers and a source that returned no object.
    // Thrown inside the try block, it also receives the layer naming class and interface.
    if (!created) throw Error(ERROR_CLASS_NOT_REGISTERED, BaseString("The class is not registered."));
    FacePtr<BaseFace> answer = FacePtr<BaseFace>::Adopt(created->QueryInterface(iid.c_str()));
    created.Release();
    if (!answer) ThrowFaceNotSupportedError(iid.c_str());
    return answer;
  } catch (Error& error) {
    Rethrow(error, FormatMessageString("Cannot create instance of class '%1' with interface '%2'.",
                                       cid.c_str(), iid.c_str()));
  }
  return {};
}

// Each success raises the slot's use count, which ReleaseUse must lower again. While it is above
// zero the slot stays in the table even after its last provider is gone.
FacePtr<ClassInfo> ManagerImpl::GetClassInfo(const BaseString& cid) {
  TRACE_SCOPE(3, "GetClassInfo(%s)", cid.c_str());
  std::lock_guard<std::recursive_mutex> guard(mLock);
  Synchronize();
  auto it = mClasses.find(ClassKey{GetSimpleStringHash(cid.c_str()), cid});
  if (it == mClasses.end() || !it->second->Current()) {
    Error error(ERROR_CLASS_NOT_REGISTERED, BaseString("The class is not registered."));
    Rethrow(error, FormatMessageString("Cannot get information about class '%1'.", cid.c_str()));
  }
  ++it->second->useCount;
  return MakeClassInfo(*this, it->second);
}

// The counterpart of the erase in RemoveProvider: whichever of the last use and the last provider
// goes second removes the slot.
void ManagerImpl::ReleaseUse(ClassSlot* slot) {
  std::lock_guard<std::recursive_mutex> guard(mLock);
  if (--slot->useCount == 0 && slot->providers.empty()) mClasses.erase(slot->key);
}

bool ManagerImpl::IsClassRegistered(const BaseString& cid) {
  TRACE_SCOPE(3, "IsClassRegistered(%s)", cid.c_str());
  std::lock_guard<std::recursive_mutex> guard(mLock);
  Synchronize();
  auto it = mClasses.find(ClassKey{GetSimpleStringHash(cid.c_str()), cid});
  // Finding the slot is not enough, because one kept by its use count can be without providers.
  return it != mClasses.end() && it->second->Current();
}

// Only the current provider is asked. A class whose lower-ranked provider alone has the interfaces
// is not listed. The ids come out in table order, by hash.
void ManagerImpl::EnumClasses(const std::vector<BaseString>& iids, std::vector<BaseString>& list) {
  TRACE_SCOPE(3, "EnumClasses() v.3");
  std::lock_guard<std::recursive_mutex> guard(mLock);
  Synchronize();
  list.clear();
  for (auto& [key, slot] : mClasses)
    if (ClassProvider* p = slot->Current(); p && p->ServesAll(iids)) list.push_back(key.id);
}

void ManagerImpl::EnumClasses(const BaseString& iid, std::vector<BaseString>& list) {
  TRACE_SCOPE(3, "EnumClasses(%s) v.2", iid.c_str());
  std::lock_guard<std::recursive_mutex> guard(mLock);
  Synchronize();
  list.clear();
  for (auto& [key, slot] : mClasses)
    if (ClassProvider* p = slot->Current(); p && p->FindInterface(iid)) list.push_back(key.id);
}

void ManagerImpl::EnumClasses(std::vector<BaseString>& list) {
  TRACE_SCOPE(3, "EnumClasses() v.1");
  std::lock_guard<std::recursive_mutex> guard(mLock);
  Synchronize();
  list.clear();
  for (auto& [key, slot] : mClasses)
    if (slot->Current()) list.push_back(key.id);
}

// Registering the same factory object again only raises its count and returns the same cookie, so
// each call needs its own Unregister. The classes are collected before the table is touched, so a
// factory that fails or exports nothing leaves no trace.
uint32_t ManagerImpl::Register(const FacePtr<ClassFactory>& factory) {
  TRACE_SCOPE(3, "Register(Factory)");
  TRACE_ASSERT(factory != 0);
  try {
    std::lock_guard<std::recursive_mutex> guard(mLock);
    if (!factory) throw Error(ERROR_GENERAL, BaseString("No class factory."));
    auto at = std::lower_bound(
        mFactories.begin(), mFactories.end(), factory.Get(),
        [](const std::shared_ptr<FactoryIntl>& f, ClassFactory* face) { return f->factory.Get() < face; });
    if (at != mFactories.end() && (*at)->factory.Get() == factory.Get()) {
      ++(*at)->count;
      return (*at)->cookie;
    }
    auto intl = std::make_shared<FactoryIntl>();
    intl->factory = factory;
    std::vector<ClassEntry> entries;
    factory->EnumClasses(entries);
    std::vector<ClassRecord> records = RecordsFromEntries(entries);
    if (records.empty()) throw Error(ERROR_NO_CLASSES, BaseString("The factory doesn't export any class."));
    RegisterClasses(records, intl.get(), nullptr, 0, intl->registrations);
    intl->count = 1;
    intl->cookie = GetNewCookie();
    mFactories.insert(at, intl);
    return intl->cookie;
  } catch (Error& error) {
    Rethrow(error, BaseString("Cannot register class factory."));
  }
  return 0;
}

// Factories are searched first, then the directories, so a cookie must be unique across both. An
// unknown cookie is ignored without an error.
void ManagerImpl::Unregister(uint32_t cookie) {
  TRACE_SCOPE(3, "Unregister(%i)", static_cast<int>(cookie));
  std::lock_guard<std::recursive_mutex> guard(mLock);
  for (auto it = mFactories.begin(); it != mFactories.end(); ++it) {
    if ((*it)->cookie != cookie) continue;
    if (--(*it)->count == 0) {
      // Holds the factory record until its classes are out of the table, as their providers point
      // to it.
      std::shared_ptr<FactoryIntl> gone = *it;
      mFactories.erase(it);
      UnregisterClasses(gone->registrations);
    }
    return;
  }
  std::vector<DirectoryPtr> directories = mDirectories;
  for (const DirectoryPtr& d : directories)
    if (d->Unregister(cookie)) break;
  RemoveEmptyDirectories();
}

uint32_t ManagerImpl::GetRegistrationStamp() {
  TRACE_SCOPE(3, "GetRegistrationStamp()");
  std::lock_guard<std::recursive_mutex> guard(mLock);
  Synchronize();
  // Zero is never returned, so a caller can use it for "no stamp yet". The counter can reach zero
  // by wrapping after 4294967295.
  if (mStamp == 0) mStamp = 1;
  return mStamp;
}

// Repeats until a pass frees nothing, because one library's unloading can release objects that
// kept another loaded. The flag stops nested calls, which the recursive lock would let through on
// the same thread.
void ManagerImpl::UnloadLibraries(bool force) {
  TRACE_SCOPE(3, "UnloadLibraries(%i)", force ? 1 : 0);
  std::lock_guard<std::recursive_mutex> guard(mLock);
  if (mUnloading) return;
  mUnloading = true;
  bool freed = true;
  while (freed) {
    freed = false;
    std::vector<DirectoryPtr> directories = mDirectories;
    for (const DirectoryPtr& d : directories)
      if (d->UnloadLibraries(force)) freed = true;
    RemoveEmptyDirectories();
  }
  mLastUnload = plat::GetTickCount();
  mUnloading = false;
}

void ManagerImpl::RegisterDefaults() {
  TRACE_SCOPE(3, "RegisterDefaults()");
  plat::RegKey key;
  // Without the key there are no default paths, which is not an error.
  if (key.Open(plat::HKEY_LOCAL_MACHINE, "Software\\Orvane\\LibPaths", plat::KEY_READ) != 0) return;
  // The walk ends at the first value it cannot read; the ones before count.
  for (const plat::RegValue& value : key.Values()) {
    if (value.type != plat::REG_SZ) continue;
    const std::string path(value.data.begin(), value.data.end());
    try {
      // Going through c_str() cuts the data at its first zero byte, so a terminator stored with
      // the value does not become part of the path. A path that fails is skipped and the rest are
      // still tried.
      Register(BaseString(path.c_str()));
    } catch (const Error&) {
    }
  }
}

void ManagerImpl::GetPaths(std::vector<BaseString>& list, bool withMasks) {
  std::lock_guard<std::recursive_mutex> guard(mLock);
  Synchronize();
  list.clear();
  for (const DirectoryPtr& d : mDirectories) {
    if (!withMasks) {
      list.push_back(d->mPath.GetText());
      continue;
    }
    for (const MaskPtr& m : d->mMasks) {
      Path joined = d->mPath;
      // A mask that cannot be joined to its directory is left out of the list.
      if (joined.Append(m->mask)) list.push_back(joined.GetText());
    }
  }
}

}  // namespace clsmgr

namespace {

// Built on first use, so that the libraries it loads at start find corelib
// fully initialised; the default paths are registered once, after the
// object exists, so that a plug-in asking for the manager from its own
// initialisation gets it.
clsmgr::ManagerImpl& Instance() {
  static clsmgr::ManagerImpl instance;
  return instance;
}

// 0 is not started, 1 is Start running, 2 is done. The constant initialiser makes it valid before
// dynamic initialisation of globals begins.
std::atomic<int> gsStarted{0};

}  // namespace

// Other threads wait at the lock until Start has finished. A nested call from Start's own thread
// passes the recursive lock, sees 1 and gets the manager at once instead of starting it again. The
// acquire load pairs with the release store, so whoever reads 2 also sees what Start did.
ClassManager* GetClassMgr() {
  clsmgr::ManagerImpl& manager = Instance();
  if (gsStarted.load(std::memory_order_acquire) != 2) {
    std::lock_guard<std::recursive_mutex> guard(manager.mLock);
    if (gsStarted.load(std::memory_order_relaxed) == 0) {
      gsStarted.store(1, std::memory_order_relaxed);
      manager.Start();
      gsStarted.store(2, std::memory_order_release);
    }
  }
  return &manager;
}

BaseString IdHost::GetBinding() { return BaseString("kvserver"); }

namespace {

// A mark is an interface id that the class lists among its interfaces. The registration test comes
// first so that an unknown class gives false without an exception.
bool HasServedMark(const BaseString& cid, const char* mark) {
  ClassManager* classes = GetClassMgr();
  if (!classes->IsClassRegistered(cid)) return false;
  try {
    return classes->GetClassInfo(cid)->IsInterfaceSupported(BaseString(mark));
  } catch (const Error&) {
    return false;  // the class lost its source meanwhile
  }
}

}  // namespace

bool IsServedToAnyAccount(const BaseString& cid) { return HasServedMark(cid, kServedToAnyAccount); }
bool IsServedToNetwork(const BaseString& cid) { return HasServedMark(cid, kServedToNetwork); }
