#include "Lockout.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <utility>

#include "Error.h"
#include "ErrorCodes.h"
#include "PeerKey.h"
#include "plat/ascii.h"
#include "plat/error.h"

namespace tokensrv {

namespace {

int64_t WallClock() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

void ToStandardError(const std::string& line) { std::fprintf(stderr, "fmtokensrv: %s\n", line.c_str()); }

// The lock-out after count failures in a row (count >= kFailuresBeforeLock).
int64_t LockSeconds(uint32_t count) {
  // Past this many doublings the lock is the longest anyway.
  constexpr uint32_t kMaxDoublings = 16;
  const uint32_t doublings = std::min(count - kFailuresBeforeLock, kMaxDoublings);
  return std::min(kFirstLockSeconds << doublings, kLongestLockSeconds);
}

}  // namespace

Lockout::Lockout(PassportDb& db, Clock now, Log log)
    : mDb(db),
      mNow(now ? std::move(now) : Clock(WallClock)),
      mLog(log ? std::move(log) : Log(ToStandardError)) {
  // Failures an earlier run could not record: refused as they were then.
  for (const auto& record : mDb.UnrecordedAtStart()) mUnwritten[plat::AsciiLower(record.first)] = record;
  if (mUnwritten.empty()) return;
  mWriteFailing = true;
  LogLockOut(std::to_string(mUnwritten.size()) +
             " failure records that an earlier run could not write were read back from the reserve file; "
             "their accounts and addresses take no proof until they are recorded.");
}

std::vector<Lockout::Key> Lockout::Keys(const ProofSource& source) {
  std::vector<Key> keys;
  if (!source.account.empty())
    keys.push_back({"account:" + source.account, "the account '" + source.account + "'"});
  if (source.host.empty()) return keys;
  // Counted as the connections are: an IPv6 caller by its /64, whichever
  // address of it he takes. Plain IPv4 addresses keep their text.
  corelib::PeerKey key;
  const std::string address =
      corelib::AddressTextPeer(source.host, key) ? corelib::AddressKeyText(key) : source.host;
  keys.push_back({"address:" + address, "the address " + address});
  return keys;
}

PassportDb::Failures Lockout::Stored(const Key& key) {
  const auto at = mUnwritten.find(plat::AsciiLower(key.name));
  return at != mUnwritten.end() ? at->second.second : mDb.GetFailures(key.name);
}

Error Lockout::Refusal(const std::vector<Key>& keys, int64_t now, bool* unrecorded) {
  *unrecorded = false;
  if (!keys.empty() && !mUnwritten.empty()) Write({});
  // A failure of this proof must be kept somewhere: in the database, else
  // in the reserve file beside the ones kept already. Without room there no
  // proof that could fail is taken.
  bool room = keys.empty() || (mUnwritten.empty() && !mKeepFailed);
  if (!room) {
    std::vector<std::string> kept;
    for (const auto& unwritten : mUnwritten) kept.push_back(unwritten.second.first);
    for (const Key& key : keys) kept.push_back(key.name);
    room = !mKeepFailed && PassportDb::RecordsFit(kept);
  }
  room = room && (keys.empty() || mDb.RecordsReady());
  for (const Key& key : keys) {
    const auto at = mUnwritten.find(plat::AsciiLower(key.name));
    if ((at == mUnwritten.end() || at->second.second.count == 0) && room) continue;
    *unrecorded = true;
    BaseString text;
    if (room)
      text.Format(
          "A failed proof of %s could not be recorded: the token server takes none of its proofs until it "
          "can.",
          key.what.c_str());
    else
      text.Format(
          "A failed proof of %s could not be recorded now (the token server's disk is full): it takes none "
          "until it can.",
          key.what.c_str());
    return Error(ERROR_TOKENSRV_LOCKED, text);
  }
  for (const Key& key : keys) {
    const PassportDb::Failures f = Stored(key);
    if (f.lockedUntil <= now) continue;
    // A clock set back leaves no lock longer than the longest.
    const int64_t left = std::min(f.lockedUntil - now, kLongestLockSeconds);
    BaseString text;
    text.Format("Too many failed proofs of %s: the token server takes none for another %lld seconds.",
                key.what.c_str(), static_cast<long long>(left));
    return Error(ERROR_TOKENSRV_LOCKED, text);
  }
  return Error();
}

void Lockout::Refuse(const Error& refusal, bool unrecorded, std::chrono::steady_clock::time_point begun) {
  // The guesser whose failures go unrecorded waits as long as one whose
  // failures are counted.
  if (unrecorded) std::this_thread::sleep_until(begun + kRefusalTime);
  throw refusal;
}

void Lockout::Check(const ProofSource& source) {
  const auto begun = std::chrono::steady_clock::now();
  bool unrecorded = false;
  Error refusal;
  {
    std::lock_guard<std::mutex> g(mLock);
    refusal = Refusal(Keys(source), mNow(), &unrecorded);
  }
  if (refusal.HasLayers()) Refuse(refusal, unrecorded, begun);
}

PassportDb::Failures Lockout::Current(const Key& key, int64_t now) {
  PassportDb::Failures f = Stored(key);
  // A count past its day is forgotten, whether or not a sweep took it yet.
  if (f.last < now - kForgetFailuresSeconds && f.lockedUntil <= now) f = PassportDb::Failures();
  return f;
}

bool Lockout::HasRoom(const Key& key) {
  const PassportDb::Failures f = Current(key, mNow());
  // Past a lock that ended, the next failure locks again.
  uint32_t left = f.count >= kFailuresBeforeLock ? 1 : kFailuresBeforeLock - f.count;
  const auto at = mUnderWay.find(plat::AsciiLower(key.name));
  return at == mUnderWay.end() || at->second < left;
}

Lockout::Attempt Lockout::Begin(const ProofSource& source) {
  const std::vector<Key> keys = Keys(source);
  const auto begun = std::chrono::steady_clock::now();
  const auto giveUp = begun + kLongestHoldBack;
  std::unique_lock<std::mutex> g(mLock);
  for (;;) {
    const int64_t now = mNow();
    bool unrecorded = false;
    const Error refusal = Refusal(keys, now, &unrecorded);
    if (refusal.HasLayers()) {
      g.unlock();
      Refuse(refusal, unrecorded, begun);
    }
    const Key* full = nullptr;
    for (const Key& key : keys)
      if (!full && !HasRoom(key)) full = &key;
    if (!full) break;
    ++mHeldBack;
    const std::cv_status waited = mEnded.wait_until(g, giveUp);
    --mHeldBack;
    if (waited == std::cv_status::timeout) {
      BaseString text;
      text.Format("Too many proofs of %s are under way: the token server takes no more for now.",
                  full->what.c_str());
      throw Error(ERROR_TOKENSRV_LOCKED, text);
    }
  }
  for (const Key& key : keys) ++mUnderWay[plat::AsciiLower(key.name)];
  return Attempt(this, source);
}

uint32_t Lockout::HeldBack() {
  std::lock_guard<std::mutex> g(mLock);
  return mHeldBack;
}

void Lockout::Release(const ProofSource& source) {
  for (const Key& key : Keys(source)) {
    const auto at = mUnderWay.find(plat::AsciiLower(key.name));
    if (at == mUnderWay.end()) continue;
    if (--at->second == 0) mUnderWay.erase(at);
  }
  mEnded.notify_all();
}

Lockout::Attempt::Attempt(Attempt&& other) noexcept
    : mOwner(std::exchange(other.mOwner, nullptr)), mSource(std::move(other.mSource)) {}

Lockout::Attempt::~Attempt() {
  if (!mOwner) return;
  std::lock_guard<std::mutex> g(mOwner->mLock);
  mOwner->Release(mSource);
}

void Lockout::Attempt::Failed() {
  Lockout* owner = std::exchange(mOwner, nullptr);
  if (!owner) return;  // ended already
  std::lock_guard<std::mutex> g(owner->mLock);
  // Counted before the hold ends: a proof held back sees the lock.
  try {
    owner->CountFailure(mSource);
  } catch (...) {
    owner->Release(mSource);
    throw;
  }
  owner->Release(mSource);
}

void Lockout::Attempt::Passed(const std::string& provedAccount) {
  Lockout* owner = std::exchange(mOwner, nullptr);
  if (!owner) return;  // ended already
  std::lock_guard<std::mutex> g(owner->mLock);
  try {
    owner->Clear({provedAccount, mSource.host});
  } catch (...) {
    owner->Release(mSource);
    throw;
  }
  owner->Release(mSource);
}

void Lockout::Failed(const ProofSource& source) {
  std::lock_guard<std::mutex> g(mLock);
  CountFailure(source);
}

void Lockout::CountFailure(const ProofSource& source) {
  const int64_t now = mNow();
  std::vector<std::pair<std::string, PassportDb::Failures>> records;
  std::string locked;
  for (const Key& key : Keys(source)) {
    PassportDb::Failures f = Current(key, now);
    ++f.count;
    f.last = now;
    if (f.count >= kFailuresBeforeLock) {
      const int64_t lock = LockSeconds(f.count);
      f.lockedUntil = now + lock;
      locked += (locked.empty() ? "" : ", ") + key.what + " for " + std::to_string(lock) + " s (" +
                std::to_string(f.count) + " failures in a row)";
    }
    records.emplace_back(key.name, f);
  }
  if (records.empty()) return;
  Write(records);
  if (locked.empty()) return;
  LogLockOut("lock-out after a failed proof of '" + source.account + "' from " +
             (source.host.empty() ? std::string("this process") : source.host) + ": " + locked + ".");
}

void Lockout::LogLockOut(std::string line) {
  const int64_t now = mNow();
  if (!mLinesStarted || now < mLinesAt) {
    // The first line, or a clock set back: the allowance starts again.
    mLinesLeft = mLinesStarted ? mLinesLeft : kLockLineBurst;
    mLinesStarted = true;
    mLinesAt = now;
  }
  const int64_t grown = (now - mLinesAt) / kLockLineEverySeconds;
  if (grown > 0) {
    mLinesAt += grown * kLockLineEverySeconds;
    mLinesLeft = uint32_t(std::min<int64_t>(kLockLineBurst, int64_t(mLinesLeft) + grown));
  }
  if (mLinesLeft == 0) {
    ++mLinesLeftOut;
    return;
  }
  --mLinesLeft;
  if (mLinesLeftOut > 0) {
    line += " (" + std::to_string(mLinesLeftOut) + " more lock-out lines were left out before this one.)";
    mLinesLeftOut = 0;
  }
  mLog(line);
}

void Lockout::Passed(const ProofSource& source) {
  std::lock_guard<std::mutex> g(mLock);
  Clear(source);
}

void Lockout::Clear(const ProofSource& source) {
  std::vector<std::pair<std::string, PassportDb::Failures>> records;
  // Most proofs pass with nothing counted: those write nothing.
  for (const Key& key : Keys(source))
    if (Stored(key).count != 0) records.emplace_back(key.name, PassportDb::Failures());
  if (records.empty()) return;
  Write(records);
}

void Lockout::Write(const std::vector<std::pair<std::string, PassportDb::Failures>>& records) {
  std::vector<std::pair<std::string, PassportDb::Failures>> all;
  all.reserve(mUnwritten.size() + records.size());
  for (const auto& unwritten : mUnwritten) {
    const std::string& lower = unwritten.first;
    const bool replaced = std::any_of(records.begin(), records.end(),
                                      [&](const auto& r) { return plat::AsciiLower(r.first) == lower; });
    if (!replaced) all.push_back(unwritten.second);
  }
  all.insert(all.end(), records.begin(), records.end());
  const int64_t now = mNow();
  try {
    mDb.SetFailures(all, now, now - kForgetFailuresSeconds, kMaxFailureRecords);
  } catch (const Error& e) {
    // Refused as locked until written: a guesser who fills the disk gets no
    // more tries than one who does not. Kept in the reserve file too, so
    // that a restart refuses them as well; when even that fails, every
    // proof is refused until the database takes the records.
    for (const auto& record : records) mUnwritten[plat::AsciiLower(record.first)] = record;
    if (!records.empty() || mKeepFailed) {
      PassportDb::Records kept;
      for (const auto& unwritten : mUnwritten) kept.push_back(unwritten.second);
      mKeepFailed = !mDb.KeepUnrecorded(kept);
    }
    if (mWriteFailing) return;
    mWriteFailing = true;
    std::string why = e.Format().c_str();
    std::replace(why.begin(), why.end(), '\n', ' ');
    LogLockOut(std::string(e.HasCode(plat::ERROR_DISK_FULL) ? "the disk is full: " : "") +
               "failed proofs cannot be recorded in " + mDb.Path() + " (" + why +
               "); until they are, the accounts and addresses whose failures went unrecorded take no "
               "proof (lock-out kept in memory).");
    return;
  }
  if (!mUnwritten.empty() || mKeepFailed) mKeepFailed = !mDb.KeepUnrecorded({});
  mUnwritten.clear();
  if (!mWriteFailing) return;
  mWriteFailing = false;
  LogLockOut("failed proofs are recorded again in " + mDb.Path() + ".");
}

}  // namespace tokensrv
