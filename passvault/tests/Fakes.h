/*
 * Simulates the server, sensor and wizard around a passport store, driven by one shared World that
 * tests set beforehand and read afterwards. Fakes creates objects by class name; the locator gives
 * a factory, whose Open makes a FakeData that loads, stores and verifies against the World. On the
 * sensor side, Match feeds scripted templates to the caller's operation, and the wizard adds a
 * template to the set being edited. Templates are plain strings, so equal text is a match.
 * FakeData, Open and the wizard's run lock the World's mutex, which is not recursive: a thread
 * must not hold it when calling them.
 */
#pragma once
// In-process stand-ins for the store's neighbours, served to the class
// manager by one class factory: the token-server locator with a scripted
// server, a device that "captures" scripted templates, template sets, the
// NTLM client. The dialogs come from the test plug-in pvdialogs.so (their
// faces share names with the device header's own view of them).
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>
#include "Archive.h"
#include "ClassManager.h"
#include "CountedObject.h"
#include "Error.h"
#include "ErrorCodes.h"
#include "fingerwiz/FingerWizFaces.h"
#include "hostclient/TokenFaces.h"
#include "sensordev/SensorDevFaces.h"
#include "wizframe/WizardFaces.h"

namespace pvtest {

inline BaseString S(const char* s) { return BaseString(s); }

// What the fakes do; tests change it between calls.
struct World {
  std::mutex lock;
  // Locator and server.
  bool serverDown = false;                       // GetServerObject fails: no server
  uint32_t openError = 0;                        // Open throws this code
  bool openNull = false;                         // Open answers null
  uint32_t loadError = 0;                        // Load throws this code
  std::map<std::string, MemoryProperties> bags;  // per user
  std::map<std::string, uint32_t> versions;
  // Atomic, so a test can read these counts without taking the lock while other threads are
  // calling the fakes.
  std::atomic<int> opens{0}, loads{0}, stores{0}, verifies{0};
  uint32_t lastStoreLevel = 0;
  MemoryProperties lastStored;
  BaseString password = S("secret");
  bool ntlmOnInit = false;  // accept the first NTLM round
  // Device: the templates the next Match "captures", in order.
  std::vector<std::string> captured;
  std::atomic<int> matches{0};
  // Notification: a finger on the sensor ends a wait at once.
  std::atomic<bool> fingerPresent{false};
  std::atomic<uint32_t> lastWaitFlags{0};
  // The number of threads blocked in a notification's Wait. A test can poll it to be sure a wait
  // has begun before it cancels.
  std::atomic<int> waiting{0};
  // Enrolment wizard: the template its run adds to the set, or a cancel.
  std::string wizardTemplate = "good";
  bool wizardCancel = false;
  int wizardRuns = 0;
  uint32_t wizardParent = 0;
  std::string wizardUser;
  MemoryProperties wizardProps;
};

World& W();

inline Binary Bytes(const std::string& s) { return Binary(s.data(), static_cast<uint32_t>(s.size())); }
inline std::string Str(const Binary& b) {
  return std::string(reinterpret_cast<const char*>(b.GetBegin()), b.GetSize());
}

// A template set export: archive u32 count, then per template u32 id and data.
inline Binary SetExport(const std::vector<std::pair<uint32_t, std::string>>& templates) {
  // One template with id 1 and data "good" becomes the count 1, the id 1 and the bytes of "good".
  // FakeSet's constructor reads the same order, so the two must change together.
  Binary out;
  WriteArchive a(out);
  a << static_cast<uint32_t>(templates.size());
  for (auto& [id, data] : templates) a << id << Bytes(data);
  return out;
}

// The data of a template a "BI" request carries.
inline std::string TemplateOfRequest(const Properties& request) {
  const Binary bi = request.GetBinary(S("BI"));
  ReadArchive a(bi);
  TemplateRecord r;
  // The number and properties are read only to move the archive on to the data behind them.
  a >> r.number >> r.properties >> r.data;
  return Str(r.data);
}

// One user's session on the scripted server. It keeps nothing but the user's name; the bags and
// versions live in the World, so what one session stores another session of the same user loads.
class FakeData : public ServerBioPassport::Data {
 public:
  using Faces = FaceList<ServerBioPassport::Data>;
  explicit FakeData(std::string user) : mUser(std::move(user)) {}
  MemoryProperties Load(uint32_t) override {
    std::lock_guard<std::mutex> g(W().lock);
    // The cut is tested before the count, so a call on a lost connection is not counted, whereas a
    // load refused through loadError is.
    Cut();
    ++W().loads;
    if (W().loadError) throw Error(W().loadError, S("load refused"));
    MemoryProperties copy;
    // A user without a stored bag gets an empty one, because the map's operator[] creates it, and
    // not an error.
    copy.Merge(W().bags[mUser], {}, true);
    return copy;
  }
  uint32_t Store(const Properties& data, uint32_t level) override {
    std::lock_guard<std::mutex> g(W().lock);
    Cut();
    ++W().stores;
    W().lastStoreLevel = level;
    MemoryProperties copy;
    copy.Merge(data, {}, true);
    W().lastStored = copy;
    // A user's versions start at 0 in the map, so the first Store returns 1 and the second 2. The
    // number is also written into the kept bag as "VR", so a later Load reports the version that
    // Store returned.
    const uint32_t v = ++W().versions[mUser];
    copy.SetNumber(S("VR"), v);
    W().bags[mUser] = copy;
    return v;
  }
  bool Verify(const Properties& request, Properties& reply) override {
    std::lock_guard<std::mutex> g(W().lock);
    Cut();
    ++W().verifies;
    // The first key present decides, in the order "Init", "Response", "Password", "BI". An NTLM
    // logon takes two calls: "Init" returns false with the challenge "challenge" in the reply,
    // FakeNtlm turns that into "answer:challenge", and the second call accepts exactly this as
    // "Response". With ntlmOnInit set the first call already succeeds.
    if (request.GetType(S("Init")) != Properties::TYPE_NONE) {
      if (W().ntlmOnInit) return true;
      reply.SetBinary(S("Challenge"), Bytes("challenge"));
      return false;
    }
    if (request.GetType(S("Response")) != Properties::TYPE_NONE)
      return Str(request.GetBinary(S("Response"))) == "answer:challenge";
    if (request.GetType(S("Password")) != Properties::TYPE_NONE)
      return request.GetString(S("Password")).Compare(W().password) == 0;
    if (request.GetType(S("BI")) != Properties::TYPE_NONE) {
      // "fault": the server cannot judge this template (an answer, not a cut).
      if (TemplateOfRequest(request) == "fault") throw Error(ERROR_TOKENSRV_STORE, S("The matcher failed."));
      return TemplateOfRequest(request) == "good";
    }
    // A request with none of the known keys is refused, not treated as an error.
    return false;
  }
  Binary GetRaw() override { return Binary(); }

