/*
 * Carries passport events from the calls that raise them to the notifications waiting for them.
 * EventHub holds weak references to the queues; Post and Removed pick the matching live ones under
 * the hub's lock and push to them after releasing it, so a queue's lock is not taken inside the
 * hub's. Each EventQueue stores events in order until Pop takes them, and Pop blocks either on the
 * condition variable or in a FingerWatch. QueueNotification translates between a queue and the
 * parameter strings of its callers.
 */
#include "Events.h"

#include <algorithm>
#include "Archive.h"
#include "Common.h"
#include "Error.h"
#include "ErrorCodes.h"
#include "PassportManager.h"
#include "Trace.h"
#include "wizframe/ParamMap.h"

TRACE_MODULE("PassportEvents");

namespace passport {

// Set the watch before the first Pop: a Pop that found none sleeps on mArrived and does not look
// at mWatch again before it returns.
void EventQueue::Watch(std::shared_ptr<FingerWatch> watch) {
  std::lock_guard<std::mutex> hold(mLock);
  mWatch = std::move(watch);
}

void EventQueue::Push(uint32_t code, const BaseString& text) {
  std::shared_ptr<FingerWatch> watch;
  {
    std::lock_guard<std::mutex> hold(mLock);
    mEvents.emplace_back(code, text);
    // The copy keeps the watch alive for Wake, which runs outside mLock, even if Pop drops mWatch
    // meanwhile.
    watch = mWatch;
  }
  mArrived.notify_all();
  if (watch) watch->Wake();
}

// The caller holds mLock. On an empty queue code and text stay untouched.
bool EventQueue::TakeFront(uint32_t& code, BaseString& text) {
  if (mEvents.empty()) return false;
  code = mEvents.front().first;
  text = mEvents.front().second;
  mEvents.pop_front();
  return true;
}

uint32_t EventQueue::Pop(BaseString& text, bool forced) {
  uint32_t code = 0;
  for (;;) {
    std::shared_ptr<FingerWatch> watch;
    {
      std::unique_lock<std::mutex> hold(mLock);
      if (TakeFront(code, text)) return code;
      if (!mWatch) {
        mArrived.wait(hold, [&] { return !mEvents.empty(); });
        TakeFront(code, text);
        return code;
      }
      // Wait runs without mLock; otherwise Push could neither queue an event nor reach Wake.
      watch = mWatch;
    }
    // A wake that came before this wait ends it at once; the loop then
    // finds the event, or (a wake already taken) watches again.
    try {
      if (watch->Wait(forced)) {
        text = BaseString();
        return kPassportEventInserted;
      }
    } catch (const Error& e) {
      TRACE(1, "The reader cannot be watched: %s", e.Format().c_str());
      std::lock_guard<std::mutex> hold(mLock);
      // The next round finds no watch and falls back to mArrived, so a failing reader does not end
      // the caller's wait.
      mWatch.reset();
    }
  }
}

EventHub& EventHub::Get() {
  static EventHub* hub = new EventHub;  // outlives every notification, also at exit
  return *hub;
}

std::shared_ptr<EventQueue> EventHub::Open(const std::string& key) {
  auto queue = std::make_shared<EventQueue>(key);
  std::lock_guard<std::mutex> hold(mLock);
  std::erase_if(mQueues, [](const std::weak_ptr<EventQueue>& q) { return q.expired(); });
  mQueues.push_back(queue);
  return queue;
}

void EventHub::Post(uint32_t code, const BaseString& text) {
  if (code < kPassportEventNone || code > kPassportEventMessage)
    throw Error(ERROR_GENERAL, S("Only the events 1 to 4 can be posted."));
  std::vector<std::shared_ptr<EventQueue>> to;
  {
    std::lock_guard<std::mutex> hold(mLock);
    if (code == kPassportEventMessage) mMessage = text;
    for (const auto& w : mQueues)
      if (auto q = w.lock(); q && q->Key().empty()) to.push_back(q);
  }
  for (const auto& q : to) q->Push(code, text);
}

void EventHub::Removed(const BaseString& name) {
  const std::string key = Lower(name);
  // An empty key would match the insertion notifications, which are opened with one.
  if (key.empty()) throw Error(ERROR_PASSPORT_NOT_CACHED, S("No passport is named."));
  std::vector<std::shared_ptr<EventQueue>> to;
  {
    std::lock_guard<std::mutex> hold(mLock);
    for (const auto& w : mQueues)
      if (auto q = w.lock(); q && q->Key() == key) to.push_back(q);
  }
  for (const auto& q : to) q->Push(kPassportEventRemoved, BaseString());
}

BaseString EventHub::Message() {
  std::lock_guard<std::mutex> hold(mLock);
  return mMessage;
}

void QueueNotification::Cancel(uint32_t code, const Binary& data) {
  BaseString text;
  if (!data.IsEmpty()) {
    ReadArchive archive(data);
    archive >> text;
  }
  mQueue->Push(code, text);
}

uint32_t QueueNotification::InternalWaitForEvent(uint32_t) { return kPassportEventNone; }

uint32_t QueueNotification::WaitForEvent(BaseString& params) {
  ParamMap map;
  map.Parse(params);
  BaseString text;
  const uint32_t code = mQueue->Pop(text, map.Get("FORCE").Compare("1") == 0);
  // An event without text leaves the caller's parameter string as it was.
  if (!text.IsEmpty()) params = text;
  return code;
}

}  // namespace passport
