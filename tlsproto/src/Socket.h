#pragma once
// TCP sockets of the protocol: the connecting socket whose time-out bounds a
// whole message, the accepted socket that gives up when listening stops, the
// listening socket of a port and the wake-up object that interrupts a wait.
// All waits are poll(); every send uses MSG_NOSIGNAL.
#include <sys/socket.h>
#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include "BaseString.h"
#include "Error.h"
#include "PeerKey.h"
#include "ReceiveBudget.h"
#include "plat/wait.h"

namespace tlsproto {

// Windows socket error numbers the layers above compare.
constexpr uint32_t WSAEINTR = 10004;
constexpr uint32_t WSAEWOULDBLOCK = 10035;
constexpr uint32_t WSAEINPROGRESS = 10036;
constexpr uint32_t WSAEALREADY = 10037;
constexpr uint32_t WSAENETDOWN = 10050;
constexpr uint32_t WSAETIMEDOUT = 10060;
constexpr uint32_t WSASYSCALLFAILURE = 10107;

// The calling thread's socket error (Windows numbering).
uint32_t WSAGetLastError();
void WSASetLastError(uint32_t code);
// Windows socket number for an errno value.
uint32_t WsaFromErrno(int err);
// The Error for the last socket failure (10107 -> last error, 10060 -> 1460).
Error MakeSocketError();
// The socket error of a failed system call: sets it from errno.
void SetSocketErrorFromErrno();

// An IPv4 or IPv6 address; all zeros of IPv4 (the default) is any address.
struct NetAddress {
  int family = AF_INET;
  // IPv4: the first four bytes; IPv6: all sixteen; in network order.
  std::array<uint8_t, 16> bytes{};
  static NetAddress Ipv4(uint32_t networkOrder);
  bool IsIpv4() const { return family == AF_INET; }
  // The IPv4 address in network order (0 for IPv6).
  uint32_t Ipv4Value() const;
  bool operator==(const NetAddress&) const = default;
};
// The address's text: a dotted quad, or IPv6 text ("::1").
BaseString AddressText(const NetAddress& address);
// What a peer counts as in the caps and the receive budget: an IPv4
// address, or the /64 network of an IPv6 one (one host is given a whole
// /64); an IPv4-mapped IPv6 address counts as its IPv4 address.
corelib::PeerKey PeerKeyOf(const NetAddress& address);

// A manual-reset wake-up: one pending signal until Reset. Readable while
// signalled, so a poll() on it returns at once.
class WakeupSocket {
 public:
  WakeupSocket() : mEvent(plat::EventReset::kManual) {}
  void Signal() noexcept { mEvent.Set(); }
  void Reset() { mEvent.Reset(); }
  bool IsSignalled() const { return mEvent.IsSet(); }
  int Fd() const { return mEvent.PollFd(); }

 private:
  plat::Event mEvent;
};

class SocketBase {
 public:
  explicit SocketBase(int fd) : mFd(fd) {}
  virtual ~SocketBase();
  SocketBase(const SocketBase&) = delete;
  SocketBase& operator=(const SocketBase&) = delete;
  int Fd() const { return mFd; }
  bool IsValid() const { return mFd >= 0; }
  // Both directions down; the descriptor stays open.
  void ShutdownBoth() noexcept;
  // The peer shut its side down (or the connection failed).
  bool PeerHungUp() const noexcept;
  // The peer's address, any address when unknown.
  NetAddress PeerAddress() const noexcept;
  // Closes the current descriptor and takes fd.
  void ReplaceFd(int fd) noexcept;
  virtual int Receive(void* buffer, size_t size) = 0;
  virtual int Send(const void* data, size_t size) = 0;

 protected:
  int mFd;
};

// Connected client socket. Blocking while the time-out is 0; otherwise the
// time-out bounds every Receive and Send after the last SetTimeout together.
class BlockSocket : public SocketBase {
 public:
  explicit BlockSocket(int fd) : SocketBase(fd) {}
  void SetTimeout(uint32_t ms);
  uint32_t GetTimeout() const { return mTimeout; }
  int Receive(void* buffer, size_t size) override;
  int Send(const void* data, size_t size) override;

 private:
  int Transfer(void* buffer, size_t size, bool receive);
  uint32_t mTimeout = 0;
  uint32_t mStart = 0;
};

// Blocking TCP connect to address:port; gives the own address text. A non-zero timeoutMs bounds the connect
// (a server whose accept queue is full drops the attempts, and the system would retry them for about two
// minutes).
std::shared_ptr<BlockSocket> ConnectSocket(const NetAddress& address, uint16_t port, bool keepAlive,
                                           BaseString& ownAddress, uint32_t timeoutMs = 0);

struct Outbox;

// The writer of the accepted connections' replies: it sends what waits in
// their outboxes as the peers read, and ends a connection whose peer has
// not taken all of it within its bound. Served by the listening loop
// (Fd is readable when there is work), no thread of its own.
class OutboxWriter : public std::enable_shared_from_this<OutboxWriter> {
 public:
  OutboxWriter();
  ~OutboxWriter();
  OutboxWriter(const OutboxWriter&) = delete;
  OutboxWriter& operator=(const OutboxWriter&) = delete;
  int Fd() const { return mEpoll; }
  // Sends what the peers take and ends the connections past their bound;
  // answers the next bound (0: none).
  uint64_t Serve(uint64_t nowMs);
  // Every connection with bytes waiting ends (the listening stops).
  void DropAll();
  // Bytes waiting in all, for the tests.
  uint64_t Waiting();

