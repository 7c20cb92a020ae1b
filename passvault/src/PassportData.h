#pragma once
// The passport data object: everything one user's server passports know of
// the user (the data bag the token server keeps, the template sets, the
// passport's objects), shared by the server passports of that user and
// database. It loads the bag from the token server merged with the local
// copy, saves it to the server or, without one, to the local copy marked
// changed, and proves the user to the server first.
//
// Locks, always in this order: mPassportLock (the passports' lock, never
// taken here), mSaveLock (one save at a time), mLock (the data), a passport's own lock; the object list's
// own lock is a leaf and is never held while calling out.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>
#include "BaseString.h"
#include "Binary.h"
#include "Common.h"
#include "Error.h"
#include "FacePtr.h"
#include "Properties.h"
#include "SessionCache.h"
#include "passvault/Objects.h"
#include "passvault/RawData.h"
#include "sensordev/SensorDevFaces.h"

namespace passvault {

class PassportDataImpl;

// The passport set's list of open data objects; a data object leaves it when
// it is destroyed.
class OpenDataList {
 public:
  struct Entry {
    BaseString ident;
    PassportDataImpl* data;
    // Empty once the data object is being destroyed.
    std::weak_ptr<PassportDataImpl> alive;
  };
  void Add(const BaseString& ident, const std::shared_ptr<PassportDataImpl>& data);
  void Remove(PassportDataImpl* data);
  // Runs f under the list lock.
  template <class F>
  auto WithEntries(F&& f) {
    std::lock_guard<std::mutex> guard(mLock);
    return f(mEntries);
  }

 private:
  std::mutex mLock;
  std::vector<Entry> mEntries;
};

// A failure of a call on the user's token-server session whose connection
// died under it (server stopped or restarted, network cut): only a new
// session mends it. The server's own answers are no such failure.
class SessionLost : public Error {
 public:
  explicit SessionLost(const Error& e) : Error(e) {}
};

// Whether e is what the transport raises when a connection dies, rather
// than an answer of the far side or anything of this process.
bool ConnectionLost(const Error& e);

// Verify modes.
constexpr int32_t kVerifyNone = 0;
constexpr int32_t kVerifyAccount = 1;
constexpr int32_t kVerifyPassword = 2;
constexpr int32_t kVerifyFinger = 3;

class PassportDataImpl {
 public:
  PassportDataImpl();
  ~PassportDataImpl();
  PassportDataImpl(const PassportDataImpl&) = delete;
  PassportDataImpl& operator=(const PassportDataImpl&) = delete;

  // Loads at level (0 to 3) after proving the user with the verification bag.
  // Answers whether a token server was reached (and so checked the proof);
  // false means the data came from the local copy only.
  // When the server goes away while a finger is checked, the local copy
  // decides: a finger it accepts leaves its proof in the verification bag
  // and the load answers false.
  bool LoadPassportData(const Properties& params, int32_t level, MemoryProperties* verification,
                        int32_t mode);
  // Without a server the data go to the local copy, marked changed; a
  // passport the token server has never held is refused instead, as a copy
  // on this computer alone would not roam.
  void SavePassportData(int32_t level, MemoryProperties* verification, int32_t mode);
  BaseString GetName();
  BaseString GetFName();
  BaseString GetDsn();
  void SetDsn(const BaseString& ident);
  void SetOwner(const std::shared_ptr<OpenDataList>& owner);
  uint32_t GetState();
  uint32_t GetDF();
  void SetDF(uint32_t value);
  // Clears the objects and the bag and deletes the user's power-on templates.
  void Delete();
  void StoreInCache(const BaseString& database, bool markChanged);
  void NoteOwner(const BaseString& database, const BaseString& user, const MemoryProperties* verification,
                 int32_t mode);
  // Proves the user on server. A finger check that finds no server any more
  // is decided by the local copy; server is then null.
  void Verify(FacePtr<ServerBioPassport::Data>& server, MemoryProperties* verification, int32_t mode);
  // The template set of the passport's biometric driver, imported from mBio.
  FacePtr<ZerEd::TemplateSet> GetTemplateSet();
  // The identification string's database, or the locator's default.
  BaseString GetDatabase();
  ObjectCache& SessionCache() { return *mSessionCache; }
  // The passport's keys, certificates and data objects.
  ObjectList& Objects() { return mObjects; }

  // Read and written by the server passports under the locks above.
  uint32_t mLogonParamsMode = 0;
  MemoryProperties mLogonParams;
  Binary mRandom;
  MemoryProperties mData;
  uint32_t mState = 0;
  uint32_t mUN = 0;
  uint32_t mDL = 0;
  BaseString mName;
  BaseString mFullName;
  BaseString mAuxText;
  BaseString mTR;
  std::map<std::string, Binary> mBio;
  uint32_t mDF = 0;
  int32_t mLoadLevel = -1;
  bool mFromCache = false;
  bool mChanged = false;
  uint32_t mDataVersion = 0;
  bool mSelfEnroll = false;
  // Init named a new passport: the local copy and owner record of that name
  // are not its own until a save of it reaches the server, or it writes
  // the copy itself (mCopyWritten).
  bool mNamedHere = false;
  bool mCopyWritten = false;
  std::recursive_mutex mLock;
  std::recursive_mutex mPassportLock;
  // One save at a time: the server numbers stores in the order they arrive,
  // so the versions written back must follow that order.
  std::recursive_mutex mSaveLock;

