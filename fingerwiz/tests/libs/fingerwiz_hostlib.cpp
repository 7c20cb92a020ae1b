// Test plug-in of the two-process wizard test: the service's template set
// and the wizard the finger edit factory builds over it.
#include "CountedObject.h"
#include "FwProcesses.h"
#include "PluginExports.h"
#include "fingerwiz/FingerWizFaces.h"
#include "sensordev/SensorDevFaces.h"

namespace {

// Builds the finger edit wizard over one template set kept for the life of the process, and
// reports the fingers of that set as a bit mask. Both calls go through Set(), so what the wizard
// stores or deletes shows in the next mask. The exported functions offer the class and the proxy
// and stub of its face to the loader, and creation tries the class table first.
class FwHostImpl : public FwHost {
 public:
  using Faces = FaceList<FwHost>;
  FacePtr<BaseFace> MakeWizard() override {
    FacePtr<ZerEd::TemplateSetEditProcFactory> factory(
        BaseString("CID_ZerEd::TemplateSetEditProcFactoryImpl"), BaseString(""));
    return factory->Create(Set(), FacePtr<ZerEd::TemplateSet>(), BaseString("alice"));
  }
  uint32_t Fingers() override {
    uint32_t bits = 0;
    // An id of 0 ends the walk. A template without a FingerIndex sets bit 0, and finger 4 alone
    // gives 1u << 4, which is 16.
    for (uint32_t id = Set()->GetFirstId(); id != 0; id = Set()->GetNextId())
      bits |= 1u << Set()->GetTemplateProperties(id).GetNumber(BaseString("FingerIndex"), 0);
    return bits;
  }

 private:
  // One set for the service, as a passport's would be.
  static FacePtr<ZerEd::TemplateSet> Set() {
    // Never deleted, so no destructor runs for the set at process exit.
    static FacePtr<ZerEd::TemplateSet>* set =
        new FacePtr<ZerEd::TemplateSet>(BaseString("CID_ZerEd::TemplateSetVerImpl"), BaseString(""));
    return *set;
  }
};

const ClassTableEntry kClasses[] = {
    MakeClassTableEntry<FwHostImpl>("CID_Test::FingerWizHost"),
};
const ProxyStubEntry kRemotes[] = {
    MakeProxyStubEntry<FwHost, FwHostProxy, FwHostStub>(),
};

}  // namespace

PLUGIN_EXPORT void LibEnumClasses(std::vector<ClassEntry>& classes) {
  AppendClassEntries(kClasses, classes);
  AppendProxyStubClasses(kRemotes, classes);
}
PLUGIN_EXPORT void LibCreateInstance(const BaseString& cid, FacePtr<BaseFace>& out) {
  if (!CreateFromTable(kClasses, cid, out)) CreateProxyStub(kRemotes, cid, out);
}
PLUGIN_EXPORT bool LibCanUnload(bool force) { return Module::CanUnload(force ? 0u : 300u); }
