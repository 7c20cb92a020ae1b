// Test plug-in: the caption dialog, the parameter dialog and the common
// dialogs as the store meets them. The parameter dialog "types" the values a
// test gave into the callback; the test steers and reads it through the C
// functions below.
#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>
#include "PluginExports.h"
#include "dlgkit/DlgFaces.h"

namespace {

std::mutex gLock;
std::vector<BaseString> gTyped;
bool gCancel = false;
int gDialogs = 0;
int gMessages = 0;
int gFields = 0;
MemoryProperties gConfig;
uint32_t gOwner = 0;

class FakeParam : public CdParam {
 public:
  using Faces = FaceList<CdParam>;
  void SetCallback(const FacePtr<CdParamCallback>& callback) override { mCallback = callback; }
  int AddEdit(const BaseString&, const BaseString&, bool, bool) override { return Field(); }
  void SetEdit(int, const BaseString&, bool, bool) override {}
  int AddCombo(const BaseString&, const BaseString&, const std::vector<BaseString>&, bool, bool) override {
    return Field();
  }
  void SetCombo(int, const BaseString&, const std::vector<BaseString>&, bool, bool) override {}
  void SetControlState(int, bool) override {}
  void SetAddText(const BaseString&) override {}
  FacePtr<CdParamCallback> mCallback;

 private:
  static int Field() {
    std::lock_guard<std::mutex> g(gLock);
    return gFields++;
  }
};

class FakeCaption : public CaptionDialog {
 public:
  using Faces = FaceList<CaptionDialog>;
  // The caption window stands in for its owner: what the caller set comes back.
  uint32_t GetParent(bool) override {
    std::lock_guard<std::mutex> g(gLock);
    return gOwner;
  }
  void SetParent(uint32_t window) override {
    std::lock_guard<std::mutex> g(gLock);
    gOwner = window;
  }
  bool Show(bool) override { return true; }
  void Refresh() override {}
  void GetConfig(Properties& out) override {
    std::lock_guard<std::mutex> g(gLock);
    out.Merge(gConfig, {}, true);
  }
  void SetConfig(const Properties& config) override {
    std::lock_guard<std::mutex> g(gLock);
    gConfig.Clear();
    gConfig.Merge(config, {}, true);
  }
  BaseString GetInterruptEvent() override { return BaseString(); }
  void SetInterruptEvent(const BaseString&) override {}
  int DoModal(const FacePtr<ContentsDialog>& contents, bool) override {
    std::vector<BaseString> typed;
    {
      std::lock_guard<std::mutex> g(gLock);
      ++gDialogs;
      if (gCancel) return 2;
      typed = gTyped;
    }
    FacePtr<CdParam> param(contents);
    BaseString message;
    auto* fake = dynamic_cast<FakeParam*>(param.operator->());
    if (!fake->mCallback->OnCommand(0, typed, message)) throw Error(ERROR_GENERAL, message);
    return 1;
  }
};

class FakeMessages : public Gui::CommonDialogs {
 public:
  using Faces = FaceList<Gui::CommonDialogs>;
  bool ShowError(const Error&, uint32_t, const BaseString&, bool, const BaseString&, uint32_t,
                 const BaseString&) override {
    return false;
  }
  int MessageBox(uint32_t, const BaseString&, const BaseString&, uint32_t, const BaseString&,
                 uint32_t) override {
    std::lock_guard<std::mutex> g(gLock);
    ++gMessages;
    return 1;
  }
  int MessageBoxEx(uint32_t, const BaseString&, const BaseString&, uint32_t, const std::list<BaseString>&,
                   uint32_t, const BaseString&, uint32_t) override {
    return -1;
  }
};

const ClassTableEntry kClasses[] = {
    MakeClassTableEntry<FakeCaption>("CID_CaptionDialog"),
    MakeClassTableEntry<FakeParam>("CID_CdParam"),
    MakeClassTableEntry<FakeMessages>("CID_Gui::CommonDialogs"),
};

}  // namespace

DEFINE_PLUGIN_EXPORTS(kClasses, 0)

// Values the next dialogs accept (null: none), and whether they cancel.
PLUGIN_EXPORT void PvDialogsScript(const char* const* typed, int count, bool cancel) {
  std::lock_guard<std::mutex> g(gLock);
  gTyped.clear();
  for (int i = 0; i < count; ++i) gTyped.emplace_back(typed[i]);
  gCancel = cancel;
}

// Forgets the counts and the caption configuration.
PLUGIN_EXPORT void PvDialogsReset() {
  std::lock_guard<std::mutex> g(gLock);
  gTyped.clear();
  gCancel = false;
  gDialogs = gMessages = gFields = 0;
  gOwner = 0;
  gConfig.Clear();
}

// Dialogs shown, message boxes shown, fields added.
PLUGIN_EXPORT void PvDialogsCounts(int* dialogs, int* messages, int* fields) {
  std::lock_guard<std::mutex> g(gLock);
  *dialogs = gDialogs;
  *messages = gMessages;
  *fields = gFields;
}

// The caption's "CCD_TEXT" into buffer; text non-null sets it first.
PLUGIN_EXPORT void PvDialogsCaptionText(const char* text, char* buffer, size_t size) {
  std::lock_guard<std::mutex> g(gLock);
  if (text) gConfig.SetString(BaseString("CCD_TEXT"), BaseString(text));
  const BaseString now = gConfig.GetString(BaseString("CCD_TEXT"), BaseString());
  std::strncpy(buffer, now.c_str(), size - 1);
  buffer[size - 1] = '\0';
}
