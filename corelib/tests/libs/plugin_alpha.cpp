// Test plug-in with two classes, one whose constructor fails; idle 300 s.
#include "Error.h"
#include "PluginExports.h"
#include "TestFaces.h"

namespace {

// Two loadable test classes: CID_TestAlpha offers two faces from one object, while building
// CID_TestBroken throws before any object exists. The table maps class ids to types, and the
// export macro at the end publishes it.
class Alpha : public TestNamed, public TestOther {
 public:
  using Faces = FaceList<TestNamed, TestOther>;
  int Value() override { return 1; }
  const char* Name() override { return "alpha"; }
  int Other() override { return 11; }
};

class Broken : public TestCounter {
 public:
  using Faces = FaceList<TestCounter>;
  Broken() { throw Error(0xE7990010, BaseString("cannot build")); }
  int Value() override { return -1; }
};

const ClassTableEntry kClasses[] = {
    MakeClassTableEntry<Alpha>("CID_TestAlpha"),
    MakeClassTableEntry<Broken>("CID_TestBroken"),
};

}  // namespace

DEFINE_PLUGIN_EXPORTS(kClasses, 300)
