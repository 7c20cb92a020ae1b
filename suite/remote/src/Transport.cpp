// The process's ends of connections: the "kvserver" socket it listens on or
// connects to, the network locations it reaches or serves through protocol
// plug-ins, and the closing of them all at exit so that no thread of the
// remote manager outlives the process.
#include <malloc.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include "Bindings.h"
#include "ClassManager.h"
#include "Common.h"
#include "Conn.h"
#include "Error.h"
#include "Orb.h"
#include "PluginExports.h"
#include "ProcessBudget.h"
#include "Threads.h"
#include "Trace.h"
#include "plat/module.h"
#include "plat/process.h"
#include "plat/regkey.h"

TRACE_MODULE("remote");

namespace remote {
namespace {

// Every user's processes may call the service through its socket.
constexpr mode_t kLocalSocketMode = 0666;
// Out of descriptors or memory, a connection waits in the queue this long
// before the next try.
constexpr auto kAcceptRetryPause = std::chrono::milliseconds(50);

// A new stream socket and the address of name's socket file below the data
// root.
int LocalSocket(const BaseString& name, sockaddr_un& addr) {
  const std::string path = plat::DataRoot() + "/" + name.c_str();
  addr = sockaddr_un{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) Fail("The socket path '%s' is too long.", path.c_str());
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) Fail("Cannot create a socket (errno %d).", errno);
  return fd;
}

// The end of the serving process looks this often for the calls under way.
constexpr auto kEndPollPause = std::chrono::milliseconds(10);

// Blocks from this size up are mapped apart and unmapped when freed: the
// allocator's own starting threshold.
constexpr int kMappedFromBytes = 128 << 10;

// A serving process receives large frames from its peers: their blocks go
// back to the system when the frames are done. Left to itself, the
// allocator raises its threshold for mapped blocks as large ones come and
// go, puts the next ones in the heaps of the threads that read them, and
// keeps those heaps' free tops for good.
void GiveLargeBlocksBack() {
  static std::once_flag once;
  std::call_once(once, [] { ::mallopt(M_MMAP_THRESHOLD, kMappedFromBytes); });
}

void EndThreadsAtExit();

// Exit handlers run last registered first. A protocol's library may register
// a clean-up of its own when it starts (OpenSSL does), after the handler that
// ends the threads: registered again once the protocol has started, that
// handler ends the connections' threads before the library is torn down.
void EndThreadsBeforeProtocolAtExit(const BaseString& protocol) {
  static std::mutex lock;
  static auto* started = new std::set<std::string>;  // never destroyed: used while the process exits
  std::lock_guard<std::mutex> g(lock);
  if (started->insert(protocol.c_str()).second) std::atexit(EndThreadsAtExit);
}

FacePtr<RemoteProtocol> CreateProtocol(const BaseString& protocol) {
  // Network transports are plug-ins of their own.
  FacePtr<BaseFace> p = ::CreateInstance(BaseString(""), BaseString("CID_Protocol_") + protocol,
                                         BaseString(RemoteProtocol::FaceId()));
  FacePtr<RemoteProtocol> face;
  face.QueryFace(p);
  EndThreadsBeforeProtocolAtExit(protocol);
  return face;
}

// Runs the protocol's tasks, each on a thread of its own.
class TaskRunnerImpl : public TaskRunner {
 public:
  using Faces = FaceList<TaskRunner>;
  void RunTask(const FacePtr<Task>& task) override {
    FacePtr<Task> mine = task;
    ThreadModuleLock lock;
    try {
      StartThread([mine]() mutable {
        try {
          mine->Init();
          mine->Run();
        } catch (const Error& e) {
          TRACE(1, "remote: a protocol task failed: %s", e.Format().c_str());
        } catch (const std::exception& e) {
          LogShortage("a protocol task", e.what());
        } catch (...) {
          TRACE(1, "remote: a protocol task failed with an unknown exception");
        }
        mine.Release();
        Module::Unlock();
      });
    } catch (const std::system_error& e) {
      TRACE(1, "remote: no thread for a protocol task: %s", e.what());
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

// None of the threads may outlive the process's exit: a thread still running
// then would run on in code and data that exit tears down (and a sanitizer's
// leak checker cannot cope with it), so at exit, before the plug-ins' static
// objects go, the connections and listeners are closed and their threads
// waited for. A serving process ends them itself before (EndServing).
void EndThreadsAtExit() {
  Orb::Get().CloseAll();
  if (!Threads::Get().WaitAll(std::chrono::seconds(5))) TRACE(1, "remote: threads still run at exit");
}

}  // namespace

std::atomic<uint32_t> gOpeningTimeoutMs{kOpeningTimeoutMs};
std::atomic<uint32_t> gIdleTimeoutMs{kIdleTimeoutMs};

namespace {

void ReadConfiguredBounds() {
  plat::RegKey key;
  const bool configured = key.Open(plat::HKEY_LOCAL_MACHINE, kRemoteBoundsKey, plat::KEY_READ) == 0;
  const auto read = [&](const char* name, uint32_t builtIn) {
    uint32_t ms = 0;
    return configured && key.ReadDword(name, &ms) == 0 && ms > 0 ? ms : builtIn;
  };
  gOpeningTimeoutMs.store(read("OpeningTimeout", kOpeningTimeoutMs));
  gIdleTimeoutMs.store(read("IdleTimeout", kIdleTimeoutMs));
}

// The peer process of a local connection and its session, read once: its
// pid names another process once it has ended.
void KeepPeerProcess(Conn& conn, int fd) {
  plat::ProcessMark mark;
  int32_t session = -1;
  plat::PeerProcess(fd, &mark, &session);
  conn.SetPeerProcess(mark, session);
}

}  // namespace

void StartThread(std::function<void()> body) {
  static std::once_flag once;
  // Before the plug-ins' static objects go: a thread that serves a call may
  // still use them.
  std::call_once(once, [] { plat::AtExitBeforeLibraries(EndThreadsAtExit); });
  Threads::Get().Start(std::move(body));
}

std::shared_ptr<Conn> Orb::ServiceConnection() {
  std::lock_guard<std::mutex> g(mMutex);
  if (mService && mService->Alive()) return mService;
  sockaddr_un addr;
  const int fd = LocalSocket(BaseString("kvserver"), addr);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    const int e = errno;
    ::close(fd);
    // Says where it looked: a user's tools and the service may use
    // different data roots.
    Fail(
        "The service at 'kvserver' cannot be reached through the socket '%s': %s. Is the service "
        "running? Start it with 'systemctl start IdHost' where it is installed, or run 'idhost' in "
        "the background. A service with another data root is reached with FENMARK_ROOT set to that root.",
        addr.sun_path, std::strerror(e));
  }
  ucred cred{};
  socklen_t len = sizeof cred;
  ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len);
  mService = std::make_shared<Conn>(fd, uint32_t(cred.pid));
  KeepPeerProcess(*mService, fd);
  mService->Start();
  return mService;
}

// "protocol://host:port[options]" split into its parts; false when it is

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

void Orb::ListenProtocol(const BaseString& text) {
  RemoteBinding binding;
  if (!ParseBinding(text, binding))
    Fail("The binding '%s' cannot be served by this remote manager.", text.c_str());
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
  GiveLargeBlocksBack();
  ReadConfiguredBounds();
  if (ClassifyLocation(binding) != Location::kService) return ListenProtocol(binding);
  std::lock_guard<std::mutex> g(mMutex);
  if (mListenFd >= 0) return;  // already listening there
  sockaddr_un addr;
  const int fd = LocalSocket(binding, addr);
  const char* path = addr.sun_path;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 && errno == EADDRINUSE) {
    // A socket file left by a dead service is replaced; a live one is not.
    const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const bool live = ::connect(probe, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(probe);
    if (live) {
      ::close(fd);
      Fail("Another process serves '%s'.", binding.c_str());
    }
    ::unlink(path);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      const int e = errno;
      ::close(fd);
      Fail("Cannot listen on '%s' (errno %d).", binding.c_str(), e);
    }
  }
  // Every user's processes may call the service.
  ::chmod(path, kLocalSocketMode);
  if (::listen(fd, 64) != 0) {
    const int e = errno;
    ::close(fd);
    Fail("Cannot listen on '%s' (errno %d).", binding.c_str(), e);
  }
  ThreadModuleLock lock;
  try {
    StartThread([this, fd] { AcceptLoop(fd); });
  } catch (const std::system_error& e) {
    ::close(fd);
    Fail("Cannot start a thread to listen on '%s' (%s).", binding.c_str(), e.what());
  }
  lock.started = true;
  mListenFd = fd;
  corelib::ServesLocalPeers();
}

