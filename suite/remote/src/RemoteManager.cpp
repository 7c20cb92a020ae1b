// The remote manager: connections between processes over Unix-domain stream
// sockets or over the connections of a network protocol plug-in
// ("CID_Protocol_" + protocol), object export and import with identity,
// causal conversations, and the classes "CID_RemoteManager" and
// "CID_MarshallerUtils".
//
// Threads: each connection has a reader thread that parses frames and routes
// them. A reply goes to the thread waiting for it. A call goes to the thread
// that is blocked in an outgoing call of the same conversation (so callbacks
// run where the conversation is), else to the worker thread that keeps that
// conversation. Releases are done on the reader thread.
//
// A protocol connection may not be read and written at the same time, so it
// is half-duplex: one side holds the turn and only it writes; sending a call
// or a reply hands the turn to the peer, whose reader then stops reading
// until it hands the turn back the same way. The connecting side starts with
// the turn. Releases do not move the turn: without it they wait in a queue
// and leave with the next write. The frames are the same on both transports.
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include "ClassManager.h"
#include "ConnectionCaps.h"
#include "Error.h"
#include "PluginExports.h"
#include "RemoteManager.h"
#include "RemoteProtocol.h"
#include "Thread.h"
#include "Trace.h"
#include "Wire.h"
#include "plat/process.h"
#include "plat/thread.h"
#include "plat/wait.h"

TRACE_MODULE("remote");

