/*
 * Moves bytes over TCP sockets under time bounds and turns failures into Windows-numbered errors.
 * A failing call leaves its number in a per-thread variable, which MakeSocketError reads later on
 * the same thread. A connecting socket polls until its shared time-out runs out, while an accepted
 * one also gives up when the stop event or wake-up fires. With queued sends, an accepted socket
 * puts what the kernel refuses into an Outbox shared with OutboxWriter, whose Serve drains it by
 * epoll and cuts connections past their deadline. The writer's mLock is taken before an outbox's
 * own lock, so no path may ask for them the other way round.
 */
#include "Socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

#include "Trace.h"
#include "plat/error.h"
#include "plat/time.h"

TRACE_MODULE("RemSsl");

namespace tlsproto {

namespace {
// Kept per thread, so a failure on one connection's thread cannot replace the code another thread
// is about to read.
thread_local uint32_t tWsaError = 0;

// The current flags are read first, so that changing O_NONBLOCK keeps the other status flags. On
// false, errno holds the reason.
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

// EINPROGRESS counts too: like the others it means that the operation has not ended, not that it
// failed.
bool WouldBlock(int err) { return err == EAGAIN || err == EWOULDBLOCK || err == EINPROGRESS; }

[[noreturn]] void ThrowSocketError(int fd) {
  // The errno is taken before close, which may overwrite it. A negative fd means there is nothing
  // to close.
  SetSocketErrorFromErrno();
  Error e = MakeSocketError();
  if (fd >= 0) close(fd);
  throw e;
}

// The socket error of a listening socket that could not be opened, with
// the address and the system's reason: the socket error's own text may be
// empty.
[[noreturn]] void ThrowListenError(int fd, const NetAddress& address, uint16_t port) {
  // Kept for strerror below, because the calls in between may change errno.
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
  constexpr size_t kIpv4Offset = 12;  // ::ffff:a.b.c.d
  std::memcpy(&v4, bytes.data() + kIpv4Offset, sizeof v4);
  return true;
}

// The socket address of address:port; answers its length.
socklen_t ToSockaddr(const NetAddress& address, uint16_t port, sockaddr_storage& out) {
  // Clears the fields that are not set below, such as the IPv6 flow label and scope id.
  out = sockaddr_storage{};
  if (address.IsIpv4()) {
    auto* a = reinterpret_cast<sockaddr_in*>(&out);
    a->sin_family = AF_INET;
    std::memcpy(&a->sin_addr, address.bytes.data(), sizeof a->sin_addr);
    // The port comes in host order and is swapped here; the address bytes are in network order
    // already.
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
  // Unsigned subtraction stays right when the tick counter wraps: a start of 0xFFFFFFF0 and a
  // present count of 0x10 give 0x20, that is 32 ms.
  uint32_t elapsed = plat::GetTickCount() - start;
  return elapsed >= bound ? 0 : bound - elapsed;
}
}  // namespace

uint32_t WSAGetLastError() { return tWsaError; }
void WSASetLastError(uint32_t code) { tWsaError = code; }

uint32_t WsaFromErrno(int err) {
  // errno and the Windows socket number it stands for.
  static constexpr std::pair<int, uint32_t> kNumbers[] = {
      {EINTR, WSAEINTR},
      {EAGAIN, WSAEWOULDBLOCK},
      {EINPROGRESS, WSAEINPROGRESS},
      {EALREADY, WSAEALREADY},
      {EBADF, 10009},
      {EACCES, 10013},
      {EFAULT, 10014},
      {EINVAL, 10022},
      {EMFILE, 10024},
      {ENOTSOCK, 10038},
      {EMSGSIZE, 10040},
      {EAFNOSUPPORT, 10047},
      {EADDRINUSE, 10048},
      {EADDRNOTAVAIL, 10049},
      {ENETDOWN, WSAENETDOWN},
      {ENETUNREACH, 10051},
      {ECONNABORTED, 10053},
      {ECONNRESET, 10054},
      {ENOBUFS, 10055},
      {EISCONN, 10056},
      {ENOTCONN, 10057},
      {EPIPE, 10058},
      {ETIMEDOUT, WSAETIMEDOUT},
      {ECONNREFUSED, 10061},
      {EHOSTUNREACH, 10065},
  };
  // The first match wins. A number that is not in the table goes through the platform's general
  // errno mapping instead.
  for (const auto& [number, wsa] : kNumbers)
    if (number == err) return wsa;
  return plat::Win32FromErrno(err);
}

void SetSocketErrorFromErrno() {
  // Copied first, since both codes below must describe the same failure and the calls could change
  // errno.
  int err = errno;
  tWsaError = WsaFromErrno(err);
  plat::SetLastErrorFromErrno(err);
}

Error MakeSocketError() {
  uint32_t code = WSAGetLastError();
  // This code stands for a failed system call whose real reason is the thread's last system error.
  if (code == WSASYSCALLFAILURE) code = plat::GetLastError();
  if (code == WSAETIMEDOUT) code = plat::ERROR_TIMEOUT;
  // No recorded failure gives an Error without a code, so callers must come here before anything
  // resets the thread's socket error.
  if (code == 0) return Error();
  return MakeSystemError(code, BaseString(), true);
}

NetAddress NetAddress::Ipv4(uint32_t networkOrder) {
  // The family stays AF_INET and the twelve unused bytes stay zero. The defaulted comparison looks
  // at all sixteen, so equal IPv4 addresses compare equal.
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
  // Shutting down wakes a thread that waits on this socket, while the descriptor number stays
  // taken until the destructor closes it. Another connection therefore cannot get the number in
  // the meantime.
  if (mFd >= 0) shutdown(mFd, SHUT_RDWR);
}

bool SocketBase::PeerHungUp() const noexcept {
  // The zero time-out makes this a look, not a wait. POLLHUP and POLLERR are reported without
  // being asked for.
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
  // Being given the descriptor it already has must not close it.
  if (mFd >= 0 && mFd != fd) close(mFd);
  mFd = fd;
}

// ---- BlockSocket ----

void BlockSocket::SetTimeout(uint32_t ms) {
  if (mTimeout == 0 && ms == 0) return;
  // The descriptor's mode changes only when the time-out goes between zero and non-zero. Going
  // from 500 to 2000 just restarts the clock.
  if ((mTimeout == 0) != (ms == 0)) {
    if (!SetNonBlocking(mFd, ms != 0)) {
      SetSocketErrorFromErrno();
      throw MakeSocketError();
    }
  }
  // Set after the mode switch succeeded, so a throw above leaves the old time-out with the old
  // mode. With the early start below, 1000 ms leave about 900.
  mTimeout = ms;
  // The clock starts a little early, so the bound is never overshot.
  mStart = plat::GetTickCount() - 100;
}

int BlockSocket::Receive(void* buffer, size_t size) { return Transfer(buffer, size, true); }
int BlockSocket::Send(const void* data, size_t size) {
  return Transfer(const_cast<void*>(data), size, false);
}

// Makes one successful recv or send, which may move fewer bytes than asked; the caller loops. The
// clock is not restarted here, so a peer that trickles its data cannot stretch the bound over many
// calls.
int BlockSocket::Transfer(void* buffer, size_t size, bool receive) {
  for (;;) {
    if (mTimeout && TimeLeft(mStart, mTimeout) == 0) break;
    // A return of 0 is the peer's close, and SslSocket::Read recognises it by a zero socket error.
    // A code left from an earlier call would make that close look like a failure.
    tWsaError = 0;
    ssize_t n = receive ? recv(mFd, buffer, size, 0) : send(mFd, buffer, size, MSG_NOSIGNAL);
    if (n >= 0) return static_cast<int>(n);
    if (errno == EINTR) continue;
    // Without a time-out the descriptor blocks, so even a would-block error is final here.
    if (!mTimeout || !WouldBlock(errno)) {
      SetSocketErrorFromErrno();
      return -1;
    }
    uint32_t left = TimeLeft(mStart, mTimeout);
    if (left == 0) break;
    // Writability only for a send: unread data must not make it spin.
    pollfd p{mFd, static_cast<short>(receive ? POLLIN : POLLOUT), 0};
    // Clamped because a larger value would turn negative as an int, and poll would then wait
    // without end. An interrupted poll goes round the loop and works out the time left again.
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
  // A blocking connect could not be cut short, so the descriptor is non-blocking while a bound
  // applies.
  if (timeoutMs && !SetNonBlocking(fd, true)) ThrowSocketError(fd);
  const uint32_t start = plat::GetTickCount();
  if (connect(fd, reinterpret_cast<sockaddr*>(&to), toLength) != 0) {
    // An interrupted connect goes on in the background, like a non-blocking
    // one: wait for its end either way.
    if (errno != EINTR && errno != EINPROGRESS) ThrowSocketError(fd);
    for (;;) {
      // Worked out anew on each round, so signals that interrupt the poll do not lengthen the
      // bound. Without a bound, poll gets -1 and waits until the connect ends.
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
    // Becoming writable says that the connect ended, not how. SO_ERROR holds the result, and 0
    // means connected.
    int err = 0;
    socklen_t errLen = sizeof err;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &errLen) != 0) ThrowSocketError(fd);
    if (err != 0) {
      // ThrowSocketError takes its reason from errno, while getsockopt delivered it in a variable.
      errno = err;
      ThrowSocketError(fd);
    }
  }
  // A new BlockSocket has time-out 0 and expects a blocking descriptor; SetTimeout switches the
  // mode later if needed.
  if (timeoutMs && !SetNonBlocking(fd, false)) ThrowSocketError(fd);
  SetNoDelay(fd);
  sockaddr_storage own{};
  socklen_t len = sizeof own;
  NetAddress ownNet;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&own), &len) != 0) ThrowSocketError(fd);
  if (FromSockaddr(own, ownNet)) ownAddress = AddressText(ownNet);
  return std::make_shared<BlockSocket>(fd);
}