 private:
  // A cut network breaks the sessions already open too.
  static void Cut() {
    if (W().serverDown) throw Error(ERROR_GENERAL, S("The connection was lost."));
  }
  std::string mUser;
};

class FakeFactory : public ServerBioPassport::Factory {
 public:
  using Faces = FaceList<ServerBioPassport::Factory>;
  FacePtr<ServerBioPassport::Data> Open(const Properties& id) override {
    std::lock_guard<std::mutex> g(W().lock);
    // Counted before the scripted failures, so refused and null opens show up in the count too. If
    // both openError and openNull are set, the error wins.
    ++W().opens;
    if (W().openError) throw Error(W().openError, S("open refused"));
    if (W().openNull) return nullptr;
    return FacePtr<ServerBioPassport::Data>(
        ModuleObject<FakeData>::CreateObject(std::string(id.GetString(S("ID")).c_str())));
  }
  bool Exchange(const Binary&, Binary&) override { return false; }
};

class FakeLocator : public TokenServerLocator {
 public:
  using Faces = FaceList<TokenServerLocator>;
  FacePtr<BaseFace> GetServerObject(const BaseString&, const BaseString&) override {
    if (W().serverDown) throw Error(0xE74C0007, S("No server found."));
    // A new factory on each call does no harm, since the factory has no state of its own.
    return FacePtr<BaseFace>(ModuleObject<FakeFactory>::CreateObject());
  }
  BaseString GetLastBinding(const BaseString&) override { return BaseString(); }
  BaseString GetDefault() override { return S("CORP"); }
  std::vector<BaseString> GetDatabases() override { return {S("CORP")}; }
};

class FakeNtlm : public PassportServer::NTLogonClient {
 public:
  using Faces = FaceList<PassportServer::NTLogonClient>;
  Binary Start() override { return Bytes("negotiate"); }
  Binary Finish(const Binary& challenge) override { return Bytes("answer:" + Str(challenge)); }
};

// A template set held as a map from id to text. Add, FindMatch and Export work on the map; the
// calls that return empty values or do nothing are there only to satisfy the interface.
class FakeSet : public ZerEd::TemplateSet {
 public:
  using Faces = FaceList<ZerEd::TemplateSet>;
  explicit FakeSet(const Binary& data) {
    ReadArchive a(data);
    uint32_t n = 0;
    a >> n;
    for (uint32_t i = 0; i < n; ++i) {
      uint32_t id = 0;
      Binary d;
      a >> id >> d;
      // If an id occurs twice in the export, the later template replaces the earlier one.
      mTemplates[id] = Str(d);
    }
  }
  FakeSet() = default;
  uint32_t GetType() override { return kTemplateType; }
  std::vector<BaseString> GetDeviceNodes() override { return {}; }
  uint32_t GetCount() override { return static_cast<uint32_t>(mTemplates.size()); }
  MemoryProperties GetProperties() override { return MemoryProperties(); }
  void SetProperties(const Properties&) override {}
  Binary Export() override {
    // The map is ordered by id, so equal sets export equal bytes whatever the order in which their
    // templates were added.
    std::vector<std::pair<uint32_t, std::string>> list(mTemplates.begin(), mTemplates.end());
    return SetExport(list);
  }
  void Import(const Binary&) override {}
  MemoryProperties FindMatch(const TemplateRecord& candidate) override {
    MemoryProperties answer;
    // The loop does not stop at a hit, so among templates with the same text the highest id is
    // reported. Without a hit the answer has no "TemplateIdent" at all.
    for (auto& [id, data] : mTemplates)
      if (data == Str(candidate.data)) answer.SetNumber(S("TemplateIdent"), id);
    return answer;
  }
  void Merge(const FacePtr<ZerEd::TemplateSet>&) override {}
  uint32_t Add(const TemplateRecord& record) override {
    // One more than the highest id: an empty set gives 1, a set with ids 1 and 4 gives 5. Ids
    // given here are thus never 0, which GetFirstId returns for an empty set.
    const uint32_t id = mTemplates.empty() ? 1 : mTemplates.rbegin()->first + 1;
    mTemplates[id] = Str(record.data);
    return id;
  }
  uint32_t Remove(uint32_t) override { return 0; }
  uint32_t GetFirstId() override { return mTemplates.empty() ? 0 : mTemplates.begin()->first; }
  uint32_t GetNextId() override { return 0; }
  MemoryProperties GetTemplateProperties(uint32_t) override { return MemoryProperties(); }
  // An unknown id makes at() throw std::out_of_range, which is not an Error, so CodeOf does not
  // catch it.
  Binary GetTemplateData(uint32_t id) override { return Bytes(mTemplates.at(id)); }

