// passvault.so: the class table of the server passport store, with the
// proxies and stubs of the passport faces.
#include "ConfigProvider.h"
#include "PassportSet.h"
#include "PluginExports.h"
#include "RemoteManager.h"
#include "passvault/ObjectProxies.h"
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

// The classes, then the proxies and stubs of the passports and of their
// objects.
PLUGIN_EXPORT void LibEnumClasses(std::vector<ClassEntry>& classes) {
  AppendClassEntries(passvault::kClasses, classes);
  AppendProxyStubClasses(passvault::kPassportProxyStubs, classes);
  AppendProxyStubClasses(passvault::kObjectProxyStubs, classes);
}

PLUGIN_EXPORT void LibCreateInstance(const BaseString& cid, FacePtr<BaseFace>& out) {
  if (CreateFromTable(passvault::kClasses, cid, out)) return;
  if (CreateProxyStub(passvault::kPassportProxyStubs, cid, out)) return;
  CreateProxyStub(passvault::kObjectProxyStubs, cid, out);
}

PLUGIN_EXPORT bool LibCanUnload(bool force) {
  return Module::CanUnload(force ? 0u : passvault::kIdleSeconds);
}