// ---- outboxes ----

// What waits to be sent on one accepted connection.
struct Outbox {
  // Guards the fields below except id. The sending thread, the writer and AwaitSent all use them.
  std::mutex lock;
  std::condition_variable changed;
  std::vector<uint8_t> bytes;
  // Bytes before this index have left; they stay in the vector until Clear. With 4000 bytes and
  // sent at 1500, 2500 still wait.
  size_t sent = 0;
  // The message budget's shares of the bytes waiting.
  std::vector<corelib::ReceiveShare> shares;
  // Set when the writer gives the connection up. It tells an outbox emptied by dropping from one
  // emptied by sending.
  bool broken = false;
  // The writer knows the connection by this number, because a descriptor number is used again
  // after a close and an old event could then hit the wrong connection.
  const uint64_t id = NextId();
  bool Empty() const { return sent == bytes.size(); }
  // Under lock: the bytes and their shares go.
  void Clear() {
    // Swapping with an empty vector gives the memory back; clear() would keep the capacity for as
    // long as the connection lasts.
    std::vector<uint8_t>().swap(bytes);
    sent = 0;
    shares.clear();
    changed.notify_all();
  }
  static uint64_t NextId() {
    static std::atomic<uint64_t> next{0};
    return next++;
  }
};

namespace {
// Outbox deadlines are points on this clock, so the time passed to Serve must come from the steady
// clock in milliseconds as well.
uint64_t NowMs() {
  return uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now().time_since_epoch())
                      .count());
}
// Marks the wake-up object among the epoll events. Outbox ids count up from 0 and do not come near
// it.
constexpr uint64_t kWakeTag = std::numeric_limits<uint64_t>::max();
}  // namespace

