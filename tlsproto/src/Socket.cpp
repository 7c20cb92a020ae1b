#include "Socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

#include "Trace.h"
#include "plat/error.h"
#include "plat/time.h"

TRACE_MODULE("RemSsl");

namespace tlsproto {

namespace {
thread_local uint32_t tWsaError = 0;

bool SetNonBlocking(int fd, bool on) {
  int flags = fcntl(fd, F_GETFL);
  if (flags < 0) return false;
  flags = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
  return fcntl(fd, F_SETFL, flags) == 0;
}

// Messages are small and answered at once: send them without waiting.
void SetNoDelay(int fd) {
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

bool WouldBlock(int err) { return err == EAGAIN || err == EWOULDBLOCK || err == EINPROGRESS; }

[[noreturn]] void ThrowSocketError(int fd) {
  SetSocketErrorFromErrno();
  Error e = MakeSocketError();
  if (fd >= 0) close(fd);
  throw e;
}

// The socket error of a listening socket that could not be opened, with
// the address and the system's reason: the socket error's own text may be
// empty.
[[noreturn]] void ThrowListenError(int fd, const NetAddress& address, uint16_t port) {
  const int err = errno;
  SetSocketErrorFromErrno();
  Error e = MakeSocketError();
  if (fd >= 0) close(fd);
  BaseString text;
  text.Format("Cannot listen on %s port %u: %s.", AddressText(address).c_str(), unsigned(port),
              std::strerror(err));
  e.AddLayer(ERROR_SAME_CODE, text, true);
  throw e;
}

// The IPv4 address (network order) that an IPv4-mapped IPv6 address holds.
bool MappedIpv4(const std::array<uint8_t, 16>& bytes, uint32_t& v4) {
  in6_addr a6;
  std::memcpy(&a6, bytes.data(), sizeof a6);
  if (!IN6_IS_ADDR_V4MAPPED(&a6)) return false;
  std::memcpy(&v4, bytes.data() + 12, sizeof v4);
  return true;
}

// The socket address of address:port; answers its length.
socklen_t ToSockaddr(const NetAddress& address, uint16_t port, sockaddr_storage& out) {
  out = sockaddr_storage{};
  if (address.IsIpv4()) {
    auto* a = reinterpret_cast<sockaddr_in*>(&out);
    a->sin_family = AF_INET;
    std::memcpy(&a->sin_addr, address.bytes.data(), sizeof a->sin_addr);
    a->sin_port = htons(port);
    return sizeof *a;
  }
  auto* a = reinterpret_cast<sockaddr_in6*>(&out);
  a->sin6_family = AF_INET6;
  std::memcpy(&a->sin6_addr, address.bytes.data(), sizeof a->sin6_addr);
  a->sin6_port = htons(port);
  return sizeof *a;
}

// The address of a socket address; an IPv4-mapped IPv6 one as its IPv4
// address (a peer of a dual-stack listener). False for other families.
bool FromSockaddr(const sockaddr_storage& from, NetAddress& address) {
  if (from.ss_family == AF_INET) {
    address = NetAddress::Ipv4(reinterpret_cast<const sockaddr_in*>(&from)->sin_addr.s_addr);
    return true;
  }
  if (from.ss_family != AF_INET6) return false;
  const in6_addr& a6 = reinterpret_cast<const sockaddr_in6*>(&from)->sin6_addr;
  address.family = AF_INET6;
  std::memcpy(address.bytes.data(), &a6, sizeof a6);
  uint32_t v4;
  if (MappedIpv4(address.bytes, v4)) address = NetAddress::Ipv4(v4);
  return true;
}

// Milliseconds left of a bound that started at start, 0 when none is left.
uint32_t TimeLeft(uint32_t start, uint32_t bound) {
  uint32_t elapsed = plat::GetTickCount() - start;
  return elapsed >= bound ? 0 : bound - elapsed;
}
}  // namespace

uint32_t WSAGetLastError() { return tWsaError; }
void WSASetLastError(uint32_t code) { tWsaError = code; }

uint32_t WsaFromErrno(int err) {
  switch (err) {
    case EINTR:
      return WSAEINTR;
    case EAGAIN:
      return WSAEWOULDBLOCK;
    case EINPROGRESS:
      return WSAEINPROGRESS;
    case EALREADY:
      return WSAEALREADY;
    case EBADF:
      return 10009;
    case EACCES:
      return 10013;
    case EFAULT:
      return 10014;
    case EINVAL:
      return 10022;
    case EMFILE:
      return 10024;
    case ENOTSOCK:
      return 10038;
    case EMSGSIZE:
      return 10040;
    case EAFNOSUPPORT:
      return 10047;
    case EADDRINUSE:
      return 10048;
    case EADDRNOTAVAIL:
      return 10049;
    case ENETDOWN:
      return WSAENETDOWN;
    case ENETUNREACH:
      return 10051;
    case ECONNABORTED:
      return 10053;
    case ECONNRESET:
      return 10054;
    case ENOBUFS:
      return 10055;
    case EISCONN:
      return 10056;
    case ENOTCONN:
      return 10057;
    case EPIPE:
      return 10058;
    case ETIMEDOUT:
      return WSAETIMEDOUT;
    case ECONNREFUSED:
      return 10061;
    case EHOSTUNREACH:
      return 10065;
    default:
      return plat::Win32FromErrno(err);
  }
}

void SetSocketErrorFromErrno() {
  int err = errno;
  tWsaError = WsaFromErrno(err);
  plat::SetLastErrorFromErrno(err);
}

Error MakeSocketError() {
  uint32_t code = WSAGetLastError();
  if (code == WSASYSCALLFAILURE) code = plat::GetLastError();
  if (code == WSAETIMEDOUT) code = plat::ERROR_TIMEOUT;
  if (code == 0) return Error();
  return MakeSystemError(code, BaseString(), true);
}

NetAddress NetAddress::Ipv4(uint32_t networkOrder) {
  NetAddress a;
  std::memcpy(a.bytes.data(), &networkOrder, sizeof networkOrder);
  return a;
}

uint32_t NetAddress::Ipv4Value() const {
  uint32_t v = 0;
  if (IsIpv4()) std::memcpy(&v, bytes.data(), sizeof v);
  return v;
}

BaseString AddressText(const NetAddress& address) {
  char text[INET6_ADDRSTRLEN] = {};
  inet_ntop(address.family, address.bytes.data(), text, sizeof text);
  return BaseString(text);
}

corelib::PeerKey PeerKeyOf(const NetAddress& address) {
  return address.IsIpv4() ? corelib::NetworkPeer(address.Ipv4Value())
                          : corelib::Ipv6AddressPeer(address.bytes.data());
}

SocketBase::~SocketBase() {
  if (mFd >= 0) close(mFd);
}

void SocketBase::ShutdownBoth() noexcept {
  if (mFd >= 0) shutdown(mFd, SHUT_RDWR);
}

bool SocketBase::PeerHungUp() const noexcept {
  pollfd p{mFd, POLLRDHUP, 0};
  return mFd >= 0 && poll(&p, 1, 0) == 1 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

NetAddress SocketBase::PeerAddress() const noexcept {
  sockaddr_storage peer{};
  socklen_t len = sizeof peer;
  NetAddress address;
  if (mFd < 0 || getpeername(mFd, reinterpret_cast<sockaddr*>(&peer), &len) != 0 ||
      !FromSockaddr(peer, address))
    return NetAddress();
  return address;
}

void SocketBase::ReplaceFd(int fd) noexcept {
  if (mFd >= 0 && mFd != fd) close(mFd);
  mFd = fd;
}

// ---- BlockSocket ----

void BlockSocket::SetTimeout(uint32_t ms) {
  if (mTimeout == 0 && ms == 0) return;
  if ((mTimeout == 0) != (ms == 0)) {
    if (!SetNonBlocking(mFd, ms != 0)) {
      SetSocketErrorFromErrno();
      throw MakeSocketError();
    }
  }
  mTimeout = ms;
  // The clock starts a little early, so the bound is never overshot.
  mStart = plat::GetTickCount() - 100;
}

int BlockSocket::Receive(void* buffer, size_t size) { return Transfer(buffer, size, true); }
int BlockSocket::Send(const void* data, size_t size) {
  return Transfer(const_cast<void*>(data), size, false);
}

int BlockSocket::Transfer(void* buffer, size_t size, bool receive) {
  for (;;) {
    if (mTimeout && TimeLeft(mStart, mTimeout) == 0) break;
    tWsaError = 0;
    ssize_t n = receive ? recv(mFd, buffer, size, 0) : send(mFd, buffer, size, MSG_NOSIGNAL);
    if (n >= 0) return static_cast<int>(n);
    if (errno == EINTR) continue;
    if (!mTimeout || !WouldBlock(errno)) {
      SetSocketErrorFromErrno();
      return -1;
    }
    uint32_t left = TimeLeft(mStart, mTimeout);
    if (left == 0) break;
    // Writability only for a send: unread data must not make it spin.
    pollfd p{mFd, static_cast<short>(receive ? POLLIN : POLLOUT), 0};
    int r = poll(&p, 1, static_cast<int>(left > INT32_MAX ? INT32_MAX : left));
    if (r < 0 && errno != EINTR) {
      SetSocketErrorFromErrno();
      return -1;
    }
    if (r == 0) break;
  }
  tWsaError = WSAETIMEDOUT;
  return -1;
}

std::shared_ptr<BlockSocket> ConnectSocket(const NetAddress& address, uint16_t port, bool keepAlive,
                                           BaseString& ownAddress, uint32_t timeoutMs) {
  int fd = socket(address.family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) ThrowSocketError(-1);
  if (keepAlive) {
    int one = 1;
    if (setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one) != 0) ThrowSocketError(fd);
  }
  sockaddr_storage to;
  const socklen_t toLength = ToSockaddr(address, port, to);
  if (timeoutMs && !SetNonBlocking(fd, true)) ThrowSocketError(fd);
  const uint32_t start = plat::GetTickCount();
  if (connect(fd, reinterpret_cast<sockaddr*>(&to), toLength) != 0) {
    // An interrupted connect goes on in the background, like a non-blocking
    // one: wait for its end either way.
    if (errno != EINTR && errno != EINPROGRESS) ThrowSocketError(fd);
    for (;;) {
      const uint32_t left = timeoutMs ? TimeLeft(start, timeoutMs) : 0;
      if (timeoutMs && left == 0) {
        close(fd);
        tWsaError = WSAETIMEDOUT;
        throw MakeSocketError();
      }
      pollfd p{fd, POLLOUT, 0};
      const int n = poll(&p, 1, timeoutMs ? static_cast<int>(left > INT32_MAX ? INT32_MAX : left) : -1);
      if (n < 0 && errno != EINTR) ThrowSocketError(fd);
      if (n > 0) break;
    }
    int err = 0;
    socklen_t errLen = sizeof err;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &errLen) != 0) ThrowSocketError(fd);
    if (err != 0) {
      errno = err;
      ThrowSocketError(fd);
    }
  }
  if (timeoutMs && !SetNonBlocking(fd, false)) ThrowSocketError(fd);
  SetNoDelay(fd);
  sockaddr_storage own{};
  socklen_t len = sizeof own;
  NetAddress ownNet;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&own), &len) != 0) ThrowSocketError(fd);
  if (FromSockaddr(own, ownNet)) ownAddress = AddressText(ownNet);
  return std::make_shared<BlockSocket>(fd);
}

