#pragma once
// Failed proofs limited per account and per caller's address: after a few
// failures in a row the account, and the address, are refused for a while,
// longer each time, so that a peer guessing passwords or fingers gets a
// handful of tries an hour instead of thousands a second. The counts live
// in the passport database: a restart forgets none.
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "PassportDb.h"

namespace tokensrv {

// Failed proofs in a row before the account or address is refused.
constexpr uint32_t kFailuresBeforeLock = 5;
// The first lock-out; every failure after one doubles it, up to the longest.
constexpr int64_t kFirstLockSeconds = 60;
constexpr int64_t kLongestLockSeconds = int64_t{15} * 60;
// An account or address without a failure for a day starts from nothing.
constexpr int64_t kForgetFailuresSeconds = int64_t{24} * 60 * 60;
// Records kept at most, so that made-up names fill no disk; beyond this the
// unlocked ones that failed longest ago go first.
constexpr uint32_t kMaxFailureRecords = 1u << 16;

// What a proof is counted against.
struct ProofSource {
  std::string account;  // the account whose secret it shows; "" for none known
  // The caller's address (counted as an IPv6 /64); "" for this process,
  // never refused.
  std::string host;
};

class Lockout {
 public:
  using Clock = std::function<int64_t()>;  // seconds since 1970
  using Log = std::function<void(const std::string& line)>;
  // By default the wall clock (locks outlive a restart) and standard error.
  explicit Lockout(PassportDb& db, Clock now = {}, Log log = {});

  // Throws ERROR_TOKENSRV_LOCKED, naming the account or the address and the
  // seconds left, while either is refused.
  void Check(const ProofSource& source);
  // Counts a failed proof against the account and the address; a failure
  // that refuses either writes one line to the log.
  void Failed(const ProofSource& source);
  // A proof passed: the account and the address start from nothing.
  void Passed(const ProofSource& source);

 private:
  struct Key {
    std::string name;  // in the database
    std::string what;  // in texts
  };
  static std::vector<Key> Keys(const ProofSource& source);

  PassportDb& mDb;
  Clock mNow;
  Log mLog;
  std::mutex mLock;  // one count at a time: no failure is lost between a read and a write
};

}  // namespace tokensrv
