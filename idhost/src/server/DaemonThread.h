#pragma once
// The server's daemon thread: finds the classes serving "IID_ServerDaemon",
// keeps one object of each and calls the cron daemons when they are due.
#include <cstdint>
#include <vector>
#include "BaseString.h"
#include "FacePtr.h"
#include "ServerDaemon.h"
#include "Thread.h"

// Where the thread takes its time and sleeps. Due times are kept on a clock
// that never goes back, so a wall clock set back cannot stretch a wait.
class DaemonClock {
 public:
  virtual ~DaemonClock() = default;
  virtual uint64_t NowUs();         // monotonic microseconds
  virtual void Sleep(uint32_t ms);  // interruptible (Thread::Sleep)
};

class ServerDaemonThread : public Runnable {
 public:
  using Faces = FaceList<Runnable>;
  static constexpr uint32_t kMaxWaitMs = 3000;

  // clock: null for the real one; the caller keeps it alive.
  explicit ServerDaemonThread(DaemonClock* clock = nullptr);
  ~ServerDaemonThread() override;

  // The steps of the loop, public for tests that drive them one by one.
  void Refresh(bool force);
  // Calls the due cron daemons; answers the next wait in milliseconds
  // (0..kMaxWaitMs).
  uint32_t CallDue();
  // Milliseconds from now to the next check, 0..kMaxWaitMs.
  uint32_t TimeToNextCheck();
  size_t GetDaemonCount() const { return mSchedule.size(); }
  std::vector<BaseString> GetClassIds() const;

 protected:
  void Init() override;
  void Run() override;

 private:
  struct Entry {
    uint64_t nextCall;  // 0: no call planned
    FacePtr<ServerDaemon> daemon;
    BaseString cid;
  };
  // Heap order: the entry with the earliest planned call on top; entries
  // without a planned call below all others.
  static bool Below(const Entry& a, const Entry& b);
  void Push(Entry entry);
  Entry Pop();

  DaemonClock mRealClock;
  DaemonClock* mpClock;
  std::vector<Entry> mSchedule;
  uint32_t mLastStamp = 0;
  uint64_t mNextCheck = 0;
};
