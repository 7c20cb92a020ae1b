// sensorgui.so: the class table of the sensor dialogs and the plug-in
// exports.
#include "DlgEnroll.h"
#include "DlgMatch.h"
#include "PluginExports.h"
#include "Trace.h"
#include "plat/uictl.h"

TRACE_MODULE("sensorgui");

namespace {

using sensorgui::DlgEnrollQxVerImpl;
using sensorgui::DlgMatchQxVerImpl;

constexpr uint32_t kIdleSeconds = 180;  // before an unused library may be unloaded

// The enrolment dialog's merge clip plays in an animation control.
struct AnimationClass {
  AnimationClass() {
    plat::INITCOMMONCONTROLSEX icc;
    icc.dwICC = plat::ICC_ANIMATE_CLASS;
    const bool ok = plat::InitCommonControlsEx(&icc);
    TRACE_ASSERT(ok && "InitCommonControlsEx");
  }
} gAnimationClass;

const ClassTableEntry kClasses[] = {
    MakeClassTableEntry<DlgEnrollQxVerImpl>("CID_ZerEd::DlgEnrollQxVerImpl"),
    MakeClassTableEntry<DlgMatchQxVerImpl>("CID_ZerEd::DlgMatchQxVerImpl"),
};

}  // namespace

PLUGIN_EXPORT void LibEnumClasses(std::vector<ClassEntry>& classes) { AppendClassEntries(kClasses, classes); }

PLUGIN_EXPORT void LibCreateInstance(const BaseString& cid, FacePtr<BaseFace>& out) {
  TRACE(3, "LibCreateInstance: \"%s\"", cid.c_str());
  FacePtr<BaseFace> created;
  if (!CreateFromTable(kClasses, cid, created)) {
    TRACE_FORCED_ASSERT();
    return;
  }
  out = created;
}

PLUGIN_EXPORT bool LibCanUnload(bool force) { return Module::CanUnload(force ? 0u : kIdleSeconds); }