namespace remote {
namespace {

constexpr uint32_t ERROR_REMOTE = 0xE7210001;
constexpr uint32_t kControlObject = 0;
constexpr uint32_t kControlCreate = 1;  // (cid, iid) -> face
constexpr uint32_t kControlQuery = 2;   // (object id, iid) -> face or null

// Connections "kvserver" holds at once, in all and per user: one user's
// processes cannot take every connection (each costs a reader thread and a
// descriptor) from the others. A process keeps one connection to the service.
constexpr uint32_t kMaxLocalConnections = 1024;
constexpr uint32_t kMaxLocalConnectionsPerUser = 128;
// A caller connects to "kvserver" to send a call at once: a connection whose
// first frame is not complete within this time is dropped.
constexpr uint32_t kOpeningTimeoutMs = 30000;
std::atomic<uint32_t> gOpeningTimeoutMs{kOpeningTimeoutMs};

// A frame's body grows by pieces as its bytes arrive (at least this much, at
// most as much again as arrived): a claimed length alone costs little.
constexpr size_t kBodyPiece = 64u << 10;

std::atomic<RemoteMessagePump> gPump{nullptr};

// Gives back a Module::Lock taken for a thread, unless the thread started
// (it gives the lock back itself when it ends).
struct ThreadModuleLock {
  ThreadModuleLock() { Module::Lock(); }
  ~ThreadModuleLock() {
    if (!started) Module::Unlock();
  }
  bool started = false;
};

[[noreturn]] void Fail(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Fail(const char* format, ...) {
  char buffer[512];
  va_list ap;
  va_start(ap, format);
  vsnprintf(buffer, sizeof buffer, format, ap);
  va_end(ap);
  throw Error(ERROR_REMOTE, BaseString(buffer));
}

class Conn;

// One incoming item for a thread: a call to serve, a reply, or the news that
// a connection died (callId tells which call it ends).
struct Item {
  std::shared_ptr<Conn> conn;
  Frame frame;
  bool dead = false;
  bool quit = false;
  std::function<void()> work;  // to run on the receiving thread
};

// The queue of one thread taking part in remote calls.
class Waiter {
 public:
  Waiter();
  ~Waiter();
  uint32_t ThreadId() const { return mThreadId; }
  // While set, the thread takes items from its queue.
  std::atomic<int> inCall{0};
  // Work posted to the thread's message queue, run by RunPosted.
  void AddPosted(std::function<void()> work) {
    std::lock_guard<std::mutex> g(mMutex);
    mPosted.push_back(std::move(work));
  }
  std::function<void()> TakeLastPosted() {
    std::lock_guard<std::mutex> g(mMutex);
    std::function<void()> work = std::move(mPosted.back());
    mPosted.pop_back();
    return work;
  }
  void RunPosted() {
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
  void Push(Item&& item) {
    {
      std::lock_guard<std::mutex> g(mMutex);
      mItems.push_back(std::move(item));
      mCount.fetch_add(1, std::memory_order_release);
    }
    mEvent.Set();
  }
  // Blocks until an item comes; interruptible when interruptible is set.
  Item Pop(bool interruptible) {
    // A reply usually comes within a few microseconds: looking again for a
    // short while saves two thread wake-ups per call.
    const auto spinEnd = std::chrono::steady_clock::now() + std::chrono::microseconds(200);
    while (mCount.load(std::memory_order_acquire) == 0 && std::chrono::steady_clock::now() < spinEnd)
      std::this_thread::yield();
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
      RemoteMessagePump pump = gPump.load();
      if (interruptible && pump) {
        bool arrived = false;
        mEvent.MessageWait(arrived, plat::INFINITE, 0x04FF /* QS_ALLINPUT */);
        if (arrived) pump();
      } else if (interruptible) {
        mEvent.Wait(plat::INFINITE);
      } else {
        plat::WaitForSingleObject(mEvent.GetObject(), plat::INFINITE);
      }
    }
  }

 private:
  std::mutex mMutex;
  std::deque<Item> mItems;
  std::deque<std::function<void()>> mPosted;
  std::atomic<size_t> mCount{0};
  ::Event mEvent;
  uint32_t mThreadId = plat::GetCurrentThreadId();
};

thread_local std::unique_ptr<Waiter> tlWaiter;
thread_local uint64_t tlConv = 0;
thread_local uint32_t tlDepth = 0;
thread_local std::shared_ptr<Conn> tlConn;
thread_local bool tlQuit = false;  // a worker was told to end while it waited in a call

Waiter& ThisWaiter() {
  if (!tlWaiter) tlWaiter = std::make_unique<Waiter>();
  return *tlWaiter;
}

// Every thread of the remote manager. None may outlive the process's exit:
// a thread still running then would run on in code and data that exit tears
// down (and a sanitizer's leak checker cannot cope with it), so at exit the
// connections and listeners are closed and their threads waited for.
class Threads {
 public:
  static Threads& Get() {
    static Threads* threads = new Threads();
    return *threads;
  }
  // Runs body on a new thread.
  void Start(std::function<void()> body);
  // Waits up to `limit` for every thread to end; false when some still run.
  bool WaitAll(std::chrono::milliseconds limit);

 private:
  // Joins the threads that have ended.
  void Reap();

  std::mutex mMutex;
  std::condition_variable mEnded;
  std::map<std::thread::id, std::thread> mRunning;
  std::vector<std::thread> mDone;
};

struct Export {
  FacePtr<BaseFace> base;
  uint32_t owner = 0;  // the thread that exported it first
  struct Entry {
    FacePtr<Stub> stub;
    uint32_t refs = 0;
  };
  std::map<std::string, Entry> stubs;
};

class ImportedFace;

// Process-wide state: routes of conversations, workers, the connection to
// "kvserver", the listener. Never destroyed: threads may still use it while
// the process exits.
class Orb {
 public:
  static Orb& Get() {
    static Orb* orb = new Orb();
    return *orb;
  }
  void RouteCall(Item&& item);
  // Under mMutex; a std::system_error when no worker thread can be started.
  void RouteLocked(Item& item);
  void PushRoute(uint64_t conv, Waiter* w) {
    std::lock_guard<std::mutex> g(mMutex);
    mRoutes[conv].push_back(w);
  }
  void PopRoute(uint64_t conv) {
    std::lock_guard<std::mutex> g(mMutex);
    auto it = mRoutes.find(conv);
    if (it == mRoutes.end()) return;
    it->second.pop_back();
    if (it->second.empty()) mRoutes.erase(it);
  }
  void ConnectionDied(Conn* conn);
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
  uint32_t NextCallId() { return mNextCallId.fetch_add(1) + 1; }
  void AddWaiter(Waiter* w) {
    std::lock_guard<std::mutex> g(mWaitersMutex);
    mWaiters[w->ThreadId()] = w;
  }
  void RemoveWaiter(Waiter* w) {
    std::lock_guard<std::mutex> g(mWaitersMutex);
    auto it = mWaiters.find(w->ThreadId());
    if (it != mWaiters.end() && it->second == w) mWaiters.erase(it);
  }
  // Runs work on thread tid: queued when it is in a remote call, posted to
  // its message queue when it is idle and has one. False: do it yourself.
  bool PostWork(uint32_t tid, std::function<void()>& work) {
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
    // No queue: the caller does it.
    work = w->TakeLastPosted();
    return false;
  }

 private:
  struct Worker {
    Waiter* waiter = nullptr;
    Conn* origin = nullptr;
  };
  void AcceptLoop(int fd);
  void ListenProtocol(const BaseString& binding);

  std::mutex mMutex;
  std::map<uint64_t, std::vector<Waiter*>> mRoutes;
  std::map<uint64_t, Worker> mWorkers;
  std::mutex mWaitersMutex;  // own lock: a new worker registers while RouteCall holds mMutex
  std::map<uint32_t, Waiter*> mWaiters;
  std::shared_ptr<Conn> mService;
  int mListenFd = -1;
  // "kvserver" connections per user.
  std::shared_ptr<ConnectionCaps> mLocalCaps = std::make_shared<ConnectionCaps>();
  std::map<std::string, std::shared_ptr<Conn>> mNetwork;  // by location
  std::map<std::string, FacePtr<RemoteProtocol>> mListening;  // by protocol
  std::mutex mConnectionsMutex;  // own lock: connections start while mMutex is held
  std::vector<std::weak_ptr<Conn>> mConnections;
  std::atomic<uint32_t> mNextCallId{0};
  std::mutex mStopMutex;
  std::condition_variable mStopCv;
  bool mStopped = false;
};

Waiter::Waiter() : mEvent(false) { Orb::Get().AddWaiter(this); }
Waiter::~Waiter() {
  Orb::Get().RemoveWaiter(this);
  RunPosted();
}

class Conn : public std::enable_shared_from_this<Conn> {
 public:
  Conn(int fd, uint32_t peerPid) : mFd(fd), mPeerPid(peerPid) { Module::Lock(); }
  // A connection of a protocol plug-in; the connecting side starts with the
  // turn.
  Conn(const FacePtr<RemoteConnection>& connection, bool connecting)
      : mFd(-1), mPeerPid(0), mProto(connection), mMyTurn(connecting) {
    Module::Lock();
    mProto->GetInfo(mInfo);
    // The peer's process id ends the connection id ("..._ov41_id_%08x").
    const char* id = std::strstr(mInfo.port.c_str(), "_id_");
    if (id) mPeerPid = uint32_t(std::strtoul(id + 4, nullptr, 16));
  }
  ~Conn() {
    if (mFd >= 0) ::close(mFd);
    mProto.Release();
    Module::Unlock();
  }
  bool IsProtocol() const { return bool(mProto); }
  const RemoteBinding& Info() const { return mInfo; }
  // Starts the reader thread; an Error when no thread can be started.
  void Start() {
    std::shared_ptr<Conn> self = shared_from_this();
    Orb::Get().AddConnection(self);
    try {
      Threads::Get().Start([self] { self->ReadLoop(); });
    } catch (const std::system_error& e) {
      TRACE(1, "remote: no reader thread for process %u: %s", mPeerPid, e.what());
      mAlive = false;
      mSlot.reset();
      Fail("Cannot start a thread for the connection (%s).", e.what());
    }
  }
  // An accepted connection: it counts against the caps while its reader
  // runs, and its first frame must come within ms.
  void Accepted(std::shared_ptr<void> slot, uint32_t ms) {
    mSlot = std::move(slot);
    mOpeningMs = ms;
  }
  uint32_t PeerPid() const { return mPeerPid; }
  bool Alive() const { return mAlive.load(); }
  RemoteLock& Lock() { return mLock; }

  void Send(const Frame& f) {
    if (mProto) return SendProtocol(f);
    const std::string bytes = Encode(f);
    std::lock_guard<std::mutex> g(mSendMutex);
    size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::send(mFd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        Close("send failed");
        Fail("The connection to the remote process was lost.");
      }
      done += size_t(n);
    }
  }
  void Close(const char* why) {
    if (mProto) {
      std::lock_guard<std::mutex> g(mTurnMutex);
      CloseProtocol(why);
      return;
    }
    if (mAlive.exchange(false)) {
      TRACE(2, "remote connection to process %u closed: %s", mPeerPid, why);
      ::shutdown(mFd, SHUT_RDWR);
    }
  }

  // Carries one call to object objId's stub of iid and waits for its reply,
  // serving calls of the same conversation meanwhile.
  void Call(uint32_t objId, const BaseString& iid, uint32_t method, RemoteMessage& request,
            RemoteMessage& reply);

  // Face list conversion, both directions.
  std::vector<WireFace> ExportFaces(const std::vector<FaceEntry>& faces);
  std::vector<FaceEntry> ImportFaces(const std::vector<WireFace>& faces);
  FacePtr<BaseFace> QueryRemote(uint32_t objId, const char* iid);
  void ForgetImport(ImportedFace* face, uint32_t objId, const BaseString& iid, uint32_t refs);
  void Serve(Item& item);

 private:
  WireFace ExportFace(const BaseString& iid, const FacePtr<BaseFace>& face);
  FacePtr<BaseFace> ImportFace(const WireFace& w);
  FacePtr<Stub> FindStub(uint32_t objId, const BaseString& iid);
  void ReadLoop();
  void ReadLoopProtocol();
  // False at the end of the stream, on an error, or when the deadline (when
  // given) passes.
  bool ReadAll(void* p, size_t n, const std::chrono::steady_clock::time_point* deadline = nullptr);
  void SendProtocol(const Frame& f);
  // Under mTurnMutex.
  void CloseProtocol(const char* why);
  bool WriteProtocol(const std::string& bytes);
  bool FlushReleases();
  void Dispatch(Item&& item);
  void HandleRelease(const Frame& f);
  void Control(const Frame& f, RemoteMessage& request, RemoteMessage& reply);
  void DropAll();

  int mFd;
  uint32_t mPeerPid;
  std::shared_ptr<void> mSlot;
  uint32_t mOpeningMs = 0;
  FacePtr<RemoteConnection> mProto;
  RemoteBinding mInfo;
  std::atomic<bool> mAlive{true};
  std::mutex mSendMutex;
  // The turn of a protocol connection and the releases waiting for it.
  std::mutex mTurnMutex;
  std::condition_variable mTurnCv;
  bool mMyTurn = false;
  std::vector<std::string> mQueuedReleases;
  RemoteLock mLock;  // tables below; the proxies' lock
  std::map<uint32_t, Waiter*> mPending;
  std::map<uint32_t, Export> mExports;
  std::map<BaseFace*, uint32_t> mExportIds;
  uint32_t mNextExport = 0;
  std::map<std::pair<uint32_t, std::string>, ImportedFace*> mImports;
};

// The connection face one proxy talks to: it knows the remote object and
// interface and the references this process holds on it.
class ImportedFace final : public ProxyConnection {
 public:
  using Faces = FaceList<ProxyConnection>;
  ImportedFace(std::shared_ptr<Conn> conn, uint32_t objId, const BaseString& iid)
      : mConn(std::move(conn)), mObjId(objId), mIid(iid) {}

