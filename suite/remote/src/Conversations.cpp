// Conversations and turns: the queues of threads taking part in remote
// calls, the routes of conversations to threads and workers, and the causal
// call itself (send, then serve the conversation's calls until the reply).
#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include "Common.h"
#include "Conn.h"
#include "Error.h"
#include "Manager.h"
#include "Orb.h"
#include "ProcessBudget.h"
#include "Trace.h"
#include "plat/account.h"
#include "plat/thread.h"
#include "plat/wait.h"

TRACE_MODULE("remote");

namespace remote {

thread_local std::unique_ptr<Waiter> tlWaiter;
thread_local uint64_t tlConv = 0;
thread_local uint32_t tlDepth = 0;
thread_local std::shared_ptr<Conn> tlConn;
thread_local bool tlQuit = false;
// The calls this thread waits for, outermost first.
thread_local std::vector<uint32_t> tlCallIds;
// The share of the frame this thread serves now, if any.
thread_local corelib::ReceiveShare* tlServedShare = nullptr;
// Calls this thread serves now, one inside another.
thread_local uint32_t tlServing = 0;

namespace {

// Abandoned calls remembered per connection; the oldest are forgotten first.
constexpr size_t kMaxAbandoned = 1024;

// The window system's hook for threads blocked in a remote call.
std::atomic<MessagePump> gPump{nullptr};

}  // namespace

void SetMessagePump(MessagePump pump) { gPump.store(pump); }

void RunPostedWork() {
  if (tlWaiter) tlWaiter->RunPosted();
}

Waiter& ThisWaiter() {
  if (!tlWaiter) tlWaiter = std::make_unique<Waiter>();
  return *tlWaiter;
}

// ---- Waiter ----

Waiter::Waiter() : mEvent(plat::EventReset::kAuto) { Orb::Get().AddWaiter(this); }

Waiter::~Waiter() {
  Orb::Get().RemoveWaiter(this);
  // Work queued for the thread (the release of an object it made) is done
  // before it goes; none comes once it is no longer listed.
  for (;;) {
    std::function<void()> work;
    {
      std::lock_guard<std::mutex> g(mMutex);
      while (!mItems.empty() && !work) {
        work = std::move(mItems.front().work);
        mItems.pop_front();
      }
    }
    if (!work) break;
    work();
  }
  RunPosted();
}

void Waiter::AddPosted(std::function<void()> work) {
  std::lock_guard<std::mutex> g(mMutex);
  mPosted.push_back(std::move(work));
}

std::function<void()> Waiter::TakeLastPosted() {
  std::lock_guard<std::mutex> g(mMutex);
  // The thread may have gone into a call and run it meanwhile.
  if (mPosted.empty()) return {};
  std::function<void()> work = std::move(mPosted.back());
  mPosted.pop_back();
  return work;
}

void Waiter::RunPosted() {
  for (;;) {
    std::function<void()> work;
    {
      std::lock_guard<std::mutex> g(mMutex);
      if (mPosted.empty()) return;
      work = std::move(mPosted.front());
      mPosted.pop_front();
    }
    work();
  }
}

void Waiter::Push(Item&& item) {
  {
    std::lock_guard<std::mutex> g(mMutex);
    mItems.push_back(std::move(item));
    mCount.fetch_add(1, std::memory_order_release);
  }
  mEvent.Set();
}

void Waiter::PushFront(std::vector<Item>&& items) {
  if (items.empty()) return;
  {
    std::lock_guard<std::mutex> g(mMutex);
    for (auto it = items.rbegin(); it != items.rend(); ++it) mItems.push_front(std::move(*it));
    mCount.fetch_add(items.size(), std::memory_order_release);
  }
  mEvent.Set();
}

bool Waiter::Spin() {
  // A reply, or a caller's next call, usually comes within a few
  // microseconds: looking again for a short while saves two thread
  // wake-ups per call.
  const auto spinEnd = std::chrono::steady_clock::now() + std::chrono::microseconds(200);
  while (mCount.load(std::memory_order_acquire) == 0 && std::chrono::steady_clock::now() < spinEnd)
    std::this_thread::yield();
  return !Empty();
}

Item Waiter::Pop(bool interruptible) {
  Spin();
  for (;;) {
    {
      std::lock_guard<std::mutex> g(mMutex);
      if (!mItems.empty()) {
        Item item = std::move(mItems.front());
        mItems.pop_front();
        mCount.fetch_sub(1, std::memory_order_relaxed);
        return item;
      }
    }
    MessagePump pump = gPump.load();
    if (interruptible && pump) {
      bool arrived = false;
      mEvent.MessageWait(arrived, plat::INFINITE, plat::QS_ALLINPUT);
      if (arrived) pump();
    } else if (interruptible) {
      mEvent.Wait(plat::INFINITE);
    } else {
      // Whatever woke the wait, the loop looks at the queue again.
      (void)plat::WaitForSingleObject(mEvent.GetObject(), plat::INFINITE);
    }
  }
}

bool Waiter::PopFor(Item& item, uint32_t ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  Spin();
  for (;;) {
    {
      std::lock_guard<std::mutex> g(mMutex);
      if (!mItems.empty()) {
        item = std::move(mItems.front());
        mItems.pop_front();
        mCount.fetch_sub(1, std::memory_order_relaxed);
        return true;
      }
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
    if (left <= 0) return false;
    (void)plat::WaitForSingleObject(mEvent.GetObject(), uint32_t(left));
  }
}

// ---- Orb: routes, workers, waiting threads ----

void Orb::PushRoute(const Conn* conn, uint64_t conv, Waiter* w) {
  std::lock_guard<std::mutex> g(mMutex);
  mRoutes[{conn, conv}].push_back(w);
}

void Orb::PopRoute(const Conn* conn, uint64_t conv) {
  std::lock_guard<std::mutex> g(mMutex);
  auto it = mRoutes.find({conn, conv});
  if (it == mRoutes.end()) return;
  it->second.pop_back();
  if (it->second.empty()) mRoutes.erase(it);
}

void Orb::AddWaiter(Waiter* w) {
  std::lock_guard<std::mutex> g(mWaitersMutex);
  mWaiters[w->ThreadId()] = w;
}

void Orb::RemoveWaiter(Waiter* w) {
  std::lock_guard<std::mutex> g(mWaitersMutex);
  auto it = mWaiters.find(w->ThreadId());
  if (it != mWaiters.end() && it->second == w) mWaiters.erase(it);
}

bool Orb::PostWork(uint32_t tid, std::function<void()>& work) {
  std::lock_guard<std::mutex> g(mWaitersMutex);
  auto it = mWaiters.find(tid);
  if (it == mWaiters.end()) return false;
  Waiter* w = it->second;
  if (w->inCall.load()) {
    Item item;
    item.work = std::move(work);
    w->Push(std::move(item));
    return true;
  }
  w->AddPosted(std::move(work));
  if (plat::PostThreadMessage(tid, kRemoteWorkMessage, 0, 0)) return true;
  // No queue: the caller does it, unless the thread already took it.
  work = w->TakeLastPosted();
  return !work;
}

void Orb::RouteCall(Item&& item) {
  Error refusal;
  // A bound a peer may reach at will is traced where it floods no log.
  int level = 2;
  {
    std::lock_guard<std::mutex> g(mMutex);
    try {
      RouteLocked(item);
      return;
    } catch (const Error& e) {
      refusal = e;
    } catch (const std::exception& e) {
      level = -1;
      // No thread for a new conversation (or no memory): this call fails,
      // the server and the connection go on.
      BaseString text;
      text.Format("The remote call failed: no thread can be started for it (%s).", e.what());
      refusal = Error(plat::ERROR_NOT_ENOUGH_QUOTA, text);
    }
  }
  if (level < 0)
    LogShortage("a new conversation", refusal.Format().c_str());
  else
    TRACE(level, "remote: a call of %s refused: %s", item.conn->PeerKey().c_str(), refusal.Format().c_str());
  // A refused call is no sign of life: it keeps no idle connection.
  try {
    item.conn->Send(ErrorReply(item.frame, refusal), false);
  } catch (const Error&) {
  }
}

void Orb::CheckConversationBounds(const Conn& conn, const Conn::Share& share) const {
  const auto of = [](const std::map<std::string, uint32_t>& counts, const std::string& key) {
    auto it = counts.find(key);
    return it == counts.end() ? 0u : it->second;
  };
  ConversationLoad load;
  for (auto it = mWorkers.lower_bound({&conn, 0}); it != mWorkers.end() && it->first.first == &conn; ++it)
    ++load.connection;
  load.address = of(mAddressWorkers, share.address);
  load.account = share.account.empty() ? 0 : of(mAccountWorkers, share.account);
  load.unprovedOfAddress = of(mUnprovedByAddress, share.address);
  load.unprovedAddresses = uint32_t(mUnprovedByAddress.size()) + (load.unprovedOfAddress ? 0 : 1);
  load.unproved = mUnprovedWorkers;
  load.all = uint32_t(mWorkers.size() + mOrphans.size());
  const corelib::ProcessBudget budget = corelib::GetProcessBudget();
  const ConversationRefusal refusal =
      RefuseConversation(share.standing, load, budget.threads, budget.unprovedThreads);
  if (!refusal) return;
  BaseString text;
  text.Format("The remote call was refused: it would begin more than %u conversations at once %s.",
              unsigned(refusal.bound), refusal.whose);
  throw Error(plat::ERROR_NOT_ENOUGH_QUOTA, text);
}

void Orb::CountWorker(const Conn::Share& share, int by) {
  const auto count = [by](std::map<std::string, uint32_t>& counts, const std::string& key) {
    uint32_t& n = counts[key];
    n = uint32_t(int64_t(n) + by);
    if (n == 0) counts.erase(key);
  };
  count(mAddressWorkers, share.address);
  if (!share.account.empty()) count(mAccountWorkers, share.account);
  if (share.standing == Standing::kUnproved) {
    count(mUnprovedByAddress, share.address);
    mUnprovedWorkers = uint32_t(int64_t(mUnprovedWorkers) + by);
  }
}

void Orb::ForgetWorker(std::map<ConvKey, Worker>::iterator it) {
  CountWorker(it->second.share, -1);
  mWorkers.erase(it);
}

void Orb::ForgetSlot(Slot* slot) {
  auto it = mWorkers.find(slot->key);
  if (it != mWorkers.end() && it->second.slot == slot) {
    ForgetWorker(it);
    return;
  }
  auto orphan = mOrphans.find(slot);
  if (orphan == mOrphans.end()) return;
  CountWorker(orphan->second.share, -1);
  mOrphans.erase(orphan);
}

void Orb::ConnectionProved(Conn* conn) {
  const Conn::Share share = conn->ShareOf();
  std::lock_guard<std::mutex> g(mMutex);
  for (auto it = mWorkers.lower_bound({conn, 0}); it != mWorkers.end() && it->first.first == conn; ++it) {
    CountWorker(it->second.share, -1);
    it->second.share = share;
    CountWorker(share, 1);
  }
}

void Orb::RouteLocked(Item& item) {
  const ConvKey key{item.conn.get(), item.frame.conv};
  auto route = mRoutes.find(key);
  if (route != mRoutes.end() && !route->second.empty()) {
    route->second.back()->Push(std::move(item));
    return;
  }
  if (mTakesNoCalls)
    throw Error(ERROR_CANCELLED, BaseString("The service is stopping and takes no new calls."));
  auto worker = mWorkers.find(key);
  if (worker != mWorkers.end()) {
    worker->second.slot->waiter->Push(std::move(item));
    return;
  }
  // A new conversation: a thread of its own while it lasts.
  Conn::Share share = item.conn->ShareOf();
  CheckConversationBounds(*item.conn, share);
  Slot* slot = nullptr;
  if (!mParked.empty()) {
    slot = mParked.back();
    mParked.pop_back();
    slot->parked = false;
  } else {
    slot = StartWorker();
  }
  slot->key = key;
  slot->conn = item.conn;
  Worker& w = mWorkers[key];
  w.slot = slot;
  w.share = std::move(share);
  CountWorker(w.share, 1);
  slot->waiter->Push(std::move(item));
}

Orb::Slot* Orb::StartWorker() {
  std::mutex ready;
  std::condition_variable readyCv;
  Slot* made = nullptr;
  bool failed = false;
  std::string failure;
  ThreadModuleLock lock;
  StartThread([&ready, &readyCv, &made, &failed, &failure, this] {
    Slot slot;
    try {
      // Every descriptor its waits need is taken now: a call it serves
      // later finds them there.
      slot.waiter = &ThisWaiter();
      Thread::GetSelf();
    } catch (const std::exception& e) {
      std::lock_guard<std::mutex> r(ready);
      failed = true;
      failure = e.what();
      readyCv.notify_one();
      Module::Unlock();
      return;
    }
    slot.waiter->inCall.fetch_add(1);  // a worker always takes its items
    {
      // Notified under the lock: the caller's cv and mutex live on its stack
      // and are gone as soon as it sees the slot.
      std::lock_guard<std::mutex> r(ready);
      made = &slot;
      readyCv.notify_one();
    }
    RunWorker(slot);
    tlConn.reset();
    // Its descriptor goes now, not when the thread set joins the thread;
    // the releases of the objects it made for a peer that left run here.
    tlWaiter.reset();
    PeerMemoryFreed();
    Module::Unlock();
  });
  lock.started = true;
  std::unique_lock<std::mutex> r(ready);
  readyCv.wait(r, [&] { return made != nullptr || failed; });
  if (failed) throw std::system_error(std::make_error_code(std::errc::too_many_files_open), failure);
  return made;
}

void Orb::RunWorker(Slot& slot) {
  Waiter& mine = *slot.waiter;
  for (;;) {
    if (tlQuit) break;
    bool parked;
    {
      std::lock_guard<std::mutex> g(mMutex);
      parked = slot.parked;
    }
    Item next;
    if (!parked) {
      next = mine.Pop(false);
    } else if (!mine.PopFor(next, kParkedMs)) {
      // No new conversation came: the thread ends, unless one took it.
      std::lock_guard<std::mutex> g(mMutex);
      if (slot.parked) break;
      continue;
    }
    if (next.quit) break;
    try {
      if (next.work)
        next.work();
      else if (!next.dead && next.frame.type == kCall)
        next.conn->Serve(next);
    } catch (const std::exception& e) {
      // Nothing leaves a worker: the work or the call fails, the thread
      // and the process go on.
      LogShortage("work of a worker thread", e.what());
    } catch (const Error& e) {
      TRACE(1, "remote: work of a worker thread failed: %s", e.Format().c_str());
    }
    next = Item();
    std::shared_ptr<Conn> c;
    {
      std::lock_guard<std::mutex> g(mMutex);
      if (slot.parked) continue;  // it ran a release while it waits
      c = slot.conn.lock();
    }
    // The conversation has no call under way: the thread leaves it, unless
    // the local peer holds an object it made, or its next call comes at once.
    const bool keep =
        c && c->Alive() && ((!c->IsProtocol() && c->HoldsObjectsOf(mine.ThreadId())) || mine.Spin());
    c.reset();
    bool park = false;
    {
      std::lock_guard<std::mutex> g(mMutex);
      if (!mine.Empty() || keep) continue;
      ForgetSlot(&slot);
      park = !mClosing && !tlQuit && mParked.size() < kMaxParkedWorkers &&
             mWorkers.size() + mOrphans.size() + mParked.size() < corelib::GetProcessBudget().threads;
      if (park) {
        slot.parked = true;
        slot.conn.reset();
        mParked.push_back(&slot);
      }
    }
    if (!park) break;
    // Nothing of the last conversation goes on to the next, whoever's it is.
    Thread::ClearData();
    tlConn.reset();
  }
  std::lock_guard<std::mutex> g(mMutex);
  ForgetSlot(&slot);
  mParked.erase(std::remove(mParked.begin(), mParked.end(), &slot), mParked.end());
}

void Orb::EndParked() {
  std::lock_guard<std::mutex> g(mMutex);
  mClosing = true;
  for (Slot* slot : mParked) {
    Item quit;
    quit.quit = true;
    slot->waiter->Push(std::move(quit));
  }
  mParked.clear();
}

void Orb::ConnectionDied(Conn* conn) {
  std::lock_guard<std::mutex> g(mMutex);
  for (auto it = mWorkers.lower_bound({conn, 0}); it != mWorkers.end() && it->first.first == conn;) {
    Item quit;
    quit.quit = true;
    it->second.slot->waiter->Push(std::move(quit));
    // Its thread may still be in the call: it counts until it is done, so
    // that a peer that leaves and comes back holds no more than its share.
    // No call of a later connection finds it (the key may come again).
    mOrphans.emplace(it->second.slot, std::move(it->second));
    it = mWorkers.erase(it);
  }
  if (mService.get() == conn) mService.reset();
}

// ---- Conn: calls and their routing ----

void Conn::Call(uint32_t objId, const BaseString& iid, uint32_t method, RemoteMessage& request,
                RemoteMessage& reply) {
  if (!Alive()) Fail("The connection to the remote process was lost.");
  Waiter* waiter = nullptr;
  try {
    waiter = &ThisWaiter();
  } catch (const std::system_error& e) {
    Fail("The remote call cannot be made: %s.", e.what());
  }
  Waiter& w = *waiter;
  const uint64_t conv =
      tlConv ? tlConv : (uint64_t(plat::GetCurrentProcessId()) << 32) | plat::GetCurrentThreadId();
  Frame f;
  f.type = kCall;
  f.callId = Orb::Get().NextCallId();
  f.conv = conv;
  f.depth = tlDepth + 1;
  f.objId = objId;
  f.method = method;
  f.iid = iid;
  f.data = request.data;
  f.faces = ExportFaces(request.faces);
  // A thread acting for another account asks the service to act for it too;
  // a network peer has no use for this machine's accounts.
  if (!IsProtocol() && plat::CallerUid() != ::geteuid()) {
    f.hasActingFor = true;
    f.actingFor = plat::CallerUid();
  }

  struct Scope {
    Conn* c;
    uint32_t callId;
    uint64_t conv, savedConv;
    uint32_t savedDepth;
    bool answered = false;
    ~Scope() {
      {
        std::lock_guard<RemoteLock> g(c->mLock);
        c->mPending.erase(callId);
        if (!answered) {
          c->mAbandoned.insert(callId);
          if (c->mAbandoned.size() > kMaxAbandoned) c->mAbandoned.erase(c->mAbandoned.begin());
        }
      }
      c->mCallsUnderway.fetch_sub(1);
      Orb::Get().PopRoute(c, conv);
      tlConv = savedConv;
      tlDepth = savedDepth;
    }
  };
  // What this call waits for may need the share of a frame the thread serves.
  if (tlServedShare) tlServedShare->Reset();
  {
    std::lock_guard<RemoteLock> g(mLock);
    mPending[f.callId] = &w;
  }
  mCallsUnderway.fetch_add(1);
  Orb::Get().PushRoute(this, conv, &w);
  Scope scope{this, f.callId, conv, tlConv, tlDepth};
  tlConv = conv;
  tlDepth = f.depth;
  if (!Alive()) Fail("The connection to the remote process was lost.");
  Send(f);

  w.inCall.fetch_add(1);
  // A call this thread makes while it serves or runs work inside an outer
  // call may see the outer call's reply (or its connection's death) first:
  // that is kept and given back to the outer call when this one ends.
  tlCallIds.push_back(f.callId);
  struct InCall {
    Waiter& w;
    std::vector<Item> outer;
    ~InCall() {
      tlCallIds.pop_back();
      w.PushFront(std::move(outer));
      w.inCall.fetch_sub(1);
    }
  } inCall{w, {}};
  const auto forOuterCall = [&](const Item& item) {
    return std::find(tlCallIds.begin(), tlCallIds.end() - 1, item.frame.callId) != tlCallIds.end() - 1;
  };
  w.RunPosted();  // work that came while the thread was idle
  for (;;) {
    Item item = w.Pop(true);
    if (item.work) {
      item.work();
      continue;
    }
    if (item.quit) {
      tlQuit = true;
      continue;
    }
    if (item.dead) {
      if (item.frame.callId == f.callId) {
        scope.answered = true;
        Fail("The connection to the remote process was lost.");
      }
      if (forOuterCall(item)) inCall.outer.push_back(std::move(item));
      continue;
    }
    if (item.frame.type == kCall) {
      item.conn->Serve(item);
      continue;
    }
    if (item.frame.callId != f.callId) {
      if (forOuterCall(item)) inCall.outer.push_back(std::move(item));
      continue;  // else the late reply of an interrupted call
    }
    scope.answered = true;
    if (item.frame.type == kErrorReply) {
      Error e;
      try {
        ReadArchive a(item.frame.data);
        a >> e;
      } catch (const Error&) {
        Fail("The remote process sent an unreadable error.");
      }
      throw e;
    }
    reply.data = item.frame.data;
    reply.faces = ImportFaces(item.frame.faces, item.back);
    return;
  }
}
// A local caller of another account: the call acts for it. A caller acting
// for yet another account is believed only when the kernel names it root or
// this process's own account, which may act for anyone anyway.
uid_t Conn::ServedAccount(const Frame& f) const {
  if (!f.hasActingFor || f.actingFor == mPeerUid) return mPeerUid;
  if (mPeerUid != 0 && mPeerUid != ::geteuid()) {
    TRACE(1, "remote: process %u (user %u) may not act for user %u", unsigned(mPeerPid), unsigned(mPeerUid),
          unsigned(f.actingFor));
    Fail("The calling process may not act for another account.");
  }
  return f.actingFor;
}

void Conn::Serve(Item& item) {
  const Frame& f = item.frame;
  const uint64_t savedConv = tlConv;
  const uint32_t savedDepth = tlDepth;
  std::shared_ptr<Conn> savedConn = tlConn;
  FacePtr<BaseFace> savedContext;
  bool contextSet = false;
  corelib::ReceiveShare* savedShare = tlServedShare;
  tlConv = f.conv;
  tlDepth = f.depth;
  tlConn = shared_from_this();
  tlServedShare = &item.share;
  ++tlServing;
  Frame r = ReplyTo(f);
  // A call of a method no stub knows keeps no connection alive.
  bool signOfLife = true;
  // Kept until the reply is sent: a proxy of the caller's object that the
  // reply hands back must not send its release ahead of the reply.
  RemoteMessage request, reply;
  try {
    // The thread's data may need descriptors the process is short of: in
    // here, so that the call fails and the thread goes on.
    savedContext = Thread::GetData(BaseString("TID_RemoteManager"));
    Thread::SetData(BaseString("TID_RemoteManager"), MakeCallContext(tlConn));
    contextSet = true;
    request.data = f.data;
    request.faces = ImportFaces(f.faces, item.back);
    // Also for the process's own account: a thread that serves this call
    // inside an outer one served for another account must not keep that
    // account's rights, nor its limits.
    if (tlServing > kMaxCallDepth) {
      TRACE(2, "remote: %s passed the call-back depth bound", PeerKey().c_str());
      throw Error(plat::ERROR_NOT_ENOUGH_QUOTA,
                  FormatMessageString("The remote call was refused: it would serve more than %1 calls one "
                                      "inside another on one thread.",
                                      std::to_string(kMaxCallDepth).c_str()));
    }
    std::optional<plat::CallAs> callAs;
    if (mHasPeerUid) callAs.emplace(ServedAccount(f));
    if (f.objId == kControlObject) {
      Control(f, request, reply);
    } else {
      FacePtr<Stub> stub = FindStub(f.objId, f.iid);
      MarshalReader reader(request);
      MarshalWriter writer(reply);
      stub->Call(f.method, reader, writer);
    }
    r.data = reply.data;
    r.faces = ExportFaces(reply.faces);
  } catch (const UnknownMethodError& e) {
    r = ErrorReply(f, e);
    signOfLife = false;
  } catch (const Error& e) {
    r = ErrorReply(f, e);
  } catch (const std::system_error& e) {
    // Out of descriptors or threads: this call fails, nothing else.
    LogShortage("a call", e.what());
    BaseString text;
    text.Format("The remote call failed: the server is short of resources (%s).", e.what());
    r = ErrorReply(f, Error(plat::ERROR_NOT_ENOUGH_QUOTA, text));
  } catch (const std::bad_alloc& e) {
    LogShortage("a call", e.what());
    r = ErrorReply(f, Error(plat::ERROR_NOT_ENOUGH_QUOTA,
                            BaseString("The remote call failed: the server is short of memory.")));
  } catch (const std::exception& e) {
    BaseString text;
    text.Format("The remote call failed: %s", e.what());
    r = ErrorReply(f, Error(ERROR_GENERAL, text));
  } catch (...) {
    r = ErrorReply(f, Error(ERROR_GENERAL, BaseString("The remote call failed with an unknown exception.")));
  }
  if (contextSet) Thread::SetData(BaseString("TID_RemoteManager"), savedContext);
  --tlServing;
  tlConv = savedConv;
  tlDepth = savedDepth;
  tlConn = savedConn;
  tlServedShare = savedShare;
  // The request's bytes are done with: gone before the reply goes out.
  request.data = Binary();
  item.frame.data = Binary();
  try {
    Send(r, signOfLife);
  } catch (const Error&) {
  }
}

bool Conn::Dispatch(Item&& item) {
  if (item.frame.type != kRelease) HoldHandedBack(item);
  switch (item.frame.type) {
    case kCall:
      mCallsUnderway.fetch_add(1);
      Orb::Get().RouteCall(std::move(item));
      break;
    case kReply:
    case kErrorReply: {
      std::lock_guard<RemoteLock> g(mLock);
      auto it = mPending.find(item.frame.callId);
      // Pushed under the lock: the waiter cannot leave meanwhile.
      if (it != mPending.end()) {
        it->second->Push(std::move(item));
        break;
      }
      if (mAbandoned.erase(item.frame.callId)) break;
      TRACE(1, "remote: process %u sent a reply no call waits for; closing the connection", mPeerPid);
      return false;
    }
    case kRelease:
      HandleRelease(item.frame);
      break;
  }
  return true;
}

Frame ErrorReply(const Frame& call, const Error& e) {
  Frame r = ReplyTo(call);
  r.type = kErrorReply;
  WriteArchive a(r.data);
  a << e;
  return r;
}

// The last references of an object go on the thread that exported it, so
// that an object of a GUI thread (a window) dies there.
void ReleaseOnOwner(uint32_t owner, FacePtr<Stub> stub, FacePtr<BaseFace> base) {
  if (owner == 0 || owner == plat::GetCurrentThreadId()) return;
  std::function<void()> work = [stub, base]() mutable {
    stub.Release();
    base.Release();
  };
  stub.Release();
  base.Release();
  if (!Orb::Get().PostWork(owner, work)) work();
}

// The peer is gone: its references die with it and every waiting call fails.
// The references go first: a thread that waits in a call runs the releases of
// its objects (a window of the peer's caption) before its call fails, instead
// of at its next call, which may come much later or never.
void Conn::DropAll() {
  std::map<uint32_t, Export> exports;
  {
    std::lock_guard<RemoteLock> g(mLock);
    exports = mObjects.TakeAll();
  }
  for (auto& [id, ex] : exports) {
    for (auto& [iid, entry] : ex.stubs) ReleaseOnOwner(ex.owner, std::move(entry.stub), FacePtr<BaseFace>());
    ReleaseOnOwner(ex.owner, FacePtr<Stub>(), std::move(ex.base));
  }
  {
    std::lock_guard<RemoteLock> g(mLock);
    for (auto& [id, w] : mPending) {
      Item item;
      item.dead = true;
      item.frame.callId = id;
      w->Push(std::move(item));
    }
  }
  Orb::Get().ConnectionDied(this);
}

}  // namespace remote
