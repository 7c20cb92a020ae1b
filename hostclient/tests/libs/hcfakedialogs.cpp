// The common dialogs as the wizards' tests see them: every message box and
// error display is written to a log (caption|icon|text) and answered OK.
#include <string>
#include <vector>
#include "PluginExports.h"
#include "dlgkit/DlgFaces.h"

namespace {

std::vector<std::string> gLog;

class FakeDialogs : public Gui::CommonDialogs {
 public:
  using Faces = FaceList<Gui::CommonDialogs>;
  bool ShowError(const Error& error, uint32_t, const BaseString&, bool, const BaseString&, uint32_t,
                 const BaseString&) override {
    gLog.push_back(std::string("error|") + error.Format().c_str());
    return false;
  }
  int MessageBox(uint32_t, const BaseString& text, const BaseString& caption, uint32_t flags,
                 const BaseString&, uint32_t) override {
    gLog.push_back(std::string(caption.c_str()) + "|" + std::to_string(flags) + "|" + text.c_str());
    return 1;
  }
  int MessageBoxEx(uint32_t, const BaseString&, const BaseString&, uint32_t, const std::list<BaseString>&,
                   uint32_t, const BaseString&, uint32_t) override {
    return 0;
  }
};

const ClassTableEntry kClasses[] = {
    MakeClassTableEntry<FakeDialogs>("CID_Gui::CommonDialogs"),
};

}  // namespace

DEFINE_PLUGIN_EXPORTS(kClasses, 0)

// The messages shown since the last call.
PLUGIN_EXPORT std::vector<std::string> HcFakeDialogsTake() {
  std::vector<std::string> taken;
  taken.swap(gLog);
  return taken;
}