  uint32_t AddRef() override { return mRefCnt.fetch_add(1) + 1; }
  bool Release() override {
    if (mRefCnt.fetch_sub(1) != 1) return false;
    delete this;
    return true;
  }
  BaseFace* QueryInterface(const char* iid) override {
    if (!iid) return nullptr;
    try {
      return mConn->QueryRemote(mObjId, iid).Detach();
    } catch (const Error& e) {
      TRACE(2, "remote QueryInterface '%s' failed: %s", iid, e.Format().c_str());
      return nullptr;
    }
  }
  void Attach(BaseFace* proxy) override {
    std::lock_guard<RemoteLock> g(mConn->Lock());
    mpProxy = proxy;
    if (!proxy) {
      const uint32_t refs = mRefs;
      mRefs = 0;
      mConn->ForgetImport(this, mObjId, mIid, refs);
    }
  }
  void Reserved() override {}
  void Call(uint32_t method, MarshalReader& request, MarshalWriter& reply) override {
    mConn->Call(mObjId, mIid, method, request.GetMessage(), reply.GetMessage());
  }

  Conn* GetConn() const { return mConn.get(); }
  uint32_t GetObjId() const { return mObjId; }
  // Under the connection's lock.
  BaseFace* GetProxy() const { return mpProxy; }
  void AddRemoteRef() { ++mRefs; }

 private:
  std::shared_ptr<Conn> mConn;
  uint32_t mObjId;
  BaseString mIid;
  BaseFace* mpProxy = nullptr;
  uint32_t mRefs = 1;
  std::atomic<uint32_t> mRefCnt{1};
};

// "IID_BaseFace" of a remote object: the one face that stands for it in this
// process. Answers "IID_Proxy" itself, everything else through the far
// object.
class BaseProxy final : public Proxy {
 public:
  BaseProxy() { Module::Lock(); }
  uint32_t AddRef() override { return mRefCnt.fetch_add(1) + 1; }
  bool Release() override {
    uint32_t now;
    {
      std::unique_lock<RemoteLock> g;
      if (mpLock) g = std::unique_lock<RemoteLock>(*mpLock);
      now = mRefCnt.fetch_sub(1) - 1;
      if (now == 0 && mConnection) mConnection->Attach(nullptr);
    }
    if (now) return false;
    delete this;
    return true;
  }
  BaseFace* QueryInterface(const char* iid) override {
    if (iid && std::strcmp(iid, Proxy::FaceId()) == 0) {
      AddRef();
      return this;
    }
    return mConnection ? mConnection->QueryInterface(iid) : nullptr;
  }
  void Init(const FacePtr<ProxyConnection>& connection, RemoteLock* lock) override {
    mConnection = connection;
    mpLock = lock;
    mConnection->Attach(this);
  }
  void Get(FacePtr<ProxyConnection>& connection, RemoteLock*& lock) override {
    connection = mConnection;
    lock = mpLock;
  }

 private:
  ~BaseProxy() {
    Module::Unlock();
    mConnection.Release();
  }
  FacePtr<ProxyConnection> mConnection;
  RemoteLock* mpLock = nullptr;
  std::atomic<uint32_t> mRefCnt{1};
};

// The stub of "IID_BaseFace": the object's identity has no operations.
class BaseStub : public StubBase<BaseFace> {
 protected:
  void Dispatch(BaseFace*, uint32_t, MarshalReader&, MarshalWriter&) override { ThrowUnknownMethod(); }
};

bool IsBaseIid(const BaseString& iid) { return std::strcmp(iid.c_str(), BaseFace::FaceId()) == 0; }

// ---- the classes this plug-in serves ----

class RemoteManagerImpl : public RemoteManager, public RemoteManagerBindingInfo {
 public:
  using Faces = FaceList<RemoteManager, RemoteManagerBindingInfo>;
  void SetConn(std::shared_ptr<Conn> conn) { mConn = std::move(conn); }

  void CreateInstance(FacePtr<BaseFace>& out, const BaseString& location, const BaseString& cid,
                      const BaseString& iid) override {
    std::shared_ptr<Conn> conn;
    const char* loc = location.c_str();
    if (std::strcmp(loc, "back://") == 0) {
      conn = mConn ? mConn : tlConn;
      if (!conn) Fail("The location 'back://' has no meaning outside a remote call.");
    } else if (std::strcmp(loc, "kvserver") == 0) {
      conn = Orb::Get().ServiceConnection();
    } else if (std::strstr(loc, "://")) {
      conn = Orb::Get().NetworkConnection(location);
    } else {
      Fail("The location '%s' is not known.", loc);
    }
    RemoteMessage request, reply;
    {
      MarshalWriter w(request);
      w.WriteString(cid);
      w.WriteString(iid);
    }
    conn->Call(kControlObject, BaseString(""), kControlCreate, request, reply);
    MarshalReader r(reply);
    FacePtr<BaseFace> face = r.ReadFace(iid);
    if (!face) Fail("The class '%s' gave no object.", cid.c_str());
    out = face;
  }
  void Listen(const BaseString& binding) override { Orb::Get().Listen(binding); }
  void Reserved5() override { Fail("Not supported."); }
  void Reserved6() override { Fail("Not supported."); }
  void Serve(bool) override { Orb::Get().Serve(); }
  void Stop(bool) override { Orb::Get().Stop(); }

  void GetCallerBinding(bool, RemoteBinding& binding) override {
    std::shared_ptr<Conn> conn = mConn ? mConn : tlConn;
    if (!conn) Fail("There is no remote call being served.");
    if (conn->IsProtocol()) {
      binding = conn->Info();
      return;
    }
    binding.protocol = "npipe";
    binding.host = "";
    binding.port.Format("ov41_id_%08x", conn->PeerPid());
    binding.options = "";
  }

