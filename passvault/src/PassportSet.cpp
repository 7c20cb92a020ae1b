/*
 * Turns an identification string of named fields into open passports and device notifications.
 * Opening by user takes PASSPORT and DATABASE from the string, asks in a dialog when the user is
 * missing, and then either shares the data object already open for that user and database or loads
 * a new one and lists it. New passports are listed without any load. The list holds weak
 * references, so an entry stops counting once its data object goes. Notifications wrap the one of
 * the device named by BIODEV and add the code and text that a cancel hands to the waiter.
 */
#include "PassportSet.h"

#include <unistd.h>
#include <cstdlib>
#include <cstring>
#include "Archive.h"
#include "Common.h"
#include "CountedObject.h"
#include "Dialogs.h"
#include "Error.h"
#include "ErrorCodes.h"
#include "Names.h"
#include "PersistentProperties.h"
#include "ServerPassport.h"
#include "Trace.h"
#include "plat/caller.h"
#include "wizframe/ParamMap.h"

TRACE_MODULE("ServerPassportSet");

namespace passvault {

namespace {

constexpr uint32_t kFingerArrived = 3;
// The unnamed value of this bag holds the user, the value "Database" the database.
constexpr const char kRememberedBag[] = "Orvane\\Passport";
constexpr const char kOpenFailure[] =
    "User was not enrolled to any accessible passport or passport cannot be opened.";

// The remembered user is the service's own setting, written with its own
// rights whichever account opened the passport.
void Remember(const BaseString& user, const BaseString& database) {
  // Declared before the bag, so it is destroyed after it and the account covers the bag's whole
  // life, from opening to closing.
  const plat::CallAs asService(::geteuid());
  PersistentProperties bag;
  bag.Open(S(kRememberedBag), false);
  bag.SetString(BaseString(), user);
  bag.SetString(S("Database"), database);
}

// Reads the driver node from BIODEV and creates the object of the class that node names under
// ClassId. CreateNotification and GetInfo both come through here, so they address the same device
// for the same string.
FacePtr<ZerEd::Device> DeviceOf(const FacePtr<Config::Manager>& manager, const BaseString& ident) {
  ParamMap map;
  map.Parse(ident);
  return FacePtr<ZerEd::Device>(manager->CreateNodeObject(map.Get("BIODEV"), S("ClassId"), S(""), 0));
}

}  // namespace

ServerPassportSet::ServerPassportSet() : mOpen(std::make_shared<OpenDataList>()) {
  TRACE(3, "LocalPassport constructor called (%p)", static_cast<void*>(this));
}

ServerPassportSet::~ServerPassportSet() {
  TRACE(3, "LocalPassport destructor called (%p)", static_cast<void*>(this));
}

// Completes ident through the user dialog. Parsing ident before setting the two fields keeps what
// else it carries, such as BIODEV, which later calls still read.
void ServerPassportSet::GetIdIdentification(BaseString& ident) {
  TRACE_SCOPE(3, "GetIdIdentification");
  try {
    PersistentProperties remembered;
    remembered.Open(S(kRememberedBag), false);
    FacePtr<TokenServerLocator> locator(S(hostclient::kLocatorClass), S(""));
    const std::vector<BaseString> databases = locator->GetDatabases();
    // The remembered database counts only when there is a choice. With one database configured, a
    // remembered name is ignored and the locator's default is taken, as it is when nothing was
    // remembered.
    BaseString database =
        databases.size() >= 2 ? remembered.GetString(S("Database"), BaseString()) : BaseString();
    if (database.IsEmpty()) database = locator->GetDefault();
    BaseString user;
    dialogs::AskUser(remembered.GetString(BaseString(), BaseString()), databases, database, user, database);
    ParamMap map;
    map.Parse(ident);
    map.Set("PASSPORT", user);
    map.Set("DATABASE", database);
    ident = map.Format();
  } catch (Error& e) {
    // Caught by reference and rethrown with a plain throw, so the caller gets the original error
    // with this layer on it.
    e.AddLayer(ERROR_PASSPORT_USER_NAME, S("Cannot get user ID."), true);
    throw;
  }
}

FacePtr<Passport> ServerPassportSet::IdentifyPassport(uint32_t, BaseString& ident) {
  TRACE(2, "IdentifyPassport %s", ident.c_str());
  return Framed(kOpenFailure, [&] {
    const dialogs::CaptionHold caption = dialogs::PrepareCaption("Identifying user");
    ParamMap map;
    map.Parse(ident);
    if (map.Get("LGN").Compare("1") == 0) {
      dialogs::ShowCaption();
    }
    BaseString user = map.Get("PASSPORT");
    if (user.IsEmpty()) {
      // The dialog's answer comes back inside ident, so the map must be parsed again; the old one
      // still lacks the user, and its database may differ from the one chosen.
      GetIdIdentification(ident);
      map.Parse(ident);
      user = map.Get("PASSPORT");
    }
    // Both names become registry keys of the local copy.
    CheckUserName(user);
    // Read after the dialog, which may have set it. An empty database is allowed here and skips
    // the name check.
    const BaseString database = map.Get("DATABASE");
    if (!database.IsEmpty()) CheckDatabaseName(database);

    auto passport = ModuleObject<ServerPassport>::CreateObject();
    // Looks for live data of the same user and database, so that two passports share one state
    // instead of each loading its own. Case is ignored: "Anna" on "Main" finds data opened as
    // "anna" on "MAIN". An empty DATABASE matches only another empty one, even if the other entry
    // names the default database.
    std::shared_ptr<PassportDataImpl> reused =
        mOpen->WithEntries([&](std::vector<OpenDataList::Entry>& entries) {
          for (OpenDataList::Entry& e : entries) {
            // Holding the shared pointer keeps the data alive once the list lock is released; null
            // means it is already being destroyed, and the entry is passed over.
            std::shared_ptr<PassportDataImpl> data = e.alive.lock();
            if (!data) continue;
            ParamMap other;
            other.Parse(data->GetDsn());
            if (data->GetName().CompareNoCase(user) == 0 &&
                other.Get("DATABASE").CompareNoCase(database) == 0)
              return data;
          }
          return std::shared_ptr<PassportDataImpl>();
        });
    if (reused) {
      passport->SetPassportData(reused);
      passport->SetPassword(false, false, BaseString());
      TRACE(3, "Already openned = %d", 1);
      Remember(user, database);
      return FacePtr<Passport>(passport);
    }
    auto data = std::make_shared<PassportDataImpl>();
    data->SetOwner(mOpen);
    data->SessionCache().SelectUser(user, database);
    passport->SetPassword(false, false, BaseString());
    // From here on one normalized string serves the load parameters, the list entry, the data
    // object and the caller.
    ident = map.Format();
    MemoryProperties params;
    params.SetString(S("DSN"), ident);
    // Level 0 without verification: the load asks the user for no proof.
    data->LoadPassportData(params, 0, nullptr, kVerifyNone);
    // Listed only after the load succeeded; a load that throws leaves no entry behind, and the
    // remembered user stays as it was.
    mOpen->Add(ident, data);
    TRACE(3, "DSN = %s", ident.c_str());
    data->SetDsn(ident);
    passport->SetPassportData(data);
    Remember(user, database);
    return FacePtr<Passport>(passport);
  });
}

// Opens an empty passport for ident without loading or asking anything. Its data object is listed
// at once, but EnumOpennedPassports passes over it until it has a name.
FacePtr<Passport> ServerPassportSet::NewPassport(uint32_t, BaseString& ident) {
  TRACE(2, "NewPassport");
  return Framed(kOpenFailure, [&] {
    ParamMap map;
    map.Parse(ident);
    const BaseString database = map.Get("DATABASE");
    if (!database.IsEmpty()) CheckDatabaseName(database);
    auto passport = ModuleObject<ServerPassport>::CreateObject();
    auto data = std::make_shared<PassportDataImpl>();
    data->SetOwner(mOpen);
    ident = map.Format();
    mOpen->Add(ident, data);
    data->SetDsn(ident);
    passport->SetPassportData(data);
    return FacePtr<Passport>(passport);
  });
}

std::vector<BaseString> ServerPassportSet::EnumPassports(uint32_t) { return {}; }
std::vector<BaseString> ServerPassportSet::EnumReserved() { return {}; }

// Returns the identification strings of open passports that are alive and named.
std::vector<BaseString> ServerPassportSet::EnumOpennedPassports() {
  return mOpen->WithEntries([](std::vector<OpenDataList::Entry>& entries) {
    std::vector<BaseString> out;
    for (OpenDataList::Entry& e : entries) {
      std::shared_ptr<PassportDataImpl> data = e.alive.lock();
      if (data && !data->GetName().IsEmpty()) out.push_back(e.ident);
    }
    return out;
  });
}

FacePtr<PassportNotification> ServerPassportSet::CreateNotification(const BaseString& ident) {
  TRACE(2, "CreateNotification %s", ident.c_str());
  return Framed("Cannot create notification.", [&] {
    FacePtr<Config::Manager> manager(S("CID_Config::Manager"), S(""));
    return FacePtr<PassportNotification>(
        ModuleObject<Notification>::CreateObject(DeviceOf(manager, ident)->CreateNotification()));
  });
}

// Stores the code and text before waking the waiter, since WaitForEvent reads both as soon as the
// device's wait returns.
void Notification::Cancel(uint32_t code, const Binary& message) {
  TRACE(3, "Cancel");
  {
    std::lock_guard<std::mutex> guard(mLock);
    mCode = code;
    // The message is an archive holding one string. An empty message leaves the earlier text in
    // place, while the code is replaced in either case.
    if (!message.IsEmpty()) {
      ReadArchive archive(message);
      BaseString text;
      archive >> text;
      mMessage = text;
    }
  }
  // Called with mLock released, so a waiter that wakes at once does not have to wait for this call
  // to finish.
  mpNotification->Cancel();
}

uint32_t Notification::InternalWaitForEvent(uint32_t) { return 1; }

// Waits on the device and answers kFingerArrived when it reports an event, leaving params as they
// were. A wait that ends with 0 yields the code and text last stored by Cancel, or 0 and an empty
// text if there was none.
uint32_t Notification::WaitForEvent(BaseString& params) {
  TRACE(3, "WaitForEvent");
  ParamMap map;
  map.Parse(params);
  const BaseString force = map.Get("FORCE");
  char* end = nullptr;
  const long value = std::strtol(force.c_str(), &end, 10);  // NOLINT(readability-magic-numbers): decimal
  // The whole field must be a number equal to 1: "1" and "01" force polling while locked, "1x"
  // stops at the x and does not, nor does an empty field.
  const bool forced = !force.IsEmpty() && *end == '\0' && value == 1;
  const uint32_t result = mpNotification->Wait(EVENT_OBJECT_PRESENT | (forced ? EVENT_POLL_WHILE_LOCKED : 0));
  TRACE(3, "Bio Wait returned %d", result);
  if (result != 0) return kFingerArrived;
  std::lock_guard<std::mutex> guard(mLock);
  params = mMessage;
  return mCode;
}

// Describes the passport kind to the caller. A device that cannot be created or asked does not
// fail the call: its error text takes the place of the prompt. Creating the manager lies outside
// the try, so that failure does reach the caller.
MemoryProperties ServerPassportSet::GetInfo(const BaseString& ident) {
  TRACE(2, "GetInfo");
  FacePtr<Config::Manager> manager(S("CID_Config::Manager"), S(""));
  MemoryProperties info;
  info.SetNumber(S("INNOTIFICATION"), 1);
  BaseString message;
  try {
    message = DeviceOf(manager, ident)->CreateNotification()->GetPrompt(1);
  } catch (const Error& e) {
    TraceError("Notification message get error", e);
    message = e.GetText(0);
  }
  info.SetString(S("INMESSAGE"), message);
  info.SetNumber(S("TOKENIN"), 0);
  info.SetNumber(S("REMOVABLE"), 0);
  info.SetNumber(S("NOOTP"), 1);
  info.SetNumber(S("PASSLIST"), 0);
  info.SetNumber(S("SERVER"), 1);
  info.SetNumber(S("UID"), 1);
  info.SetString(S("DSN"), ident);
  return info;
}

}  // namespace passvault