OutboxWriter::OutboxWriter() : mEpoll(::epoll_create1(EPOLL_CLOEXEC)) {
  if (mEpoll < 0) ThrowSocketError(-1);
  epoll_event e{};
  e.events = EPOLLIN;
  e.data.u64 = kWakeTag;
  // The destructor does not run when a constructor throws, so the epoll descriptor is closed by
  // ThrowSocketError.
  if (::epoll_ctl(mEpoll, EPOLL_CTL_ADD, mWake.Fd(), &e) != 0) ThrowSocketError(mEpoll);
}

OutboxWriter::~OutboxWriter() {
  // Must come before the close, since dropping connections still takes them out of the epoll set.
  DropAll();
  if (mEpoll >= 0) ::close(mEpoll);
}

void OutboxWriter::Watch(uint64_t id, const std::shared_ptr<Outbox>& box, int fd, uint64_t deadline) {
  // The caller must not hold the outbox's lock: a failure below calls Flush, which takes it.
  std::lock_guard<std::mutex> g(mLock);
  // Compared before the new deadline goes in, as afterwards it would be compared with itself.
  const bool sooner = mDeadlines.empty() || deadline < mDeadlines.begin()->first;
  // Entered before epoll_ctl, so that the Flush of the failure path finds the connection and can
  // end it.
  mWatched[id] = Watched{box, fd};
  mDeadlines.emplace(deadline, id);
  epoll_event e{};
  e.events = EPOLLOUT;
  e.data.u64 = id;
  if (::epoll_ctl(mEpoll, EPOLL_CTL_ADD, fd, &e) != 0) {
    TRACE(1, "Cannot watch a connection's replies (errno %d); closing it", errno);
    Flush(id, true);
    return;
  }
  // The listening loop's wait is to end sooner.
  if (sooner) mWake.Signal();
}