 private:
  std::shared_ptr<Conn> mConn;
};

class CallContext : public RemoteThreadContext {
 public:
  using Faces = FaceList<RemoteThreadContext>;
  void SetConn(std::shared_ptr<Conn> conn) { mConn = std::move(conn); }
  void Reserved3() override {}
  void Reserved4() override {}
  void GetRemoteManager(FacePtr<RemoteManager>& manager) override {
    FacePtr<ModuleObject<RemoteManagerImpl>> m = ModuleObject<RemoteManagerImpl>::CreateObject();
    m->SetConn(mConn);
    manager = FacePtr<RemoteManager>(m);
  }

 private:
  std::shared_ptr<Conn> mConn;
};

class MarshallerUtilsImpl : public MarshallerUtils {
 public:
  using Faces = FaceList<MarshallerUtils>;
  BaseString GetNoFaceText() override { return "The call carries fewer interface arguments than expected."; }
  BaseString GetWrongFaceText() override { return "An interface argument is not of the expected interface."; }
};

// ---- Conn ----

void Conn::Call(uint32_t objId, const BaseString& iid, uint32_t method, RemoteMessage& request,
                RemoteMessage& reply) {
  if (!Alive()) Fail("The connection to the remote process was lost.");
  Waiter& w = ThisWaiter();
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

  struct Scope {
    Conn* c;
    uint32_t callId;
    uint64_t conv, savedConv;
    uint32_t savedDepth;
    ~Scope() {
      {
        std::lock_guard<RemoteLock> g(c->mLock);
        c->mPending.erase(callId);
      }
      Orb::Get().PopRoute(conv);
      tlConv = savedConv;
      tlDepth = savedDepth;
    }
  };
  {
    std::lock_guard<RemoteLock> g(mLock);
    mPending[f.callId] = &w;
  }
  Orb::Get().PushRoute(conv, &w);
  Scope scope{this, f.callId, conv, tlConv, tlDepth};
  tlConv = conv;
  tlDepth = f.depth;
  if (!Alive()) Fail("The connection to the remote process was lost.");
  Send(f);

  w.inCall.fetch_add(1);
  struct InCall {
    Waiter& w;
    ~InCall() { w.inCall.fetch_sub(1); }
  } inCall{w};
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
      if (item.frame.callId == f.callId) Fail("The connection to the remote process was lost.");
      continue;
    }
    if (item.frame.type == kCall) {
      item.conn->Serve(item);
      continue;
    }
    if (item.frame.callId != f.callId) continue;  // late reply of an interrupted call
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
    reply.faces = ImportFaces(item.frame.faces);
    return;
  }
}

std::vector<WireFace> Conn::ExportFaces(const std::vector<FaceEntry>& faces) {
  std::vector<WireFace> out;
  out.reserve(faces.size());
  for (const FaceEntry& e : faces) out.push_back(ExportFace(e.first, e.second));
  return out;
}

std::vector<FaceEntry> Conn::ImportFaces(const std::vector<WireFace>& faces) {
  std::vector<FaceEntry> out;
  out.reserve(faces.size());
  for (const WireFace& w : faces) out.emplace_back(w.iid, ImportFace(w));
  return out;
}

WireFace Conn::ExportFace(const BaseString& iid, const FacePtr<BaseFace>& face) {
  WireFace w;
  w.iid = iid;
  if (!face) return w;
  // A proxy of an object of the peer goes back as that object.
  FacePtr<Proxy> proxy;
  proxy.QueryFaceOrNull(face);
  if (proxy) {
    FacePtr<ProxyConnection> pc;
    RemoteLock* lock = nullptr;
    proxy->Get(pc, lock);
    if (auto* imported = dynamic_cast<ImportedFace*>(pc.Get())) {
      if (imported->GetConn() == this) {
        w.kind = kReceiverObject;
        w.id = imported->GetObjId();
        return w;
      }
    }
  }
  FacePtr<BaseFace> base;
  base.QueryFace(face);
  const std::string key(iid.c_str());
  {
    std::lock_guard<RemoteLock> g(mLock);
    auto known = mExportIds.find(base.Get());
    if (known != mExportIds.end()) {
      Export& ex = mExports[known->second];
      auto s = ex.stubs.find(key);
      if (s != ex.stubs.end()) {
        ++s->second.refs;
        w.kind = kSenderObject;
        w.id = known->second;
        return w;
      }
    }
  }
  // A new stub, made outside the lock: the class manager may load a library.
  FacePtr<Stub> stub;
  if (IsBaseIid(iid)) {
    stub = FacePtr<Stub>::Adopt(new BaseStub());
  } else {
    stub.QueryFace(::CreateInstance(BaseString(""), BaseString("CID_Stub_") + iid, BaseString("IID_Stub")));
  }
  BaseFace* target = face->QueryInterface(iid.c_str());
  if (!target) ThrowFaceNotSupportedError(iid.c_str());
  stub->SetTarget(target);
  FacePtr<Stub> spare;  // a stub that lost the race, released outside the lock
  {
    std::lock_guard<RemoteLock> g(mLock);
    uint32_t id;
    auto known = mExportIds.find(base.Get());
    if (known != mExportIds.end()) {
      id = known->second;
    } else {
      do id = ++mNextExport;
      while (id == kControlObject || mExports.count(id));
      mExportIds[base.Get()] = id;
      mExports[id].base = base;
      mExports[id].owner = plat::GetCurrentThreadId();
    }
    Export::Entry& entry = mExports[id].stubs[key];
    if (entry.stub) spare = stub;
    else entry.stub = stub;
    ++entry.refs;
    w.kind = kSenderObject;
    w.id = id;
  }
  return w;
}

FacePtr<BaseFace> Conn::ImportFace(const WireFace& w) {
  if (w.kind == kNullFace) return FacePtr<BaseFace>();
  const std::string key(w.iid.c_str());
  if (w.kind == kReceiverObject) {
    FacePtr<BaseFace> base;
    {
      std::lock_guard<RemoteLock> g(mLock);
      auto it = mExports.find(w.id);
      if (it == mExports.end()) Fail("The remote process referred to object %u, which is not exported to it.", w.id);
      base = it->second.base;
    }
    FacePtr<BaseFace> face = FacePtr<BaseFace>::Adopt(base->QueryInterface(w.iid.c_str()));
    if (!face) ThrowFaceNotSupportedError(w.iid.c_str());
    return face;
  }
  {
    std::lock_guard<RemoteLock> g(mLock);
    auto it = mImports.find({w.id, key});
    if (it != mImports.end() && it->second->GetProxy()) {
      BaseFace* proxy = it->second->GetProxy();
      proxy->AddRef();
      it->second->AddRemoteRef();
      return FacePtr<BaseFace>::Adopt(proxy);
    }
  }
  // A proxy answers nothing but "IID_Proxy" before Init.
  FacePtr<Proxy> proxy;
  try {
    if (IsBaseIid(w.iid))
      proxy = FacePtr<Proxy>::Adopt(new BaseProxy());
    else
      proxy.QueryFace(::CreateInstance(BaseString(""), BaseString("CID_Proxy_") + w.iid,
                                       BaseString(Proxy::FaceId())));
  } catch (...) {
    // Give the reference back so that the far stub does not live for ever.
    Frame release;
    release.type = kRelease;
    release.objId = w.id;
    release.iid = w.iid;
    release.method = 1;
    try {
      Send(release);
    } catch (const Error&) {
    }
    throw;
  }
  auto* connection = new ImportedFace(shared_from_this(), w.id, w.iid);
  proxy->Init(FacePtr<ProxyConnection>::Adopt(connection), &mLock);
  std::lock_guard<RemoteLock> g(mLock);
  mImports[{w.id, key}] = connection;
  BaseFace* primary = connection->GetProxy();
  primary->AddRef();
  return FacePtr<BaseFace>::Adopt(primary);
}

