#include "Manager.h"

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <vector>
#include "Common.h"
#include "ConfigManager.h"
#include "CountedObject.h"
#include "Error.h"
#include "ErrorCodes.h"
#include "Events.h"
#include "LocalPassport.h"
#include "LocalStore.h"
#include "PersistentProperties.h"
#include "Trace.h"

TRACE_MODULE("PassportManager");

namespace passport {

namespace {

constexpr const char kLocalType[] = "LocalPassport";
constexpr const char kServerTypes[] = "/Passport/ServerPassport";
constexpr const char kServerProvider[] = "CID_ServerPassportConfig";
constexpr const char kSettingsBag[] = "Orvane\\Passport\\2.0";
constexpr const char kDefaultValue[] = "DefaultType";
// The local type's status until a token event posts one. A fixed text: asking
// the reader for its prompt would take the next finger.
constexpr const char kLocalInstruction[] = "Place your finger on the sensor to log on.";

PassportDescription LocalDescription() {
  return PassportDescription{S("PASSTYPE=LocalPassport"), S("Local Passport"),
                             S("Passports kept on this computer. Fingerprints are verified by the biometric "
                               "device of this computer."),
                             S(kLocalType)};
}

bool SameKey(const BaseString& a, const BaseString& b) { return std::strcmp(a.c_str(), b.c_str()) == 0; }

Error NoPassport(const BaseString& name) {
  BaseString text;
  text.Format("There is no passport '%s'.", name.c_str());
  return Error(ERROR_PASSPORT_NOT_CACHED, text);
}

Error NoType(const BaseString& name) {
  BaseString text;
  text.Format("There is no passport type '%s'.", name.c_str());
  return Error(ERROR_PASSPORT_NOT_CACHED, text);
}

// A passport of another account, asked for by one that is no administrator:
// said before the store is read, so the refusal tells nothing of it.
Error NotOwner(const BaseString& name) {
  BaseString text;
  text.Format("Only the owner of passport '%s' or an administrator may use it.", name.c_str());
  return Error(ERROR_PASSPORT_MODE, text);
}

// Refuses a call served for an account that may not act as an administrator.
void RequireAdministrator() {
  if (!CallerIsAdministrator()) throw Error(ERROR_PASSPORT_MODE, S("Operation not allowed in this mode."));
}

BaseString StoredDefault() {
  try {
    PersistentProperties bag;
    bag.Open(S(kSettingsBag), false);
    return bag.GetString(S(kDefaultValue), BaseString());
  } catch (const Error& e) {
    TRACE(1, "Cannot read the default passport type: %s", e.Format().c_str());
    return BaseString();
  }
}

// The logon screen tells a server passport by the configuration alone: the
// server types' mount point shows the provider's default node. Keeps it in
// step with the default type; the local type names no node there.
void ReflectDefault(const ParamMap& type) {
  BaseString node;
  if (!IsLocalType(type)) {
    const std::string key = type.Get("PASSTYPE").c_str();
    node = BaseString(key.substr(key.find('/') + 1).c_str());
  }
  try {
    FacePtr<Config::Provider> provider(S(kServerProvider), S(""));
    provider->Mount(FacePtr<Config::Manager>(S("CID_Config::Manager"), S("")),
                    {S("Passport"), S("ServerPassport")});
    provider->SetDefault({}, node);
  } catch (const Error& e) {
    // Without the server store there is no server type to reflect.
    if (!node.IsEmpty()) throw;
    TRACE(2, "No server passport default to clear: %s", e.Format().c_str());
  }
}

// The stored local passports the caller may know of: an account that is no
// administrator learns of its own alone.
std::vector<BaseString> CallersLocalNames() {
  std::vector<BaseString> names = local::List();
  if (!CallerIsAdministrator()) std::erase_if(names, [](const BaseString& n) { return !CallerOwnsLocal(n); });
  return names;
}

BaseString IdentWithName(const BaseString& typeIdent, const BaseString& name) {
  ParamMap map;
  map.Parse(typeIdent);
  map.Set("PASSPORT", name);
  return map.Format();
}

// The reader of the default type: a finger, or a wake (Cancel) of its wait.
// The reader seen by the account waiting: an administrator learns of every
// finger; another account only when it has a passport of that type (a
// finger on the reader can only be one of its passports' events then), so
// that an account without one cannot watch when others touch the reader:
// its wait does not look at the reader at all (and one whose passport went
// meanwhile waits a finger off before the next one counts).
class DeviceWatch : public FingerWatch {
 public:
  DeviceWatch(const FacePtr<ZerEd::Notification>& device, bool (*callerHasPassport)())
      : mDevice(device), mCallerHasPassport(callerHasPassport) {}
  bool Wait(bool forced) override {
    for (;;) {
      // No passport, no look at the reader: the wait ends only when woken,
      // and looks for a passport (one made meanwhile) every second.
      if (!Entitled()) {
        TRACE(2, "Account %u has no passport: the reader is not watched for it", unsigned(plat::CallerUid()));
        if (Woken(kPassportRecheck)) return false;
        continue;
      }
      if (mDevice->Wait(EVENT_OBJECT_PRESENT | (forced ? EVENT_POLL_WHILE_LOCKED : 0)) == 0) return false;
      if (Entitled()) return true;
      TRACE(2, "A finger kept from account %u, which has no passport", unsigned(plat::CallerUid()));
      if (mDevice->Wait(EVENT_OBJECT_REMOVED | (forced ? EVENT_POLL_WHILE_LOCKED : 0)) == 0) return false;
    }
  }
  void Wake() override {
    {
      std::lock_guard<std::mutex> hold(mWakeLock);
      mWoken = true;
    }
    mWakeCv.notify_all();
    mDevice->Cancel();
  }