 private:
  // The user's session, or null when no token server answers; a refused
  // session is thrown.
  FacePtr<ServerBioPassport::Data> OpenSession(const BaseString& user, const BaseString& database);
  // Runs step on the session. Its connection may have died (server
  // restarted, network cut): that failure drops the session and the step
  // runs once more on a fresh one. Every other failure (the user's cancel,
  // the server's verdict) ends here. server is null afterwards when no
  // server answers any more.
  template <class F>
  void OnServer(const BaseString& user, const BaseString& database, FacePtr<ServerBioPassport::Data>& server,
                F&& step);
  // The user's session opened afresh, or null when no server answers.
  FacePtr<ServerBioPassport::Data> Reopen(const BaseString& user, const BaseString& database);
  // The template set the local copy keeps for the passport's driver; null
  // when there is no copy or it cannot be read.
  FacePtr<ZerEd::TemplateSet> LocalTemplateSet(const BaseString& database, const BaseString& user,
                                               const BaseString& access);
  // Rewrites the local copy after the token server took or gave the data;
  // a failure is traced and leaves no stale copy behind.
  void RefreshCache(const BaseString& database);
  void TakeOverBag();
  void LoadObjects(const BaseString& key);
  Binary ExportBio() const;

  std::unique_ptr<ObjectCache> mSessionCache;
  std::shared_ptr<OpenDataList> mOwner;
  BaseString mIdent;
  std::mutex mIdentLock;
  ObjectList mObjects;
  // The last load failed after the local copy was read: keep the copy.
  bool mLoadFailed = false;
  // The passport exists outside this object: a load found it (on the
  // server or in the local copy), or a save reached the server.
  bool mStored = false;
};

// The callback a device's match calls for each captured template: sends it to
// the token server, which decides. A session whose connection died is
// opened once more; when no server answers any more, the local copy decides
// the templates still to come in the same dialog, so that the user is never
// asked for a finger that nobody can accept.
class BioVerifyOperation : public ZerEd::TemplateOperation {
 public:
  using Faces = FaceList<ZerEd::TemplateOperation>;
  using Reopener = std::function<FacePtr<ServerBioPassport::Data>()>;
  using LocalSet = std::function<FacePtr<ZerEd::TemplateSet>()>;
  BioVerifyOperation(const BaseString& access, const FacePtr<ServerBioPassport::Data>& server,
                     Reopener reopen = nullptr, LocalSet local = nullptr)
      : mAccess(access), mServer(server), mReopen(std::move(reopen)), mLocal(std::move(local)) {}
  bool NeedsThread() override { return true; }
  void Do(MemoryProperties& result, const TemplateRecord& record) override;
  bool Matched() const { return mMatched; }
  MemoryProperties Request() const { return mRequest; }
  // The session the operation ended on: null when no server answered any
  // more.
  FacePtr<ServerBioPassport::Data> Server() const { return mServer; }
  // The local copy judged a template.
  bool DecidedLocally() const { return mDecidedLocally; }
  // The server could not judge a template (its error), as opposed to a no.
  const Error* Failure() const { return mFailed ? &mFailure : nullptr; }

 private:
  void AskServer();
  void DecideLocally(const TemplateRecord& record);

  MemoryProperties mRequest;
  BaseString mAccess;
  FacePtr<ServerBioPassport::Data> mServer;
  Reopener mReopen;
  LocalSet mLocal;
  bool mReopened = false;
  // The server refused a new session: its word stands, no copy decides.
  bool mRefused = false;
  bool mLocalRead = false;
  FacePtr<ZerEd::TemplateSet> mLocalSet;
  bool mDecidedLocally = false;
  bool mMatched = false;
  bool mFailed = false;
  Error mFailure;
};

// The callback of a local match against the passport's own template set.
class TemplateMatchOperation : public ZerEd::TemplateOperation {
 public:
  using Faces = FaceList<ZerEd::TemplateOperation>;
  explicit TemplateMatchOperation(const FacePtr<ZerEd::TemplateSet>& set) : mSet(set) {}
  bool NeedsThread() override { return false; }
  void Do(MemoryProperties& result, const TemplateRecord& record) override;
  MemoryProperties LastAnswer() const { return mLastAnswer; }
  // The finger last put on the sensor.
  const TemplateRecord& LastRecord() const { return mLastRecord; }
  BaseString mAccessName;

 private:
  FacePtr<ZerEd::TemplateSet> mSet;
  MemoryProperties mLastAnswer;
  TemplateRecord mLastRecord;
};

// A template record in its archive form (u32, bag, data).
Binary ArchiveTemplate(const TemplateRecord& record);

// The proof of a finger for the token server: the template of the finger put
// on the sensor ("BI"), never a stored one (the server refuses those as
// replays), and the driver node ("TY").
MemoryProperties FingerProof(const TemplateRecord& record, const BaseString& access);

}  // namespace passvault
