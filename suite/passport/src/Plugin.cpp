// passport.so: the passport manager's class table, with the proxies and
// stubs of its two faces.
#include "Manager.h"
#include "PluginExports.h"
#include "Proxies.h"
#include "RemoteManager.h"

namespace passport {
namespace {

constexpr uint32_t kIdleSeconds = 300;

const ClassTableEntry kClasses[] = {
    MakeClassTableEntry<PassportManagerImpl>("CID_PassportManager"),
};
const ProxyStubEntry kRemotes[] = {
    MakeProxyStubEntry<PassportManager, ManagerProxy, ManagerStub>(),
    MakeProxyStubEntry<PassportManagerEvents, EventsProxy, EventsStub>(),
};

}  // namespace
}  // namespace passport

PLUGIN_EXPORT void LibEnumClasses(std::vector<ClassEntry>& classes) {
  AppendClassEntries(passport::kClasses, classes);
  AppendProxyStubClasses(passport::kRemotes, classes);
}
PLUGIN_EXPORT void LibCreateInstance(const BaseString& cid, FacePtr<BaseFace>& out) {
  if (!CreateFromTable(passport::kClasses, cid, out)) CreateProxyStub(passport::kRemotes, cid, out);
}
PLUGIN_EXPORT bool LibCanUnload(bool force) { return Module::CanUnload(force ? 0u : passport::kIdleSeconds); }
