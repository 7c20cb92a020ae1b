#pragma once
// Test support: credentials made with the openssl tool, a thread-per-task
// runner, a queueing connection sink, free loopback ports and raw clients.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "CountedObject.h"
#include "Impl.h"
#include "fmcerts.h"
#include "fmtest.h"

namespace tlstest {

using fmcerts::Shell;

// A directory holding SrvCert.der and SrvPriv.der of an RSA key of bits.
inline std::string MakeCredentials(int bits, const std::string& hint) {
  std::string dir = fmtest::MakeTempDir(hint);
  return fmcerts::SelfSigned(dir, bits, "tlstest") ? dir : std::string();
}

// A directory holding SrvCert.der (self-signed, SHA-256) and SrvPriv.der (the
// DSA key's own structure, not PKCS #8) of a DSA key of bits.
inline std::string MakeDsaCredentials(const std::string& hint, int bits = 2048) {
  std::string dir = fmtest::MakeTempDir(hint);
  const bool made =
      Shell("cd '" + dir + "' && openssl genpkey -genparam -algorithm DSA -pkeyopt dsa_paramgen_bits:" +
            std::to_string(bits) +
            " -out p.pem >/dev/null 2>&1 && openssl genpkey -paramfile p.pem -out k.pem >/dev/null 2>&1"
            " && openssl req -x509 -key k.pem -sha256 -out c.pem -days 2 -subj /CN=tlstest"
            " >/dev/null 2>&1 && openssl x509 -in c.pem -outform DER -out SrvCert.der"
            " && openssl dsa -in k.pem -outform DER -out SrvPriv.der >/dev/null 2>&1");
  return made ? dir : std::string();
}

// The 2048-bit credentials of this process, made once.
inline const std::string& Credentials() {
  static const std::string dir = MakeCredentials(2048, "cred2048");
  return dir;
}

// A certificate authority: a directory holding ca.pem, ca.der and ca.key.
inline std::string MakeAuthority(const std::string& hint) {
  std::string dir = fmtest::MakeTempDir(hint);
  return fmcerts::Authority(dir, hint) ? dir : std::string();
}

// Server credentials of an RSA key of bits, issued by the authority of
// authorityDir for the names of san ("IP:127.0.0.1,DNS:localhost").
inline std::string MakeIssuedCredentials(const std::string& authorityDir, int bits, const std::string& san,
                                         const std::string& hint) {
  std::string dir = fmtest::MakeTempDir(hint);
  return fmcerts::Issued(dir, authorityDir, bits, san) ? dir : std::string();
}

// A loopback port nobody listens on right now.
inline uint16_t FreePort() { return fmtest::FreeLoopbackPort(); }

// Begins a message of 1,000 bytes on ssl, then reads it on the accepted
// side (server) while a byte follows every 50 ms; true when the read ended
// (in a failure) before limit. A read still waiting then is ended.
inline bool TrickledReadEnds(tlsproto::SslSocket& ssl, const FacePtr<RemoteConnection>& server,
                             std::chrono::milliseconds limit) {
  const uint8_t begun[5] = {0xE8, 0x03, 0, 0, 'a'};
  ssl.Write(begun, sizeof begun);
  const auto start = std::chrono::steady_clock::now();
  auto read = std::async(std::launch::async, [server] { return server->Read(); });
  bool ended = false;
  while (!ended && std::chrono::steady_clock::now() - start < limit) {
    ended = read.wait_for(std::chrono::milliseconds(50)) == std::future_status::ready;
    try {
      const uint8_t b = 'b';
      if (!ended) ssl.Write(&b, 1);
    } catch (const Error&) {
    }
  }
  if (!ended) {
    FacePtr<RemoteConnectionWatch> watch;
    watch.QueryFace(server);
    watch->Abort();
  }
  bool failed = false;
  try {
    read.get();
  } catch (const Error&) {
    failed = true;
  }
  return ended && failed;
}

// Calls listen(port) on free ports until it does not fail with "address in
// use" (a process beside this one took the port between the check and the
// bind); returns the port.
template <class F>
uint16_t OnFreePort(F&& listen) {
  for (int attempt = 0;; ++attempt) {
    const uint16_t port = FreePort();
    try {
      listen(port);
      return port;
    } catch (const Error& e) {
      if (!e.HasCode(10048) || attempt >= 20) throw;  // WSAEADDRINUSE
    }
  }
}

// How long a test waits for what must happen: generous for a loaded
// machine, and every wait ends as soon as its condition holds.
constexpr int kWaitMs = 30000;

// Connects fd to to:port (network order) within kWaitMs; false when
// refused or timed out (fd is closed then).
inline bool ConnectWithin(int fd, uint32_t to, uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = to;
  a.sin_port = htons(port);
  const int flags = fcntl(fd, F_GETFL);
  bool ok = flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
  if (ok && connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
    ok = (errno == EINPROGRESS || errno == EINTR) &&
         fmtest::FinishConnect(fd, std::chrono::milliseconds(kWaitMs));
  ok = ok && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
  if (!ok) close(fd);
  return ok;
}

// A plain TCP connection to 127.0.0.1:port, or -1.
inline int RawConnect(uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  return ConnectWithin(fd, htonl(INADDR_LOOPBACK), port) ? fd : -1;
}

template <class F>
bool WaitFor(F&& condition, int ms = kWaitMs) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// One accepted TLS connection driven by a script, in place of a server: on
// a free port, or on port when one is given, with the credentials of dir.
class FakeServer {
 public:
  using Script = std::function<void(tlsproto::SslSocket&)>;
  explicit FakeServer(Script script, const std::string& credentials = Credentials(), uint16_t port = 0)
      : mPort(port ? Listen(port) : OnFreePort([this](uint16_t p) { Listen(p); })),
        mStop(std::make_shared<plat::Event>(plat::EventReset::kManual)),
        mWake(std::make_shared<tlsproto::WakeupSocket>()) {
    tlsproto::SetCredentialDirectory(credentials);
    mContext = tlsproto::CreateServerContext();
    mThread = std::thread([this, script] {
      pollfd p{mListen->Fd(), POLLIN, 0};
      if (poll(&p, 1, kWaitMs) != 1) return;
      BaseString peer;
      auto socket = mListen->Accept(mStop, mWake, peer);
      if (!socket) return;
      try {
        auto ssl = tlsproto::SslAccept(mContext, socket);
        script(*ssl);
      } catch (const Error& e) {
        mError = e;
      }
    });
  }
  ~FakeServer() {
    mWake->Signal();
    mThread.join();
  }
  uint16_t Port() const { return mPort; }
  Error mError;

 private:
  uint16_t Listen(uint16_t port) {
    mListen = std::make_unique<tlsproto::ListenSocket>(port);
    return port;
  }
  std::unique_ptr<tlsproto::ListenSocket> mListen;  // before mPort, whose initialiser sets it
  uint16_t mPort;
  std::shared_ptr<plat::Event> mStop;
  std::shared_ptr<tlsproto::WakeupSocket> mWake;
  tlsproto::SslContext mContext;
  std::thread mThread;
};

// Runs each task (Init, then Run) on a thread of its own.
class ThreadRunner : public TaskRunner {
 public:
  using Faces = FaceList<TaskRunner>;
  ~ThreadRunner() { Join(); }
  void RunTask(const FacePtr<Task>& task) override {
    std::lock_guard<std::mutex> g(mLock);
    ++mStarted;
    mThreads.emplace_back([this, held = task]() mutable {
      FacePtr<Task> task = std::move(held);
      try {
        task->Init();
        task->Run();
      } catch (const Error&) {
        ++mFailed;
      }
      task.Release();
      ++mEnded;
    });
  }
  void Join() {
    std::vector<std::thread> threads;
    {
      std::lock_guard<std::mutex> g(mLock);
      threads.swap(mThreads);
    }
    for (auto& t : threads) t.join();
  }
  int Started() {
    std::lock_guard<std::mutex> g(mLock);
    return mStarted;
  }
  std::atomic<int> mEnded{0};
  std::atomic<int> mFailed{0};

 private:
  std::mutex mLock;
  std::vector<std::thread> mThreads;
  int mStarted = 0;
};

// Keeps the delivered connections in order.
class QueueSink : public RemoteConnectionSink {
 public:
  using Faces = FaceList<RemoteConnectionSink>;
  void AddConnection(const FacePtr<RemoteConnection>& connection) override {
    std::lock_guard<std::mutex> g(mLock);
    mQueue.push_back(connection);
    mCond.notify_all();
  }
  FacePtr<RemoteConnection> Take(int ms = kWaitMs) {
    std::unique_lock<std::mutex> g(mLock);
    if (!mCond.wait_for(g, std::chrono::milliseconds(ms), [this] { return !mQueue.empty(); })) return nullptr;
    FacePtr<RemoteConnection> c = mQueue.front();
    mQueue.pop_front();
    return c;
  }
  size_t Count() {
    std::lock_guard<std::mutex> g(mLock);
    return mQueue.size();
  }

 private:
  std::mutex mLock;
  std::condition_variable mCond;
  std::deque<FacePtr<RemoteConnection>> mQueue;
};

// Newest-first codes of an Error, for compact comparisons.
inline std::vector<uint32_t> Codes(const Error& e) {
  std::vector<uint32_t> codes;
  for (uint32_t i = 0; i < e.GetLayerCount(); ++i) codes.push_back(e.GetCode(i));
  return codes;
}

}  // namespace tlstest
