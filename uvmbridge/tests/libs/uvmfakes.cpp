// The passport manager, caption window and common dialogs as the plug-in's
// tests see them: the manager keeps its types and passports in a state the
// test sets, the caption window and the dialogs write what they were asked.
#include "UvmFakes.h"
#include <string>
#include "CountedObject.h"
#include "PassportManager.h"
#include "PluginExports.h"
#include "dlgkit/DlgFaces.h"
#include "hostclient/TokenFaces.h"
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

class FakeAdministration : public PassportServer::Administration {
 public:
  using Faces = FaceList<PassportServer::Administration>;
  void Begin() override { gState.log.push_back("admin|begin"); }
  bool Logon(const Properties&, Properties&) override { return true; }
  FacePtr<PassportServer::Enumerator> GetEnumerator() override { return nullptr; }
  MemoryProperties GetUserInfo(const BaseString&) override { return {}; }
  void DeletePassport(const BaseString&) override {}
  void SetUserFlag(const BaseString&, bool) override {}
  bool GetUserFlag(const BaseString&) override { return false; }
  bool HasPassport(const BaseString& user) override {
    gState.log.push_back(std::string("admin|has|") + user.c_str());
    return gState.serverPassport;
  }
  void CreateUser(const BaseString&, const Binary&, const BaseString&) override {}
  void SetUserSettings(const BaseString&, const Properties&) override {}
  MemoryProperties GetUserSettings(const BaseString&) override { return {}; }
  std::vector<BaseString> ListNames(const BaseString&) override { return {}; }
  MemoryProperties GetSettings() override {
    MemoryProperties settings;
    settings.SetString(BaseString("LogonType"), B(gState.logonTypes));
    return settings;
  }
};

class FakeAdministrationFactory : public PassportServer::AdministrationFactory {
 public:
  using Faces = FaceList<PassportServer::AdministrationFactory>;
  std::vector<ModuleStatus> GetModulesStatus() override {
    ModuleStatus other;
    other.identifier = BaseString("other");
    other.servedNames = {BaseString("Elsewhere")};
    ModuleStatus m;
    m.identifier = BaseString("module1");
    for (const std::string& n : gState.servedNames) m.servedNames.push_back(B(n));
    return {other, m};
  }
  FacePtr<PassportServer::Administration> OpenAdministration(const BaseString& identifier) override {
    gState.log.push_back(std::string("admin|open|") + identifier.c_str());
    return ModuleObject<FakeAdministration>::CreateObject();
  }
  MemoryProperties GetProperties() override { return {}; }
};

class FakeLocator : public TokenServerLocator {
 public:
  using Faces = FaceList<TokenServerLocator>;
  FacePtr<BaseFace> GetServerObject(const BaseString& classId, const BaseString& database) override {
    gState.log.push_back(std::string("locate|") + classId.c_str() + "|" + database.c_str());
    return ModuleObject<FakeAdministrationFactory>::CreateFace();
  }
  BaseString GetLastBinding(const BaseString&) override { return BaseString(""); }
  BaseString GetDefault() override { return BaseString(""); }
  std::vector<BaseString> GetDatabases() override { return {}; }
};

const ClassTableEntry kClasses[] = {
    MakeClassTableEntry<FakeLocator>("PassportServer::CID_TokenServerLocator"),
    MakeClassTableEntry<FakeManager>("CID_PassportManager"),
    MakeClassTableEntry<FakeCaptionGetter>("CID_CaptionDialog"),
    MakeClassTableEntry<FakeDialogs>("CID_Gui::CommonDialogs"),
};

}  // namespace

DEFINE_PLUGIN_EXPORTS(kClasses, 0)

extern "C" __attribute__((visibility("default"))) uvmtest::FakeState* UvmFakeState() { return &gState; }
