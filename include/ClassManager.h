#pragma once
// The class manager: the per-process registry of component classes, reached
// through GetClassMgr(). Classes come from registered paths (a directory and
// its "*.so" plug-ins, a directory with a mask, or one plug-in file) and from
// registered class factories.
#include <cstdint>
#include <vector>
#include "BaseFace.h"
#include "BaseString.h"
#include "Binary.h"
#include "ClassEntry.h"
#include "CoreApi.h"
#include "ErrorCodes.h"
#include "FacePtr.h"

// Implemented by a client that registers classes living in its own code.
struct ClassFactory : BaseFace {
  FACE_ID(BaseFace, "IID_ClassFactory");
  // Slot 3: stores a new object of cid in out; leaves out empty for a class
  // it does not create.
  virtual void CreateInstance(const BaseString& cid, FacePtr<BaseFace>& out) = 0;
  // Slot 4: appends one entry per class it serves, as LibEnumClasses does.
  virtual void EnumClasses(std::vector<ClassEntry>& classes) = 0;
};

// What a class's source reported about it, read without creating it. The
// answers follow the class's current source; a class that lost its source
// answers "", empty lists and false.
struct ClassInfo : BaseFace {
  FACE_ID(BaseFace, "IID_ClassInfo");
  virtual BaseString GetClassId() = 0;                                           // slot 3
  virtual void GetInterfaces(std::vector<BaseString>& list) = 0;                 // slot 4
  virtual bool IsInterfaceSupported(const BaseString& iid) = 0;                  // slot 5
  virtual bool AreInterfacesSupported(const std::vector<BaseString>& iids) = 0;  // slot 6
  virtual Binary GetClassData() = 0;                                             // slot 7
  virtual Binary GetInterfaceData(const BaseString& iid) = 0;                    // slot 8
  // Full path of the providing plug-in file; "" for a factory's class.
  virtual BaseString GetLibraryPath() = 0;  // slot 9
};

// Served by corelib's own class "CID_ClassManagerPathInfo".
struct ClassManagerPathInfo : BaseFace {
  FACE_ID(BaseFace, "IID_ClassManagerPathInfo");
  // Slot 3: the registered directories, or with withMasks every directory
  // joined with each of its masks.
  virtual void GetPaths(std::vector<BaseString>& list, bool withMasks) = 0;
};

// Not counted and not a face: it lives as long as corelib.
class ClassManager {
 public:
  // Slot 0: creates cid in this process and answers its iid face.
  virtual FacePtr<BaseFace> CreateInstance(const BaseString& cid, const BaseString& iid) = 0;
  // Slot 1: throws 0xE7230001 when the class has no current source.
  virtual FacePtr<ClassInfo> GetClassInfo(const BaseString& cid) = 0;
  virtual bool IsClassRegistered(const BaseString& cid) = 0;  // slot 2
  // Slot 3: classes serving every one of iids.
  virtual void EnumClasses(const std::vector<BaseString>& iids, std::vector<BaseString>& list) = 0;
  // Slot 4: classes serving iid.
  virtual void EnumClasses(const BaseString& iid, std::vector<BaseString>& list) = 0;
  // Slot 5: all classes, in (hash, id) order.
  virtual void EnumClasses(std::vector<BaseString>& list) = 0;
  // Slot 6: a directory, directory + mask, or one file; "" = the current
  // directory. Answers the cookie for Unregister.
  virtual uint32_t Register(const BaseString& path) = 0;
  // Slot 7: the same factory twice gives the same cookie (and needs two
  // Unregister calls).
  virtual uint32_t Register(const FacePtr<ClassFactory>& factory) = 0;
  virtual void Unregister(uint32_t cookie) = 0;  // slot 8; unknown cookies are ignored
  // Slot 9: changes with every change of the registered classes; never 0.
  virtual uint32_t GetRegistrationStamp() = 0;
  // Slot 10: frees the plug-ins that allow it (force: without idle time).
  virtual void UnloadLibraries(bool force) = 0;

 protected:
  ~ClassManager() = default;
};

// The process's class manager; valid while corelib is loaded.
CORELIB_API ClassManager* GetClassMgr();

class CORELIB_API IdHost {
 public:
  // The binding of the server process on this machine: "kvserver".
  static BaseString GetBinding();
};
