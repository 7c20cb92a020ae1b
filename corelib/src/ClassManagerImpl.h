/*
 * Declares the table, the sources and the directories that the manager works with. A class id
 * leads to a slot, the slot holds providers in order of precedence, and each provider points back
 * to the factory or library it came from. Factories and libraries own their registrations and
 * share the providers with the slots, so a source must withdraw its registrations before it is
 * destroyed. Directories hold masks and libraries, and the manager drops a directory once it has
 * neither.
 */
#pragma once
// Inside of the class manager: the class table, sources of classes
// (factories and plug-in libraries), registered directories and masks.
// Everything here is guarded by the manager lock.
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "ClassManager.h"
#include "CompletePath.h"
#include "SharedRegistry.h"
#include "plat/module.h"

namespace clsmgr {

class ManagerImpl;
struct ClassSlot;
struct FactoryIntl;
class LibraryIntl;
class DirectoryIntl;

// The hash must be GetSimpleStringHash of the id; the ordering relies on it.
struct ClassKey {
  uint32_t hash;
  BaseString id;
};
struct ClassKeyLess {
  bool operator()(const ClassKey& a, const ClassKey& b) const;
};

// One source's offer of one class. RegisterClasses is given either a factory or a library, and
// CreateInstance chooses its route by which pointer is set. Both are raw pointers, valid only
// while the provider is registered.
struct ClassProvider {
  // Null before the provider is filed and again after it is removed.
  ClassSlot* slot = nullptr;
  Binary classData;
  std::vector<InterfaceRecord> interfaces;
  FactoryIntl* factory = nullptr;
  LibraryIntl* library = nullptr;
  uint64_t time = 0;  // the library's registration time; 0 for a factory

  const InterfaceRecord* FindInterface(const BaseString& iid) const;
  bool ServesAll(const std::vector<BaseString>& iids) const;
};
using ProviderPtr = std::shared_ptr<ClassProvider>;
using RegistrationMap = std::vector<ProviderPtr>;

struct ClassSlot {
  ClassKey key;
  std::list<ProviderPtr> providers;  // precedence order; the first is current
  // Uses handed out by GetClassInfo. A slot with uses outlives its last provider, and a provider
  // added later lands in the same slot.
  int32_t useCount = 0;
  // The result is not owned; use it under the manager lock, or take what you need from it before
  // leaving the lock.
  ClassProvider* Current() const { return providers.empty() ? nullptr : providers.front().get(); }
};
using SlotPtr = std::shared_ptr<ClassSlot>;

struct FactoryIntl {
  FacePtr<ClassFactory> factory;
  RegistrationMap registrations;
  // Number of Register calls for this factory that are still open; all of them share the one
  // cookie.
  int32_t count = 0;
  uint32_t cookie = 0;
};

// Must be owned by a shared_ptr, since CreateInstance turns the provider's raw pointer into an
// owning one with shared_from_this, which throws for an object not owned that way.
class LibraryIntl : public std::enable_shared_from_this<LibraryIntl> {
 public:
  LibraryIntl(ManagerImpl& manager, const Path& directory, const BaseString& name);
  ~LibraryIntl();
  void Register();
  void Unregister();
  bool Release();  // true when the mask count fell to 0
  void Refresh();
  void Load(SharedRecordCursor* record);
  std::vector<ClassRecord> EnumClasses(SharedRecordCursor* record);
  std::vector<ClassRecord> EnumClassesWith(plat::HMODULE module, SharedRecordCursor* record);
  void CreateInstance(const BaseString& cid, FacePtr<BaseFace>& out);
  int Unload(bool force);
  bool IsLoaded() const { return mModule != nullptr; }

  ManagerImpl& mManager;
  Path mPath;
  BaseString mName;
  uint64_t mRegisteredTime = 0;
  uint64_t mLoadTime = 0;
  int32_t mMaskCount = 0;
  // Creations now running in the library without the manager lock. Change it only with the lock
  // held.
  int32_t mBusy = 0;
  bool mChanged = false;
  RegistrationMap mRegistrations;
  plat::HMODULE mModule = nullptr;
  LibEnumClassesFn mEnum = nullptr;
  LibCreateInstanceFn mCreate = nullptr;
  LibCanUnloadFn mCanUnload = nullptr;
};
using LibraryPtr = std::shared_ptr<LibraryIntl>;

struct MaskIntl {
  DirectoryIntl* directory = nullptr;
  Path mask;
  std::vector<LibraryPtr> libraries;
  uint32_t cookie = 0;
  int32_t count = 0;
  void Register();
  void Unregister();
};
using MaskPtr = std::shared_ptr<MaskIntl>;

class DirectoryIntl {
 public:
  DirectoryIntl(ManagerImpl& manager, const Path& path) : mManager(manager), mPath(path) {}
  ~DirectoryIntl();
  uint32_t RegisterMask(const Path& mask);
  LibraryPtr RegisterFile(const BaseString& name);
  bool Unregister(uint32_t cookie);
  // True tells the manager that something was freed, and makes it run another pass over the
  // directories.
  bool UnloadLibraries(bool force);
  void Synchronize();
  void OpenNotification();
  bool HasChanged();
  // Both must be empty: a directory may still hold libraries when its last mask is gone.
  bool IsEmpty() const { return mMasks.empty() && mLibraries.empty(); }