void Orb::AcceptLoop(int fd) {
  for (;;) {
    try {
      if (!AcceptOne(fd)) break;
    } catch (const std::exception& e) {
      // Short of memory: this connection is not served, the next may be.
      LogShortage("a kvserver connection", e.what());
    }
  }
  Module::Unlock();
}

bool Orb::AcceptOne(int fd) {
  const int c = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
  if (c < 0) {
    if (errno == EINTR || errno == ECONNABORTED) return true;
    if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
      // The connection waits in the queue: try again after a pause.
      TRACE(1, "remote: cannot accept a connection now (errno %d)", errno);
      std::this_thread::sleep_for(kAcceptRetryPause);
      return true;
    }
    return false;
  }
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(c, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) {
    ::close(c);
    return true;
  }
  ConnectionCaps::Refusal refusal;
  std::shared_ptr<void> slot =
      mLocalCaps->Take(corelib::LocalPeer(cred.uid), corelib::GetProcessBudget().localConnections,
                       corelib::kMaxLocalConnectionsPerUser, refusal);
  if (!slot) {
    // Closed at once: the caller's call fails with a lost connection.
    TRACE(1, "remote: connection of process %u (user %u) refused: %s", unsigned(cred.pid), unsigned(cred.uid),
          refusal == ConnectionCaps::kTotal ? "too many connections" : "too many connections of this user");
    ::close(c);
    return true;
  }
  std::shared_ptr<Conn> conn;
  try {
    conn = std::make_shared<Conn>(c, uint32_t(cred.pid));
  } catch (...) {
    ::close(c);
    throw;
  }
  conn->SetPeerUser(cred.uid);
  KeepPeerProcess(*conn, c);
  conn->Accepted(std::move(slot), gOpeningTimeoutMs.load());
  TRACE(3, "remote: process %u (user %u) connected", unsigned(cred.pid), unsigned(cred.uid));
  try {
    conn->Start();
  } catch (const Error& e) {
    TRACE(1, "remote: connection of process %u refused: %s", unsigned(cred.pid), e.Format().c_str());
  }
  return true;
}

