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
#include "passvault/Passport.h"
#include "wizframe/ParamMap.h"

TRACE_MODULE("PassportData");

namespace passvault {

namespace {

constexpr uint32_t kRandomBytes = 16;
constexpr uint32_t kNoVersion = 0x10000;
constexpr int32_t kFullLevel = 3;

Error NotRecognized() { return Error(ERROR_PASSPORT_NOT_PROVED, S("Finger was not recognized.")); }

FacePtr<BaseFace> CreateNodeObject(const BaseString& node) {
  FacePtr<Config::Manager> manager(S("CID_Config::Manager"), S(""));
  return manager->CreateNodeObject(node, S("ClassId"), S(""), 0);
}

}  // namespace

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
  try {
    // A passport never stored (or emptied by Delete) leaves nothing behind;
    // a copy that a failed load read stays for the next try.
    if (mBadRecord || (mState == kPassportVoid && !mName.IsEmpty() && !mLoadFailed))
      cache::DeleteUser(GetDatabase(), mName);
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

BaseString PassportDataImpl::GetDatabase() {
  ParamMap ident;
  ident.Parse(GetDsn());
  BaseString database = ident.Get("DATABASE");
  return database.IsEmpty() ? GetDefaultDatabase() : database;
}

// ---- sessions ----

FacePtr<ServerBioPassport::Data> PassportDataImpl::OpenSession(const BaseString& user,
                                                               const BaseString& database, bool* reused) {
  try {
    return mSessionCache->GetUser(user, database, reused);
  } catch (const Error& e) {
    if (e.HasCode(ERROR_TOKEN_SESSION_REFUSED)) throw;
    TraceError("Cannot connect to server", e);
  }
  return nullptr;
}

template <class F>
void PassportDataImpl::OnServer(const BaseString& user, const BaseString& database,
                                FacePtr<ServerBioPassport::Data>& server, bool reused, F&& step) {
  if (!server) return;
  try {
    step(server);
    return;
  } catch (const Error& e) {
    // A verdict stands, and so does any failure of a session opened now.
    if (!reused || e.HasCode(ERROR_PASSPORT_NOT_PROVED) || e.HasCode(ERROR_TOKEN_SESSION_REFUSED) ||
        e.HasCode(ERROR_TOKEN_USER_REMOVED))
      throw;
    TraceError("The session failed, opening it again", e);
  }
  mSessionCache->Drop(user);
  server = OpenSession(user, database, nullptr);
  if (server) step(server);
}

// ---- load ----

bool PassportDataImpl::LoadPassportData(const Properties& params, int32_t level,
                                        MemoryProperties* verification, int32_t mode) {
  TRACE_SCOPE(3, "LoadPassportData");
  ParamMap ident;
  ident.Parse(params.GetString(S("DSN")));
  BaseString database = ident.Get("DATABASE");
  const BaseString user = ident.Get("PASSPORT");
  if (database.IsEmpty()) database = GetDefaultDatabase();
  if (user.IsEmpty()) throw Error(ERROR_PASSPORT_NOT_CACHED, S("User is not cached on this computer."));

  bool reused = false;
  FacePtr<ServerBioPassport::Data> server = OpenSession(user, database, &reused);
  OnServer(user, database, server, reused,
           [&](const FacePtr<ServerBioPassport::Data>& s) { Verify(s, verification, mode); });

  std::lock_guard<std::recursive_mutex> guard(mLock);
  mName = user;
  if (mLoadLevel >= level) return bool(server);
  const int32_t oldLevel = mLoadLevel;
  mLoadLevel = level;
  try {
    if (cache::Limit() == 0) {
      mData.Clear();
    } else {
      try {
        if (cache::Read(database, user, mData)) mFromCache = true;
      } catch (const Error& e) {
        if (e.HasCode(ERROR_PASSPORT_WRONG_KEY)) mBadRecord = true;
        throw;
      }
    }
    if (server) {
      try {
        mFromCache = false;
        MemoryProperties remote = server->Load(static_cast<uint32_t>(level));
        const uint32_t remoteVersion = remote.GetNumber(S("VR"), kNoVersion);
        const uint32_t localVersion = mData.GetNumber(S("VR"), kNoVersion);
        TRACE(2, "Server data version %d, Local data version %d", remoteVersion, localVersion);
        if (mData.GetNumber(S("CHANGED"), 0) == 1) {
          if (remote.GetNumber(S("VR"), 0) != mData.GetNumber(S("VR"), 0)) {
            dialogs::ShowNewerDataMessage();
            mData = remote;
          } else if (level == kFullLevel) {
            mData.Delete(S("CHANGED"));
            mChanged = false;
            const uint32_t version = server->Store(mData, kFullLevel);
            mData.SetNumber(S("VR"), version);
          }
        } else {
          mData = remote;
        }
        if (level == kFullLevel) StoreInCache(database, false);
      } catch (const Error& e) {
        if (e.HasCode(ERROR_TOKEN_USER_REMOVED)) cache::DeleteUser(database, user);
        throw;
      }
    } else if (mData.EnumProperties().empty()) {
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
  mBadRecord = false;
  return bool(server);
}

void PassportDataImpl::TakeOverBag() {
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
  if (mData.GetType(S("BI")) != Properties::TYPE_NONE) ImportBio(mData.GetBinary(S("BI")));
  const uint32_t state = mData.GetNumber(S("ST"));
  for (const char* key : {"PB", "PR", "AD"})
    if (mData.GetType(S(key)) != Properties::TYPE_NONE) LoadObjects(S(key));
  mState = state;
}

void PassportDataImpl::LoadObjects(const BaseString& key) { mObjects.Load(mData.GetBinary(key)); }

Binary PassportDataImpl::ExportBio() const {
  Binary out;
  WriteArchive archive(out);
  archive << static_cast<uint32_t>(mBio.size());
  for (const auto& [key, value] : mBio) archive << BaseString(key.c_str()) << value;
  return out;
}

void PassportDataImpl::ImportBio(const Binary& data) {
  mBio.clear();
  ReadArchive archive(data);
  uint32_t count = 0;
  archive >> count;
  archive.ReadDataTest(count, nullptr);  // each pair needs bytes: refuse a count the data cannot hold
  for (uint32_t i = 0; i < count; ++i) {
    BaseString key;
    Binary value;
    archive >> key >> value;
    mBio[key.c_str()] = value;
  }
}

// ---- save ----

void PassportDataImpl::SavePassportData(int32_t level, MemoryProperties* verification, int32_t mode) {
  TRACE_SCOPE(3, "SavePassportData");
  std::lock_guard<std::recursive_mutex> saving(mSaveLock);
  const BaseString database = GetDatabase();
  MemoryProperties bag;
  BaseString user;
  {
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
  bool reused = false;
  Error failure(ERROR_PASSPORT_NOT_PROVED, S("No connection to server."));
  try {
    server = mSessionCache->GetUser(user, database, &reused);
  } catch (const Error& e) {
    failure = e;
    TraceError("Cannot connect to server", e);
  }
  uint32_t version = 0;
  OnServer(user, database, server, reused, [&](const FacePtr<ServerBioPassport::Data>& s) {
    Verify(s, verification, mode);
    version = s->Store(bag, static_cast<uint32_t>(level));
  });
  if (!server && mSelfEnroll) {
    failure.AddLayer(
        ERROR_SAME_CODE,
        S("Connection to server was lost. The connection is necessary to finish self enroll of user. "
          "Please try to enroll later."));
    throw failure;
  }
  if (!server) {
    std::lock_guard<std::recursive_mutex> guard(mLock);
    mData = bag;
    StoreInCache(database, true);
  } else {
    std::lock_guard<std::recursive_mutex> guard(mLock);
    mData = bag;
    mChanged = false;
    mData.SetNumber(S("VR"), version);
    StoreInCache(database, false);
  }
  std::lock_guard<std::recursive_mutex> guard(mLock);
  mLoadLevel = std::max(mLoadLevel, level);
}

void PassportDataImpl::StoreInCache(const BaseString& database, bool markChanged) {
  std::lock_guard<std::recursive_mutex> guard(mLock);
  if (cache::Limit() == 0) return;
  const bool changed = markChanged || mData.GetNumber(S("CHANGED"), 0) == 1;
  mData.SetNumber(S("CHANGED"), changed ? 1 : 0);
  cache::Store(database, mName, mData);
  mBadRecord = false;
}

// ---- delete ----

void PassportDataImpl::Delete() {
  std::lock_guard<std::recursive_mutex> guard(mLock);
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
    exported = it->second;
  }
  FacePtr<ZerEd::TemplateSetFactory> factory(S("CID_ZerEd::TemplateSetFactoryImpl"), S(""));
  return factory->Import(exported);
}

// ---- verification ----

void PassportDataImpl::Verify(const FacePtr<ServerBioPassport::Data>& server, MemoryProperties* verification,
                              int32_t mode) {
  TRACE_SCOPE(3, "Verify");
  MemoryProperties none;
  MemoryProperties& bag = verification ? *verification : none;
  MemoryProperties reply;
  switch (mode) {
    case kVerifyAccount: {
      MemoryProperties request;
      request.Merge(bag, {}, true);
      FacePtr<PassportServer::NTLogonClient> client(S(hostclient::kNtLogonClientClass), S("back://"));
      request.SetBinary(S("Init"), client->Start());
      if (server->Verify(request, reply)) return;
      request.Clear();
      request.SetBinary(S("Response"), client->Finish(reply.GetBinary(S("Challenge"))));
      if (server->Verify(request, reply)) return;
      throw Error(ERROR_PASSPORT_NOT_PROVED, S("Wrong password."));
    }
    case kVerifyPassword:
      if (!server->Verify(bag, reply)) throw Error(ERROR_PASSPORT_NOT_PROVED, S("Wrong password."));
      return;
    case kVerifyFinger: {
      if (!bag.EnumProperties().empty()) {
        if (server->Verify(bag, reply)) return;
        bag.Clear();
      }
      ParamMap ident;
      ident.Parse(GetDsn());
      FacePtr<ZerEd::Device> device(CreateNodeObject(ident.Get("BIODEV")));
      auto operation = ModuleObject<BioVerifyOperation>::CreateObject(ident.Get("BIOACCESS"), server);
      const uint32_t result = device->Match(FacePtr<ZerEd::TemplateOperation>(operation), {});
      if (result != 0 || !operation->Matched()) {
        if (const Error* failure = operation->Failure()) throw *failure;
        throw NotRecognized();
      }
      bag = operation->Request();
      return;
    }
    default:
      return;
  }
}

void BioVerifyOperation::Do(MemoryProperties& result, const TemplateRecord& record) {
  mMatched = false;
  try {
    mRequest.SetBinary(S("BI"), ArchiveTemplate(record));
    mRequest.SetString(S("TY"), mAccess);
    MemoryProperties reply;
    mMatched = mServer->Verify(mRequest, reply);
  } catch (const Error& e) {
    TraceError("Bio verify error", e);
    mFailed = true;
    mFailure = e;
  }
  result.SetNumber(S("MatchResult"), mMatched ? 0 : 1);
}

void TemplateMatchOperation::Do(MemoryProperties& result, const TemplateRecord& record) {
  mLastAnswer = mSet->FindMatch(record);
  result.SetNumber(S("MatchResult"), mLastAnswer.GetNumber(S("TemplateIdent"), 0) != 0 ? 0 : 1);
}

}  // namespace passvault
