// userswitch.so: the class table, the server daemon and the library's
// start and end.
#include <unistd.h>

#include <memory>

#include "FusState.h"
#include "PluginExports.h"
#include "Proxies.h"
#include "RemoteLogon.h"
#include "ServerDaemon.h"
#include "Trace.h"
#include "plat/named.h"

TRACE_MODULE("userswitch");

namespace userswitch {
namespace {

constexpr uint32_t kIdleSeconds = 300;

// Served only in the service: keeps the global logon mutex there while fast
// user switching is active, so that the device module knows a fingerprint
// logon may come.
class FUSDaemon : public ServerDaemon {
 public:
  using Faces = FaceList<ServerDaemon>;
  FUSDaemon() {
    TRACE_SCOPE(2, "FUSDaemon start");
    if (!IsFusActive()) {
      TRACE(2, "FUSDaemon skipped");
      return;
    }
    TRACE(2, "FUSDaemon started");
    CreateGlobalLogonMutex();
  }
  virtual ~FUSDaemon() {
    TRACE_SCOPE(2, "FUSDaemon stop");
    CloseGlobalLogonMutex();
  }
  FUSDaemon(const FUSDaemon&) = delete;
  FUSDaemon& operator=(const FUSDaemon&) = delete;
};

// The library's load and unload: the dialogs' cancel event lives as long as
// the library, and its end interrupts a dialog still open.
struct LibraryLife {
  LibraryLife() { CreateGuiCancelEvent(); }
  ~LibraryLife() { CloseGuiCancelEvent(); }
  LibraryLife(const LibraryLife&) = delete;
  LibraryLife& operator=(const LibraryLife&) = delete;
};
LibraryLife gLibraryLife;

const ClassTableEntry kClasses[] = {
    MakeClassTableEntry<FUSDaemon>("CID_FUSDaemon"),
    MakeClassTableEntry<RemoteLogon>("CID_PrintLogon"),
};
const ProxyStubEntry kProxyStubs[] = {
    MakeProxyStubEntry<PrintLogon, PrintLogonProxy, PrintLogonStub>(),
};

}  // namespace
}  // namespace userswitch

PLUGIN_EXPORT void LibEnumClasses(std::vector<ClassEntry>& classes) {
  AppendClassEntries(userswitch::kClasses, classes);
  AppendProxyStubClasses(userswitch::kProxyStubs, classes);
}

PLUGIN_EXPORT void LibCreateInstance(const BaseString& cid, FacePtr<BaseFace>& out) {
  if (CreateFromTable(userswitch::kClasses, cid, out)) return;
  CreateProxyStub(userswitch::kProxyStubs, cid, out);
}

PLUGIN_EXPORT bool LibCanUnload(bool force) {
  return Module::CanUnload(force ? 0u : userswitch::kIdleSeconds);
}