// ---- NonblockSocket ----

void NonblockSocket::SetDeadline(uint32_t ms) {
  mDeadlineMs = ms;
  mDeadlineStart = plat::GetTickCount();
}

int NonblockSocket::Receive(void* buffer, size_t size) { return Transfer(buffer, size, true); }
int NonblockSocket::Send(const void* data, size_t size) {
  return Transfer(const_cast<void*>(data), size, false);
}

int NonblockSocket::Transfer(void* buffer, size_t size, bool receive) {
  uint32_t stopCode = 0;
  for (;;) {
    if (mStopEvent && mStopEvent->IsSet()) {
      stopCode = plat::ERROR_OPERATION_ABORTED;
      break;
    }
    tWsaError = 0;
    ssize_t n = receive ? recv(mFd, buffer, size, 0) : send(mFd, buffer, size, MSG_NOSIGNAL);
    if (n >= 0) return static_cast<int>(n);
    if (errno == EINTR) continue;
    if (!WouldBlock(errno)) {
      SetSocketErrorFromErrno();
      return -1;
    }
    int wait = -1;
    if (mDeadlineMs) {
      uint32_t left = TimeLeft(mDeadlineStart, mDeadlineMs);
      if (left == 0) {
        stopCode = WSAETIMEDOUT;
        break;
      }
      wait = static_cast<int>(left > INT32_MAX ? INT32_MAX : left);
    }
    if (mStallMs && (wait < 0 || static_cast<uint32_t>(wait) > mStallMs))
      wait = static_cast<int>(mStallMs > INT32_MAX ? INT32_MAX : mStallMs);
    pollfd p[2] = {{mStopWakeup ? mStopWakeup->Fd() : -1, POLLIN, 0},
                   {mFd, static_cast<short>(receive ? POLLIN : POLLOUT), 0}};
    int r = poll(p, 2, wait);
    if (r < 0) {
      if (errno == EINTR) continue;
      SetSocketErrorFromErrno();
      return -1;
    }
    if (r == 0) {
      stopCode = WSAETIMEDOUT;
      break;
    }
    if (p[0].revents) {
      stopCode = plat::ERROR_OPERATION_ABORTED;
      break;
    }
  }
  tWsaError = stopCode;
  return -1;
}