void Conn::ForgetImport(ImportedFace* face, uint32_t objId, const BaseString& iid, uint32_t refs) {
  {
    std::lock_guard<RemoteLock> g(mLock);
    auto it = mImports.find({objId, std::string(iid.c_str())});
    if (it != mImports.end() && it->second == face) mImports.erase(it);
  }
  if (!refs || !Alive()) return;
  Frame f;
  f.type = kRelease;
  f.objId = objId;
  f.iid = iid;
  f.method = refs;
  try {
    Send(f);
  } catch (const Error&) {
  }
}

FacePtr<BaseFace> Conn::QueryRemote(uint32_t objId, const char* iid) {
  {
    std::lock_guard<RemoteLock> g(mLock);
    auto it = mImports.find({objId, std::string(iid)});
    if (it != mImports.end() && it->second->GetProxy()) {
      BaseFace* proxy = it->second->GetProxy();
      proxy->AddRef();
      return FacePtr<BaseFace>::Adopt(proxy);
    }
  }
  RemoteMessage request, reply;
  {
    MarshalWriter w(request);
    w.WriteU32(objId);
    w.WriteString(BaseString(iid));
  }
  Call(kControlObject, BaseString(""), kControlQuery, request, reply);
  MarshalReader r(reply);
  return r.ReadFace(BaseString(iid));
}

FacePtr<Stub> Conn::FindStub(uint32_t objId, const BaseString& iid) {
  std::lock_guard<RemoteLock> g(mLock);
  auto it = mExports.find(objId);
  if (it != mExports.end()) {
    auto s = it->second.stubs.find(std::string(iid.c_str()));
    if (s != it->second.stubs.end()) return s->second.stub;
  }
  Fail("The remote object %u with interface '%s' does not exist.", objId, iid.c_str());
}

void Conn::Control(const Frame& f, RemoteMessage& request, RemoteMessage& reply) {
  MarshalReader r(request);
  MarshalWriter w(reply);
  if (f.method == kControlCreate) {
    const BaseString cid = r.ReadString();
    const BaseString iid = r.ReadString();
    FacePtr<BaseFace> object = ::CreateInstance(BaseString(""), cid, iid);
    w.WriteFace(iid, object);
  } else if (f.method == kControlQuery) {
    const uint32_t objId = r.ReadU32();
    const BaseString iid = r.ReadString();
    FacePtr<BaseFace> base;
    {
      std::lock_guard<RemoteLock> g(mLock);
      auto it = mExports.find(objId);
      if (it == mExports.end()) Fail("The remote object %u does not exist.", objId);
      base = it->second.base;
    }
    FacePtr<BaseFace> face = FacePtr<BaseFace>::Adopt(base->QueryInterface(iid.c_str()));
    // An interface without a stub class cannot travel: answer "no".
    if (face && !IsBaseIid(iid) &&
        !GetClassMgr()->IsClassRegistered(BaseString("CID_Stub_") + iid))
      face.Release();
    w.WriteFace(iid, face);
  } else {
    ThrowUnknownMethod();
  }
}

void Conn::Serve(Item& item) {
  const Frame& f = item.frame;
  const uint64_t savedConv = tlConv;
  const uint32_t savedDepth = tlDepth;
  std::shared_ptr<Conn> savedConn = tlConn;
  FacePtr<BaseFace> savedContext = Thread::GetData(BaseString("TID_RemoteManager"));
  tlConv = f.conv;
  tlDepth = f.depth;
  tlConn = shared_from_this();
  {
    FacePtr<ModuleObject<CallContext>> context = ModuleObject<CallContext>::CreateObject();
    context->SetConn(tlConn);
    Thread::SetData(BaseString("TID_RemoteManager"), FacePtr<BaseFace>(context));
  }
  Frame r;
  r.type = kReply;
  r.callId = f.callId;
  r.conv = f.conv;
  r.depth = f.depth;
  try {
    RemoteMessage request, reply;
    request.data = f.data;
    request.faces = ImportFaces(f.faces);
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
  } catch (const Error& e) {
    r.type = kErrorReply;
    r.faces.clear();
    WriteArchive a(r.data);
    a << e;
  } catch (const std::exception& e) {
    r.type = kErrorReply;
    r.faces.clear();
    WriteArchive a(r.data);
    BaseString text;
    text.Format("The remote call failed: %s", e.what());
    a << Error(ERROR_REMOTE, text);
  } catch (...) {
    r.type = kErrorReply;
    r.faces.clear();
    WriteArchive a(r.data);
    a << Error(ERROR_REMOTE, BaseString("The remote call failed with an unknown exception."));
  }
  Thread::SetData(BaseString("TID_RemoteManager"), savedContext);
  tlConv = savedConv;
  tlDepth = savedDepth;
  tlConn = savedConn;
  try {
    Send(r);
  } catch (const Error&) {
  }
}

bool Conn::ReadAll(void* p, size_t n, const std::chrono::steady_clock::time_point* deadline) {
  auto* b = static_cast<uint8_t*>(p);
  // The answer to a frame just sent usually follows within microseconds:
  // polling for a short while spares the reader a sleep and a wake-up.
  const auto spinEnd = std::chrono::steady_clock::now() + std::chrono::microseconds(200);
  while (n) {
    ssize_t got = ::recv(mFd, b, n, MSG_DONTWAIT);
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (std::chrono::steady_clock::now() < spinEnd) {
        std::this_thread::yield();
        continue;
      }
      if (deadline) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            *deadline - std::chrono::steady_clock::now());
        pollfd pf{mFd, POLLIN, 0};
        const int r = left.count() > 0 ? ::poll(&pf, 1, int(left.count())) : 0;
        if (r < 0 && errno == EINTR) continue;
        if (r == 0) {
          TRACE(1, "remote: process %u sent no first frame in time; closing the connection", mPeerPid);
          return false;
        }
        continue;
      }
      got = ::recv(mFd, b, n, 0);
    }
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    b += got;
    n -= size_t(got);
  }
  return true;
}

// ---- protocol connections ----

// The largest message a protocol connection carries; the plug-in's readers
// refuse larger ones, so a larger frame is refused before it leaves.
constexpr size_t kMaxProtocolFrame = 64u << 20;

void Conn::CloseProtocol(const char* why) {
  if (mAlive.exchange(false))
    TRACE(2, "remote connection to %s (%s) closed: %s", mInfo.host.c_str(), mInfo.port.c_str(), why);
  mQueuedReleases.clear();
  mTurnCv.notify_all();
}

bool Conn::WriteProtocol(const std::string& bytes) {
  try {
    mProto->Write(Binary(reinterpret_cast<const uint8_t*>(bytes.data()), uint32_t(bytes.size())));
    return true;
  } catch (const Error& e) {
    TRACE(2, "remote: writing to %s failed: %s", mInfo.host.c_str(), e.Format().c_str());
    CloseProtocol("write failed");
    return false;
  }
}

