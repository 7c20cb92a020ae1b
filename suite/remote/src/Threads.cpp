#include "Threads.h"
#include <cerrno>
#include <system_error>
#include "plat/thread.h"

namespace remote {

Threads& Threads::Get() {
  static Threads* threads = new Threads();
  return *threads;
}

void Threads::Start(std::function<void()> body) {
  Reap();
  if (plat::FailMaking(plat::Making::kThread))
    throw std::system_error(EAGAIN, std::generic_category(), "cannot start a thread");
  std::lock_guard<std::mutex> g(mMutex);
  // Under the lock, so that the thread is listed before it can end.
  std::thread t([this, body = std::move(body)] {
    body();
    std::lock_guard<std::mutex> g(mMutex);
    auto it = mRunning.find(std::this_thread::get_id());
    mDone.push_back(std::move(it->second));
    mRunning.erase(it);
    mEnded.notify_all();
  });
  const std::thread::id id = t.get_id();
  mRunning.emplace(id, std::move(t));
}

bool Threads::WaitAll(std::chrono::milliseconds limit) {
  bool all;
  {
    std::unique_lock<std::mutex> g(mMutex);
    all = mEnded.wait_for(g, limit, [this] { return mRunning.empty(); });
  }
  Reap();
  return all;
}

void Threads::Reap() {
  std::vector<std::thread> done;
  {
    std::lock_guard<std::mutex> g(mMutex);
    done.swap(mDone);
  }
  // Outside the lock: an ending thread's own clean-up may start threads.
  for (std::thread& t : done) t.join();
}

}  // namespace remote
