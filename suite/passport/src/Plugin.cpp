// passport.so: the passport manager's class table, with the proxies and
// stubs of its two faces.
#include "Manager.h"
#include "PluginExports.h"
#include "Proxies.h"
#include "RemoteManager.h"
#include "ServedClass.h"

namespace passport {
namespace {

constexpr uint32_t kIdleSeconds = 300;

const ClassTableEntry kClasses[] = {
    MakeServedClassTableEntry<PassportManagerImpl>("CID_PassportManager"),
};
const ProxyStubEntry kRemotes[] = {
    MakeRemoteEntry<ManagerProxy>(),
    MakeRemoteEntry<EventsProxy>(),
};

}  // namespace
}  // namespace passport

DEFINE_PLUGIN_EXPORTS_WITH_REMOTES(passport::kClasses, passport::kRemotes, passport::kIdleSeconds)