// Needs mLock. An id that is not watched is ignored, so Forget may be called for a connection
// whose bytes have long left.
void OutboxWriter::Unwatch(uint64_t id) {
  const auto it = mWatched.find(id);
  if (it == mWatched.end()) return;
  ::epoll_ctl(mEpoll, EPOLL_CTL_DEL, it->second.fd, nullptr);
  // The set is ordered by deadline, not by id, so the entry has to be searched for.
  for (auto d = mDeadlines.begin(); d != mDeadlines.end(); ++d)
    if (d->second == id) {
      mDeadlines.erase(d);
      break;
    }
  mWatched.erase(it);
}

void OutboxWriter::Forget(uint64_t id) {
  // Taking mLock waits for a Flush in progress. Once this returns, the writer no longer uses the
  // descriptor and it may be closed.
  std::lock_guard<std::mutex> g(mLock);
  Unwatch(id);
}

// Sends what the socket takes now, or with drop set discards the rest and shuts the connection
// down. The connection leaves the watch list when nothing waits any more, and a later Send that
// has to queue enters it again with a fresh deadline.
void OutboxWriter::Flush(uint64_t id, bool drop) {
  const auto it = mWatched.find(id);
  if (it == mWatched.end()) return;
  Outbox& box = *it->second.box;
  const int fd = it->second.fd;
  bool done = false;
  {
    std::lock_guard<std::mutex> g(box.lock);
    while (!drop && !box.Empty()) {
      const ssize_t n =
          ::send(fd, box.bytes.data() + box.sent, box.bytes.size() - box.sent, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) {
        box.sent += size_t(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      // The rest stays queued. The epoll watch is level-triggered, so it reports the socket again
      // once there is room.
      if (n < 0 && WouldBlock(errno)) break;
      drop = true;  // the connection failed
    }
    if (drop) {
      // Later sends fail and AwaitSent answers false. The descriptor is shut down but not closed,
      // as it belongs to the socket object.
      box.broken = true;
      ::shutdown(fd, SHUT_RDWR);
    }
    if (drop || box.Empty()) {
      box.Clear();
      done = true;
    }
  }
  // Done after the outbox's lock is released: Unwatch may let go of the last reference, and a
  // mutex must not be destroyed while held.
  if (done) Unwatch(id);
}

uint64_t OutboxWriter::Serve(uint64_t nowMs) {
  std::lock_guard<std::mutex> g(mLock);
  // Reset under mLock, which Watch also holds when it signals. A later signal therefore stays
  // pending, and an earlier one is covered by the deadline answered below.
  mWake.Reset();
  epoll_event events[256];
  // Does not wait, because the listening loop has done so. Beyond 256 ready sockets, the others
  // are still ready at the next call.
  const int n = ::epoll_wait(mEpoll, events, 256, 0);
  for (int i = 0; i < n; ++i)
    if (events[i].data.u64 != kWakeTag) Flush(events[i].data.u64, false);
  // The set is sorted, so the loop can stop at the first deadline that lies ahead.
  while (!mDeadlines.empty() && mDeadlines.begin()->first <= nowMs) {
    const uint64_t id = mDeadlines.begin()->second;
    TRACE(1, "A peer did not read its reply in its time; closing the connection");
    Flush(id, true);
    // Whatever Flush found, the deadline is over.
    if (!mDeadlines.empty() && mDeadlines.begin()->second == id) mDeadlines.erase(mDeadlines.begin());
  }
  return mDeadlines.empty() ? 0 : mDeadlines.begin()->first;
}

void OutboxWriter::DropAll() {
  std::lock_guard<std::mutex> g(mLock);
  while (!mWatched.empty()) {
    const uint64_t id = mWatched.begin()->first;
    Flush(id, true);
    // Flush has normally removed the entry already; erasing by id is then harmless, and it makes
    // sure that the loop ends.
    mWatched.erase(id);
  }
  mDeadlines.clear();
}

uint64_t OutboxWriter::Waiting() {
  std::lock_guard<std::mutex> g(mLock);
  uint64_t n = 0;
  for (const auto& [id, w] : mWatched) {
    // Same order as in Flush: mLock first, then the outbox's lock.
    std::lock_guard<std::mutex> held(w.box->lock);
    n += w.box->bytes.size() - w.box->sent;
  }
  return n;
}

void NonblockSocket::NoDelay() { SetNoDelay(mFd); }

NonblockSocket::~NonblockSocket() {
  // Before the descriptor closes: the writer must not write to another
  // that takes its number.
  if (mOutbox) mWriter->Forget(mOutbox->id);
}

void NonblockSocket::QueueSends(const std::shared_ptr<OutboxWriter>& writer, uint32_t boundMs) {
  // Without a writer, Send keeps waiting for the peer itself.
  if (!writer) return;
  mWriter = writer;
  mOutbox = std::make_shared<Outbox>();
  mOutboxBoundMs = boundMs;
}

void NonblockSocket::HoldUntilSent(corelib::ReceiveShare share) {
  if (!mOutbox || !share.Bytes()) return;
  std::lock_guard<std::mutex> g(mOutbox->lock);
  // Tested under the lock, since the writer may have sent everything after the Send returned. A
  // stored share lives until Clear; otherwise it goes with the parameter at the end of this call.
  if (!mOutbox->Empty()) mOutbox->shares.push_back(std::move(share));
}

bool NonblockSocket::AwaitSent() {
  if (!mOutbox) return true;
  // A stop does not notify the condition, which is why the wait below is cut into steps of 100 ms.
  std::unique_lock<std::mutex> g(mOutbox->lock);
  // The writer ends the wait (the bytes left, or their time is up); a
  // stop is looked at now and then.
  while (!mOutbox->broken && !mOutbox->Empty() && !Stopping())
    mOutbox->changed.wait_for(g, std::chrono::milliseconds(100));
  // Dropping empties the outbox too, so being empty proves delivery to the socket only together
  // with an unbroken connection.
  return !mOutbox->broken && mOutbox->Empty();
}

// ---- NonblockSocket ----

void NonblockSocket::SetDeadline(uint32_t ms) {
  mDeadlineMs = ms;
  mDeadlineStart = plat::GetTickCount();
}

int NonblockSocket::Receive(void* buffer, size_t size) { return Transfer(buffer, size, true); }
int NonblockSocket::Send(const void* data, size_t size) {
  if (!mOutbox) return Transfer(const_cast<void*>(data), size, false);
  const auto* p = static_cast<const uint8_t*>(data);
  // Held through the direct sends and the append, so bytes of another Send or of the writer cannot
  // get in between.
  std::unique_lock<std::mutex> g(mOutbox->lock);
  if (mOutbox->broken || Stopping()) {
    tWsaError = mOutbox->broken ? WSAETIMEDOUT : plat::ERROR_OPERATION_ABORTED;
    return -1;
  }
  size_t done = 0;
  // Nothing waits: straight out, as much as the socket takes.
  while (mOutbox->Empty() && done < size) {
    const ssize_t n = ::send(mFd, p + done, size - done, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      done += size_t(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // The socket is full: what is left goes to the outbox. Later sends append behind it, so they
    // cannot overtake it.
    if (n < 0 && WouldBlock(errno)) break;
    SetSocketErrorFromErrno();
    return -1;
  }
  if (done == size) return static_cast<int>(size);
  // Must be read before the append. Only the send that starts a queue registers it, so later ones
  // do not push the deadline back.
  const bool first = mOutbox->Empty();
  // The whole size is answered although part only waits: of 10000 bytes with 6000 taken by the
  // socket, 4000 are copied here and the answer is 10000.
  mOutbox->bytes.insert(mOutbox->bytes.end(), p + done, p + size);
  // Released before Watch takes mLock. The writer locks in the opposite order, so holding on could
  // deadlock.
  g.unlock();
  if (first) mWriter->Watch(mOutbox->id, mOutbox, mFd, NowMs() + (mStallMs ? mStallMs : mOutboxBoundMs));
  return static_cast<int>(size);
}

int NonblockSocket::Transfer(void* buffer, size_t size, bool receive) {
  uint32_t stopCode = 0;
  for (;;) {
    // Looked at before each attempt, so a peer that always has data ready cannot keep the
    // connection going after a stop.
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
    // -1 lets poll wait without end when neither bound is set.
    int wait = -1;
    if (mDeadlineMs) {
      uint32_t left = TimeLeft(mDeadlineStart, mDeadlineMs);
      if (left == 0) {
        stopCode = WSAETIMEDOUT;
        break;
      }
      wait = static_cast<int>(left > INT32_MAX ? INT32_MAX : left);
    }
    // The shorter bound wins: with 5000 ms to the deadline and a stall bound of 2000, this wait
    // lasts 2000. The deadline runs on across calls, while the stall bound starts anew with each
    // wait.
    if (mStallMs && (wait < 0 || static_cast<uint32_t>(wait) > mStallMs))
      wait = static_cast<int>(mStallMs > INT32_MAX ? INT32_MAX : mStallMs);
    // Poll skips an entry with a negative descriptor, so a missing wake-up object needs no
    // separate path.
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
    // Tested before the loop tries the socket again, so a stop wins over data that arrived at the
    // same time.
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
  // Non-blocking, because a connection that woke the listening loop may be gone by the time it is
  // accepted, and accept would then block.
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
  // Taken over last. Until here ThrowListenError closes the descriptor, and the base destructor,
  // which runs when this constructor throws, finds -1 and does not close it twice.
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
  // The flags are given for the new socket itself, since on Linux it does not inherit non-blocking
  // mode from the listening one.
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
    // No socket object owns the descriptor yet, so it has to be closed by hand before the throw.
    close(fd);
    throw Error(ERROR_SSL_SOCKETS, "Only Internet family of sockets is supported.");
  }
  peerAddress = AddressText(address);
  if (peerOut) *peerOut = address;
  return std::make_shared<NonblockSocket>(fd, stopEvent, stopWakeup);
}

}  // namespace tlsproto
