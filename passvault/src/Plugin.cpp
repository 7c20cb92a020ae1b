// passvault.so: the class table of the server passport store, with the
// proxies and stubs of the passport faces.
#include "ConfigProvider.h"
#include "PassportSet.h"
#include "PluginExports.h"
#include "RemoteManager.h"
#include "passvault/PassportProxies.h"

namespace passvault {
namespace {

constexpr uint32_t kIdleSeconds = 300;

std::vector<InterfaceEntry> SetFaceIds() { return {InterfaceEntry{BaseString("IID_BaseFace"), Binary()}}; }

const ClassTableEntry kClasses[] = {
    ClassTableEntry{"CID_ServerPassportSet", &SetFaceIds,
                    [] { return ModuleObject<ServerPassportSet>::CreateFace(); }, nullptr},
    ClassTableEntry{"CID_ServerPassportConfig", &ConfigProviderFaceIds,
                    [] { return ModuleObject<ConfigProvider>::CreateFace(); }, nullptr},
};

}  // namespace
}  // namespace passvault

DEFINE_PLUGIN_EXPORTS_WITH_REMOTES(passvault::kClasses, passvault::kPassportProxyStubs,
                                   passvault::kIdleSeconds)