 private:
  std::map<uint32_t, std::string> mTemplates;
};

class FakeSetFactory : public ZerEd::TemplateSetFactory {
 public:
  using Faces = FaceList<ZerEd::TemplateSetFactory>;
  FacePtr<ZerEd::TemplateSet> Import(const Binary& data) override {
    return FacePtr<ZerEd::TemplateSet>(ModuleObject<FakeSet>::CreateObject(data));
  }
};

// The enrolment wizard: its run "enrols" the world's template into the set
// it edits, or is cancelled.
class FakeWizard : public WizardProcess {
 public:
  using Faces = FaceList<WizardProcess>;
  FakeWizard(const FacePtr<ZerEd::TemplateSet>& set, const BaseString& user) : mSet(set), mUser(user) {}
  void Run(uint32_t parent) override {
    std::string add;
    {
      std::lock_guard<std::mutex> g(W().lock);
      // The run is recorded before the cancel is tested, so a cancelled run also leaves its count,
      // parent, user and properties for the test to check.
      ++W().wizardRuns;
      W().wizardParent = parent;
      W().wizardUser = mUser.c_str();
      // Cleared first, so that properties of an earlier run do not mix with those of this one.
      W().wizardProps.Clear();
      W().wizardProps.Merge(mProps, {}, true);
      if (W().wizardCancel) throw Error(ERROR_CANCELLED, S("Operation cancelled by user."));
      add = W().wizardTemplate;
    }
    TemplateRecord record;
    record.number = kTemplateType;
    record.data = Bytes(add);
    // Only a run that was not cancelled gets here, so a cancel leaves the set as it was. The set
    // is the one the caller gave to the factory as edit, which is how the caller sees the new
    // template.
    mSet->Add(record);
  }
  MemoryProperties GetProperties() override {
    MemoryProperties copy;
    copy.Merge(mProps, {}, true);
    return copy;
  }
  // Merges into what is already there, so properties from several calls add up until the run.
  void SetProperties(const Properties& bag) override { mProps.Merge(bag, {}, true); }
  BaseString GetHelpFile() override { return BaseString(); }

