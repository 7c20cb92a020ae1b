#pragma once
// Serves the classes of the deliverable's static core this test program
// links, as its plug-in serves the same objects: objects the program creates
// by class id are then the linked core's, and the test reaches their insides
// (and the core's own state) directly. Factories serve before libraries, so
// the plug-in, even when registered, is not loaded for these classes.
#include <vector>
#include "ClassManager.h"
#include "CountedObject.h"

// The class table of the linked core, as its plug-in exports it.
extern "C" void LibEnumClasses(std::vector<ClassEntry>& classes);
extern "C" void LibCreateInstance(const BaseString& cid, FacePtr<BaseFace>& out);

namespace fmtest {

class LinkedCoreClasses : public ClassFactory {
 public:
  using Faces = FaceList<ClassFactory>;
  void CreateInstance(const BaseString& cid, FacePtr<BaseFace>& out) override { LibCreateInstance(cid, out); }
  void EnumClasses(std::vector<ClassEntry>& classes) override { LibEnumClasses(classes); }
};

// Once per process.
inline void ServeLinkedCore() {
  static const uint32_t cookie =
      GetClassMgr()->Register(FacePtr<ClassFactory>(ModuleObject<LinkedCoreClasses>::CreateObject()));
  (void)cookie;
}

}  // namespace fmtest
