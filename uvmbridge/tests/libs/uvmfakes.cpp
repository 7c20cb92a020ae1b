// The passport manager, caption window and common dialogs as the plug-in's
// tests see them: the manager keeps its types and passports in a state the
// test sets, the caption window and the dialogs write what they were asked.
#include "UvmFakes.h"
#include <string>
#include "CountedObject.h"
#include "PassportManager.h"
#include "PluginExports.h"
#include "dlgkit/DlgFaces.h"
#include "wizframe/ParamMap.h"

namespace {

uvmtest::FakeState gState;

BaseString B(const std::string& s) { return BaseString(s.c_str()); }

class FakeManager : public PassportManager {
 public:
  using Faces = FaceList<PassportManager>;
  FacePtr<Passport> OpenPassport(const Properties*, BaseString& ident, uint32_t) override {
    gState.log.push_back(std::string("open|") + ident.c_str());
    if (gState.openError) throw Error(gState.openError, BaseString("open refused"));
    if (!gState.fingerOf.empty()) {
      ParamMap map;
      map.Parse(ident);
      map.Set("PASSPORT", B(gState.fingerOf));
      ident = map.Format();
    }
    return nullptr;
  }
  FacePtr<Passport> CreatePassport(const Properties*, const BaseString&) override { return nullptr; }
  std::vector<BaseString> EnumPassports() override {
    std::vector<BaseString> out;
    for (const std::string& p : gState.types.at(gState.defaultType).passports) out.push_back(B(p));
    return out;
  }
  std::vector<PassportDescription> EnumPassportTypes() override {
    std::vector<PassportDescription> out;
    for (size_t i = 0; i < gState.types.size(); ++i)
      out.push_back({B(gState.types[i].ident), BaseString(""), BaseString(""), B(std::to_string(i))});
    return out;
  }
  PassportDescription GetDefaultPassport() override { return EnumPassportTypes().at(gState.defaultType); }
  void SetDefaultPassport(const PassportDescription& type) override {
    gState.log.push_back(std::string("default|") + type.key.c_str());
    gState.defaultType = std::stoul(type.key.c_str());
  }
  FacePtr<PassportNotification> CreateNotification() override { return nullptr; }
  MemoryProperties GetPassportTypeInfo(const BaseString&) override {
    MemoryProperties info;
    const std::string& ident = gState.types.at(gState.defaultType).ident;
    if (ident.find("NODSN") == std::string::npos) info.SetString(BaseString("DSN"), B(ident));
    return info;
  }
};

class FakeCaption : public ClientCaptionDialog {
 public:
  using Faces = FaceList<ClientCaptionDialog>;
  uint32_t GetParent(bool) override { return 0; }
  void SetParent(uint32_t window) override { gState.log.push_back("parent|" + std::to_string(window)); }
  bool Show(bool) override { return true; }
  void Refresh() override {}
  void GetConfig(Properties&) override {}
  void SetConfig(const Properties&) override {}
  BaseString GetInterruptEvent() override { return BaseString(""); }
  void SetInterruptEvent(const BaseString& name) override {
    gState.log.push_back(std::string("interrupt|") + name.c_str());
  }
};

class FakeCaptionGetter : public ClientCaptionDialogGetter {
 public:
  using Faces = FaceList<ClientCaptionDialogGetter>;
  FacePtr<ClientCaptionDialog> Get() override { return ModuleObject<FakeCaption>::CreateObject(); }
};

class FakeDialogs : public Gui::CommonDialogs {
 public:
  using Faces = FaceList<Gui::CommonDialogs>;
  bool ShowError(const Error& error, uint32_t, const BaseString&, bool, const BaseString&, uint32_t,
                 const BaseString&) override {
    gState.log.push_back(std::string("error|") + error.GetText(0).c_str());
    return false;
  }
  int MessageBox(uint32_t, const BaseString& text, const BaseString&, uint32_t, const BaseString&,
                 uint32_t) override {
    gState.log.push_back(std::string("box|") + text.c_str());
    return 7;  // NOLINT(readability-magic-numbers): IDNO
  }
  int MessageBoxEx(uint32_t, const BaseString&, const BaseString&, uint32_t, const std::list<BaseString>&,
                   uint32_t, const BaseString&, uint32_t) override {
    return -1;
  }
};

const ClassTableEntry kClasses[] = {
    MakeClassTableEntry<FakeManager>("CID_PassportManager"),
    MakeClassTableEntry<FakeCaptionGetter>("CID_CaptionDialog"),
    MakeClassTableEntry<FakeDialogs>("CID_Gui::CommonDialogs"),
};

}  // namespace

DEFINE_PLUGIN_EXPORTS(kClasses, 0)

extern "C" __attribute__((visibility("default"))) uvmtest::FakeState* UvmFakeState() { return &gState; }
