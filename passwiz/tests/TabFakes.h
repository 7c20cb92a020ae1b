/*
 * Gives the tab controllers a whole surrounding system inside the test process. A test fills
 * TheWorld, then holds a Served object, whose factory answers class requests from that world: the
 * manager and the dialogs are shared objects, while wizards are made anew for each request. Code
 * under test runs against these, and the test then reads what was recorded: dialog lines, manager
 * calls and wizard runs. Dialogs, Notification and much of Manager work under a mutex, since a
 * wait for a token blocks the thread it runs on.
 */
#pragma once
// What the tab controllers and their wizards meet in the tests: a passport
// manager with types, passports and an insertion notification; common
// dialogs that log and answer as told; wizards that record how they were
// run; a power-on servant; all served by one class factory in this process.
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "ClassManager.h"
#include "CountedObject.h"
#include "CssFaces.h"
#include "FakePassport.h"
#include "dlgkit/DlgFaces.h"
#include "fingerwiz/FingerWizFaces.h"
#include "passwiz/EnrollFaces.h"
#include "passwiz/TabFaces.h"
#include "wizframe/WizardFaces.h"

namespace tabfake {

using fake::S;
using Lines = std::vector<std::string>;

// Every message box and error display, as "caption|flags|text" or
// "error|layer texts"; message boxes answer from answers (then IDYES).
class Dialogs : public Gui::CommonDialogs {
 public:
  using Faces = FaceList<Gui::CommonDialogs>;
  bool ShowError(const Error& error, uint32_t, const BaseString&, bool, const BaseString&, uint32_t,
                 const BaseString&) override {
    std::lock_guard<std::mutex> g(lock);
    // A cancel is logged as a line of its own, so a test can tell it from an error that was shown
    // and from no call at all.
    if (error.HasCode(0xE7210002)) {
      log.push_back("cancel not shown");
      return false;
    }
    std::string line = "error";
    // An error with layers "A" and "B" is logged as "error|A|B", in index order.
    for (uint32_t i = 0; i < error.GetLayerCount(); ++i) line += std::string("|") + error.GetText(i).c_str();
    log.push_back(line);
    return false;
  }
  int MessageBox(uint32_t, const BaseString& text, const BaseString& caption, uint32_t flags,
                 const BaseString&, uint32_t) override {
    std::lock_guard<std::mutex> g(lock);
    log.push_back(std::string(caption.c_str()) + "|" + std::to_string(flags) + "|" + text.c_str());
    // Queued answers are used up from the front: with 7 queued, the first box returns 7 and the
    // next falls back to 6, which is IDYES.
    if (answers.empty()) return 6;
    const int answer = answers.front();
    answers.pop_front();
    return answer;
  }
  // Caption and text come in the opposite order to MessageBox, yet the line is logged caption
  // first in both. It returns 0 and leaves the queued answers alone.
  int MessageBoxEx(uint32_t, const BaseString& caption, const BaseString& text, uint32_t,
                   const std::list<BaseString>& captions, uint32_t flags, const BaseString&,
                   uint32_t) override {
    std::lock_guard<std::mutex> g(lock);
    std::string line = std::string(caption.c_str()) + "|" + std::to_string(flags) + "|" + text.c_str();
    for (const BaseString& c : captions) line += std::string("|[") + c.c_str() + "]";
    log.push_back(line);
    return 0;
  }
  // Empties the log as it reads it, so each check sees the lines since the previous one.
  Lines Take() {
    std::lock_guard<std::mutex> g(lock);
    Lines out;
    out.swap(log);
    return out;
  }