 private:
  FacePtr<ZerEd::TemplateSet> mSet;
  BaseString mUser;
  MemoryProperties mProps;
};

class FakeWizardFactory : public ZerEd::TemplateSetEditProcFactory {
 public:
  using Faces = FaceList<ZerEd::TemplateSetEditProcFactory>;
  FacePtr<BaseFace> Create(const FacePtr<ZerEd::TemplateSet>& edit, const FacePtr<ZerEd::TemplateSet>&,
                           const BaseString& passportId) override {
    return ModuleObject<FakeWizard>::CreateFace(edit, passportId);
  }
};

// Waits until a finger is present or the wait is cancelled.
class FakeNotification : public ZerEd::Notification {
 public:
  using Faces = FaceList<ZerEd::Notification>;
  uint32_t Wait(uint32_t events) override {
    // Recorded before either way out, so a test sees the flags even when the finger is already
    // present and the wait returns at once.
    W().lastWaitFlags = events;
    if (W().fingerPresent) return EVENT_OBJECT_PRESENT;
    std::unique_lock<std::mutex> lock(mLock);
    ++W().waiting;
    // The predicate guards against spurious wake-ups and remembers a Cancel that came before the
    // wait: mCancelled is then already true and the wait ends immediately. Clearing the flag below
    // lets the next Wait block again.
    mWake.wait(lock, [this] { return mCancelled; });
    --W().waiting;
    mCancelled = false;
    return 0;
  }
  void Cancel() override {
    std::lock_guard<std::mutex> lock(mLock);
    mCancelled = true;
    mWake.notify_all();
  }
  BaseString GetPrompt(uint32_t) override { return S("Put your finger on the sensor."); }

 private:
  std::mutex mLock;
  std::condition_variable mWake;
  bool mCancelled = false;
};

class FakeDevice : public ZerEd::Device {
 public:
  using Faces = FaceList<ZerEd::Device>;
  BaseString GetName() override { return S("fake"); }
  std::vector<BaseString> GetDriverEntries() override { return {}; }
  FacePtr<ZerEd::Notification> CreateNotification() override {
    return FacePtr<ZerEd::Notification>(ModuleObject<FakeNotification>::CreateObject());
  }
  uint32_t Enroll(const FacePtr<ZerEd::TemplateOperation>&, const std::vector<BaseString>&) override {
    return 1;
  }
  // Offers the captured templates to the operation one by one until it sets "MatchResult" to 0; a
  // missing result counts as 1 and moves on to the next. Returns 0 on a match, and 1 when the list
  // runs out or is empty. The list is not used up, so the next Match starts from its beginning.
  uint32_t Match(const FacePtr<ZerEd::TemplateOperation>& op, const std::vector<BaseString>&) override {
    ++W().matches;
    for (const std::string& t : W().captured) {
      TemplateRecord r;
      r.number = kTemplateType;
      r.data = Bytes(t);
      MemoryProperties result;
      op->Do(result, r);
      if (result.GetNumber(S("MatchResult"), 1) == 0) return 0;
    }
    return 1;
  }
};

class Fakes : public ClassFactory {
 public:
  using Faces = FaceList<ClassFactory>;
  // An unknown class name leaves out untouched. Each name handled here is also listed in
  // EnumClasses, so a new fake has to be added in both places.
  void CreateInstance(const BaseString& cid, FacePtr<BaseFace>& out) override {
    const std::string c = cid.c_str();
    if (c == hostclient::kLocatorClass) out = ModuleObject<FakeLocator>::CreateFace();
    if (c == hostclient::kNtLogonClientClass) out = ModuleObject<FakeNtlm>::CreateFace();
    if (c == "CID_ZerEd::TemplateSetFactoryImpl") out = ModuleObject<FakeSetFactory>::CreateFace();
    if (c == "CID_PvTest::Device") out = ModuleObject<FakeDevice>::CreateFace();
    // Built without data, so this set starts empty, while the set factory's Import fills one from
    // an export.
    if (c == "CID_PvTest::TemplateSet") out = ModuleObject<FakeSet>::CreateFace();
    if (c == "CID_ZerEd::TemplateSetEditProcFactoryImpl") out = ModuleObject<FakeWizardFactory>::CreateFace();
  }
  void EnumClasses(std::vector<ClassEntry>& classes) override {
    for (const char* c :
         {hostclient::kLocatorClass, hostclient::kNtLogonClientClass, "CID_ZerEd::TemplateSetFactoryImpl",
          "CID_PvTest::Device", "CID_PvTest::TemplateSet", "CID_ZerEd::TemplateSetEditProcFactoryImpl"})
      classes.push_back(ClassEntry{S(c), Binary(), {InterfaceEntry{S("IID_BaseFace"), Binary()}}});
  }
};

inline World& W() {
  // A static local of an inline function is one object for the whole program, so each source file
  // that includes this header shares the same World. It is built on first use.
  static World world;
  return world;
}

// The newest layer's code of what f throws (0: nothing thrown); text gets
// every layer's text, newest first.
template <class F>
uint32_t CodeOf(F&& f, std::string* text = nullptr) {
  try {
    f();
  } catch (const Error& e) {
    // The text is replaced only when an Error is caught; if f returns normally, the string keeps
    // its old content. Exceptions of other types pass through to the caller.
    if (text) {
      text->clear();
      for (uint32_t i = 0; i < e.GetLayerCount(); ++i) *text += std::string(e.GetText(i).c_str()) + "\n";
    }
    return e.GetCode();
  }
  return 0;
}

}  // namespace pvtest
