#pragma once
// Conversations and turns of threads: a call carries its conversation (the
// outermost calling thread) and depth. A reply goes to the thread waiting for
// it. A call goes to the thread that is blocked in an outgoing call of the
// same conversation (so callbacks run where the conversation is), else to the
// worker thread that keeps that conversation.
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
#include "Thread.h"
#include "Wire.h"
#include "plat/thread.h"

namespace remote {

class Conn;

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
