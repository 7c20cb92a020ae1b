// Class information objects and corelib's own class "CID_ClassManagerPathInfo".
#include <cstring>

#include "ClassManagerImpl.h"
#include "CountedObject.h"

namespace clsmgr {

namespace {

// Answers questions about one class from whichever provider its slot currently has, and offers the
// manager's path list as a class of its own. Each query on a class builds a Locked first, so the
// provider is looked up afresh every time and used only under the manager's lock. Without a
// provider the queries give empty values or false.
class ClassInfoImpl : public ClassInfo {
 public:
  using Faces = FaceList<ClassInfo>;
  ClassInfoImpl(ManagerImpl& manager, const SlotPtr& slot) : mManager(manager), mSlot(slot) {}
  // The slot pointer is still valid here, as mSlot is destroyed only after this body has run.
  ~ClassInfoImpl() { mManager.ReleaseUse(mSlot.get()); }

  BaseString GetClassId() override {
    Locked lock(*this);
    return lock.provider ? mSlot->key.id : BaseString();
  }
  void GetInterfaces(std::vector<BaseString>& list) override {
    Locked lock(*this);
    // Cleared before the provider check, so the caller's old entries never survive.
    list.clear();
    if (lock.provider)
      for (const InterfaceRecord& r : lock.provider->interfaces) list.push_back(r.interfaceId);
  }
  bool IsInterfaceSupported(const BaseString& iid) override {
    Locked lock(*this);
    return lock.provider && lock.provider->FindInterface(iid);
  }
  bool AreInterfacesSupported(const std::vector<BaseString>& iids) override {
    Locked lock(*this);
    return lock.provider && lock.provider->ServesAll(iids);
  }
  Binary GetClassData() override {
    Locked lock(*this);
    return lock.provider ? lock.provider->classData : Binary();
  }
  Binary GetInterfaceData(const BaseString& iid) override {
    Locked lock(*this);
    const InterfaceRecord* r = lock.provider ? lock.provider->FindInterface(iid) : nullptr;
    return r ? r->interfaceData : Binary();
  }
  BaseString GetLibraryPath() override {
    Locked lock(*this);
    return lock.provider && lock.provider->library ? lock.provider->library->mPath.GetText() : BaseString();
  }

 private:
  // The manager's lock and synchronisation, then the slot's current source.
  struct Locked {
    // The order matters: the lock is held before synchronising, and the provider is fetched last
    // so that it reflects the synchronised state. Callers must not keep the pointer beyond this
    // object's life.
    explicit Locked(ClassInfoImpl& info) : guard(info.mManager.mLock) {
      info.mManager.Synchronize();
      provider = info.mSlot->Current();
    }
    // Being recursive, the mutex lets a thread that already holds it query again.
    std::lock_guard<std::recursive_mutex> guard;
    ClassProvider* provider;
  };

  ManagerImpl& mManager;
  SlotPtr mSlot;
};

class PathInfoFactory : public ClassFactory, public ClassManagerPathInfo {
 public:
  using Faces = FaceList<ClassFactory, ClassManagerPathInfo>;
  explicit PathInfoFactory(ManagerImpl& manager) : mManager(manager) {}

  void CreateInstance(const BaseString& cid, FacePtr<BaseFace>& out) override {
    // For another class id, out is left as it was.
    if (std::strcmp(cid.c_str(), "CID_ClassManagerPathInfo") != 0) return;
    // The factory hands out itself, so no separate path object is created; the cast picks which of
    // its two bases is returned.
    out = static_cast<ClassManagerPathInfo*>(this);
  }
  void EnumClasses(std::vector<ClassEntry>& classes) override {
    // Appends to the caller's list without clearing it.
    classes.push_back(ClassEntry{BaseString("CID_ClassManagerPathInfo"),
                                 Binary(),
                                 {InterfaceEntry{BaseString("IID_ClassManagerPathInfo"), Binary()},
                                  InterfaceEntry{BaseString("IID_BaseFace"), Binary()}}});
  }
  void GetPaths(std::vector<BaseString>& list, bool withMasks) override {
    mManager.GetPaths(list, withMasks);
  }

 private:
  ManagerImpl& mManager;
};

}  // namespace

FacePtr<ClassInfo> MakeClassInfo(ManagerImpl& manager, const SlotPtr& slot) {
  return ModuleObject<ClassInfoImpl>::CreateObject(manager, slot);
}

FacePtr<ClassFactory> MakePathInfoFactory(ManagerImpl& manager) {
  return ModuleObject<PathInfoFactory>::CreateObject(manager);
}

}  // namespace clsmgr
