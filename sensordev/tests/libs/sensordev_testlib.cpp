// Test plug-in: "CID_Test::DeviceDriver", and the proxies and stubs of the
// driver and of the scripted match dialog's run (dlgkit serves the contents
// dialog's and the common dialogs').
#include <thread>

#include "DriverFaces.h"
#include "PluginExports.h"
#include "ScriptedDialogs.h"

namespace {

// Enroll and Match each wrap the same template set in a fresh callback, so a finger enrolled
// through one driver object can be matched through another.
class DeviceDriverImpl : public DeviceDriver {
 public:
  using Faces = FaceList<DeviceDriver>;
  DeviceDriverImpl() : mDevice(BaseString("CID_ZerEd::DeviceQxVerImpl"), BaseString("")), mSet(SharedSet()) {}
  uint32_t Enroll() override {
    // The first flag selects enrolment (Match passes false), the second runs the callback's work
    // on a worker thread.
    auto cb = ModuleObject<scripted::Callback>::CreateObject(mSet, true, true);
    mDevice->Enroll(FacePtr<ZerEd::TemplateOperation>(cb), {});
    // The device's own result is dropped. The count covers the whole shared set, so a second
    // successful enrolment gives 2, not 1.
    return mSet->GetCount();
  }
  uint32_t Match() override {
    auto cb = ModuleObject<scripted::Callback>::CreateObject(mSet, false, true);
    return mDevice->Match(FacePtr<ZerEd::TemplateOperation>(cb), {});
  }
  uint32_t WaitFinger() override {
    FacePtr<ZerEd::Notification> note = mDevice->CreateNotification();
    std::atomic<bool> done{false};
    // Bounds the blocking Wait below: without a finger, Cancel is called after 20 seconds. When
    // Wait returns sooner, done ends the polling and Cancel still runs, on a wait already over.
    std::thread guard([&] {
      scripted::PollUntil([&] { return done.load(); }, std::chrono::seconds(20));
      note->Cancel();
    });
    const uint32_t result = note->Wait(EVENT_OBJECT_PRESENT);
    done = true;
    // The thread uses done and note by reference, so it must end before they go out of scope.
    guard.join();
    return result;
  }
  Binary FirstTemplate() override {
    const uint32_t id = mSet->GetFirstId();
    // Id 0 means the set is empty.
    return id == 0 ? Binary() : mSet->GetTemplateData(id);
  }
  void DeleteTemplates() override {
    FacePtr<ZerEd::DeviceTbx>(mDevice)->DeleteTemplates(BaseString("alice"), mSet);
  }
  uint32_t Capture() override { return FacePtr<ZerEd::MatchServant>(mDevice)->Capture(nullptr, nullptr); }

 private:
  // One set for every driver of the service, as a passport's would be.
  static FacePtr<ZerEd::TemplateSet> SharedSet() {
    // Created on first use and never deleted, so no destructor runs for it at process exit.
    static FacePtr<ZerEd::TemplateSet>* set =
        new FacePtr<ZerEd::TemplateSet>(BaseString("CID_ZerEd::TemplateSetVerImpl"), BaseString(""));
    return *set;
  }
  FacePtr<ZerEd::Device> mDevice;
  FacePtr<ZerEd::TemplateSet> mSet;
};

class MatchRunProxy : public ProxyBase<scripted::MatchRun> {
 public:
  int32_t Run() override {
    int32_t out = 0;
    // Method 1 sends no arguments. The number and the single int32 reply must agree with
    // MatchRunStub::Dispatch.
    Invoke(
        1, [](MarshalWriter&) {}, [&](MarshalReader& r) { out = r.ReadI32(); });
    return out;
  }
};
class MatchRunStub : public StubBase<scripted::MatchRun> {
 protected:
  void Dispatch(scripted::MatchRun* t, uint32_t method, MarshalReader&, MarshalWriter& rp) override {
    if (method != 1) ThrowUnknownMethod();
    rp.WriteI32(t->Run());
  }
};

const ClassTableEntry kClasses[] = {
    MakeClassTableEntry<DeviceDriverImpl>("CID_Test::DeviceDriver"),
};
const ProxyStubEntry kRemotes[] = {
    MakeProxyStubEntry<DeviceDriver, DeviceDriverProxy, DeviceDriverStub>(),
    MakeProxyStubEntry<scripted::MatchRun, MatchRunProxy, MatchRunStub>(),
};

}  // namespace

PLUGIN_EXPORT void LibEnumClasses(std::vector<ClassEntry>& classes) {
  AppendClassEntries(kClasses, classes);
  AppendProxyStubClasses(kRemotes, classes);
}
PLUGIN_EXPORT void LibCreateInstance(const BaseString& cid, FacePtr<BaseFace>& out) {
  // The proxy and stub table is tried only when kClasses has no entry for the id.
  if (!CreateFromTable(kClasses, cid, out)) CreateProxyStub(kRemotes, cid, out);
}
PLUGIN_EXPORT bool LibCanUnload(bool force) { return Module::CanUnload(force ? 0u : 300u); }
