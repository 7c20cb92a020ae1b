// passwiz.so: the class table of the passport wizards and the plug-in's
// exports.
#include "EnrollWizard.h"
#include "PassportTab.h"
#include "PluginExports.h"
#include "Trace.h"

TRACE_MODULE("passwiz");

namespace passwiz {
namespace {

constexpr uint32_t kIdleSeconds = 300;

// Both exports below read this one table, so a class missing here can be neither listed nor
// created through them.
const ClassTableEntry kClasses[] = {
    DeleteWizardClassEntry(), PassportTabClassEntry(),       ConfigTabClassEntry(),
    EnrollWizardClassEntry(), DefaultTypeWizardClassEntry(),
};

}  // namespace
}  // namespace passwiz

PLUGIN_EXPORT void LibEnumClasses(std::vector<ClassEntry>& classes) {
  AppendClassEntries(passwiz::kClasses, classes);
}

// out is assigned only after the class was found and made; for an unknown cid the caller's pointer
// keeps its old value.
PLUGIN_EXPORT void LibCreateInstance(const BaseString& cid, FacePtr<BaseFace>& out) {
  TRACE(3, "LibCreateInstance: \"%s\"", cid.c_str());
  FacePtr<BaseFace> created;
  if (!CreateFromTable(passwiz::kClasses, cid, created)) return;
  out = created;
}

// A forced unload passes 0 idle seconds, an ordinary one 300.
PLUGIN_EXPORT bool LibCanUnload(bool force) { return Module::CanUnload(force ? 0u : passwiz::kIdleSeconds); }
