// hostclient.so: the class table of the token-server client and the plug-in
// exports.
#include "PluginExports.h"
#include "Proxies.h"
#include "Trace.h"

TRACE_MODULE("TokenClientT");

using hostclient::kProxyStubs;

PLUGIN_EXPORT void LibEnumClasses(std::vector<ClassEntry>& classes) {
  AppendProxyStubClasses(kProxyStubs, classes);
}

PLUGIN_EXPORT void LibCreateInstance(const BaseString& cid, FacePtr<BaseFace>& out) {
  TRACE(4, "LibCreateInstance %s", cid.c_str());
  if (CreateProxyStub(kProxyStubs, cid, out)) return;
  TRACE(1, "LibCreateInstance %s NOT FOUND", cid.c_str());
}

constexpr uint32_t kIdleSeconds = 300;  // before an unused library may be unloaded

PLUGIN_EXPORT bool LibCanUnload(bool force) { return Module::CanUnload(force ? 0u : kIdleSeconds); }
