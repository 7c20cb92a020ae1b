#pragma once
// Who has the fingerprint reader, and for how long. The reader serves the
// person at it: the account of the console's active session (where a seat
// manager tells one) and the logon screen; an operation from another
// session is refused at once. Where no seat tells the accounts apart, one
// account's operations hold the reader at a time (operations of the same
// account share it), and an administrator's operation takes it from an
// ordinary account's, which then ends with an error. Every hold is bounded:
// an operation that sees no finger for the hold's bound ends with a
// time-out, and one that stops answering (its prompt no longer asks the
// device, its process stopped or dead) is given up by the next taker after
// the answer bound. A capture is made only for the reader's current holder.
// Where no seat tells, accounts take turns: when a hold ends, an account
// refused the reader within the hold's bound goes first (the longest
// waiting first), and the others are refused until it has taken it.
//
// The holders are listed in <data root>/reader/lease (the folder private to
// the data root's account, in which every process of the data root reaches
// the reader), read and written under the lock of "guard" beside it.
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>

namespace sensordev {

class ReaderLease {
 public:
  // Takes the reader for the account the calling thread acts for, in the
  // session of the current caller. Errors: ERROR_SENSOR_NOT_CONSOLE from a
  // session that is not the console's, ERROR_SENSOR_IN_USE while another
  // account's operation holds it and may keep it.
  ReaderLease();
  ~ReaderLease();
  ReaderLease(const ReaderLease&) = delete;
  ReaderLease& operator=(const ReaderLease&) = delete;

  // The holder's turn at the reader: while it lives no other operation
  // takes the reader or captures, so what it grabs is its holder's.
  class Turn {
   public:
    ~Turn();
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;
    // A finger came: the hold's bound starts again.
    void FingerSeen();

   private:
    friend class ReaderLease;
    Turn(ReaderLease& lease, int guard) : mLease(lease), mGuard(guard) {}
    ReaderLease& mLease;
    int mGuard;
  };
  // Proves the holder alive and gives it its turn. Errors end the
  // operation, which then holds the reader no longer: ERROR_SENSOR_TAKEN
  // when another operation took the reader, ERROR_SENSOR_TIMEOUT when no
  // finger came within the bound, ERROR_SENSOR_NOT_CONSOLE when the
  // console went to another session.
  Turn Use();

  // Work of the device for the holder (a callback run in the prompt's call,
  // the power-on phase): the holder counts as answering meanwhile.
  class Working {
   public:
    explicit Working(ReaderLease* lease);
    ~Working();
    Working(const Working&) = delete;
    Working& operator=(const Working&) = delete;

   private:
    ReaderLease* mLease;
  };

  // The bounds in milliseconds: 30 s without a finger, 5 s without an
  // answer; FENMARK_READER_BOUNDS ("HOLD,ANSWER") of the process running
  // the device replaces them, for tests.
  struct Bounds {
    int64_t holdMs;
    int64_t answerMs;
  };
  static Bounds GetBounds();

  // One holder as listed in the lease.
  struct Holder {
    uint32_t pid = 0;
    uint64_t serial = 0;
    uid_t uid = 0;
    int32_t session = 0;
    bool admin = false;
    int64_t renewedMs = 0;
    uint32_t working = 0;
  };

  // Who the calling thread acts for: its account, whether an
  // administrator, and the session of the current caller (a remote
  // caller's as its connection was made; this process's own outside a
  // remote call). Read in the caller's call.
  static Holder Caller();

  // A watcher of the reader (a notification waiting for a finger): a
  // holder of who's account and session for as long as each look runs, in
  // its own turn. It takes the reader from nobody: a look runs only where
  // the rule would let who's operation have the reader now, and no
  // operation holds it but those of who's account in another session (with
  // withOwn, in its own session too).
  class Watcher {
   public:
    explicit Watcher(const Holder& who) : mWho(who) {}
    enum class Look {
      kKeptOff,    // look did not run
      kAfterHold,  // it ran, but an operation it keeps off held the reader
                   // since the last look: a finger lying there may be that
                   // operation's
      kFree        // it ran, and nobody held the reader meanwhile
    };
    Look Take(bool withOwn, const std::function<void()>& look);

   private:
    Holder mWho;
    uint64_t mHoldsSeen = 0;
    bool mLooked = false;
  };

 private:
  // Adds delta to the holder's count of work in progress and renews it.
  void SetWorking(int delta);
  Holder mSelf;
  // Threads of the holder's prompt meet here under the guard's file lock,
  // which the thread sanitizer does not see.
  std::atomic<int64_t> mLastFingerMs{0};
  std::atomic<bool> mHeld{false};
};

}  // namespace sensordev