  std::mutex lock;
  Lines log;
  std::deque<int> answers;
};

// The manager's insertion notification: Post wakes a wait with 3 and the
// inserted token's ident; Cancel wakes it with the code given, and every
// later wait too.
class Notification : public PassportManagerNotification {
 public:
  using Faces = FaceList<PassportManagerNotification>;
  // There is no way back: once cancelled, the notification answers later waits at once with this
  // code.
  void Cancel(uint32_t code, const Binary&) override {
    std::lock_guard<std::mutex> g(mLock);
    mCancelled = true;
    mCode = code;
    mWake.notify_all();
  }
  uint32_t InternalWaitForEvent(uint32_t) override { return 1; }
  uint32_t WaitForEvent(BaseString& params) override {
    std::unique_lock<std::mutex> g(mLock);
    // Counted under the mutex, which the wait then releases; that is how Waiting can report true
    // while this thread is blocked.
    ++mWaiting;
    mWake.notify_all();
    // The condition also covers what came before the wait: an ident posted earlier is delivered
    // without blocking.
    mWake.wait(g, [&] { return mCancelled || !mEvents.empty(); });
    --mWaiting;
    // A cancel goes ahead of queued idents, which are then not delivered, and params stays as the
    // caller passed it.
    if (mCancelled) return mCode;
    params = BaseString(mEvents.front().c_str());
    mEvents.pop_front();
    return 3;
  }
  // One post satisfies one wait. With two threads waiting, both wake, one takes the ident and the
  // other goes back to sleep.
  void Post(const std::string& ident) {
    std::lock_guard<std::mutex> g(mLock);
    mEvents.push_back(ident);
    mWake.notify_all();
  }
  // Lets a test hold back until the watching thread has really entered its wait, before it posts
  // or cancels.
  bool Waiting() {
    std::lock_guard<std::mutex> g(mLock);
    return mWaiting > 0;
  }
  bool Cancelled() {
    std::lock_guard<std::mutex> g(mLock);
    return mCancelled;
  }

 private:
  std::mutex mLock;
  std::condition_variable mWake;
  std::deque<std::string> mEvents;
  bool mCancelled = false;
  uint32_t mCode = 0;
  int mWaiting = 0;
};

using PassportPtr = FacePtr<ModuleObject<fake::FakePassport>>;

class Manager : public PassportManager {
 public:
  using Faces = FaceList<PassportManager>;

  // A passport under ident; state, owner and delete options as given
  // (options < 0: none).
  fake::FakePassport& Add(const std::string& ident, uint32_t state, const char* owner, int options) {
    // Use each ident once: a second Add under the same ident replaces the passport, but order then
    // lists the ident twice. The reference returned stays good while the passport is held.
    PassportPtr p = ModuleObject<fake::FakePassport>::CreateObject();
    p->info.SetNumber(S("STATE"), state);
    if (owner) p->info.SetString(S("FNAME"), S(owner));
    if (options >= 0) p->info.SetNumber(S("DELETE_OPTIONS"), static_cast<uint32_t>(options));
    std::lock_guard<std::mutex> g(lock);
    passports[ident] = p;
    order.push_back(ident);
    return *p;
  }
  // An ident that was not added throws std::out_of_range.
  fake::FakePassport& At(const std::string& ident) { return *passports.at(ident); }

  FacePtr<Passport> OpenPassport(const Properties*, BaseString& ident, uint32_t) override {
    std::lock_guard<std::mutex> g(lock);
    std::string id = ident.c_str();
    log.push_back("Open " + id);
    // The log above keeps the ident as asked; the empty one is now resolved to the token's. With
    // no token in, it stays empty and the lookup ends in the error below, unless a passport was
    // added under the empty ident.
    if (id.empty()) id = tokenIn;
    const auto at = passports.find(id);
    if (at == passports.end())
      throw Error(ERROR_PASSPORT_NOT_CACHED, S("User is not cached on this computer."));
    // Tells the caller which passport was opened, which matters when it asked with the empty
    // ident.
    ident = BaseString(id.c_str());
    return FacePtr<Passport>(at->second.Get());
  }
  FacePtr<Passport> CreatePassport(const Properties*, const BaseString&) override { return {}; }
  std::vector<BaseString> EnumPassports() override {
    std::lock_guard<std::mutex> g(lock);
    log.push_back("EnumPassports");
    std::vector<BaseString> out;
    // Goes through order because the map would sort by ident. Deleted passports are left out here,
    // though OpenPassport still opens them.
    for (const std::string& id : order)
      if (!passports.at(id)->deleted) out.push_back(BaseString(id.c_str()));
    return out;
  }
  std::vector<PassportDescription> EnumPassportTypes() override { return types; }
  // An unknown defaultKey falls back to the first type, and an empty list gives an empty
  // description. It takes no lock, which GetPassportTypeInfo relies on.
  PassportDescription GetDefaultPassport() override {
    for (const PassportDescription& t : types)
      if (t.key.Compare(BaseString(defaultKey.c_str())) == 0) return t;
    return types.empty() ? PassportDescription{} : types[0];
  }
  void SetDefaultPassport(const PassportDescription& type) override {
    log.push_back(std::string("SetDefault ") + type.key.c_str());
    defaultKey = type.key.c_str();
  }
  // Hands out the same object each time, so a Cancel also reaches whoever asks for a notification
  // afterwards.
  FacePtr<PassportNotification> CreateNotification() override {
    return FacePtr<PassportNotification>(static_cast<PassportManagerNotification*>(notification.Get()));
  }
  // Ignores the type and is logged as "EnumPassports". It must not take the lock itself, since
  // EnumPassports does and the mutex is not recursive.
  std::vector<BaseString> EnumTypePassports(const BaseString&) override { return EnumPassports(); }
  MemoryProperties GetPassportTypeInfo(const BaseString&) override {
    std::lock_guard<std::mutex> g(lock);
    MemoryProperties bag;
    bag.Import(info.Export());
    // Written after the copy of info, so "DSN" and "TOKENIN" put there by a test are replaced.
    // GetDefaultPassport is called with the lock held, so giving it a lock of its own would
    // deadlock.
    bag.SetString(S("DSN"), GetDefaultPassport().ident);
    bag.SetNumber(S("TOKENIN"), tokenIn.empty() ? 0 : 1);
    return bag;
  }
  Lines Log() {
    std::lock_guard<std::mutex> g(lock);
    Lines out;
    out.swap(log);
    return out;
  }

