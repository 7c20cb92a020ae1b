// A passport manager that asks for the finger in the caption window of the
// calling thread, as the real one does while it opens a passport: the window
// ends with OK (the user's own finger) or as cancelled. It makes no passports.
#include <string>
#include "CountedObject.h"
#include "ErrorCodes.h"
#include "PassportManager.h"
#include "PluginExports.h"
#include "UvmFakes.h"
#include "dlgkit/DlgFaces.h"
#include "passvault/Passport.h"
#include "plat/thread.h"

namespace {

// Shared with the test through UvmWatchFakeState: the test sets the switches and the hook, and the
// manager writes back the number of opens and the thread that opened.
uvmtest::WatchFakeState gState;

const char kLocalType[] = "PASSTYPE=LocalPassport;REMOTE=0";

// Accepts whatever command the dialog passes on, so the callback never holds back an OK.
class AcceptFinger : public CdParamCallback {
 public:
  using Faces = FaceList<CdParamCallback>;
  bool OnCommand(uint32_t, const std::vector<BaseString>&, BaseString&) override { return true; }
};

class WatchManager : public PassportManager {
 public:
  using Faces = FaceList<PassportManager>;
  FacePtr<Passport> OpenPassport(const Properties*, BaseString&, uint32_t) override {
    // Counted first, so opens that fail or show no window are included.
    ++gState.opens;
    // The hook runs before openError and showCaption are read, so it can still change how this
    // very open ends.
    if (gState.onCall) gState.onCall();
    gState.captionThread = plat::GetCurrentThreadId();
    if (gState.openError) throw Error(gState.openError, BaseString("The passport cannot be opened."));
    // With neither an error nor a caption asked for, the open ends at once.
    if (!gState.showCaption) return nullptr;
    FacePtr<CaptionDialog2> caption(BaseString("CID_CaptionDialog"), BaseString(""));
    FacePtr<CdParam> finger(BaseString("CID_CdParam"), BaseString(""));
    // The callback and the edit field are set up before DoModal, which puts the contents in the
    // window.
    finger->SetCallback(FacePtr<CdParamCallback>(ModuleObject<AcceptFinger>::CreateObject()));
    finger->AddEdit(BaseString("Finger:"), BaseString("right index"), false, true);
    caption->DoModal(FacePtr<ContentsDialog>(finger), true);  // a cancel ends the open
    return nullptr;
  }
  FacePtr<Passport> CreatePassport(const Properties*, const BaseString&) override {
    if (gState.onCall) gState.onCall();
    // After the hook, creation ends the way a user's cancel does.
    throw Error(ERROR_CANCELLED, BaseString(""));
  }
  std::vector<BaseString> EnumPassports() override { return {}; }
  std::vector<PassportDescription> EnumPassportTypes() override { return {GetDefaultPassport()}; }
  // There is one type, with key "0"; its identifier is also the DSN that GetPassportTypeInfo
  // reports, so both describe the same local type.
  PassportDescription GetDefaultPassport() override {
    return {BaseString(kLocalType), BaseString(""), BaseString(""), BaseString("0")};
  }
  void SetDefaultPassport(const PassportDescription&) override {}
  FacePtr<PassportNotification> CreateNotification() override { return nullptr; }
  std::vector<BaseString> EnumTypePassports(const BaseString&) override { return {}; }
  MemoryProperties GetPassportTypeInfo(const BaseString&) override {
    MemoryProperties info;
    info.SetString(BaseString("DSN"), BaseString(kLocalType));
    return info;
  }
};

// The caption and finger dialogs that OpenPassport creates by name are not in this table, so
// another registered library has to provide them.
const ClassTableEntry kClasses[] = {
    MakeClassTableEntry<WatchManager>("CID_PassportManager"),
};

}  // namespace

DEFINE_PLUGIN_EXPORTS(kClasses, 0)

extern "C" __attribute__((visibility("default"))) uvmtest::WatchFakeState* UvmWatchFakeState() {
  return &gState;
}