 private:
  static constexpr std::chrono::seconds kPassportRecheck{1};
  bool Entitled() const { return CallerIsAdministrator() || mCallerHasPassport(); }
  // Whether a wake came (now or before) within the time given; takes it.
  bool Woken(std::chrono::milliseconds within) {
    std::unique_lock<std::mutex> hold(mWakeLock);
    const bool woken = mWakeCv.wait_for(hold, within, [&] { return mWoken; });
    mWoken = false;
    return woken;
  }
  FacePtr<ZerEd::Notification> mDevice;
  bool (*mCallerHasPassport)();
  std::mutex mWakeLock;
  std::condition_variable mWakeCv;
  bool mWoken = false;
};

bool CallerHasLocalPassport() { return !CallersLocalNames().empty(); }

// The reader a server type names, as the passport set watches it.
FacePtr<ZerEd::Notification> ServerTypeReader(const ParamMap& type) {
  FacePtr<Config::Manager> config(S("CID_Config::Manager"), S(""));
  return FacePtr<ZerEd::Device>(config->CreateNodeObject(type.Get("BIODEV"), S("ClassId"), S(""), 0))
      ->CreateNotification();
}

}  // namespace

bool IsLocalType(const ParamMap& ident) {
  return ident.Get("PASSTYPE").CompareNoCase(kLocalType, std::strlen(kLocalType)) == 0;
}

PassportSetFace& PassportManagerImpl::Set() {
  std::lock_guard<std::mutex> hold(mLock);
  if (!mpSet) {
    // The set answers "IID_BaseFace" alone; it lives in this process, so its
    // table is PassportSetFace.
    mSetObject = FacePtr<BaseFace>(S("CID_ServerPassportSet"), S(""));
    mpSet = static_cast<PassportSetFace*>(mSetObject.Get());
  }
  return *mpSet;
}

std::vector<PassportDescription> PassportManagerImpl::EnumPassportTypes() {
  std::vector<PassportDescription> types{LocalDescription()};
  try {
    FacePtr<Config::Manager> config(S("CID_Config::Manager"), S(""));
    std::vector<Config::NodeInfo> nodes;
    config->GetChildren(S(kServerTypes), nodes, 0);
    for (const Config::NodeInfo& n : nodes) {
      const BaseString dsn = n.data.GetString(S("DSN"), BaseString());
      if (dsn.IsEmpty()) continue;
      ParamMap map;
      map.Parse(dsn);
      types.push_back(PassportDescription{dsn, n.name, n.description, map.Get("PASSTYPE")});
    }
  } catch (const Error& e) {
    TRACE(1, "Cannot list the server passport types: %s", e.Format().c_str());
  }
  return types;
}

PassportDescription PassportManagerImpl::GetDefaultPassport() {
  const BaseString key = StoredDefault();
  for (const PassportDescription& t : EnumPassportTypes())
    if (SameKey(t.key, key)) return t;
  return LocalDescription();
}

// The default type is the machine's: every user's logon and enrolment
// follow it.
void PassportManagerImpl::SetDefaultPassport(const PassportDescription& type) {
  RequireAdministrator();
  for (const PassportDescription& t : EnumPassportTypes()) {
    if (!SameKey(t.key, type.key)) continue;
    const bool changed = !SameKey(GetDefaultPassport().key, t.key);
    ParamMap map;
    map.Parse(t.ident);
    ReflectDefault(map);
    PersistentProperties bag;
    bag.Open(S(kSettingsBag), false);
    bag.SetString(S(kDefaultValue), t.key);
    if (changed) EventHub::Get().Post(kPassportEventDefaultChanged, BaseString());
    return;
  }
  throw NoType(type.key);
}

ParamMap PassportManagerImpl::Resolve(const BaseString& ident) {
  ParamMap map;
  map.Parse(ident);
  if (map.Get("PASSTYPE").IsEmpty()) {
    map.Parse(GetDefaultPassport().ident);
    map.Parse(ident, true);
  }
  return map;
}

FacePtr<Passport> PassportManagerImpl::OpenPassport(const Properties* params, BaseString& ident,
                                                    uint32_t flag) {
  TRACE(2, "OpenPassport %s, %u", ident.c_str(), flag);
  // A caller that hands the passport's secrets on (the logon screen, the
  // logon check) relies on the finger having been accepted.
  const bool byFinger = flag == 1;
  ParamMap map = Resolve(ident);
  if (!IsLocalType(map)) {
    // The server type names its user (or asks for him) before the finger:
    // another account's passport is refused before the finger is asked for.
    if (!map.Get("PASSPORT").IsEmpty() && !CallerOwnsServer(map.Get("PASSPORT"), map.Get("DATABASE")))
      throw NotOwner(map.Get("PASSPORT"));
    BaseString dsn = map.Format();
    FacePtr<Passport> passport = Set().IdentifyPassport(0, dsn);
    ParamMap opened;
    opened.Parse(dsn);
    if (!CallerOwnsServer(opened.Get("PASSPORT"), opened.Get("DATABASE")))
      throw NotOwner(opened.Get("PASSPORT"));
    if (byFinger) passport->Logon(params, false);
    ident = dsn;
    return passport;
  }
  BaseString name = map.Get("PASSPORT");
  bool proved = false;
  if (name.IsEmpty() || byFinger) {
    // Whoever puts an enrolled finger on the reader, among the passports
    // the caller may have: an account that is no administrator waits for
    // its own finger alone, and without a passport of its own the reader,
    // and the next finger on it, are left to their owners.
    const std::vector<BaseString> names = CallersLocalNames();
    if (names.empty() && !CallerIsAdministrator())
      throw Error(ERROR_PASSPORT_NOT_CACHED, S("No passport of this account is enrolled on this computer."));
    if (names.empty()) throw Error(ERROR_PASSPORT_NOT_CACHED, S("No passport is enrolled on this computer."));
    std::vector<BaseString> buttons;
    const BaseString custom = params ? params->GetString(S("CUSTOMB"), BaseString()) : BaseString();
    if (!custom.IsEmpty()) buttons.push_back(custom);
    uint32_t button = 0;
    name = LocalPassport::Identify(names, buttons, &button);
    if (button != 0) throw Error(ERROR_PASSPORT_CUSTOM_BUTTON, BaseString());
    proved = true;
  }
  local::CheckName(name);
  if (!CallerOwnsLocal(name)) throw NotOwner(name);
  MemoryProperties record;
  if (!local::Read(name, record)) throw NoPassport(name);
  name = record.GetString(S("NM"), name);
  map.Set("PASSPORT", name);
  ident = map.Format();
  auto passport = ModuleObject<LocalPassport>::CreateObject(ident, name, record, true);
  if (proved) passport->ProvedByFinger();
  return FacePtr<Passport>(passport);
}

FacePtr<Passport> PassportManagerImpl::CreatePassport(const Properties*, const BaseString& ident) {
  TRACE(2, "CreatePassport %s", ident.c_str());
  ParamMap map = Resolve(ident);
  if (!IsLocalType(map)) {
    // A name given here is one the caller may claim (the passport's Init
    // checks the name it is given the same way).
    if (!map.Get("PASSPORT").IsEmpty())
      passvault::owners::CheckCaller(map.Get("PASSPORT"), map.Get("DATABASE"), true);
    BaseString dsn = map.Format();
    return Set().NewPassport(0, dsn);
  }
  const BaseString name = map.Get("PASSPORT");
  // A type without a name: the passport takes the user name Init gives it.
  if (!name.IsEmpty()) {
    local::CheckName(name);
    if (!CallerOwnsLocal(name)) throw NotOwner(name);
    if (local::Exists(name)) throw Error(ERROR_PASSPORT_PRESENT, S("Token already contains passport data."));
  }
  return FacePtr<Passport>(
      ModuleObject<LocalPassport>::CreateObject(map.Format(), name, MemoryProperties(), false));
}

std::vector<BaseString> PassportManagerImpl::EnumPassports() { return EnumTypePassports(BaseString()); }

std::vector<BaseString> PassportManagerImpl::EnumTypePassports(const BaseString& typeName) {
  const PassportDescription type = FindType(typeName);
  ParamMap map;
  map.Parse(type.ident);
  if (!IsLocalType(map)) return Set().EnumPassports(0);
  std::vector<BaseString> idents;
  for (const BaseString& name : CallersLocalNames()) idents.push_back(IdentWithName(type.ident, name));
  return idents;
}

// The default type's reader reports a finger as an insertion (3); without a
// reader the notification reports the posted events alone.
FacePtr<PassportNotification> PassportManagerImpl::CreateNotification() {
  std::shared_ptr<FingerWatch> watch;
  try {
    const PassportDescription type = GetDefaultPassport();
    ParamMap map;
    map.Parse(type.ident);
    if (IsLocalType(map))
      watch = std::make_shared<DeviceWatch>(OpenDevice()->CreateNotification(), CallerHasLocalPassport);
    else
      watch = std::make_shared<DeviceWatch>(ServerTypeReader(map), passvault::owners::CallerHasAny);
  } catch (const Error& e) {
    TRACE(2, "No reader to watch: %s", e.Format().c_str());
  }
  return FacePtr<PassportNotification>(ModuleObject<QueueNotification>::CreateObject(std::string(), watch));
}

PassportDescription PassportManagerImpl::FindType(const BaseString& typeName) {
  if (typeName.IsEmpty()) return GetDefaultPassport();
  for (const PassportDescription& t : EnumPassportTypes()) {
    ParamMap map;
    map.Parse(t.ident);
    if (SameKey(t.key, typeName) || map.Get("PASSTYPE").CompareNoCase(typeName) == 0) return t;
  }
  throw NoType(typeName);
}

MemoryProperties PassportManagerImpl::GetPassportTypeInfo(const BaseString& typeName) {
  const PassportDescription type = FindType(typeName);
  ParamMap map;
  map.Parse(type.ident);
  MemoryProperties info;
  if (IsLocalType(map)) {
    info.SetString(S("DSN"), type.ident);
    info.SetNumber(S("REMOVABLE"), 0);
    info.SetNumber(S("TOKENIN"), 0);
    info.SetNumber(S("INNOTIFICATION"), 1);
    const BaseString posted = EventHub::Get().Message();
    info.SetString(S("INMESSAGE"), posted.IsEmpty() ? S(kLocalInstruction) : posted);
    info.SetNumber(S("PASSLIST"), 1);
    info.SetNumber(S("UID"), 0);
  } else {
    info = Set().GetInfo(type.ident);
  }
  // What the passports, not the type, would tell: none cached. "PASSWORD"
  // only where one is stored: an empty one would stand for a password and
  // keep the logon from asking for it.
  if (info.GetType(S("CACHED")) == Properties::TYPE_NONE) info.SetNumber(S("CACHED"), 0);
  return info;
}

// Posing as the token hardware is for administrators: the events steer every
// user's logon screen.
void PassportManagerImpl::PostEvent(uint32_t code, const BaseString& text) {
  RequireAdministrator();
  EventHub::Get().Post(code, text);
}

void PassportManagerImpl::RemoveToken(const BaseString& ident) {
  RequireAdministrator();
  ParamMap map;
  map.Parse(ident);
  EventHub::Get().Removed(map.Get("PASSPORT"));
}

}  // namespace passport
