// The common dialogs as the security wizards' tests see them: every message
// box and error display is written to a log, and the box with own buttons
// answers the button the test chose.
#include <string>
#include <vector>
#include "PluginExports.h"
#include "dlgkit/DlgFaces.h"

namespace {

std::vector<std::string> gLog;
int gButton = 0;

class FakeDialogs : public Gui::CommonDialogs {
 public:
  using Faces = FaceList<Gui::CommonDialogs>;
  bool ShowError(const Error& error, uint32_t, const BaseString&, bool, const BaseString&, uint32_t,
                 const BaseString&) override {
    std::string line = "error";
    for (uint32_t i = 0; i < error.GetLayerCount(); ++i) line += std::string("|") + error.GetText(i).c_str();
    gLog.push_back(line);
    return false;
  }
  int MessageBox(uint32_t, const BaseString& text, const BaseString& caption, uint32_t flags,
                 const BaseString&, uint32_t) override {
    gLog.push_back(std::string(caption.c_str()) + "|" + std::to_string(flags) + "|" + text.c_str());
    return 1;
  }
  int MessageBoxEx(uint32_t, const BaseString& caption, const BaseString& text, uint32_t,
                   const std::list<BaseString>& captions, uint32_t, const BaseString&, uint32_t) override {
    std::string line = std::string(caption.c_str()) + "|" + text.c_str();
    for (const BaseString& c : captions) line += std::string("|[") + c.c_str() + "]";
    gLog.push_back(line);
    return gButton;
  }
};

const ClassTableEntry kClasses[] = {
    MakeClassTableEntry<FakeDialogs>("CID_Gui::CommonDialogs"),
};

}  // namespace

DEFINE_PLUGIN_EXPORTS(kClasses, 0)

// The messages shown since the last call.
PLUGIN_EXPORT std::vector<std::string> SecFakeDialogsTake() {
  std::vector<std::string> taken;
  taken.swap(gLog);
  return taken;
}

// The index the box with own buttons answers from now on.
PLUGIN_EXPORT void SecFakeDialogsAnswer(int button) { gButton = button; }
