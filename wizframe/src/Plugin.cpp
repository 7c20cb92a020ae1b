// wizframe.so: the wizard frame and the proxy and stub of IID_WizardProcess.
#include <unistd.h>
#include "CountedObject.h"
#include "PluginExports.h"
#include "RemoteMethods.h"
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

using remote::M;
using remote::Methods;

using WizardProcessMethods = Methods<M<1, &WizardProcess::Run>, M<2, &WizardProcess::GetProperties>,
                                     M<3, &WizardProcess::SetProperties>, M<4, &WizardProcess::GetHelpFile>>;

class WizardProcessProxyImpl : public RemoteProxy<WizardProcess, WizardProcessMethods> {
 public:
  void Run(uint32_t parent) override { Call<&WizardProcess::Run>(parent); }
  MemoryProperties GetProperties() override { return Call<&WizardProcess::GetProperties>(); }
  void SetProperties(const Properties& properties) override {
    Call<&WizardProcess::SetProperties>(properties);
  }
  BaseString GetHelpFile() override { return Call<&WizardProcess::GetHelpFile>(); }
};

const ClassTableEntry kClasses[] = {
    MakeClassTableEntry<wiz::WizardDialogImpl>("CID_WizardDialog"),
};
const ProxyStubEntry kProxyStubs[] = {
    MakeRemoteEntry<WizardProcessProxyImpl>(),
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