bool Conn::FlushReleases() {
  std::vector<std::string> queued;
  queued.swap(mQueuedReleases);
  for (const std::string& bytes : queued)
    if (!WriteProtocol(bytes)) return false;
  return true;
}

void Conn::SendProtocol(const Frame& f) {
  std::string bytes = Encode(f);
  const bool handsTurn = f.type != kRelease;
  if (bytes.size() > kMaxProtocolFrame) {
    if (f.type == kCall) Fail("The call of %zu bytes is too large for the connection.", bytes.size());
    if (f.type == kRelease) return;
    // The caller waits for an answer: it gets an error instead.
    Frame e;
    e.type = kErrorReply;
    e.callId = f.callId;
    e.conv = f.conv;
    e.depth = f.depth;
    WriteArchive a(e.data);
    a << Error(ERROR_REMOTE, BaseString("The reply is too large for the connection."));
    bytes = Encode(e);
  }
  std::unique_lock<std::mutex> g(mTurnMutex);
  if (!handsTurn && !mMyTurn) {
    if (Alive()) mQueuedReleases.push_back(std::move(bytes));
    return;
  }
  mTurnCv.wait(g, [this] { return mMyTurn || !Alive(); });
  if (!Alive() || !FlushReleases() || !WriteProtocol(bytes))
    Fail("The connection to the remote process was lost.");
  if (handsTurn) {
    mMyTurn = false;
    mTurnCv.notify_all();
  }
}

void Conn::ReadLoopProtocol() {
  for (;;) {
    {
      std::unique_lock<std::mutex> g(mTurnMutex);
      mTurnCv.wait(g, [this] { return !mMyTurn || !Alive(); });
      if (!Alive()) break;
    }
    // Only this thread uses the connection now: the turn is the peer's.
    Binary message;
    try {
      message = mProto->Read();
    } catch (const Error& e) {
      TRACE(2, "remote: reading from %s failed: %s", mInfo.host.c_str(), e.Format().c_str());
      break;
    }
    const uint8_t* p = message.GetData();
    const size_t size = message.GetSize();
    uint32_t length = 0;
    Item item;
    if (size < 8 || !DecodeHeader(p, length) || length != size - 8 ||
        !DecodeBody(p + 8, length, item.frame)) {
      TRACE(1, "remote: malformed frame from %s; closing the connection", mInfo.host.c_str());
      break;
    }
    if (item.frame.type != kRelease) {
      std::lock_guard<std::mutex> g(mTurnMutex);
      mMyTurn = true;
      if (!FlushReleases()) break;
      mTurnCv.notify_all();
    }
    item.conn = shared_from_this();
    Dispatch(std::move(item));
  }
  Close("end of stream");
  DropAll();
}

void Conn::ReadLoop() {
  if (mProto) return ReadLoopProtocol();
  std::vector<uint8_t> body;
  // Until the first frame is complete.
  std::chrono::steady_clock::time_point openingEnd =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(mOpeningMs);
  const std::chrono::steady_clock::time_point* opening = mOpeningMs ? &openingEnd : nullptr;
  for (;;) {
    uint8_t header[8];
    if (!ReadAll(header, sizeof header, opening)) break;
    uint32_t length;
    if (!DecodeHeader(header, length)) {
      TRACE(1, "remote: malformed frame header from process %u; closing the connection", mPeerPid);
      break;
    }
    // Grown as the bytes come, so that a claimed length alone costs little.
    body.clear();
    bool complete = true;
    while (body.size() < length) {
      const size_t have = body.size();
      const size_t chunk = std::min<size_t>(length - have, std::max(have, kBodyPiece));
      body.resize(have + chunk);
      if (!ReadAll(body.data() + have, chunk, opening)) {
        complete = false;
        break;
      }
    }
    if (!complete) break;
    opening = nullptr;
    Item item;
    if (!DecodeBody(body.data(), length, item.frame)) {
      TRACE(1, "remote: malformed frame from process %u; closing the connection", mPeerPid);
      break;
    }
    // A large frame's buffer is not kept for the connection's life.
    if (body.capacity() > 16 * kBodyPiece) std::vector<uint8_t>().swap(body);
    item.conn = shared_from_this();
    Dispatch(std::move(item));
  }
  Close("end of stream");
  mSlot.reset();
  DropAll();
}