// The allocator's free memory goes back about this often while peers
// leave: a trim walks every heap.
constexpr int64_t kTrimEveryMs = 1000;

void Orb::PeerMemoryFreed() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // The sanitizers' allocator stands in for the C library's, whose heaps
  // are then never set up before a trim: two first trims at once would
  // walk them half made. There is nothing of the C library's to give back.
#else
  static std::atomic<int64_t> last{0};
  static std::atomic<bool> waiting{false};
  if (!OncePer(last, kTrimEveryMs)) {
    // Many connections end at once, and their workers let go of their
    // objects after them: the last of a burst is given back a period later,
    // by one thread that waits for it while the others go on.
    if (waiting.exchange(true)) return;
    {
      std::unique_lock<std::mutex> g(mStopMutex);
      mStopCv.wait_for(g, std::chrono::milliseconds(kTrimEveryMs), [this] { return mStopped || mEnding; });
    }
    // Before the trim: whatever is freed after this waits for a trim of its
    // own.
    waiting.store(false);
    OncePer(last, 0);  // the next period begins with this trim
  }
  // The free memory of every heap, the threads' heaps too: what ended
  // connections held would otherwise stay with the process.
  ::malloc_trim(0);
#endif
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

void Orb::StopListening() {
  std::vector<FacePtr<RemoteProtocol>> listening;
  {
    std::lock_guard<std::mutex> g(mMutex);
    if (mListenFd >= 0) ::shutdown(mListenFd, SHUT_RDWR);  // accept() returns
    if (mListenersStopped) return;
    mListenersStopped = true;
    for (auto& [name, protocol] : mListening) listening.push_back(protocol);
  }
  for (auto& protocol : listening) {
    try {
      protocol->StopListening();
    } catch (const Error& e) {
      TRACE(1, "remote: a protocol did not stop listening: %s", e.Format().c_str());
    }
  }
}

std::vector<std::shared_ptr<Conn>> Orb::LiveConnections() {
  std::vector<std::shared_ptr<Conn>> connections;
  std::lock_guard<std::mutex> g(mConnectionsMutex);
  for (const auto& c : mConnections)
    if (auto conn = c.lock()) connections.push_back(std::move(conn));
  return connections;
}

void Orb::CloseAll() {
  {
    std::lock_guard<std::mutex> g(mStopMutex);
    mEnding = true;  // no thread waits for a trim any more
  }
  mStopCv.notify_all();
  StopListening();
  // Their readers see the end of the stream and end the conversations.
  for (auto& conn : LiveConnections()) conn->Close("the process ends");
  EndParked();
}

bool Orb::EndServing(std::chrono::milliseconds calls, std::chrono::milliseconds threads) {
  {
    std::lock_guard<std::mutex> g(mMutex);
    mTakesNoCalls = true;
  }
  StopListening();
  // The calls under way end and answer their callers (an operation that
  // waits on a person is cancelled by the stop); one that does not within
  // the bound loses its connection below.
  const auto end = std::chrono::steady_clock::now() + calls;
  const auto underway = [this] {
    for (const auto& conn : LiveConnections())
      if (conn->Alive() && conn->CallsUnderway()) return true;
    return false;
  };
  while (underway() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(kEndPollPause);
  CloseAll();
  if (Threads::Get().WaitAll(threads)) return true;
  TRACE(0, "remote: threads still run after the connections closed");
  return false;
}

}  // namespace remote