  std::mutex lock;
  std::vector<PassportDescription> types{{S("PASSTYPE=LocalPassport"), S("Local passport"),
                                          S("Passports on this computer"), S("LocalPassport")}};
  std::string defaultKey = "LocalPassport";
  MemoryProperties info;  // beside "DSN" and "TOKENIN"
  std::string tokenIn;    // the ident the empty ident opens; empty: no token
  std::map<std::string, PassportPtr> passports;
  Lines order;
  Lines log;
  FacePtr<ModuleObject<Notification>> notification = ModuleObject<Notification>::CreateObject();
};

// A wizard that records how it was run.
struct WizardRun {
  std::string cid;
  MemoryProperties properties;
  bool editExisting = false;
  bool servantSet = false;
};

class Wizard : public WizardProcess, public EnrollProcessAccess, public ZerEd::TbxUpdateWizard {
 public:
  using Faces = FaceList<WizardProcess, EnrollProcessAccess, ZerEd::TbxUpdateWizard>;
  void Run(uint32_t) override;
  MemoryProperties GetProperties() override { return mProperties; }
  void SetProperties(const Properties& p) override {
    // Starts from an empty bag, so nothing from an earlier call survives the import.
    mProperties = MemoryProperties();
    mProperties.Import(p.Export());
  }
  BaseString GetHelpFile() override { return S(""); }
  void SetEditExisting(bool edit) override { mEdit = edit; }
  FacePtr<Passport> GetPassport() override { return {}; }
  void SetServant(const FacePtr<ZerEd::TbxUpdateServant>& servant) override {
    // Keeps just whether a servant was given, not the servant.
    mServant = static_cast<bool>(servant);
  }

  std::string cid;

