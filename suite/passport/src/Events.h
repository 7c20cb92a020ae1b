#pragma once
// Token events and the notifications that wait for them. The service may
// hold many manager objects (one per client); events reach the
// notifications of all of them, so the queues live in one table per process.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>
#include "BaseString.h"
#include "passvault/PassportSet.h"

namespace passport {

// A finger on the reader, which a wait of the insertion notification also
// reports (result 3): the wait blocks in Wait, and every queued event ends
// it with Wake.
class FingerWatch {
 public:
  virtual ~FingerWatch() = default;
  // True when a finger arrived, false when woken; errors pass on.
  virtual bool Wait(bool forced) = 0;
  virtual void Wake() = 0;
};

// What one notification has not yet handed out. Events are kept until a wait
// takes them: a Cancel or an insertion between two waits is not lost.
class EventQueue {
 public:
  // key: empty for the manager's insertion notification, else the lower-case
  // passport name whose removal it reports.
  explicit EventQueue(std::string key) : mKey(std::move(key)) {}
  const std::string& Key() const { return mKey; }
  void Watch(std::shared_ptr<FingerWatch> watch);
  void Push(uint32_t code, const BaseString& text);
  // Blocks until an event is queued, or a finger arrives on a watched
  // reader; answers the code and text. A reader that fails is no longer
  // watched.
  uint32_t Pop(BaseString& text, bool forced);

 private:
  bool TakeFront(uint32_t& code, BaseString& text);

  std::string mKey;
  std::shared_ptr<FingerWatch> mWatch;
  std::mutex mLock;
  std::condition_variable mArrived;
  std::deque<std::pair<uint32_t, BaseString>> mEvents;
};

// The process's table of live queues and the last status message.
class EventHub {
 public:
  static EventHub& Get();
  std::shared_ptr<EventQueue> Open(const std::string& key);
  // To every insertion notification; code 4 also keeps text as the status
  // message.
  void Post(uint32_t code, const BaseString& text);
  // To the removal notifications of the passport name.
  void Removed(const BaseString& name);
  BaseString Message();

 private:
  std::mutex mLock;
  std::vector<std::weak_ptr<EventQueue>> mQueues;
  BaseString mMessage;
};

// "IID_Notification" over one queue.
class QueueNotification : public PassportManagerNotification {
 public:
  using Faces = FaceList<PassportManagerNotification>;
  explicit QueueNotification(const std::string& key, std::shared_ptr<FingerWatch> watch = nullptr)
      : mQueue(EventHub::Get().Open(key)) {
    if (watch) mQueue->Watch(std::move(watch));
  }
  // The code comes back from the pending (or next) wait; a message archived
  // in data replaces its parameter string. A wait with "FORCE" = 1 in its
  // parameter string watches the reader also while it is locked.
  void Cancel(uint32_t code, const Binary& data) override;
  uint32_t InternalWaitForEvent(uint32_t reserved) override;
  uint32_t WaitForEvent(BaseString& params) override;

 private:
  std::shared_ptr<EventQueue> mQueue;
};

}  // namespace passport
