#pragma once
// Failed proofs limited per account and per caller's address: after a few
// failures in a row the account, and the address, are refused for a while,
// longer each time, so that a peer guessing passwords or fingers gets a
// handful of tries an hour instead of thousands a second. The counts live
// in the passport database: a restart forgets none. A count the database
// cannot take (a full disk, the reserve used up) is kept here and in the
// reserve file, and its account and address take no proof until it is
// written, before and after a restart: no failure goes uncounted. Without
// room to keep a failure, no proof is taken.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "Error.h"
#include "PassportDb.h"

namespace tokensrv {

// Failed proofs in a row before the account or address is refused.
constexpr uint32_t kFailuresBeforeLock = 5;
// The first lock-out; every failure after one doubles it, up to the longest.
constexpr int64_t kFirstLockSeconds = 60;
constexpr int64_t kLongestLockSeconds = int64_t{15} * 60;
// An account or address without a failure for a day starts from nothing.
constexpr int64_t kForgetFailuresSeconds = int64_t{24} * 60 * 60;
// A proof held back behind others of its account or address (see Begin)
// waits this long at most, then is refused as if locked.
constexpr std::chrono::seconds kLongestHoldBack{10};
// Records kept at most, so that made-up names fill no disk; beyond this the
// unlocked ones that failed longest ago go first.
constexpr uint32_t kMaxFailureRecords = 1u << 16;
// A refused proof of an account answers no sooner than this after its check
// began: longer than a wrong password of a known account takes to refuse.
// So does a proof refused because a failure of its account or address went
// unrecorded.
constexpr std::chrono::milliseconds kRefusalTime{20};
// Lock-out lines: a burst, then one a second, and a count of those left
// out, so that many addresses and long names together fill no log.
constexpr uint32_t kLockLineBurst = 10;
constexpr int64_t kLockLineEverySeconds = 1;

// What a proof is counted against.
struct ProofSource {
  std::string account;  // the account whose secret it shows; "" for none known
  // The caller's address (counted as an IPv6 /64); "" for this process,
  // never refused.
  std::string host;
};

class Lockout {
  struct Key;

 public:
  using Clock = std::function<int64_t()>;  // seconds since 1970
  using Log = std::function<void(const std::string& line)>;
  // By default the wall clock (locks outlive a restart) and standard error.
  explicit Lockout(PassportDb& db, Clock now = {}, Log log = {});

  // Throws ERROR_TOKENSRV_LOCKED, naming the account or the address and the
  // seconds left, while either is refused; also while a failure of either
  // is not written to the database yet (that refusal takes kRefusalTime).
  void Check(const ProofSource& source);
  // Counts a failed proof against the account and the address; a failure
  // that refuses either writes one line to the log, as the rate of
  // lock-out lines allows (kLockLineBurst); the next line written tells how
  // many were left out. A count the database does not take is kept in
  // memory and written with the next write that succeeds; the log says so
  // once (as the same rate allows) until a write succeeds again.
  void Failed(const ProofSource& source);
  // A proof passed: the account and the address start from nothing.
  void Passed(const ProofSource& source);

  // One proof being checked. While it is, it holds one of the failures its
  // account and address have left before a lock, so that proofs arriving
  // together get no more checks than proofs one after the other. It ends
  // with Failed or Passed; one that goes without either (the check threw)
  // counts nothing. Only the counts of ended proofs are stored: a crash
  // forgets the proofs under way and counts none of them as a failure.
  class Attempt {
   public:
    Attempt(Attempt&& other) noexcept;
    Attempt& operator=(Attempt&&) = delete;
    Attempt(const Attempt&) = delete;
    Attempt& operator=(const Attempt&) = delete;
    ~Attempt();
    const ProofSource& Source() const { return mSource; }
    void Failed();
    // The account the proof proved (and the address) start from nothing.
    void Passed(const std::string& provedAccount);

   private:
    friend class Lockout;
    Attempt(Lockout* owner, ProofSource source) : mOwner(owner), mSource(std::move(source)) {}
    Lockout* mOwner;  // null once ended
    ProofSource mSource;
  };
  // Throws as Check does; while the proofs of the account or the address
  // under way take all the failures it has left before a lock, waits for
  // them to end (up to kLongestHoldBack, then throws as locked).
  Attempt Begin(const ProofSource& source);
  // Proofs Begin holds back now.
  uint32_t HeldBack();

 private:
  struct Key {
    std::string name;  // in the database
    std::string what;  // in texts
  };
  static std::vector<Key> Keys(const ProofSource& source);
  // The refusal of the first locked key, or of a key whose failure is not
  // written yet (then *unrecorded is set); none when all may prove (under
  // mLock).
  Error Refusal(const std::vector<Key>& keys, int64_t now, bool* unrecorded);
  // Throws the refusal, after kRefusalTime from begun when the refusal is
  // for an unrecorded failure (without mLock).
  [[noreturn]] static void Refuse(const Error& refusal, bool unrecorded,
                                  std::chrono::steady_clock::time_point begun);
  // The key's record as it should be: unwritten, else as stored (under mLock).
  PassportDb::Failures Stored(const Key& key);
  // Writes the records with the unwritten ones; what the database does not
  // take stays unwritten (under mLock). Never throws for the write.
  void Write(const std::vector<std::pair<std::string, PassportDb::Failures>>& records);
  // The failures the key has left before a lock, less its proofs under way
  // (under mLock).
  // The stored count of a key, none once it is past its day.
  PassportDb::Failures Current(const Key& key, int64_t now);
  bool HasRoom(const Key& key);
  void CountFailure(const ProofSource& source);  // under mLock
  void Clear(const ProofSource& source);         // under mLock
  // Ends an attempt's hold on its keys (under mLock).
  void Release(const ProofSource& source);
  // Writes a lock-out line as the rate allows (under mLock).
  void LogLockOut(std::string line);

  PassportDb& mDb;
  Clock mNow;
  Log mLog;
  std::mutex mLock;                // one count at a time: no failure is lost between a read and a write
  std::condition_variable mEnded;  // a proof under way ended
  // Proofs being checked per key, by the key's name in lower case (the
  // database compares them without regard to case).
  std::map<std::string, uint32_t> mUnderWay;
  uint32_t mHeldBack = 0;
  // Lock-out lines still allowed, when the allowance last grew, and how
  // many were left out since the last one written.
  bool mLinesStarted = false;
  uint32_t mLinesLeft = 0;
  int64_t mLinesAt = 0;
  uint64_t mLinesLeftOut = 0;
  // Records the database did not take, by the key's name in lower case:
  // the key's name and the record it should have. A key with a count here
  // is refused every proof until it is written.
  std::map<std::string, std::pair<std::string, PassportDb::Failures>> mUnwritten;
  bool mWriteFailing = false;  // the log said the records cannot be written
  // The reserve file did not take the unwritten records: no proof is taken
  // until the database does.
  bool mKeepFailed = false;
};

}  // namespace tokensrv