 private:
  MemoryProperties mProperties;
  bool mEdit = false;
  bool mServant = false;
};

class Servant : public ZerEd::TbxUpdateServant {
 public:
  using Faces = FaceList<ZerEd::TbxUpdateServant>;
  uint32_t GetState() override { return 0; }
  void SetState(uint32_t) override {}
  void EnumTemplates(std::vector<TbxTemplateInfo>&) override {}
  void AddTemplate(const BaseString&, uint32_t) override {}
  void MarkTemplates(const std::set<uint32_t>&) override {}
  void SetUserId(const BaseString&) override {}
  void GetSlotCounts(uint32_t& capacity, uint32_t& used) override { capacity = used = 0; }
  void Update(int32_t) override {}
  bool HasPassportTemplates() override { return false; }
  void EnumPassportTemplates(std::vector<TbxTemplateInfo>&, std::vector<TbxTemplateInfo>&) override {}
  void AddPassportTemplate(uint32_t) override {}
};

class ServantFactory : public ZerEd::TbxUpdateServantFactory {
 public:
  using Faces = FaceList<ZerEd::TbxUpdateServantFactory>;
  FacePtr<ZerEd::TbxUpdateServant> CreateForTemplateSet(const BaseString&,
                                                        const FacePtr<ZerEd::TemplateSet>&) override {
    return {};
  }
  FacePtr<ZerEd::TbxUpdateServant> Create(const BaseString&) override {
    return FacePtr<ZerEd::TbxUpdateServant>(ModuleObject<Servant>::CreateObject().Get());
  }
};

// The bodies follow below TheWorld, since both answers are read from it at the moment of the call.
class Css : public CSSInterface {
 public:
  using Faces = FaceList<CSSInterface>;
  bool IsSealcoreEnabled() override;
  bool IsLogonProtectionActive() override;
};

// The control centre's answers.
class Host : public TabControllerHost {
 public:
  using Faces = FaceList<TabControllerHost>;
  bool CheckAdministrator(uint32_t what, uint32_t ask) override {
    // Counts refused questions too. Yes needs both arguments to be 1, as AskAdministrator passes
    // them, and administrator to be set.
    ++questions;
    return what == 1 && ask == 1 && administrator;
  }
  void RequestReboot(uint32_t) override { ++reboots; }
  bool administrator = true;
  int questions = 0;
  int reboots = 0;
};

// What the fakes share with the test.
struct World {
  bool managerDown = false;
  bool sealcore = false;
  bool protection = false;
  // Manager and dialogs start empty; a test sets them before code asks the factory for them.
  FacePtr<ModuleObject<Manager>> manager;
  FacePtr<ModuleObject<Dialogs>> dialogs;
  std::vector<WizardRun> runs;
  std::map<std::string, std::function<void(Wizard&)>> onRun;  // by class: what its Run does
};
// As a static in an inline function there is one world for the whole test program, and its
// contents carry over from test to test until they are reset.
inline World& TheWorld() {
  static World w;
  return w;
}

inline bool Css::IsSealcoreEnabled() { return TheWorld().sealcore; }
inline bool Css::IsLogonProtectionActive() { return TheWorld().protection; }

inline void Wizard::Run(uint32_t) {
  // Recorded before the hook runs, so the entry shows what the caller passed in and not what the
  // hook changes.
  TheWorld().runs.push_back(WizardRun{cid, mProperties, mEdit, mServant});
  const auto at = TheWorld().onRun.find(cid);
  // The hook gets the wizard itself and can set results on it, such as the "Reboot" = 1 that
  // PassReboot reads after Run, or throw to play a failed run.
  if (at != TheWorld().onRun.end()) at->second(*this);
}

// Serves the classes named, each by what the world holds.
class Factory : public ClassFactory {
 public:
  using Faces = FaceList<ClassFactory>;
  void Setup(Lines classes) { mClasses = std::move(classes); }
  void CreateInstance(const BaseString& cid, FacePtr<BaseFace>& out) override {
    const std::string id = cid.c_str();
    if (id == "CID_PassportManager") {
      // Plays a stopped service: asking for the manager throws, while the other classes are still
      // served.
      if (TheWorld().managerDown) throw Error(0xE7990D3F, S("The service is not running."));
      out = FacePtr<BaseFace>(static_cast<PassportManager*>(TheWorld().manager.Get()));
    } else if (id == "CID_Gui::CommonDialogs") {
      out = FacePtr<BaseFace>(static_cast<Gui::CommonDialogs*>(TheWorld().dialogs.Get()));
    } else if (id == "CID_CSSInterface") {
      out = ModuleObject<Css>::CreateFace();
    } else if (id == "CID_Bio::TbxUpdateServantFactoryImpl") {
      out = ModuleObject<ServantFactory>::CreateFace();
    } else {
      // An id not matched above becomes a wizard of that name, so a new wizard class needs no
      // change here. The name selects its hook in onRun.
      auto wizard = ModuleObject<Wizard>::CreateObject();
      wizard->cid = id;
      out = FacePtr<BaseFace>(static_cast<WizardProcess*>(wizard.Get()));
    }
  }
  // Lists the names given to Setup, and CreateInstance does not check against them. A class left
  // out of Setup is therefore how a test makes it look unregistered.
  void EnumClasses(std::vector<ClassEntry>& classes) override {
    for (const std::string& c : mClasses)
      classes.push_back(ClassEntry{S(c.c_str()), Binary(), {InterfaceEntry{S("IID_BaseFace"), Binary()}}});
  }

 private:
  Lines mClasses;
};

// Registers a factory of these classes; unregistered when it goes.
class Served {
 public:
  explicit Served(Lines classes) {
    auto f = ModuleObject<Factory>::CreateObject();
    // The names are set before registering, so the class manager never meets a factory with an
    // empty list.
    f->Setup(std::move(classes));
    mCookie = GetClassMgr()->Register(FacePtr<ClassFactory>(f.Get()));
  }
  ~Served() { GetClassMgr()->Unregister(mCookie); }
  // A copy would hold the same cookie and unregister it a second time.
  Served(const Served&) = delete;
  Served& operator=(const Served&) = delete;

 private:
  uint32_t mCookie = 0;
};

}  // namespace tabfake