void Conn::Dispatch(Item&& item) {
  switch (item.frame.type) {
    case kCall:
      Orb::Get().RouteCall(std::move(item));
      break;
    case kReply:
    case kErrorReply: {
      Waiter* w = nullptr;
      {
        std::lock_guard<RemoteLock> g(mLock);
        auto it = mPending.find(item.frame.callId);
        if (it != mPending.end()) w = it->second;
        // Pushed under the lock: the waiter cannot leave meanwhile.
        if (w) w->Push(std::move(item));
      }
      break;
    }
    case kRelease:
      HandleRelease(item.frame);
      break;
  }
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

void Conn::HandleRelease(const Frame& f) {
  FacePtr<Stub> gone;
  FacePtr<BaseFace> goneBase;
  uint32_t owner = 0;
  {
    std::lock_guard<RemoteLock> g(mLock);
    auto it = mExports.find(f.objId);
    if (it == mExports.end()) return;
    auto s = it->second.stubs.find(std::string(f.iid.c_str()));
    if (s == it->second.stubs.end()) return;
    if (s->second.refs > f.method) {
      s->second.refs -= f.method;
      return;
    }
    owner = it->second.owner;
    gone = std::move(s->second.stub);
    it->second.stubs.erase(s);
    if (it->second.stubs.empty()) {
      goneBase = std::move(it->second.base);
      mExportIds.erase(goneBase.Get());
      mExports.erase(it);
    }
  }
  // Outside the lock: the objects' destructors may call out.
  ReleaseOnOwner(owner, std::move(gone), std::move(goneBase));
}

// The peer is gone: its references die with it and every waiting call fails.
void Conn::DropAll() {
  std::map<uint32_t, Export> exports;
  {
    std::lock_guard<RemoteLock> g(mLock);
    exports.swap(mExports);
    mExportIds.clear();
    for (auto& [id, w] : mPending) {
      Item item;
      item.dead = true;
      item.frame.callId = id;
      w->Push(std::move(item));
    }
  }
  Orb::Get().ConnectionDied(this);
  for (auto& [id, ex] : exports) {
    for (auto& [iid, entry] : ex.stubs) ReleaseOnOwner(ex.owner, std::move(entry.stub), FacePtr<BaseFace>());
    ReleaseOnOwner(ex.owner, FacePtr<Stub>(), std::move(ex.base));
  }
}

// ---- Orb ----

void Orb::RouteCall(Item&& item) {
  std::string failure;
  {
    std::lock_guard<std::mutex> g(mMutex);
    try {
      RouteLocked(item);
      return;
    } catch (const std::system_error& e) {
      // No thread for a new conversation: this call fails, the server and
      // the connection go on.
      mWorkers.erase(item.frame.conv);
      failure = e.what();
    }
  }
  TRACE(1, "remote: no worker thread for a call of process %u: %s", item.conn->PeerPid(), failure.c_str());
  Frame r;
  r.type = kErrorReply;
  r.callId = item.frame.callId;
  r.conv = item.frame.conv;
  r.depth = item.frame.depth;
  WriteArchive a(r.data);
  BaseString text;
  text.Format("The remote call failed: no thread can be started for it (%s).", failure.c_str());
  a << Error(ERROR_REMOTE, text);
  try {
    item.conn->Send(r);
  } catch (const Error&) {
  }
}

void Orb::RouteLocked(Item& item) {
  auto route = mRoutes.find(item.frame.conv);
  if (route != mRoutes.end() && !route->second.empty()) {
    route->second.back()->Push(std::move(item));
    return;
  }
  auto worker = mWorkers.find(item.frame.conv);
  if (worker != mWorkers.end()) {
    worker->second.waiter->Push(std::move(item));
    return;
  }
  // A new conversation: a thread of its own that keeps it.
  const uint64_t conv = item.frame.conv;
  Worker& w = mWorkers[conv];
  w.origin = item.conn.get();
  std::mutex ready;
  std::condition_variable readyCv;
  Waiter* waiter = nullptr;
  ThreadModuleLock lock;
  Threads::Get().Start([&ready, &readyCv, &waiter, conv, this] {
    Waiter& mine = ThisWaiter();
    mine.inCall.fetch_add(1);  // a worker always takes its items
    {
      std::lock_guard<std::mutex> r(ready);
      waiter = &mine;
    }
    readyCv.notify_one();
    for (;;) {
      if (tlQuit) break;
      Item next = mine.Pop(false);
      if (next.work) {
        next.work();
        continue;
      }
      if (next.quit) break;
      if (next.dead) continue;
      if (next.frame.type == kCall) next.conn->Serve(next);
    }
    {
      std::lock_guard<std::mutex> g(mMutex);
      auto it = mWorkers.find(conv);
      if (it != mWorkers.end() && it->second.waiter == &mine) mWorkers.erase(it);
    }
    tlConn.reset();
    Module::Unlock();
  });
  lock.started = true;
  std::unique_lock<std::mutex> r(ready);
  readyCv.wait(r, [&] { return waiter != nullptr; });
  w.waiter = waiter;
  waiter->Push(std::move(item));
}

void Orb::ConnectionDied(Conn* conn) {
  std::lock_guard<std::mutex> g(mMutex);
  for (auto it = mWorkers.begin(); it != mWorkers.end();) {
    if (it->second.origin != conn) {
      ++it;
      continue;
    }
    Item quit;
    quit.quit = true;
    it->second.waiter->Push(std::move(quit));
    it = mWorkers.erase(it);
  }
  if (mService.get() == conn) mService.reset();
}

std::string SocketPath(const BaseString& name) { return plat::DataRoot() + "/" + name.c_str(); }

std::shared_ptr<Conn> Orb::ServiceConnection() {
  std::lock_guard<std::mutex> g(mMutex);
  if (mService && mService->Alive()) return mService;
  const std::string path = SocketPath(BaseString("kvserver"));
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) Fail("The socket path '%s' is too long.", path.c_str());
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) Fail("Cannot create a socket (errno %d).", errno);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    const int e = errno;
    ::close(fd);
    Fail("The service at 'kvserver' cannot be reached (errno %d).", e);
  }
  ucred cred{};
  socklen_t len = sizeof cred;
  ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len);
  mService = std::make_shared<Conn>(fd, uint32_t(cred.pid));
  mService->Start();
  return mService;
}

// "protocol://host:port[options]" split into its parts; false when it is
// not of that form or names no usable protocol.
bool ParseBinding(const BaseString& text, RemoteBinding& binding) {
  const char* s = text.c_str();
  const char* sep = std::strstr(s, "://");
  if (!sep || sep == s) return false;
  for (const char* c = s; c != sep; ++c)
    if (!std::isalnum(static_cast<unsigned char>(*c)) && *c != '_') return false;
  binding.protocol = BaseString(s, sep);
  const char* rest = sep + 3;
  const char* end = rest + std::strlen(rest);
  const char* open = std::strchr(rest, '[');
  binding.options = "";
  if (open) {
    if (end[-1] != ']' || std::strchr(open + 1, '[') || std::strchr(open + 1, ']') != end - 1) return false;
    binding.options = BaseString(open + 1, end - 1);
    end = open;
  } else if (std::strchr(rest, ']')) {
    return false;
  }
  const char* colon = nullptr;
  for (const char* c = rest; c != end; ++c)
    if (*c == ':') colon = c;
  binding.host = BaseString(rest, colon ? colon : end);
  binding.port = colon ? BaseString(colon + 1, end) : BaseString("");
  return true;
}

FacePtr<RemoteProtocol> CreateProtocol(const BaseString& protocol) {
  // Network transports are plug-ins of their own.
  FacePtr<BaseFace> p = ::CreateInstance(BaseString(""), BaseString("CID_Protocol_") + protocol,
                                         BaseString(RemoteProtocol::FaceId()));
  FacePtr<RemoteProtocol> face;
  face.QueryFace(p);
  return face;
}

std::shared_ptr<Conn> Orb::NetworkConnection(const BaseString& location) {
  const std::string key(location.c_str());
  {
    std::lock_guard<std::mutex> g(mMutex);
    auto it = mNetwork.find(key);
    if (it != mNetwork.end() && it->second->Alive()) return it->second;
  }
  RemoteBinding binding;
  if (!ParseBinding(location, binding)) Fail("The location '%s' is not known.", location.c_str());
  // Connecting takes a while: outside the lock, so that a slow server does
  // not hold up calls on other connections.
  FacePtr<RemoteProtocol> protocol = CreateProtocol(binding.protocol);
  FacePtr<RemoteConnectionFactory> factory = protocol->CreateConnectionFactory(binding);
  FacePtr<RemoteConnection> connection = factory->Create();
  auto conn = std::make_shared<Conn>(connection, true);
  std::lock_guard<std::mutex> g(mMutex);
  auto it = mNetwork.find(key);
  if (it != mNetwork.end() && it->second->Alive()) return it->second;  // another thread was faster
  mNetwork[key] = conn;
  conn->Start();
  return conn;
}

// Runs the protocol's tasks, each on a thread of its own.
class TaskRunnerImpl : public TaskRunner {
 public:
  using Faces = FaceList<TaskRunner>;
  void RunTask(const FacePtr<Task>& task) override {
    FacePtr<Task> mine = task;
    ThreadModuleLock lock;
    try {
      Threads::Get().Start([mine]() mutable {
        try {
          mine->Init();
          mine->Run();
        } catch (const Error& e) {
          TRACE(1, "remote: a protocol task failed: %s", e.Format().c_str());
        } catch (const std::exception& e) {
          TRACE(1, "remote: a protocol task failed: %s", e.what());
        }
        mine.Release();
        Module::Unlock();
      });
    } catch (const std::system_error& e) {
      Fail("Cannot start a thread for the task (%s).", e.what());
    }
    lock.started = true;
  }
};

