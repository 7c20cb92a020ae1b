#pragma once
// Conversations and turns of threads: a call carries its conversation (the
// outermost calling thread) and depth. A reply goes to the thread waiting for
// it. A call goes to the thread that is blocked in an outgoing call of the
// same conversation on the same connection (so call-backs run where the
// conversation is), else to the worker thread that keeps that conversation
// of that connection. A conversation id is never looked up across
// connections: a peer that knows another process's ids reaches none of its
// threads.
//
// A worker leaves its conversation when it has no call under way, except on
// a local connection while the peer holds an object the worker made (a
// window must die on its own thread); a network peer's objects keep no
// thread. A few such workers wait for the next new conversation of any
// connection, with nothing of the last one kept; the others end.
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>
#include "Error.h"
#include "ReceiveBudget.h"
#include "RemoteManager.h"
#include "Shares.h"
#include "Thread.h"
#include "Wire.h"
#include "plat/thread.h"

namespace remote {

class Conn;

// The share of the process one peer may hold (Shares.h: its conversations).
// Beyond a bound a call gets an error reply naming it; the process and its
// other peers go on. The product's own use stays far below: a few
// conversations per connection, a call-back depth of 3, a few hundred
// objects. Those of the whole process are the serving threads of its
// budget (ProcessBudget.h: a quarter of the open-file limit for their
// waits, a quarter of them kept from unproved peers).
// Objects of this process one connection's peer holds at once.
constexpr uint32_t kMaxObjectsPerConnection = 4096;
// Calls served one inside another on one thread (call-backs of call-backs):
// the thread's stack holds each.
constexpr uint32_t kMaxCallDepth = 64;
// Idle worker threads kept for the next new conversation of any peer; they
// keep nothing of their last conversation.
constexpr size_t kMaxParkedWorkers = 16;
// How long such a thread waits before it ends.
constexpr uint32_t kParkedMs = 2000;

// One incoming item for a thread: a call to serve, a reply, or the news that
// a connection died (callId tells which call it ends).
struct Item {
  // The frame's share of the receive budget, when its reader took one. It
  // goes with the item, or before when the thread that serves the frame
  // calls out: what it waits for may need the share.
  corelib::ReceiveShare share;
  std::shared_ptr<Conn> conn;
  Frame frame;
  bool dead = false;
  bool quit = false;
  std::function<void()> work;  // to run on the receiving thread
  // This process's own objects the frame hands back, one per face (null for
  // the others): taken when it arrived, before a release read after it can
  // end them.
  std::vector<FacePtr<BaseFace>> back;
};

// Hook of the window system: called by a thread blocked in a remote call
// whenever messages arrive in its queue, so that its windows stay alive.
using MessagePump = void (*)();
void SetMessagePump(MessagePump pump);  // null: none
// Runs the work posted to the calling thread with kRemoteWorkMessage, for a
// message loop that takes that message.
void RunPostedWork();

// The queue of one thread taking part in remote calls.
class Waiter {
 public:
  Waiter();
  ~Waiter();
  uint32_t ThreadId() const { return mThreadId; }
  // While set, the thread takes items from its queue.
  std::atomic<int> inCall{0};
  // Work posted to the thread's message queue, run by RunPosted.
  void AddPosted(std::function<void()> work);
  // The last work posted, taken back; empty when RunPosted took it first.
  std::function<void()> TakeLastPosted();
  void RunPosted();
  void Push(Item&& item);
  // Puts items back at the head of the queue, in their order.
  void PushFront(std::vector<Item>&& items);
  // Blocks until an item comes; interruptible when interruptible is set.
  Item Pop(bool interruptible);
  // As Pop, not interruptible; false when nothing came within ms.
  bool PopFor(Item& item, uint32_t ms);
  // Looks for an item for a short while without sleeping; true when one is
  // there.
  bool Spin();
  bool Empty() const { return mCount.load(std::memory_order_acquire) == 0; }

 private:
  std::mutex mMutex;
  std::deque<Item> mItems;
  std::deque<std::function<void()>> mPosted;
  std::atomic<size_t> mCount{0};
  ::Event mEvent;
  uint32_t mThreadId = plat::GetCurrentThreadId();
};

// The calling thread's place in a conversation.
extern thread_local std::unique_ptr<Waiter> tlWaiter;
extern thread_local uint64_t tlConv;
extern thread_local uint32_t tlDepth;
extern thread_local std::shared_ptr<Conn> tlConn;  // the connection of the call being served
extern thread_local bool tlQuit;                   // a worker was told to end while it waited in a call

Waiter& ThisWaiter();

// The reply to call that carries e to the caller.
Frame ErrorReply(const Frame& call, const Error& e);

// The last references of an object go on the thread that exported it, so
// that an object of a GUI thread (a window) dies there.
void ReleaseOnOwner(uint32_t owner, FacePtr<Stub> stub, FacePtr<BaseFace> base);

}  // namespace remote
