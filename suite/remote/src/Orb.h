#pragma once
// Process-wide state: routes of conversations, workers, the connection to
// "kvserver", the listener. Never destroyed: threads may still use it while
// the process exits.
//
// Conversations.cpp holds the routing, Transport.cpp the listeners and the
// making and closing of connections.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>
#include "Conn.h"
#include "ConnectionCaps.h"
#include "Conversations.h"
#include "RemoteProtocol.h"

namespace remote {

// A caller connects to "kvserver" to send a call at once: a connection whose
// first frame is not complete within this time is dropped.
constexpr uint32_t kOpeningTimeoutMs = 30000;
extern std::atomic<uint32_t> gOpeningTimeoutMs;
// A connection accepted from the network that carries no call either way
// for this long is dropped; so is one whose peer stops in the middle of a
// message for as long. Longer than the clients' own idle time.
constexpr uint32_t kIdleTimeoutMs = 120000;
extern std::atomic<uint32_t> gIdleTimeoutMs;
// Both may be set by an administrator (kRemoteBoundsKey).
// An accepted network connection waits this long for its first call (the
// idle bound when that is shorter): one that makes none is the cheap way to
// hold a thread of the server.
constexpr uint32_t kFirstCallTimeoutMs = 10000;

// Runs body on a thread of the set, which is emptied at exit; a
// std::system_error when no thread can be started.
void StartThread(std::function<void()> body);

class Orb {
 public:
  static Orb& Get() {
    static Orb* orb = new Orb();
    return *orb;
  }
  void RouteCall(Item&& item);
  // Under mMutex; an Error when a bound refuses a new conversation, a
  // std::system_error when no worker thread can be started.
  void RouteLocked(Item& item);
  // The thread w waits in a call of conversation conv that it made on conn.
  void PushRoute(const Conn* conn, uint64_t conv, Waiter* w);
  void PopRoute(const Conn* conn, uint64_t conv);
  void ConnectionDied(Conn* conn);
  // conn's caller proved an account: its conversations move into its share.
  void ConnectionProved(Conn* conn);
  // After a connection's reader, or a worker thread, let go of what a peer
  // held: the memory the allocator keeps free goes back to the system, at
  // most once a period and once more a period after the last such call.
  void PeerMemoryFreed();
  std::shared_ptr<Conn> ServiceConnection();
  // The connection to a network location, opened through its protocol.
  std::shared_ptr<Conn> NetworkConnection(const BaseString& location);
  void Listen(const BaseString& binding);
  void Serve();
  void Stop();
  // Known so that they can be closed at exit.
  void AddConnection(const std::shared_ptr<Conn>& conn);
  // At exit: stops listening and closes every connection, so that their
  // threads end.
  void CloseAll();
  // The serving process's end (RemoteManagerShutdown::EndServing).
  bool EndServing(std::chrono::milliseconds calls, std::chrono::milliseconds threads);
  uint32_t NextCallId() { return mNextCallId.fetch_add(1) + 1; }
  void AddWaiter(Waiter* w);
  void RemoveWaiter(Waiter* w);
  // Runs work on thread tid: queued when it is in a remote call, posted to
  // its message queue when it is idle and has one. False: do it yourself.
  bool PostWork(uint32_t tid, std::function<void()>& work);

 private:
  // A conversation of one connection.
  using ConvKey = std::pair<const Conn*, uint64_t>;
  // A worker thread: its queue and the conversation it serves now. It
  // lives on the thread's stack; the tables let go of it before the thread
  // ends.
  struct Slot {
    Waiter* waiter = nullptr;
    ConvKey key{nullptr, 0};
    std::weak_ptr<Conn> conn;
    bool parked = false;  // waiting in mParked for another conversation
  };
  struct Worker {
    Slot* slot = nullptr;
    Conn::Share share;  // whom it counts for: its connection's now
  };
  void AcceptLoop(int fd);
  // Accepts and starts one connection; false when the listener is gone.
  bool AcceptOne(int fd);
  void ListenProtocol(const BaseString& binding);
  // Under mMutex: an Error naming the bound that a new conversation of conn
  // would pass.
  void CheckConversationBounds(const Conn& conn, const Conn::Share& share) const;
  // Under mMutex: the counts of the shares, a worker more (1) or less (-1).
  void CountWorker(const Conn::Share& share, int by);
  // Under mMutex: the worker leaves the tables; one of a connection that
  // died counts until its thread is done with its call.
  void ForgetWorker(std::map<ConvKey, Worker>::iterator it);
  void ForgetSlot(Slot* slot);
  // Under mMutex: a new worker thread, parked, holding every descriptor its
  // waits need; a std::system_error when none can be started or it cannot
  // have them.
  Slot* StartWorker();
  // The body of a worker thread.
  void RunWorker(Slot& slot);
  // At exit: the parked workers end, and no more park.
  void EndParked();
  // No new connection is accepted, by the socket or a protocol.
  void StopListening();
  std::vector<std::shared_ptr<Conn>> LiveConnections();

  std::mutex mMutex;
  std::map<ConvKey, std::vector<Waiter*>> mRoutes;
  std::map<ConvKey, Worker> mWorkers;
  // Workers of connections that died while they served a call: they hold
  // their threads (and count) until the call is done.
  std::map<Slot*, Worker> mOrphans;
  // Live workers (mWorkers and mOrphans) per address, account, address
  // before a proof, and of unproved peers.
  std::map<std::string, uint32_t> mAddressWorkers;
  std::map<std::string, uint32_t> mAccountWorkers;
  std::map<std::string, uint32_t> mUnprovedByAddress;
  uint32_t mUnprovedWorkers = 0;
  // Workers whose conversation ended, kept for the next new one so that a
  // thread is not started for each; a few only, of the whole process.
  std::vector<Slot*> mParked;
  bool mClosing = false;
  bool mTakesNoCalls = false;  // EndServing began: only call-backs are served
  bool mListenersStopped = false;
  std::mutex mWaitersMutex;  // own lock: a new worker registers while RouteCall holds mMutex
  std::map<uint32_t, Waiter*> mWaiters;
  std::shared_ptr<Conn> mService;
  int mListenFd = -1;
  // "kvserver" connections per user.
  std::shared_ptr<ConnectionCaps> mLocalCaps = std::make_shared<ConnectionCaps>();
  std::map<std::string, std::shared_ptr<Conn>> mNetwork;      // by location
  std::map<std::string, FacePtr<RemoteProtocol>> mListening;  // by protocol
  std::mutex mConnectionsMutex;  // own lock: connections start while mMutex is held
  std::vector<std::weak_ptr<Conn>> mConnections;
  std::atomic<uint32_t> mNextCallId{0};
  std::mutex mStopMutex;
  std::condition_variable mStopCv;
  bool mStopped = false;
  bool mEnding = false;  // the process exits (CloseAll)
};

}  // namespace remote