  ManagerImpl& mManager;
  Path mPath;
  std::unique_ptr<plat::ChangeNotification> mNotification;
  std::vector<MaskPtr> mMasks;                   // by mask text
  std::map<std::string, LibraryPtr> mLibraries;  // by file name
};
using DirectoryPtr = std::shared_ptr<DirectoryIntl>;

class ManagerImpl final : public ClassManager {
 public:
  ManagerImpl();
  ~ManagerImpl();
  void Start();  // registers corelib's own class and the default paths

  FacePtr<BaseFace> CreateInstance(const BaseString& cid, const BaseString& iid) override;
  FacePtr<ClassInfo> GetClassInfo(const BaseString& cid) override;
  bool IsClassRegistered(const BaseString& cid) override;
  void EnumClasses(const std::vector<BaseString>& iids, std::vector<BaseString>& list) override;
  void EnumClasses(const BaseString& iid, std::vector<BaseString>& list) override;
  void EnumClasses(std::vector<BaseString>& list) override;
  uint32_t Register(const BaseString& path) override;
  uint32_t Register(const FacePtr<ClassFactory>& factory) override;
  void Unregister(uint32_t cookie) override;
  uint32_t GetRegistrationStamp() override;
  void UnloadLibraries(bool force) override;

  // Internal, with the lock held.
  void RegisterClasses(const std::vector<ClassRecord>& records, FactoryIntl* factory, LibraryIntl* library,
                       uint64_t time, RegistrationMap& map);
  void UnregisterClasses(RegistrationMap& map);
  // Takes no lock itself and so needs the caller's, whereas ReleaseUse and GetPaths lock on their
  // own.
  void Synchronize();
  // Null when the shared registry could not be opened, so callers must be ready to work without
  // it.
  SharedRegistry* GetShared() { return mShared.IsOpen() ? &mShared : nullptr; }
  // Increments first, so the first cookie is 1.
  uint32_t GetNewCookie() { return ++mCookie; }
  bool IsAllowedPath(const Path& path);
  void RegisterDefaults();
  void ReleaseUse(ClassSlot* slot);
  void GetPaths(std::vector<BaseString>& list, bool withMasks);

  // Recursive, because factories, libraries and directories may call back into the manager on the
  // same thread. Public, because GetClassMgr holds it during Start.
  std::recursive_mutex mLock;

 private:
  void AddProvider(ClassSlot& slot, const ProviderPtr& provider);
  void RemoveProvider(ClassProvider& provider);
  void RemoveEmptyDirectories();

  std::map<ClassKey, SlotPtr, ClassKeyLess> mClasses;
  std::vector<std::shared_ptr<FactoryIntl>> mFactories;  // by factory address
  std::vector<DirectoryPtr> mDirectories;
  SharedRegistry mShared;
  uint32_t mCookie = 0;
  bool mUnloading = false;
  // Raised with each change of the class table, so an unchanged value tells a caller that what it
  // remembered still holds.
  uint32_t mStamp;
  uint32_t mLastSync;
  uint32_t mLastUnload;
  bool mSystemDirsRead = false;
  std::vector<std::string> mSystemDirs;
  std::string mOwnDir;  // the folder corelib was loaded from, resolved
};

std::vector<ClassRecord> RecordsFromEntries(const std::vector<ClassEntry>& entries);
// corelib's own factory of "CID_ClassManagerPathInfo".
FacePtr<ClassFactory> MakePathInfoFactory(ManagerImpl& manager);
// The slot's use count must already be raised for the new object, as GetClassInfo does.
FacePtr<ClassInfo> MakeClassInfo(ManagerImpl& manager, const SlotPtr& slot);

}  // namespace clsmgr
