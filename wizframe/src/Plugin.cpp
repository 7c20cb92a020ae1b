// wizframe.so: the wizard frame and the proxy and stub of IID_WizardProcess.
#include <unistd.h>
#include "CountedObject.h"
#include "FrameState.h"
#include "PluginExports.h"
#include "RemoteManager.h"
#include "Trace.h"
#include "WizardDialog.h"
#include "plat/thread.h"

namespace {

namespace inout {
TRACE_MODULE("inout");
struct LibraryTrace {
  LibraryTrace() {
    TRACE(2, "DLL_PROCESS_ATTACH, ProcessID: %08x, ThreadID: %08x, hModule: %08x", unsigned(::getpid()),
          unsigned(plat::GetCurrentThreadId()), unsigned(reinterpret_cast<uintptr_t>(Module::GetInstance())));
  }
  ~LibraryTrace() {
    TRACE(2, "DLL_PROCESS_DETACH, ProcessID: %08x, ThreadID: %08x\n", unsigned(::getpid()),
          unsigned(plat::GetCurrentThreadId()));
  }
} gLibraryTrace;
}  // namespace inout

TRACE_MODULE("WizardProxyStub");

using W = MarshalWriter;
using R = MarshalReader;

enum WizardProcessMethod : uint32_t { kRun = 1, kGetProperties = 2, kSetProperties = 3, kGetHelpFile = 4 };

class WizardProcessProxyImpl : public ProxyBase<WizardProcess> {
 public:
  void Run(uint32_t parent) override {
    TRACE(2, "-> WizardProcessProxyImpl::Run(%08x)", parent);
    Invoke(kRun, [&](W& w) { w.WriteU32(parent); });
    TRACE(2, "<- WizardProcessProxyImpl::Run(-)");
  }
  MemoryProperties GetProperties() override {
    TRACE(2, "-> WizardProcessProxyImpl::GetProperties()");
    MemoryProperties result;
    Invoke(
        kGetProperties, [](W&) {}, [&](R& rd) { rd.ReadProperties(result); });
    TRACE(2, "<- WizardProcessProxyImpl::GetProperties()");
    return result;
  }
  void SetProperties(const Properties& properties) override {
    TRACE(2, "-> WizardProcessProxyImpl::SetProperties(?)");
    Invoke(kSetProperties, [&](W& w) { w.WriteProperties(properties); });
    TRACE(2, "<- WizardProcessProxyImpl::SetProperties(-)");
  }
  BaseString GetHelpFile() override {
    TRACE(2, "-> WizardProcessProxyImpl::GetHelpFile()");
    BaseString file;
    Invoke(
        kGetHelpFile, [](W&) {}, [&](R& rd) { file = rd.ReadString(); });
    TRACE(2, "<- WizardProcessProxyImpl::GetHelpFile() = %s", file.c_str());
    return file;
  }
};

class WizardProcessStubImpl : public StubBase<WizardProcess> {
 protected:
  void Dispatch(WizardProcess* t, uint32_t m, R& rq, W& rp) override {
    TRACE_SCOPE(2, "WizardProcessStubImpl::Call(%i)", static_cast<int>(m));
    switch (m) {
      case kRun:
        t->Run(rq.ReadU32());
        return;
      case kGetProperties:
        rp.WriteProperties(t->GetProperties());
        return;
      case kSetProperties: {
        MemoryProperties in;
        rq.ReadProperties(in);
        t->SetProperties(in);
        return;
      }
      case kGetHelpFile:
        rp.WriteString(t->GetHelpFile());
        return;
      default:
        ThrowUnknownMethod();
    }
  }
};

const ClassTableEntry kClasses[] = {
    MakeClassTableEntry<wiz::WizardDialogImpl>("CID_WizardDialog"),
};
const ProxyStubEntry kProxyStubs[] = {
    MakeProxyStubEntry<WizardProcess, WizardProcessProxyImpl, WizardProcessStubImpl>(),
};

}  // namespace

PLUGIN_EXPORT void LibEnumClasses(std::vector<ClassEntry>& classes) {
  AppendClassEntries(kClasses, classes);
  AppendProxyStubClasses(kProxyStubs, classes);
}

PLUGIN_EXPORT void LibCreateInstance(const BaseString& cid, FacePtr<BaseFace>& out) {
  if (CreateFromTable(kClasses, cid, out)) return;
  CreateProxyStub(kProxyStubs, cid, out);
}

constexpr uint32_t kIdleSeconds = 300;  // before an unused library may be unloaded

PLUGIN_EXPORT bool LibCanUnload(bool force) { return Module::CanUnload(force ? 0u : kIdleSeconds); }

// For tests: the geometry and the steps view of a frame now.
PLUGIN_EXPORT bool WizframeGetState(BaseFace* frame, wiz::FrameState* out) {
  if (!frame || !out) return false;
  FacePtr<WizardDialogImplFace> impl;
  impl.QueryFaceOrNull(FacePtr<BaseFace>(frame));
  if (!impl) return false;
  const auto* f = static_cast<wiz::WizardDialogImpl*>(impl.Get());
  const wiz::StepsView& steps = f->GetStepsView();
  const wiz::FrameLayout& layout = f->GetLayout();
  *out = wiz::FrameState{steps.GetFit(), steps.GetFirstVisible(), steps.GetCurrent(), layout.inner,
                         layout.client,  layout.rightDiv,         layout.rightMod};
  return true;
}
