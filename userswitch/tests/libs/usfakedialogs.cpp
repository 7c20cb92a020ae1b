// The common dialogs as userswitch's tests see them: every message box is
// written to a log and answers the button the test chose.
#include <string>
#include <vector>
#include "PluginExports.h"
#include "dlgkit/DlgFaces.h"

namespace {

std::vector<std::string> gLog;
int gAnswer = 1;

class FakeDialogs : public Gui::CommonDialogs {
 public:
  using Faces = FaceList<Gui::CommonDialogs>;
  bool ShowError(const Error& error, uint32_t, const BaseString&, bool, const BaseString&, uint32_t,
                 const BaseString&) override {
    gLog.push_back(std::string("error|") + error.GetText(0).c_str());
    return false;
  }
  int MessageBox(uint32_t, const BaseString& text, const BaseString& caption, uint32_t flags,
                 const BaseString&, uint32_t) override {
    gLog.push_back(std::string(caption.c_str()) + "|" + std::to_string(flags) + "|" + text.c_str());
    return gAnswer;
  }
  int MessageBoxEx(uint32_t, const BaseString& caption, const BaseString& text, uint32_t,
                   const std::list<BaseString>&, uint32_t, const BaseString&, uint32_t) override {
    gLog.push_back(std::string(caption.c_str()) + "|" + text.c_str());
    return gAnswer;
  }
};

const ClassTableEntry kClasses[] = {
    MakeClassTableEntry<FakeDialogs>("CID_Gui::CommonDialogs"),
};

}  // namespace

DEFINE_PLUGIN_EXPORTS(kClasses, 0)

// The messages shown since the last call.
PLUGIN_EXPORT std::vector<std::string> UsFakeDialogsTake() {
  std::vector<std::string> taken;
  taken.swap(gLog);
  return taken;
}

// The button every box answers from now on.
PLUGIN_EXPORT void UsFakeDialogsAnswer(int button) { gAnswer = button; }