// ---- ListenSocket ----

ListenSocket::ListenSocket(uint16_t port, const NetAddress& address) : SocketBase(-1) {
  int fd = socket(address.family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) ThrowListenError(-1, address, port);
  // Lets a restarted server take its port back while old connections linger
  // in TIME_WAIT; a port another socket listens on is still refused.
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_storage at;
  const socklen_t atLength = ToSockaddr(address, port, at);
  if (bind(fd, reinterpret_cast<sockaddr*>(&at), atLength) != 0) ThrowListenError(fd, address, port);
  // A deep queue: peers that are refused at once still pass through it,
  // and a full queue makes the system drop the next attempts, which then
  // wait a second or more for their retry.
  if (listen(fd, SOMAXCONN) != 0) ThrowListenError(fd, address, port);
  mFd = fd;
}

std::shared_ptr<NonblockSocket> ListenSocket::Accept(const std::shared_ptr<plat::Event>& stopEvent,
                                                     const std::shared_ptr<WakeupSocket>& stopWakeup,
                                                     BaseString& peerAddress, NetAddress* peerOut,
                                                     bool* starved) {
  TRACE_ASSERT(IsValid() && stopEvent && stopWakeup);
  if (starved) *starved = false;
  sockaddr_storage peer{};
  socklen_t len = sizeof peer;
  int fd = accept4(mFd, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (fd < 0) {
    // A client that gave up between the wake-up and the accept is no reason
    // to stop serving the others.
    if (WouldBlock(errno) || errno == ECONNABORTED || errno == EINTR || errno == EPROTO) return nullptr;
    if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
      TRACE(1, "Cannot accept a connection now (errno %d)", errno);
      if (starved) *starved = true;
      return nullptr;
    }
    ThrowSocketError(-1);
  }
  NetAddress address;
  if (!FromSockaddr(peer, address)) {
    close(fd);
    throw Error(ERROR_SSL_SOCKETS, "Only Internet family of sockets is supported.");
  }
  SetNoDelay(fd);
  peerAddress = AddressText(address);
  if (peerOut) *peerOut = address;
  return std::make_shared<NonblockSocket>(fd, stopEvent, stopWakeup);
}

}  // namespace tlsproto
