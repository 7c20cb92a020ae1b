// Test plug-in with one class; idle 10 s.
#include "PluginExports.h"
#include "TestFaces.h"

namespace {

class Beta : public TestCounter {
 public:
  using Faces = FaceList<TestCounter>;
  int Value() override { return 2; }
};

const ClassTableEntry kClasses[] = {
    MakeClassTableEntry<Beta>("CID_TestBeta"),
};

}  // namespace

DEFINE_PLUGIN_EXPORTS(kClasses, 10)
