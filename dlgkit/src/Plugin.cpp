// dlgkit.so: the class table of the common dialogs and the plug-in exports.
#include "CaptionWindow.h"
#include "CommonDialogs.h"
#include "Contents.h"
#include "CountedObject.h"
#include "PluginExports.h"
#include "Proxies.h"
#include "ServedClass.h"
#include "ServerCaption.h"
#include "Trace.h"

TRACE_MODULE("dllmain");

namespace {

using namespace dlg;

// The library's load and unload, as the trace shows them.
struct LibraryTrace {
  LibraryTrace() {
    TRACE(2, "<> DllMain(instance=%08x, DLL_PROCESS_ATTACH)",
          unsigned(reinterpret_cast<uintptr_t>(Module::GetInstance())));
  }
  ~LibraryTrace() {
    TRACE(2, "<> DllMain(instance=%08x, DLL_PROCESS_DETACH)",
          unsigned(reinterpret_cast<uintptr_t>(Module::GetInstance())));
  }
} gLibraryTrace;

std::vector<InterfaceEntry> EntryFaces() {
  std::vector<InterfaceEntry> list;
  AppendFaceIds<Gui::CommonDialogs>(list);
  return list;
}

// The class table stores plain function pointers without arguments, so the mode is fixed at
// compile time: CID_CdUserId gets 0, CID_CdPassword 1 and CID_CdUserIdPassword 2, all on one
// implementation class.
template <uint32_t Mode>
FacePtr<BaseFace> CreateUserId() {
  return ModuleObject<CdUserIdImpl>::CreateFace(Mode);
}

// The entry is one shared instance, so nothing new is made per call. AddRef adds the caller's
// reference and Adopt hands it over without counting again.
FacePtr<BaseFace> CreateEntry() {
  CommonDialogsEntry& entry = CommonDialogsEntry::Instance();
  entry.AddRef();
  return FacePtr<BaseFace>::Adopt(&entry);
}

// In the order LibCreateInstance tests them; LibEnumClasses lists them in
// the order of kEnumOrder.
const ClassTableEntry kClasses[] = {
    MakeServedClassTableEntry<ServerCaptionWrapper>("CID_CaptionDialog"),
    MakeClassTableEntry<CommonCaptionDialog>("CID_CommonCaptionDialog"),
    {"CID_CdUserId", &FaceIdsOf<CdUserIdImpl>, &CreateUserId<0>, nullptr},
    {"CID_CdPassword", &FaceIdsOf<CdUserIdImpl>, &CreateUserId<1>, nullptr},
    {"CID_CdUserIdPassword", &FaceIdsOf<CdUserIdImpl>, &CreateUserId<2>, nullptr},
    {"CID_Gui::CommonDialogs", &EntryFaces, &CreateEntry, nullptr},
    MakeClassTableEntry<CdParamImpl>("CID_CdParam"),
};
// Indices into kClasses: 6 before 5 puts CID_CdParam ahead of CID_Gui::CommonDialogs. A class
// added to the table needs its index here too, or it can be created but is not listed.
constexpr int kEnumOrder[] = {0, 1, 2, 3, 4, 6, 5};

}  // namespace

PLUGIN_EXPORT void LibEnumClasses(std::vector<ClassEntry>& classes) {
  for (int i : kEnumOrder) {
    const ClassTableEntry& e = kClasses[i];
    classes.push_back(ClassEntry{BaseString(e.classId), Binary(), e.faceIds()});
  }
  AppendProxyStubClasses(kProxyStubs, classes);
}

PLUGIN_EXPORT void LibCreateInstance(const BaseString& cid, FacePtr<BaseFace>& out) {
  // The class table is asked first; a class id it does not serve goes on to the proxies and stubs.
  if (CreateFromTable(kClasses, cid, out)) return;
  CreateProxyStub(kProxyStubs, cid, out);
}

constexpr uint32_t kIdleSeconds = 300;  // before an unused library may be unloaded

// Force lowers the idle time asked for from 300 seconds to 0; Module::CanUnload still has the
// final say.
PLUGIN_EXPORT bool LibCanUnload(bool force) { return Module::CanUnload(force ? 0u : kIdleSeconds); }
