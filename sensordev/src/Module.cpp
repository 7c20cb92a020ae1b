// sensordev.so: the class table of the biometric device module and the
// plug-in's exports.
#include "Device.h"
#include "PluginExports.h"
#include "Proxies.h"
#include "RemoteManager.h"
#include "TemplateSetVer.h"
#include "Tools.h"
#include "Trace.h"

// Lists the module's classes for the plug-in host, creates them by id and says when the module may
// be unloaded. Listing and creating work from the same two tables, so a new entry in either is at
// once both visible and creatable.
TRACE_MODULE("sensordev");

namespace sensordev {
namespace {

constexpr uint32_t kIdleSeconds = 180;

const ClassTableEntry kClasses[] = {
    MakeClassTableEntry<TemplateSetVerImpl>("CID_ZerEd::TemplateSetVerImpl"),
    MakeClassTableEntry<TemplateSetFactoryImpl>("CID_ZerEd::TemplateSetFactoryImpl"),
    MakeClassTableEntry<DeviceQxVerImpl>("CID_ZerEd::DeviceQxVerImpl"),
    MakeClassTableEntry<TerminalServicesInfoImpl>("CID_ZerEd::TerminalServicesInfoImpl"),
};

const ProxyStubEntry kRemotes[] = {
    MakeRemoteEntry<EnrollServantProxy>(),
    MakeRemoteEntry<MatchServantProxy>(),
    MakeRemoteEntry<GuiProxy>(),
};

}  // namespace
}  // namespace sensordev

PLUGIN_EXPORT void LibEnumClasses(std::vector<ClassEntry>& classes) {
  TRACE_SCOPE(3, "LibEnumClasses");
  AppendClassEntries(sensordev::kClasses, classes);
  AppendProxyStubClasses(sensordev::kRemotes, classes);
}

PLUGIN_EXPORT void LibCreateInstance(const BaseString& cid, FacePtr<BaseFace>& out) {
  TRACE(3, "LibCreateInstance: \"%s\"", cid.c_str());
  FacePtr<BaseFace> created;
  // The proxy table is tried only when the class table does not know the id. If neither does, out
  // keeps what it held.
  if (!CreateFromTable(sensordev::kClasses, cid, created) &&
      !CreateProxyStub(sensordev::kRemotes, cid, created))
    return;
  out = created;
}

PLUGIN_EXPORT bool LibCanUnload(bool force) {
  // A forced unload drops the idle time from 180 seconds to 0.
  return Module::CanUnload(force ? 0u : sensordev::kIdleSeconds);
}
