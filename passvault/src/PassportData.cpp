/*
 * Loads, proves, saves and deletes one user's passport, working between the token server and the
 * local encrypted copy. Load and save get a session from mSessionCache, run Verify inside
 * OnServer, which replaces a lost session once, then move the bag and refresh the copy. A finger
 * check runs BioVerifyOperation, which asks the server about each template and turns to the local
 * template set when no server answers. mData holds the bag last loaded or saved; TakeOverBag
 * spreads it over the fields and SavePassportData gathers them again, both under mLock.
 */
#include "PassportData.h"

#include <algorithm>
#include <ctime>
#include "Archive.h"
#include "Common.h"
#include "ConfigManager.h"
#include "CountedObject.h"
#include "CryptFaces.h"
#include "Dialogs.h"
#include "Error.h"
#include "ErrorCodes.h"
#include "LocalCache.h"
#include "Trace.h"
#include "hostclient/NtlmProof.h"
#include "passvault/Passport.h"
#include "passvault/ServerOwners.h"
#include "plat/ascii.h"
#include "plat/caller.h"
#include "wizframe/ParamMap.h"

TRACE_MODULE("PassportData");

namespace passvault {

namespace {

constexpr uint32_t kRandomBytes = 16;
// Shown in the trace for a bag without "VR"; the comparison of versions in LoadPassportData takes
// such a bag as version 0 instead.
constexpr uint32_t kNoVersion = 0x10000;
// Only a load at this level sends off-line changes to the server and rewrites the local copy.
constexpr int32_t kFullLevel = 3;

Error NotRecognized() { return Error(ERROR_PASSPORT_NOT_PROVED, S("Finger was not recognized.")); }

FacePtr<BaseFace> CreateNodeObject(const BaseString& node) {
  FacePtr<Config::Manager> manager(S("CID_Config::Manager"), S(""));
  return manager->CreateNodeObject(node, S("ClassId"), S(""), 0);
}

// The "BI" value: a u32 count, then (driver node, exported template set)
// pairs.
std::map<std::string, Binary> ReadBio(const Binary& data) {
  std::map<std::string, Binary> bio;
  ReadArchive archive(data);
  uint32_t count = 0;
  archive >> count;
  archive.ReadDataTest(count, nullptr);  // each pair needs bytes: refuse a count the data cannot hold
  for (uint32_t i = 0; i < count; ++i) {
    BaseString key;
    Binary value;
    archive >> key >> value;
    // A driver node that occurs twice keeps its last set.
    bio[key.c_str()] = value;
  }
  return bio;
}

FacePtr<ZerEd::TemplateSet> ImportSet(const Binary& exported) {
  FacePtr<ZerEd::TemplateSetFactory> factory(S("CID_ZerEd::TemplateSetFactoryImpl"), S(""));
  return factory->Import(exported);
}

// Calls f on a token-server session; a failure of its connection comes out
// as SessionLost.
template <class F>
auto OnSession(F&& f) -> decltype(f()) {
  try {
    return f();
  } catch (const SessionLost&) {
    // Already translated, so it goes on as it is instead of being wrapped a second time.
    throw;
  } catch (const Error& e) {
    if (ConnectionLost(e)) throw SessionLost(e);
    throw;
  }
}

}  // namespace

// Every layer must point to the connection: a general error over a transport error is a loss, but
// one more layer with a code outside both makes it an answer.
bool ConnectionLost(const Error& e) {
  // The remote manager reports a dead connection with its general code, the
  // secure transport with codes of its own area; a layer with any other code
  // (a cancel, the server's refusal) is an answer, not a lost connection.
  constexpr uint32_t kAreaMask = 0xFFFF0000;
  // The upper 16 bits name the area, so each code that shares them with ERROR_SSL_PROTOCOL counts
  // as a transport failure.
  constexpr uint32_t kSslArea = ERROR_SSL_PROTOCOL & kAreaMask;
  // Without layers the loop would find nothing to object to and report a loss.
  if (!e.HasLayers()) return false;
  for (uint32_t i = 0; i < e.GetLayerCount(); ++i) {
    const uint32_t code = e.GetCode(i);
    if (code != ERROR_GENERAL && (code & kAreaMask) != kSslArea) return false;
  }
  return true;
}

// The request form of a finger check: BioVerifyOperation sends this bag to the server, and Verify
// hands it back to its caller as the proof.
MemoryProperties FingerProof(const TemplateRecord& record, const BaseString& access) {
  MemoryProperties bag;
  bag.SetBinary(S("BI"), ArchiveTemplate(record));
  bag.SetString(S("TY"), access);
  return bag;
}

Binary SecondsSeed() {
  const auto t = static_cast<uint32_t>(std::time(nullptr));
  const uint8_t bytes[4] = {uint8_t(t), uint8_t(t >> 8), uint8_t(t >> 16), uint8_t(t >> 24)};
  return Binary(bytes, sizeof bytes);
}

void TraceError(const char* what, const Error& e) {
  TRACE(1, "%s", what);
  for (uint32_t i = 0; i < e.GetLayerCount(); ++i)
    TRACE(1, "[%02u] : %s(%08x)", i, e.GetText(i).c_str(), e.GetCode(i));
}

// The order of the three fields is the format of "BI" in a finger request, so it must not change
// on one side alone.
Binary ArchiveTemplate(const TemplateRecord& record) {
  Binary out;
  WriteArchive archive(out);
  archive << record.number << record.properties << record.data;
  return out;
}

// ---- the open list ----

void OpenDataList::Add(const BaseString& ident, const std::shared_ptr<PassportDataImpl>& data) {
  std::lock_guard<std::mutex> guard(mLock);
  mEntries.push_back(Entry{ident, data.get(), data});
}

// The destructor of the data calls this, when no shared pointer to it can be had any more; entries
// are therefore found by their plain address.
void OpenDataList::Remove(PassportDataImpl* data) {
  std::lock_guard<std::mutex> guard(mLock);
  std::erase_if(mEntries, [data](const Entry& e) { return e.data == data; });
}

// ---- construction ----

PassportDataImpl::PassportDataImpl() {
  FacePtr<IID_Rand> random(S("CID_RandImpl"), S(""));
  random->Seed(SecondsSeed());
  mRandom = random->Generate(kRandomBytes);
  cache::ProtectKeys();
  mSessionCache = std::make_unique<ObjectCache>();
}

PassportDataImpl::~PassportDataImpl() {
  // Both removals can throw, and an exception that leaves a destructor ends the program, so an
  // Error stops here in the trace.
  try {
    // A passport never stored (or emptied by Delete) leaves nothing behind,
    // neither its copy nor its owner; a copy that a failed load read stays
    // for the next try, and a new one leaves what others keep of its name.
    if (mState == kPassportVoid && !mName.IsEmpty() && !mLoadFailed &&
        (!mNamedHere || mStored || mCopyWritten)) {
      cache::DeleteUser(GetDatabase(), mName);
      owners::Forget(GetDatabase(), mName);
    }
  } catch (const Error& e) {
    TraceError("Cannot remove the local copy", e);
  }
  if (mOwner) mOwner->Remove(this);
  mSessionCache.reset();
}

// ---- accessors ----

BaseString PassportDataImpl::GetName() {
  std::lock_guard<std::recursive_mutex> guard(mLock);
  return mName;
}

BaseString PassportDataImpl::GetFName() {
  std::lock_guard<std::recursive_mutex> guard(mLock);
  return mFullName;
}

BaseString PassportDataImpl::GetDsn() {
  // The string has a lock of its own because LoadPassportData holds mLock through server and
  // registry calls, and readers of the string should not wait for those.
  std::lock_guard<std::mutex> guard(mIdentLock);
  return mIdent;
}

void PassportDataImpl::SetDsn(const BaseString& ident) {
  std::lock_guard<std::mutex> guard(mIdentLock);
  mIdent = ident;
}

void PassportDataImpl::SetOwner(const std::shared_ptr<OpenDataList>& owner) { mOwner = owner; }
uint32_t PassportDataImpl::GetState() { return mState; }
uint32_t PassportDataImpl::GetDF() { return mDF; }
void PassportDataImpl::SetDF(uint32_t value) { mDF = value; }

// Worked out from the identification string at each call, so a new string set by SetDsn counts at
// once.
BaseString PassportDataImpl::GetDatabase() {
  ParamMap ident;
  ident.Parse(GetDsn());
  return owners::ResolveDatabase(ident.Get("DATABASE"));
}

// ---- sessions ----

FacePtr<ServerBioPassport::Data> PassportDataImpl::OpenSession(const BaseString& user,
                                                               const BaseString& database) {
  try {
    return mSessionCache->GetUser(user, database);
  } catch (const Error& e) {
    // A refusal is the server's decision and must reach the caller. Other failures give a null
    // session, which callers take as being off-line, where the local copy may serve instead.
    if (e.HasCode(ERROR_TOKEN_SESSION_REFUSED)) throw;
    TraceError("Cannot connect to server", e);
  }
  return nullptr;
}

FacePtr<ServerBioPassport::Data> PassportDataImpl::Reopen(const BaseString& user,
                                                          const BaseString& database) {
  // Without the drop the cache could hand out the same dead session again.
  mSessionCache->Drop(user);
  return OpenSession(user, database);
}

// Runs step once, and a second time on a new session when the first try ends in SessionLost; a
// second loss goes to the caller. A step must therefore bear being repeated from its start. It is
// not run at all without a session, and server is null afterwards when none is left.
template <class F>
void PassportDataImpl::OnServer(const BaseString& user, const BaseString& database,
                                FacePtr<ServerBioPassport::Data>& server, F&& step) {
  // A finger check that found no server any more leaves server null: its
  // dead session goes, whatever the user answered.
  const auto run = [&] {
    try {
      step(server);
    } catch (...) {
      if (!server) mSessionCache->Drop(user);
      throw;
    }
    if (!server) mSessionCache->Drop(user);
  };
  if (!server) return;
  try {
    run();
    return;
  } catch (const SessionLost& e) {
    TraceError("The session failed, opening it again", e);
  }
  server = Reopen(user, database);
  if (server) run();
}

// Null stands for every reason why the copy cannot decide: cache disabled, no copy, no templates,
// none for this access, or an error. BioVerifyOperation then reports no match.
FacePtr<ZerEd::TemplateSet> PassportDataImpl::LocalTemplateSet(const BaseString& database,
                                                               const BaseString& user,
                                                               const BaseString& access) {
  try {
    MemoryProperties copy;
    if (cache::Limit() == 0 || !cache::Read(database, user, copy)) return nullptr;
    if (copy.GetType(S("BI")) == Properties::TYPE_NONE) return nullptr;
    const std::map<std::string, Binary> bio = ReadBio(copy.GetBinary(S("BI")));
    auto it = bio.find(access.c_str());
    if (it == bio.end()) return nullptr;
    return ImportSet(it->second);
  } catch (const Error& e) {
    TraceError("The local copy cannot decide", e);
  }
  return nullptr;
}

// ---- load ----

bool PassportDataImpl::LoadPassportData(const Properties& params, int32_t level,
                                        MemoryProperties* verification, int32_t mode) {
  // Returns true when a server took part and false when the local copy alone supplied the data.
  TRACE_SCOPE(3, "LoadPassportData");
  ParamMap ident;
  ident.Parse(params.GetString(S("DSN")));
  const BaseString user = ident.Get("PASSPORT");
  const BaseString database = owners::ResolveDatabase(ident.Get("DATABASE"));
  if (user.IsEmpty()) throw Error(ERROR_PASSPORT_NOT_CACHED, S("User is not cached on this computer."));

  // The proof comes before mLock is taken, since a finger check waits for the user and would block
  // the accessors for that time.
  FacePtr<ServerBioPassport::Data> server = OpenSession(user, database);
  OnServer(user, database, server,
           [&](FacePtr<ServerBioPassport::Data>& s) { Verify(s, verification, mode); });

  std::lock_guard<std::recursive_mutex> guard(mLock);
  mName = user;
  // Data loaded at this level or a higher one stays, and the call has served only to prove the
  // user: after a load at level 3, a request for level 1 ends here.
  if (mLoadLevel >= level) return bool(server);
  const int32_t oldLevel = mLoadLevel;
  mLoadLevel = level;
  try {
    // Has layers only if a copy had to be dropped; without a server, the user is then told that
    // instead of the plain message that nothing is cached.
    Error unreadable;
    if (cache::Limit() == 0) {
      mData.Clear();
    } else {
      try {
        if (cache::Read(database, user, mData)) mFromCache = true;
      } catch (const Error& e) {
        if (!e.HasCode(ERROR_PASSPORT_REGISTRY)) throw;
        // A copy this store cannot read (damaged, another version) would
        // fail every load: it goes, and the server is asked as if there
        // were none.
        TraceError("Dropping the unreadable local copy", e);
        cache::DeleteUser(database, user);
        mData.Clear();
        unreadable = e;
      }
    }
    if (server) {
      try {
        mFromCache = false;
        MemoryProperties remote = server->Load(static_cast<uint32_t>(level));
        const uint32_t remoteVersion = remote.GetNumber(S("VR"), kNoVersion);
        const uint32_t localVersion = mData.GetNumber(S("VR"), kNoVersion);
        TRACE(2, "Server data version %d, Local data version %d", remoteVersion, localVersion);
        // "CHANGED" marks a copy saved while no server answered. If the copy has version 7 and the
        // server 8, somebody stored in between: the server's data win and the user is told. If
        // both have 7, a full load sends the copy to the server; a lower level just keeps working
        // with it.
        if (mData.GetNumber(S("CHANGED"), 0) == 1) {
          if (remote.GetNumber(S("VR"), 0) != mData.GetNumber(S("VR"), 0)) {
            dialogs::ShowNewerDataMessage();
            mData = remote;
          } else if (level == kFullLevel) {
            // Removed before the store so that the server's bag does not carry the mark. If the
            // store throws, RefreshCache is not reached and the copy in the registry keeps its
            // mark for the next try.
            mData.Delete(S("CHANGED"));
            mChanged = false;
            const uint32_t version = server->Store(mData, kFullLevel);
            mData.SetNumber(S("VR"), version);
          }
        } else {
          mData = remote;
        }
        // A bag loaded at a lower level may be partial and must not replace a complete copy.
        if (level == kFullLevel) RefreshCache(database);
      } catch (const Error& e) {
        // Otherwise a user removed at the server could still log on here off-line.
        if (e.HasCode(ERROR_TOKEN_USER_REMOVED)) cache::DeleteUser(database, user);
        throw;
      }
    } else if (mData.EnumProperties().empty()) {
      if (unreadable.HasLayers()) {
        unreadable.AddLayer(ERROR_PASSPORT_NOT_CACHED,
                            S("The copy of this passport on this computer cannot be read and was removed. "
                              "Connect to the token server to log on."),
                            true);
        throw unreadable;
      }
      throw Error(ERROR_PASSPORT_NOT_CACHED, S("User is not cached on this computer."));
    }
    TakeOverBag();
  } catch (...) {
    // Only a completed load counts for its level: a later logon at this
    // level must load again rather than work on partial data.
    mLoadLevel = oldLevel;
    mLoadFailed = true;
    throw;
  }
  mLoadFailed = false;
  // From now on the passport counts as known, and SavePassportData may keep a change on this
  // computer alone.
  if (mState != kPassportVoid) mStored = true;
  return bool(server);
}

// Most values fall back to the present field, so a partial bag does not wipe what an earlier load
// brought. mState is set last: if the templates or objects cannot be read, the old state stands.
void PassportDataImpl::TakeOverBag() {
  // A bag without "ST" describes no passport; the other fields are left as they are.
  if (mData.GetType(S("ST")) == Properties::TYPE_NONE) {
    mState = 0;
    return;
  }
  mDF = mData.GetNumber(S("DF"), mDF);
  mUN = mData.GetNumber(S("UN"), mUN);
  mDL = mData.GetNumber(S("DL"), mDL);
  mFullName = mData.GetString(S("FN"), mFullName);
  mTR = mData.GetString(S("TR"), mTR);
  mChanged = mData.GetNumber(S("CHANGED"), 0) == 1;
  mDataVersion = mData.GetNumber(S("VR"), 0);
  if (mData.GetType(S("BI")) != Properties::TYPE_NONE) mBio = ReadBio(mData.GetBinary(S("BI")));
  const uint32_t state = mData.GetNumber(S("ST"));
  for (const char* key : {"PB", "PR", "AD"})
    if (mData.GetType(S(key)) != Properties::TYPE_NONE) LoadObjects(S(key));
  mState = state;
}

void PassportDataImpl::LoadObjects(const BaseString& key) { mObjects.Load(mData.GetBinary(key)); }

// Writes the layout ReadBio reads. The map is ordered by key, so the same sets give the same bytes
// each time.
Binary PassportDataImpl::ExportBio() const {
  Binary out;
  WriteArchive archive(out);
  archive << static_cast<uint32_t>(mBio.size());
  for (const auto& [key, value] : mBio) archive << BaseString(key.c_str()) << value;
  return out;
}

// ---- save ----

void PassportDataImpl::SavePassportData(int32_t level, MemoryProperties* verification, int32_t mode) {
  TRACE_SCOPE(3, "SavePassportData");
  // Held for the whole save so that two saves cannot mix their steps. It is taken before mLock,
  // and that order must be kept to avoid a deadlock.
  std::lock_guard<std::recursive_mutex> saving(mSaveLock);
  const BaseString database = GetDatabase();
  MemoryProperties bag;
  BaseString user;
  {
    // Held only while the bag is gathered: the proof and the server's store that follow can take
    // long, and the accessors stay usable meanwhile.
    std::lock_guard<std::recursive_mutex> guard(mLock);
    user = mName;
    MemoryProperties publicBag;
    MemoryProperties privateBag;
    mObjects.Save(publicBag, privateBag);
    bag.SetNumber(S("ST"), mState);
    bag.SetNumber(S("DF"), mDF);
    bag.SetNumber(S("UN"), mUN);
    bag.SetNumber(S("DL"), mDL);
    bag.SetString(S("FN"), mFullName);
    bag.SetNumber(S("VR"), mDataVersion);
    bag.SetBinary(S("BI"), ExportBio());
    bag.SetBinary(S("PB"), publicBag.Export());
    bag.SetBinary(S("PR"), privateBag.Export());
    bag.SetBinary(S("AD"), Binary());
    bag.SetString(S("TR"), mTR);
  }

  FacePtr<ServerBioPassport::Data> server;
  // This text stands when a session existed and was lost on the way. If none could be opened, the
  // real error replaces it, which is why the session cache is asked here directly and not through
  // OpenSession.
  Error failure(ERROR_PASSPORT_NOT_PROVED, S("No connection to server."));
  try {
    server = mSessionCache->GetUser(user, database);
  } catch (const Error& e) {
    failure = e;
    TraceError("Cannot connect to server", e);
  }
  uint32_t version = 0;
  OnServer(user, database, server, [&](FacePtr<ServerBioPassport::Data>& s) {
    Verify(s, verification, mode);
    // The finger check can end without a server after the local copy has decided; nothing is sent
    // then, and the save goes on off-line below.
    if (s) version = OnSession([&] { return s->Store(bag, static_cast<uint32_t>(level)); });
  });
  if (!server && mSelfEnroll) {
    failure.AddLayer(
        ERROR_SAME_CODE,
        S("Connection to server was lost. The connection is necessary to finish self enroll of user. "
          "Please try to enroll later."));
    throw failure;
  }
  std::lock_guard<std::recursive_mutex> guard(mLock);
  if (!server && !mStored) {
    // Kept here alone, a new passport would not roam, and its user would
    // not know: the save fails instead.
    failure.AddLayer(ERROR_SAME_CODE,
                     S("The new passport could not be saved to the token server. It is not kept on this "
                       "computer alone; enrol again when the token server can be reached."),
                     true);
    throw failure;
  }
  mData = bag;
  if (!server) {
    // Marked as changed and still carrying the version last loaded, so the next full load can see
    // whether the server's data moved on in the meantime. A failure here fails the save, because
    // this copy is the only one with the change.
    StoreInCache(database, true);
  } else {
    mChanged = false;
    mStored = true;
    // Set before RefreshCache so that the copy carries the version the server has just given.
    mData.SetNumber(S("VR"), version);
    RefreshCache(database);
    NoteOwner(database, user, verification, mode);
  }
  // A save at a lower level does not take back what a higher load has already brought.
  mLoadLevel = std::max(mLoadLevel, level);
}

// A local account's domain is the computer's, never the database: the
// account that proved itself as the passport's user to the server is
// recorded, so that the passport manager lets it use the passport.
void PassportDataImpl::NoteOwner(const BaseString& database, const BaseString& user,
                                 const MemoryProperties* verification, int32_t mode) {
  // A finger proves the passport's user but says nothing about the calling account, so only the
  // two account modes can name an owner.
  if (mode != kVerifyAccount && mode != kVerifyPassword) return;
  if (plat::IsAdministrator()) return;
  if (verification && verification->GetNumber(S("SO"), 0) == 1) return;
  if (mode == kVerifyPassword) {
    // The name proved, without its domain, must be the passport's user.
    const std::string name = verification ? verification->GetString(S("Name"), S("")).c_str() : "";
    // "DOMAIN\anna" is compared as "anna", and a name without a backslash as a whole; case does
    // not matter. Without a verification bag the name is empty and matches no named user.
    const size_t slash = name.rfind('\\');
    if (!plat::AsciiEqualNoCase(slash == std::string::npos ? name : name.substr(slash + 1), user.c_str()))
      return;
  }
  // The server has the data by now, so a failure to record the owner must not make the save fail.
  try {
    owners::Record(database, user, plat::CallerUid());
  } catch (const Error& e) {
    TraceError("Cannot record the owner of the passport", e);
  }
}

void PassportDataImpl::StoreInCache(const BaseString& database, bool markChanged) {
  // LoadPassportData and SavePassportData already hold this lock when they get here, which works
  // because it is recursive.
  std::lock_guard<std::recursive_mutex> guard(mLock);
  if (cache::Limit() == 0) return;
  // A mark already in the bag survives a call with markChanged false.
  const bool changed = markChanged || mData.GetNumber(S("CHANGED"), 0) == 1;
  mData.SetNumber(S("CHANGED"), changed ? 1 : 0);
  cache::Store(database, mName, mData);
  mCopyWritten = true;
}

// For callers whose data the server already holds. An off-line save calls StoreInCache itself, so
// that its failure reaches the user.
void PassportDataImpl::RefreshCache(const BaseString& database) {
  try {
    StoreInCache(database, false);
  } catch (const Error& e) {
    // The server holds the data; the copy only serves logons without one,
    // so a copy this computer cannot keep (a name too long for a registry
    // key, a full disk) must not fail the logon or save. An older copy
    // would decide off-line on stale data: it goes if it can.
    TraceError("Cannot refresh the local copy", e);
    try {
      cache::DeleteUser(database, mName);
    } catch (const Error& gone) {
      TraceError("Cannot remove the stale local copy", gone);
    }
  }
}

// ---- delete ----

void PassportDataImpl::Delete() {
  std::lock_guard<std::recursive_mutex> guard(mLock);
  // A missing or failing device must not keep the data in memory: its error is traced and the
  // clearing below still runs.
  try {
    ParamMap ident;
    ident.Parse(GetDsn());
    auto it = mBio.find(ident.Get("BIOACCESS").c_str());
    if (it != mBio.end()) {
      FacePtr<ZerEd::TemplateSetFactory> factory(S("CID_ZerEd::TemplateSetFactoryImpl"), S(""));
      FacePtr<ZerEd::TemplateSet> set = factory->Import(it->second);
      FacePtr<ZerEd::DeviceTbx> device(CreateNodeObject(ident.Get("BIODEV")));
      device->DeleteTemplates(mName, set);
    }
  } catch (const Error& e) {
    TraceError("Cannot delete the power-on templates", e);
  }
  mObjects.Clear();
  mData.Clear();
}

FacePtr<ZerEd::TemplateSet> PassportDataImpl::GetTemplateSet() {
  ParamMap ident;
  ident.Parse(GetDsn());
  Binary exported;
  {
    std::lock_guard<std::recursive_mutex> guard(mLock);
    auto it = mBio.find(ident.Get("BIOACCESS").c_str());
    if (it == mBio.end()) throw NotRecognized();
    // Taken out under the lock so that the import below can run without it.
    exported = it->second;
  }
  FacePtr<ZerEd::TemplateSetFactory> factory(S("CID_ZerEd::TemplateSetFactoryImpl"), S(""));
  return factory->Import(exported);
}

// ---- verification ----

void PassportDataImpl::Verify(FacePtr<ServerBioPassport::Data>& server, MemoryProperties* verification,
                              int32_t mode) {
  // Returns normally when the proof was accepted and throws when it was refused. In finger mode
  // server is also an output: it may come back as a new session, or null when none is left.
  TRACE_SCOPE(3, "Verify");
  MemoryProperties none;
  // An empty local bag stands in for a null pointer, so the cases below can read and write bag
  // without testing.
  MemoryProperties& bag = verification ? *verification : none;
  MemoryProperties reply;
  // Going through OnSession turns a dead connection into SessionLost, which OnServer answers with
  // a new session.
  const auto step = [&](const Properties& request, Properties& answer) {
    return OnSession([&] { return server->Verify(request, answer); });
  };
  const auto ask = [&](const Properties& request) { return step(request, reply); };
  switch (mode) {
    case kVerifyAccount:
      // The caller's account, from the caller's process.
      if (hostclient::ProveByNtlm(step, bag, S("back://"))) return;
      throw Error(ERROR_PASSPORT_NOT_PROVED, S("Wrong password."));
    case kVerifyPassword:
      if (!ask(bag)) throw Error(ERROR_PASSPORT_NOT_PROVED, S("Wrong password."));
      return;
    case kVerifyFinger: {
      // A bag that is not empty holds the proof of an earlier check, put there at the end of this
      // case. It is offered first to spare the user a second touch; if the server refuses it, the
      // bag is cleared and a new finger is read.
      if (!bag.EnumProperties().empty()) {
        if (ask(bag)) return;
        bag.Clear();
      }
      ParamMap ident;
      ident.Parse(GetDsn());
      const BaseString access = ident.Get("BIOACCESS");
      const BaseString user = ident.Get("PASSPORT");
      const BaseString database = GetDatabase();
      FacePtr<ZerEd::Device> device(CreateNodeObject(ident.Get("BIODEV")));
      // The operation decides during the match whether it needs these: the first function when the
      // connection dies, the second when no server is left. They hold their own strings and do not
      // depend on this method's locals.
      auto operation = ModuleObject<BioVerifyOperation>::CreateObject(
          access, server, [this, user, database] { return Reopen(user, database); },
          [this, user, database, access] { return LocalTemplateSet(database, user, access); });
      uint32_t result = 0;
      try {
        result = device->Match(FacePtr<ZerEd::TemplateOperation>(operation), {});
      } catch (...) {
        // The operation may have replaced or lost the session before Match threw. OnServer has to
        // see that, since a null server makes it drop the dead session.
        server = operation->Server();
        throw;
      }
      server = operation->Server();
      if (result != 0 || !operation->Matched()) {
        const Error* failure = operation->Failure();
        // An error that kept the server from judging is reported as itself; once the local set has
        // judged, the finger simply was not recognized.
        if (failure && !operation->DecidedLocally()) throw *failure;
        throw NotRecognized();
      }
      // Hands the proof to the caller through verification, so that a later call can offer it
      // again.
      bag = operation->Request();
      return;
    }
    default:
      return;
  }
}

// Runs for one template and starts from no match, so an earlier result does not carry over.
// "MatchResult" is 0 for a match and 1 for none.
void BioVerifyOperation::Do(MemoryProperties& result, const TemplateRecord& record) {
  mMatched = false;
  mRequest = FingerProof(record, mAccess);
  if (mServer) AskServer();
  // The copy decides only when no server is left; if the server refused the new session, the copy
  // must not overrule it.
  if (!mServer && !mRefused) DecideLocally(record);
  result.SetNumber(S("MatchResult"), mMatched ? 0 : 1);
}

// Asks at most twice for a template: when the connection dies, one new session is opened and the
// same request repeated. mReopened is not reset here, so a later loss in the same operation leads
// straight to the local copy.
void BioVerifyOperation::AskServer() {
  while (mServer) {
    try {
      MemoryProperties reply;
      mMatched = mServer->Verify(mRequest, reply);
      // The server judged this template: an error it raised for an earlier
      // one no longer stands for the outcome.
      mFailed = false;
      return;
    } catch (const Error& e) {
      TraceError("Bio verify error", e);
      mFailed = true;
      mFailure = e;
      // The server did answer: the session stays for the next template, and this one counts as not
      // matched.
      if (!ConnectionLost(e)) return;
    }
    // The session died with its connection: one new session; without one
    // the server is gone.
    mServer = nullptr;
    if (mReopened || !mReopen) return;
    mReopened = true;
    try {
      mServer = mReopen();
    } catch (const Error& e) {
      TraceError("The server refused a new session", e);
      mFailure = e;
      // Keeps Do from turning to the local copy; mFailure now holds the refusal, which Verify
      // throws.
      mRefused = true;
    }
  }
}

void BioVerifyOperation::DecideLocally(const TemplateRecord& record) {
  // The set is fetched once per operation, at the first need. The flag is set even if nothing is
  // found, so the registry is not read again for each further template.
  if (!mLocalRead) {
    mLocalRead = true;
    if (mLocal) mLocalSet = mLocal();
    if (mLocalSet) TRACE(1, "No token server answers: the local copy decides");
  }
  if (!mLocalSet) return;
  try {
    // If the match throws, mDecidedLocally is left as it was and Verify can still report the
    // server's error. Ident 0 means no match, yet it is a decision, so the user hears that the
    // finger was not recognized and not that the connection failed.
    const uint32_t ident = mLocalSet->FindMatch(record).GetNumber(S("TemplateIdent"), 0);
    mDecidedLocally = true;
    if (ident == 0) return;
    // The request keeps this finger's own template: the proof the server
    // checks once it answers again (a stored one it refuses as a replay).
    mMatched = true;
  } catch (const Error& e) {
    TraceError("Local match error", e);
  }
}

// Compares with the given set alone, without a server. The record and the answer are kept even
// without a match, and each call replaces those of the one before.
void TemplateMatchOperation::Do(MemoryProperties& result, const TemplateRecord& record) {
  mLastRecord = record;
  mLastAnswer = mSet->FindMatch(record);
  result.SetNumber(S("MatchResult"), mLastAnswer.GetNumber(S("TemplateIdent"), 0) != 0 ? 0 : 1);
}

}  // namespace passvault
