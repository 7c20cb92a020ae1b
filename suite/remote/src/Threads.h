#pragma once
// The thread set: every thread of the remote manager is started through it,
// so that at exit each one can be waited for and joined.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace remote {

class Threads {
 public:
  // The process's set; never destroyed, threads may use it while the
  // process exits.
  static Threads& Get();
  Threads() = default;
  Threads(const Threads&) = delete;
  Threads& operator=(const Threads&) = delete;
  // Runs body on a new thread; a std::system_error when none can be started.
  void Start(std::function<void()> body);
  // Waits up to `limit` for every thread to end and joins those that did;
  // false when some still run.
  bool WaitAll(std::chrono::milliseconds limit);

 private:
  // Joins the threads that have ended.
  void Reap();

  std::mutex mMutex;
  std::condition_variable mEnded;
  std::map<std::thread::id, std::thread> mRunning;
  std::vector<std::thread> mDone;
};

}  // namespace remote