 private:
  friend class NonblockSocket;
  struct Watched {
    std::shared_ptr<Outbox> box;
    int fd;
  };
  // The socket fd's outbox has bytes waiting from now, to be sent by
  // deadline.
  void Watch(uint64_t id, const std::shared_ptr<Outbox>& box, int fd, uint64_t deadline);
  // The socket goes: its descriptor is no longer written.
  void Forget(uint64_t id);
  // Under mLock.
  void Flush(uint64_t id, bool drop);
  void Unwatch(uint64_t id);
  std::mutex mLock;
  int mEpoll = -1;
  WakeupSocket mWake;
  std::map<uint64_t, Watched> mWatched;
  std::set<std::pair<uint64_t, uint64_t>> mDeadlines;  // (deadline, id)
};

// Accepted socket: non-blocking; every wait also watches the stop wake-up,
// and the stop event is looked at before every attempt. An optional deadline
// bounds the waits (the handshakes of an accepted connection).
class NonblockSocket : public SocketBase {
 public:
  NonblockSocket(int fd, std::shared_ptr<plat::Event> stopEvent, std::shared_ptr<WakeupSocket> stopWakeup)
      : SocketBase(fd), mStopEvent(std::move(stopEvent)), mStopWakeup(std::move(stopWakeup)) {}
  // Waits end with 10060 once ms have passed from now; 0 removes the bound.
  void SetDeadline(uint32_t ms);
  // Each wait ends with 10060 after ms without progress; 0 removes the bound.
  void SetStallBound(uint32_t ms) { mStallMs = ms; }
  ~NonblockSocket() override;
  // Small writes leave at once (set when the peer first speaks: a
  // connection that never does costs no call for it).
  void NoDelay();
  // Listening stopped: reads and writes fail.
  bool Stopping() const { return mStopEvent && mStopEvent->IsSet(); }
  int Receive(void* buffer, size_t size) override;
  int Send(const void* data, size_t size) override;
  // From now on a send does not wait for the peer: what the socket does not
  // take at once waits in the connection's outbox, and writer sends it as
  // the peer reads. A peer that has not taken all that waits within the
  // stall bound (boundMs while none is set) of the first byte that had to
  // wait, in all however it reads, loses the connection, and the bytes go.
  void QueueSends(const std::shared_ptr<OutboxWriter>& writer, uint32_t boundMs);
  bool SendsQueued() const { return mOutbox != nullptr; }
  // The share of the message budget that pays for the bytes just sent: held
  // until they have left, given back at once when none wait.
  void HoldUntilSent(corelib::ReceiveShare share);
  // Until nothing waits in the outbox; false when the connection ended
  // instead (the peer did not read in time, or the listening stopped).
  bool AwaitSent();

 private:
  int Transfer(void* buffer, size_t size, bool receive);
  std::shared_ptr<OutboxWriter> mWriter;
  std::shared_ptr<Outbox> mOutbox;
  uint32_t mOutboxBoundMs = 0;
  std::shared_ptr<plat::Event> mStopEvent;
  std::shared_ptr<WakeupSocket> mStopWakeup;
  uint32_t mDeadlineMs = 0;
  uint32_t mDeadlineStart = 0;
  uint32_t mStallMs = 0;
};

class ListenSocket : public SocketBase {
 public:
  // Binds address:port (any IPv4 address by default) and listens; a
  // failure throws the socket error with what was tried and why.
  explicit ListenSocket(uint16_t port, const NetAddress& address = {});
  // Gives the accepted socket and the peer's address, or
  // null when the pending connection vanished before it could be taken, or
  // when the process or the system is out of descriptors or memory for it
  // (starved is then set: the connection still waits in the queue, and
  // trying again at once would only spin). Throws on other failures.
  std::shared_ptr<NonblockSocket> Accept(const std::shared_ptr<plat::Event>& stopEvent,
                                         const std::shared_ptr<WakeupSocket>& stopWakeup,
                                         BaseString& peerAddress, NetAddress* peer = nullptr,
                                         bool* starved = nullptr);
  int Receive(void*, size_t) override { return -1; }
  int Send(const void*, size_t) override { return -1; }
};

}  // namespace tlsproto
