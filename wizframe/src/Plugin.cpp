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
// The constructor and destructor of the single global object below run when the library's static
// objects are set up and torn down, which is how loading and unloading get traced without an entry
// function.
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

namespace proxystub {
TRACE_MODULE("WizardProxyStub");

// Each call is traced on entry and, when it returns, on exit.
class WizardProcessProxyImpl : public RemoteProxy<WizardProcess, WizardProcessMethods> {
 public:
  void Run(uint32_t parent) override {
    TRACE(2, "-> WizardProcessProxyImpl::Run(%08x)", parent);
    Call<&WizardProcess::Run>(parent);
    TRACE(2, "<- WizardProcessProxyImpl::Run(-)");
  }
  MemoryProperties GetProperties() override {
    TRACE(2, "-> WizardProcessProxyImpl::GetProperties()");
    // The result is kept in a local so that the exit line is written only after the remote call
    // has come back; an exception from Call skips that line.
    MemoryProperties properties = Call<&WizardProcess::GetProperties>();
    TRACE(2, "<- WizardProcessProxyImpl::GetProperties()");
    return properties;
  }
  void SetProperties(const Properties& properties) override {
    TRACE(2, "-> WizardProcessProxyImpl::SetProperties(?)");
    Call<&WizardProcess::SetProperties>(properties);
    TRACE(2, "<- WizardProcessProxyImpl::SetProperties(-)");
  }
  BaseString GetHelpFile() override {
    TRACE(2, "-> WizardProcessProxyImpl::GetHelpFile()");
    BaseString file = Call<&WizardProcess::GetHelpFile>();
    TRACE(2, "<- WizardProcessProxyImpl::GetHelpFile() = %s", file.c_str());
    return file;
  }
};

// Decodes requests with the same WizardProcessMethods table that the proxy encodes them with, so a
// method's number and signature need changing in one place only. A number the table does not know
// makes remote::Dispatch return false, which becomes an exception here.
class WizardProcessStubImpl : public StubBase<WizardProcess> {
  void Dispatch(WizardProcess* target, uint32_t method, MarshalReader& request,
                MarshalWriter& reply) override {
    TRACE_SCOPE(2, "WizardProcessStubImpl::Call(%i)", static_cast<int>(method));
    if (!remote::Dispatch(WizardProcessMethods(), target, method, request, reply)) ThrowUnknownMethod();
  }
};
}  // namespace proxystub

// Both exports below read this table and the next one, so a class added here is listed and can be
// created without further changes.
const ClassTableEntry kClasses[] = {
    MakeClassTableEntry<wiz::WizardDialogImpl>("CID_WizardDialog"),
};
const ProxyStubEntry kProxyStubs[] = {
    MakeProxyStubEntry<WizardProcess, proxystub::WizardProcessProxyImpl, proxystub::WizardProcessStubImpl>(),
};

}  // namespace

PLUGIN_EXPORT void LibEnumClasses(std::vector<ClassEntry>& classes) {
  AppendClassEntries(kClasses, classes);
  AppendProxyStubClasses(kProxyStubs, classes);
}

PLUGIN_EXPORT void LibCreateInstance(const BaseString& cid, FacePtr<BaseFace>& out) {
  // The library's own classes are tried first; only an id not created from that table goes on to
  // the proxies and stubs.
  if (CreateFromTable(kClasses, cid, out)) return;
  CreateProxyStub(kProxyStubs, cid, out);
}

constexpr uint32_t kIdleSeconds = 300;  // before an unused library may be unloaded

// A forced request passes 0 instead of 300 seconds, which drops the idle time but still leaves the
// decision to Module::CanUnload.
PLUGIN_EXPORT bool LibCanUnload(bool force) { return Module::CanUnload(force ? 0u : kIdleSeconds); }
