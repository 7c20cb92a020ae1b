// The passport manager, caption window and common dialogs as the plug-in's
// tests see them: the manager keeps its types and passports in a state the
// test sets, the caption window and the dialogs write what they were asked.
#include "UvmFakes.h"
#include <algorithm>
#include <cstring>
#include <string>
#include "CountedObject.h"
#include "ErrorCodes.h"
#include "PassportManager.h"
#include "PluginExports.h"
#include "dlgkit/DlgFaces.h"
#include "hostclient/TokenFaces.h"
#include "passvault/Passport.h"
#include "wizframe/ParamMap.h"

namespace {

// The fakes' shared memory: the objects have no fields of their own, so whatever a test writes
// through the pointer from UvmFakeState takes effect at once, even in objects made earlier.
// Assigning a fresh FakeState resets the log, the types and the planned failures together.
uvmtest::FakeState gState;

BaseString B(const std::string& s) { return BaseString(s.c_str()); }
// The terminating null is left out, so tokens compare by their text alone.
Binary Token(const char* s) { return Binary(reinterpret_cast<const uint8_t*>(s), uint32_t(std::strlen(s))); }

// Records the call before deciding whether to refuse it, so a refused call is in the log too and a
// test can look at what came after it.
void Step(const std::string& call) {
  gState.log.push_back(call);
  // The whole text has to match, arguments included: "passport|keys|Public encrypt|Private
  // encrypt" in failAt refuses that pair and lets "passport|keys|Public Sign|Private Sign"
  // through.
  if (std::find(gState.failAt.begin(), gState.failAt.end(), call) != gState.failAt.end())
    throw Error(gState.failCode, BaseString(("refused " + call).c_str()));
}

// Being noreturn, it can be the whole body of an override that has a result to return.
[[noreturn]] void Unused() { throw Error(0xE7210001, BaseString("not faked")); }

// Only what registration calls does something; the rest throws.
class FakePassport : public Passport {
 public:
  using Faces = FaceList<Passport>;
  // Only the two names are logged, the friendly one first: "passport|init|CORP\alice|User CORP
  // alice".
  void Init(uint32_t, uint32_t, const BaseString& friendlyName, uint32_t, uint32_t,
            const BaseString& userName) override {
    Step(std::string("passport|init|") + friendlyName.c_str() + "|" + userName.c_str());
  }
  // Deleting leaves a log entry only; the passport lists in the state stay as the test set them.
  void Delete() override { Step("passport|delete"); }
  void DeleteBlocked() override { Unused(); }
  void Logon(const Properties*, bool) override { Step("passport|logon"); }
  Binary GetImpersonatePassword() override { Unused(); }
  void LogonImpersonate2(const Binary&) override { Unused(); }
  void LogonImpersonate1(const Binary*, Binary*) override { Unused(); }
  void Logoff() override { Unused(); }
  void Enroll(const Properties*) override { Step("passport|enroll"); }
  void AdminEnroll(const Properties*) override { Unused(); }
  void UnblockAndEnroll(const Properties*, bool) override { Step("passport|unblock"); }
  // The user data record, unless the passport is half made.
  std::vector<FacePtr<BaseFace>> FindObjects(const Properties*) override {
    Step("passport|find");
    // An empty result means the record is absent. Otherwise the passport itself stands in for the
    // record, which is enough for a caller that only asks whether something was found.
    if (gState.halfMade) return {};
    return {FacePtr<BaseFace>(static_cast<Passport*>(this))};
  }
  FacePtr<BaseFace> CreateObject(const Properties* attributes) override {
    // The record carries the exported bag; the key container its ids.
    const BaseString app = attributes->GetString(BaseString("0x00000010"), BaseString(""));
    std::string call = std::string("passport|object|") + app.c_str();
    // Any other application name is logged alone, as in "passport|object|Kestrune4.1Keys", without
    // its binary being unpacked.
    if (std::string(app.c_str()) == "Kestrune4.1") {
      MemoryProperties record;
      record.Import(attributes->GetBinary(BaseString("0x00000011"), Binary()));
      // The defaults 9 and "?" tell an absent entry from one stored as 0 or empty. For alice
      // without a domain the text ends in "|0||alice|": VALID is 0, P1 is empty, 0x11 is alice and
      // 0x12 is present but empty.
      call += "|" + std::to_string(record.GetNumber(BaseString("VALID"), 9)) + "|" +
              record.GetString(BaseString("P1"), BaseString("?")).c_str() + "|" +
              record.GetString(BaseString("0x11"), BaseString("?")).c_str() + "|" +
              record.GetString(BaseString("0x12"), BaseString("?")).c_str();
    }
    Step(call);
    // The caller gets a null object and has to manage without using it.
    return nullptr;
  }
  FacePtr<BaseFace> CopyObject(const FacePtr<BaseFace>&, const Properties*) override { Unused(); }
  // Both property sets must be given, since a label is read from each. The two object references
  // are left as the caller passed them.
  void GenerateKeyPair(uint32_t, const Properties* pub, const Properties* priv, FacePtr<BaseFace>&,
                       FacePtr<BaseFace>&, uint32_t) override {
    Step(std::string("passport|keys|") + pub->GetString(BaseString("0x00000003"), BaseString("")).c_str() +
         "|" + priv->GetString(BaseString("0x00000003"), BaseString("")).c_str());
  }
  FacePtr<BaseFace> GenerateKey(uint32_t, const Properties*, uint32_t) override { Unused(); }
  FacePtr<BaseFace> GetDigest(uint32_t, uint32_t) override { Unused(); }
  Binary GenerateRandom(uint32_t) override { Unused(); }
  void SeedRandom(const Binary&) override { Unused(); }
  std::vector<MechInfo> GetMechInfo() override { Unused(); }
  KeyMechInfo GetMechCipherInfo(uint32_t) override { Unused(); }
  HashMechInfo GetMechHashInfo(uint32_t) override { Unused(); }
  MemoryProperties GetInfo() override { Unused(); }
  void Update() override { Step("passport|update"); }
  FacePtr<BaseFace> CreateNotification() override { Unused(); }
};

class FakeManager : public PassportManager {
 public:
  using Faces = FaceList<PassportManager>;
  // Logs directly and not through Step, so failAt has no effect on an open; openError is the
  // switch for that. The identifier is logged as requested, before it may be rewritten below.
  FacePtr<Passport> OpenPassport(const Properties*, BaseString& ident, uint32_t) override {
    gState.log.push_back(std::string("open|") + ident.c_str());
    if (gState.openError) throw Error(gState.openError, BaseString("open refused"));
    // The identifier is also the answer: it tells the caller whose passport was opened. With
    // fingerOf "User bob", a request for "PASSPORT=User alice;PASSTYPE=LocalPassport;REMOTE=0"
    // comes back with PASSPORT replaced and the other entries kept. An empty fingerOf returns the
    // request unchanged.
    if (!gState.fingerOf.empty()) {
      ParamMap map;
      map.Parse(ident);
      map.Set("PASSPORT", B(gState.fingerOf));
      ident = map.Format();
    }
    return ModuleObject<FakePassport>::CreateObject();
  }
  FacePtr<Passport> CreatePassport(const Properties*, const BaseString& type) override {
    // An empty type is logged as "create|", which is also the text failAt needs to refuse it.
    Step(std::string("create|") + type.c_str());
    return ModuleObject<FakePassport>::CreateObject();
  }
  // Lists the default type's passports and logs nothing, whereas EnumTypePassports leaves a
  // "list|" entry; the log thus shows which of the two was used.
  std::vector<BaseString> EnumPassports() override {
    std::vector<BaseString> out;
    for (const std::string& p : gState.types.at(gState.defaultType).passports) out.push_back(B(p));
    return out;
  }
  // A type's key is its position in the state's list, written in decimal. With a server type first
  // and a local type second, the local one has key "1", and listing its passports logs "list|1".
  std::vector<PassportDescription> EnumPassportTypes() override {
    std::vector<PassportDescription> out;
    for (size_t i = 0; i < gState.types.size(); ++i)
      out.push_back({B(gState.types[i].ident), BaseString(""), BaseString(""), B(std::to_string(i))});
    return out;
  }
  // The state needs at least one type before this is called; at() throws when defaultType is out
  // of range.
  PassportDescription GetDefaultPassport() override { return EnumPassportTypes().at(gState.defaultType); }
  void SetDefaultPassport(const PassportDescription& type) override {
    gState.log.push_back(std::string("default|") + type.key.c_str());
    // Changes the shared state, so a test can check defaultType afterwards as well as the log.
    gState.defaultType = std::stoul(type.key.c_str());
  }
  FacePtr<PassportNotification> CreateNotification() override { return nullptr; }
  std::vector<BaseString> EnumTypePassports(const BaseString& key) override {
    gState.log.push_back(std::string("list|") + key.c_str());
    std::vector<BaseString> out;
    for (const std::string& p : gState.types.at(std::stoul(key.c_str())).passports) out.push_back(B(p));
    return out;
  }
  // Answers for the default type, whatever key is passed.
  MemoryProperties GetPassportTypeInfo(const BaseString&) override {
    MemoryProperties info;
    const std::string& ident = gState.types.at(gState.defaultType).ident;
    // A type with NODSN anywhere in its identifier gets no DSN entry, which lets a test try a type
    // that lacks one.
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
  bool ShowError(const Error& error, uint32_t, const BaseString&, bool showCancelled, const BaseString&,
                 uint32_t, const BaseString&) override {
    // A cancel the caller does not want shown leaves no "error|" entry, so a test can tell a quiet
    // end from a reported one.
    if (!showCancelled && error.HasCode(ERROR_CANCELLED)) return false;
    gState.log.push_back(std::string("error|") + error.GetText(0).c_str());
    return false;
  }
  int MessageBox(uint32_t, const BaseString& text, const BaseString&, uint32_t, const BaseString&,
                 uint32_t) override {
    gState.log.push_back(std::string("box|") + text.c_str());
    // The test picks the button in advance; 6 is Yes and 7 is No, as in the Windows message box.
    return gState.boxAnswer;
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
  // An NTLM exchange as the server takes it: "Init" with the name, then
  // "Response"; a logon without that proof is logged as such.
  bool Logon(const Properties& request, Properties& reply) override {
    // Second round: any "Response" entry leads here, nothing is logged, and only the token that
    // Finish makes from the right challenge is accepted.
    if (request.GetType(BaseString("Response")) != Properties::TYPE_NONE)
      return request.GetBinary(BaseString("Response")) == Token("authenticate");
    // First round: a request without "Init" yields an empty binary, which counts as no proof.
    const bool proof = request.GetBinary(BaseString("Init"), Binary()) == Token("negotiate");
    Step(std::string("admin|logon|") + request.GetString(BaseString("Name"), BaseString("")).c_str() + "|" +
         request.GetString(BaseString("Domain"), BaseString("")).c_str() + (proof ? "" : "|no proof"));
    // The challenge is handed out only against proof, and the result is false either way because
    // the logon is not complete until the response arrives.
    if (proof) reply.SetBinary(BaseString("Challenge"), Token("challenge"));
    return false;
  }
  FacePtr<PassportServer::Enumerator> GetEnumerator() override { return nullptr; }
  MemoryProperties GetUserInfo(const BaseString&) override { return {}; }
  void DeletePassport(const BaseString& user) override { Step(std::string("admin|delete|") + user.c_str()); }
  void SetUserFlag(const BaseString&, bool) override {}
  bool GetUserFlag(const BaseString&) override { return false; }
  bool HasPassport(const BaseString& user) override {
    gState.log.push_back(std::string("admin|has|") + user.c_str());
    return gState.serverPassport;
  }
  void CreateUser(const BaseString& user, const Binary&, const BaseString& fullName) override {
    Step(std::string("admin|createuser|") + user.c_str() + "|" + fullName.c_str());
    // Reached only if Step did not throw, so a refused creation leaves HasPassport answering as
    // before.
    gState.serverPassport = true;
  }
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
  // The first module serves a different name, so a caller that takes the first entry without
  // comparing served names opens "other" and not "module1", and the log shows it.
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

class FakeNtLogonClient : public PassportServer::NTLogonClient {
 public:
  using Faces = FaceList<PassportServer::NTLogonClient>;
  Binary Start() override { return Token("negotiate"); }
  // Any other challenge gives an empty token, which Logon then rejects.
  Binary Finish(const Binary& challenge) override {
    return challenge == Token("challenge") ? Token("authenticate") : Binary();
  }
};

class FakeLocator : public TokenServerLocator {
 public:
  using Faces = FaceList<TokenServerLocator>;
  FacePtr<BaseFace> GetServerObject(const BaseString& classId, const BaseString& database) override {
    // The class asked for is logged but not checked; each request gets the administration factory.
    gState.log.push_back(std::string("locate|") + classId.c_str() + "|" + database.c_str());
    return ModuleObject<FakeAdministrationFactory>::CreateFace();
  }
  BaseString GetLastBinding(const BaseString&) override { return BaseString(""); }
  BaseString GetDefault() override { return BaseString(""); }
  std::vector<BaseString> GetDatabases() override { return {}; }
};

// Only classes created by name are listed. Passports, the caption window, the factory and the
// administration are handed out by the fakes above.
const ClassTableEntry kClasses[] = {
    MakeClassTableEntry<FakeLocator>("PassportServer::CID_TokenServerLocator"),
    MakeClassTableEntry<FakeNtLogonClient>("PassportServer::CID_NTLogonClient"),
    MakeClassTableEntry<FakeManager>("CID_PassportManager"),
    MakeClassTableEntry<FakeCaptionGetter>("CID_CaptionDialog"),
    MakeClassTableEntry<FakeDialogs>("CID_Gui::CommonDialogs"),
};

}  // namespace

DEFINE_PLUGIN_EXPORTS(kClasses, 0)

extern "C" __attribute__((visibility("default"))) uvmtest::FakeState* UvmFakeState() { return &gState; }
