// Test plug-in of the two-process tests: "CID_Test::DeviceDriver" holds the
// biometric device in the service and calls it for a user process, so the
// device's dialogs appear in that process.
#include "DriverFaces.h"
#include "PluginExports.h"
#include "ScriptedDialogs.h"

namespace {

class DeviceDriverImpl : public DeviceDriver {
 public:
  using Faces = FaceList<DeviceDriver>;
  DeviceDriverImpl()
      : mDevice(BaseString("CID_ZerEd::DeviceQxVerImpl"), BaseString("")),
        mSet(BaseString("CID_ZerEd::TemplateSetVerImpl"), BaseString("")) {}
  // The templates in the set after one enrolment.
  uint32_t Enroll() override {
    auto cb = ModuleObject<scripted::Callback>::CreateObject(mSet, true, true);
    mDevice->Enroll(FacePtr<ZerEd::TemplateOperation>(cb), {});
    return mSet->GetCount();
  }
  uint32_t Match() override {
    auto cb = ModuleObject<scripted::Callback>::CreateObject(mSet, false, true);
    return mDevice->Match(FacePtr<ZerEd::TemplateOperation>(cb), {});
  }
  uint32_t WaitFinger() override { return 0; }

 private:
  FacePtr<ZerEd::Device> mDevice;
  FacePtr<ZerEd::TemplateSet> mSet;
};

const ClassTableEntry kClasses[] = {
    MakeClassTableEntry<DeviceDriverImpl>("CID_Test::DeviceDriver"),
};
const ProxyStubEntry kRemotes[] = {
    MakeProxyStubEntry<DeviceDriver, DeviceDriverProxy, DeviceDriverStub>(),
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
