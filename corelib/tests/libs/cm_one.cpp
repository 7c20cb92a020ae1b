// Test plug-in: one class with class data and data on one interface; notes
// its loads; idle 2 s.
#include <cstring>

#include "PluginExports.h"
#include "TestFaces.h"
#include "cm_load_log.h"

namespace {

// Describes and creates the single class CID_CmOne through the plug-in exports, while this
// static's initialiser notes the load as the library comes in.
const int gLoaded = CmNoteLoad("cm_one");

class One : public TestCounter, public TestOther {
 public:
  using Faces = FaceList<TestCounter, TestOther>;
  int Value() override { return 1; }
  int Other() override { return gLoaded; }
};

std::vector<InterfaceEntry> Faces() {
  std::vector<InterfaceEntry> list = FaceIdsOf<One>();
  // Index 0 relies on TestCounter standing first in the FaceList.
  list[0].interfaceData = Binary("counter-data", 12);
  return list;
}

}  // namespace

PLUGIN_EXPORT void LibEnumClasses(std::vector<ClassEntry>& classes) {
  classes.push_back(ClassEntry{BaseString("CID_CmOne"), Binary("one", 3), Faces()});
}
PLUGIN_EXPORT void LibCreateInstance(const BaseString& cid, FacePtr<BaseFace>& out) {
  // An unknown class id leaves out untouched.
  if (std::strcmp(cid.c_str(), "CID_CmOne") == 0) out = ModuleObject<One>::CreateFace();
}
// A forced unload drops the idle time from 2 to 0.
PLUGIN_EXPORT bool LibCanUnload(bool force) { return Module::CanUnload(force ? 0 : 2); }