// Serves every connection the protocol accepted like a socket connection.
class ConnectionSinkImpl : public RemoteConnectionSink {
 public:
  using Faces = FaceList<RemoteConnectionSink>;
  void AddConnection(const FacePtr<RemoteConnection>& connection) override {
    auto conn = std::make_shared<Conn>(connection, false);
    TRACE(3, "remote: %s (%s) connected", conn->Info().host.c_str(), conn->Info().port.c_str());
    conn->Start();
  }
};

void Orb::ListenProtocol(const BaseString& text) {
  RemoteBinding binding;
  if (!ParseBinding(text, binding)) Fail("The binding '%s' cannot be served by this remote manager.", text.c_str());
  std::lock_guard<std::mutex> g(mMutex);
  const std::string key(binding.protocol.c_str());
  auto it = mListening.find(key);
  if (it == mListening.end()) {
    FacePtr<RemoteProtocol> protocol = CreateProtocol(binding.protocol);
    protocol->StartListening(FacePtr<TaskRunner>(ModuleObject<TaskRunnerImpl>::CreateObject()),
                             FacePtr<RemoteConnectionSink>(ModuleObject<ConnectionSinkImpl>::CreateObject()));
    it = mListening.emplace(key, protocol).first;
  }
  // While listening, the port opens here, so that a busy port fails now.
  it->second->RegisterPort(binding.port, text);
}

void Orb::Listen(const BaseString& binding) {
  if (std::strcmp(binding.c_str(), "kvserver") != 0) return ListenProtocol(binding);
  std::lock_guard<std::mutex> g(mMutex);
  if (mListenFd >= 0) return;  // already listening there
  const std::string path = SocketPath(binding);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) Fail("The socket path '%s' is too long.", path.c_str());
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) Fail("Cannot create a socket (errno %d).", errno);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 && errno == EADDRINUSE) {
    // A socket file left by a dead service is replaced; a live one is not.
    const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const bool live = ::connect(probe, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(probe);
    if (live) {
      ::close(fd);
      Fail("Another process serves '%s'.", binding.c_str());
    }
    ::unlink(path.c_str());
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      const int e = errno;
      ::close(fd);
      Fail("Cannot listen on '%s' (errno %d).", binding.c_str(), e);
    }
  }
  // Every user's processes may call the service.
  ::chmod(path.c_str(), 0666);
  if (::listen(fd, 64) != 0) {
    const int e = errno;
    ::close(fd);
    Fail("Cannot listen on '%s' (errno %d).", binding.c_str(), e);
  }
  ThreadModuleLock lock;
  try {
    Threads::Get().Start([this, fd] { AcceptLoop(fd); });
  } catch (const std::system_error& e) {
    ::close(fd);
    Fail("Cannot start a thread to listen on '%s' (%s).", binding.c_str(), e.what());
  }
  lock.started = true;
  mListenFd = fd;
}

void Orb::AcceptLoop(int fd) {
  for (;;) {
    const int c = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        // The connection waits in the queue: try again after a pause.
        TRACE(1, "remote: cannot accept a connection now (errno %d)", errno);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        continue;
      }
      break;
    }
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(c, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) {
      ::close(c);
      continue;
    }
    ConnectionCaps::Refusal refusal;
    std::shared_ptr<void> slot =
        mLocalCaps->Take(cred.uid, kMaxLocalConnections, kMaxLocalConnectionsPerUser, refusal);
    if (!slot) {
      // Closed at once: the caller's call fails with a lost connection.
      TRACE(1, "remote: connection of process %u (user %u) refused: %s", unsigned(cred.pid),
            unsigned(cred.uid),
            refusal == ConnectionCaps::kTotal ? "too many connections" : "too many connections of this user");
      ::close(c);
      continue;
    }
    auto conn = std::make_shared<Conn>(c, uint32_t(cred.pid));
    conn->Accepted(std::move(slot), gOpeningTimeoutMs.load());
    TRACE(3, "remote: process %u (user %u) connected", unsigned(cred.pid), unsigned(cred.uid));
    try {
      conn->Start();
    } catch (const Error& e) {
      TRACE(1, "remote: connection of process %u refused: %s", unsigned(cred.pid), e.Format().c_str());
    }
  }
  Module::Unlock();
}


void Orb::Serve() {
  std::unique_lock<std::mutex> g(mStopMutex);
  mStopCv.wait(g, [this] { return mStopped; });
}

void Orb::Stop() {
  {
    std::lock_guard<std::mutex> g(mStopMutex);
    mStopped = true;  // sticky: a Serve after Stop returns at once
  }
  mStopCv.notify_all();
}

void Orb::AddConnection(const std::shared_ptr<Conn>& conn) {
  std::lock_guard<std::mutex> g(mConnectionsMutex);
  mConnections.erase(std::remove_if(mConnections.begin(), mConnections.end(),
                                    [](const std::weak_ptr<Conn>& c) { return c.expired(); }),
                     mConnections.end());
  mConnections.push_back(conn);
}

void Orb::CloseAll() {
  std::vector<std::shared_ptr<Conn>> connections;
  std::vector<FacePtr<RemoteProtocol>> listening;
  {
    std::lock_guard<std::mutex> g(mMutex);
    if (mListenFd >= 0) ::shutdown(mListenFd, SHUT_RDWR);  // accept() returns
    for (auto& [name, protocol] : mListening) listening.push_back(protocol);
  }
  {
    std::lock_guard<std::mutex> g(mConnectionsMutex);
    for (const auto& c : mConnections)
      if (auto conn = c.lock()) connections.push_back(std::move(conn));
  }
  for (auto& protocol : listening) {
    try {
      protocol->StopListening();
    } catch (const Error& e) {
      TRACE(1, "remote: a protocol did not stop listening: %s", e.Format().c_str());
    }
  }
  // Their readers see the end of the stream and end the conversations.
  for (auto& conn : connections) conn->Close("the process ends");
}

void EndThreadsAtExit() {
  Orb::Get().CloseAll();
  if (!Threads::Get().WaitAll(std::chrono::seconds(5))) TRACE(1, "remote: threads still run at exit");
}

void Threads::Start(std::function<void()> body) {
  static std::once_flag once;
  std::call_once(once, [] { std::atexit(EndThreadsAtExit); });
  Reap();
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

const ClassTableEntry kClasses[] = {
    MakeClassTableEntry<RemoteManagerImpl>("CID_RemoteManager"),
    MakeClassTableEntry<MarshallerUtilsImpl>("CID_MarshallerUtils"),
};

}  // namespace
}  // namespace remote

using remote::kClasses;
DEFINE_PLUGIN_EXPORTS(kClasses, 300)

// Runs the work posted to the calling thread with kRemoteWorkMessage.
PLUGIN_EXPORT void RemoteRunPostedWork() {
  if (remote::tlWaiter) remote::tlWaiter->RunPosted();
}

// Bound of a "kvserver" connection's first frame, in milliseconds; for tests.
PLUGIN_EXPORT void RemoteSetOpeningTimeout(uint32_t ms) {
  remote::gOpeningTimeoutMs.store(ms ? ms : remote::kOpeningTimeoutMs);
}

// The window system's hook for threads blocked in a remote call.
PLUGIN_EXPORT void RemoteSetMessagePump(RemoteMessagePump pump) { remote::gPump.store(pump); }
