// hostclient.so: the class table of the token-server client and the plug-in
// exports. The locator is one object per process; the NTLM sides are new
// for every conversation.
#include "Locator.h"
#include "NtLogon.h"
#include "PluginExports.h"
#include "Proxies.h"
#include "ServedClass.h"
#include "ServerWizards.h"
#include "Trace.h"

TRACE_MODULE("TokenClientT");

namespace {

using namespace hostclient;

std::vector<InterfaceEntry> LocatorFaces() {
  std::vector<InterfaceEntry> list;
  AppendFaceIds<TokenServerLocator>(list);
  AppendFaceIds<ConfigurationRefresh>(list);
  // Served to any account: the Control Centre's passport tab asks it for the
  // server's administration; GetServerObject bounds what the service makes
  // for an account that is no administrator (Proxies).
  list.push_back(InterfaceEntry{BaseString(kServedToAnyAccount), Binary()});
  return list;
}

const ClassTableEntry kClasses[] = {
    MakeClassTableEntry<NTLogonClientImpl>(kNtLogonClientClass),
    MakeClassTableEntry<NTLogonServerImpl>(kNtLogonServerClass),
    {kLocatorClass, &LocatorFaces, &TokenServerLocatorImpl::Get, nullptr},
    MakeClassTableEntry<ServersWizard>(kServersWizardClass),
    MakeClassTableEntry<AdminsWizard>(kAdminsWizardClass),
};

}  // namespace

PLUGIN_EXPORT void LibEnumClasses(std::vector<ClassEntry>& classes) {
  AppendClassEntries(kClasses, classes);
  AppendProxyStubClasses(kProxyStubs, classes);
}

PLUGIN_EXPORT void LibCreateInstance(const BaseString& cid, FacePtr<BaseFace>& out) {
  TRACE(3, "LibCreateInstance %s", cid.c_str());
  if (CreateFromTable(kClasses, cid, out)) return;
  if (CreateProxyStub(kProxyStubs, cid, out)) return;
  TRACE(1, "LibCreateInstance %s NOT FOUND", cid.c_str());
}

constexpr uint32_t kIdleSeconds = 300;  // before an unused library may be unloaded

PLUGIN_EXPORT bool LibCanUnload(bool force) { return Module::CanUnload(force ? 0u : kIdleSeconds); }
