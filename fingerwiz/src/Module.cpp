// fingerwiz.so: the class table of the biometric wizards and the plug-in's
// exports.
#include "EditServant.h"
#include "EditWizard.h"
#include "PluginExports.h"
#include "Proxies.h"
#include "RemoteManager.h"
#include "ServedClass.h"
#include "TbxServant.h"
#include "Trace.h"

TRACE_MODULE("fingerwiz");

namespace fingerwiz {
namespace {

constexpr uint32_t kIdleSeconds = 180;

const ClassTableEntry kClasses[] = {
    MakeClassTableEntry<TemplateSetEditProcFactoryImpl>("CID_ZerEd::TemplateSetEditProcFactoryImpl"),
    EditWizardClassEntry(),
    // Served to any account: the passport tab of each user's Control Centre
    // keeps that user's own power-on templates through it, and the store
    // lets a caller see and change only its own.
    MakeServedClassTableEntry<TbxUpdateServantFactoryImpl>("CID_Bio::TbxUpdateServantFactoryImpl"),
    TbxWizardClassEntry(),
};

const ProxyStubEntry kRemotes[] = {
    MakeRemoteEntry<TemplateSetEditServantProxyImpl>(),
    MakeRemoteEntry<TemplateSetEditProcProxyImpl>(),
    MakeRemoteEntry<TbxUpdateServantProxyImpl>(),
    MakeRemoteEntry<TbxUpdateServantFriendlyNameProxyImpl>(),
    MakeRemoteEntry<TbxUpdateServantFactoryProxyImpl>(),
    MakeRemoteEntry<TbxUpdateWizardProxyImpl>(),
};

}  // namespace
}  // namespace fingerwiz

PLUGIN_EXPORT void LibEnumClasses(std::vector<ClassEntry>& classes) {
  AppendClassEntries(fingerwiz::kClasses, classes);
  AppendProxyStubClasses(fingerwiz::kRemotes, classes);
}

PLUGIN_EXPORT void LibCreateInstance(const BaseString& cid, FacePtr<BaseFace>& out) {
  TRACE(3, "LibCreateInstance: \"%s\"", cid.c_str());
  FacePtr<BaseFace> created;
  if (!CreateFromTable(fingerwiz::kClasses, cid, created) &&
      !CreateProxyStub(fingerwiz::kRemotes, cid, created))
    return;
  out = created;
}

PLUGIN_EXPORT bool LibCanUnload(bool force) {
  return Module::CanUnload(force ? 0u : fingerwiz::kIdleSeconds);
}
