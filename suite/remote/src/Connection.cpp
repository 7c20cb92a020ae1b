// A connection's transport: frames over a Unix-domain stream socket, or
// over a protocol plug-in's connection taking turns, read by the
// connection's reader thread.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <system_error>
#include <thread>
#include "Bindings.h"
#include "Common.h"
#include "Conn.h"
#include "Error.h"
#include "Orb.h"
#include "ReceiveBudget.h"
#include "Trace.h"

TRACE_MODULE("remote");

namespace remote {

namespace {

// A waiting reader looks again this often at what it waits for when nothing
// else wakes it: a turn handed to the peer that does not answer, a call
// that ended on an accepted connection (whose idle time then counts).
constexpr int kRecheckMs = 1000;

// The peer shut its side of the socket down.
bool PeerHungUp(int fd) {
  pollfd p{fd, POLLRDHUP, 0};
  return ::poll(&p, 1, 0) == 1 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

}  // namespace

Conn::Conn(int fd, uint32_t peerPid) : mFd(fd), mPeerPid(peerPid) { Module::Lock(); }

Conn::Conn(const FacePtr<RemoteConnection>& connection, bool connecting)
    : mFd(-1),
      mPeerPid(0),
      mIsProtocol(true),
      mAccepted(!connecting),
      mMyTurn(connecting),
      mProto(connection) {
  Module::Lock();
  mProto->GetInfo(mInfo);
  // The peer's process id ends the connection id ("..._ov41_id_%08x").
  mPeerPid = PeerPidOfPort(mInfo.port);
  mWatch.QueryFaceOrNull(connection);
  // A peer that stops in the middle of a message holds its connection no
  // longer than an idle one.
  if (mWatch && mAccepted) mWatch->SetStallBound(gIdleTimeoutMs.load());
}

Conn::~Conn() {
  if (mFd >= 0) ::close(mFd);
  mWatch.Release();
  mProto.Release();
  Module::Unlock();
}

void Conn::Start() {
  std::shared_ptr<Conn> self = shared_from_this();
  Orb::Get().AddConnection(self);
  try {
    StartThread([self] { self->ReadLoop(); });
  } catch (const std::system_error& e) {
    TRACE(1, "remote: no reader thread for process %u: %s", mPeerPid, e.what());
    mAlive = false;
    mSlot.reset();
    Fail("Cannot start a thread for the connection (%s).", e.what());
  }
}

void Conn::Send(const Frame& f, bool signOfLife) {
  if (mIsProtocol) return SendProtocol(f, signOfLife);
  if (IsReply(f)) mCallsUnderway.fetch_sub(1);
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

void Conn::Close(const char* why) {
  if (mIsProtocol) {
    std::lock_guard<std::mutex> g(mTurnMutex);
    CloseProtocol(why);
    return;
  }
  if (mAlive.exchange(false)) {
    TRACE(2, "remote connection to process %u closed: %s", mPeerPid, why);
    ::shutdown(mFd, SHUT_RDWR);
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
          TRACE(1, "remote: process %u sent no whole frame in time; closing the connection", mPeerPid);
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

bool Conn::ReadBody(uint32_t length, Binary& body, corelib::ReceiveShare& held,
                    const std::chrono::steady_clock::time_point* opening) {
  // A frame once begun comes whole within the bound of a first frame, its
  // wait for memory aside.
  const auto bound = std::chrono::milliseconds(gOpeningTimeoutMs.load());
  std::chrono::steady_clock::time_point end = std::chrono::steady_clock::now() + bound;
  const uint32_t first = std::min(length, corelib::kReceiveFreeBytes);
  if (!first) return true;
  if (!ReadAll(body.PrepareWriting(first, false, false), first, opening ? opening : &end)) return false;
  if (length == first) return true;
  // The rest only once the process can hold it: until then its bytes wait
  // in the socket, and the peer's writes with them.
  corelib::ReceiveShare share;
  const int fd = mFd;
  if (!share.Take(corelib::LocalPeer(mPeerUid), length, [this, fd] { return !Alive() || PeerHungUp(fd); })) {
    TRACE(1, "remote: process %u left while its frame waited for memory; closing the connection", mPeerPid);
    return false;
  }
  end = std::chrono::steady_clock::now() + bound;
  uint8_t* p = body.PrepareWriting(length, true, false);
  if (!ReadAll(p + first, length - first, &end)) return false;
  held = std::move(share);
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
  // A reader waiting on the peer, and a read or write under way, end now.
  if (mWatch) mWatch->Abort();
  mTurnCv.notify_all();
}

bool Conn::WriteProtocol(const Binary& bytes) {
  if (!mProto) return false;
  try {
    mProto->Write(bytes);
    return true;
  } catch (const Error& e) {
    TRACE(2, "remote: writing to %s failed: %s", mInfo.host.c_str(), e.Format().c_str());
    CloseProtocol("write failed");
    return false;
  }
}

bool Conn::FlushReleases() {
  std::vector<Binary> queued;
  queued.swap(mQueuedReleases);
  for (const Binary& bytes : queued)
    if (!WriteProtocol(bytes)) return false;
  return true;
}

void Conn::ReportIdle(std::chrono::steady_clock::time_point since) {
  if (!mWatch || !mAccepted) return;
  mWatch->SetIdleSince(
      uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(since.time_since_epoch()).count()));
}

void Conn::SendProtocol(const Frame& f, bool signOfLife) {
  Binary bytes = EncodeMessage(f);
  const bool handsTurn = f.type != kRelease;
  if (bytes.GetSize() > kMaxProtocolFrame || bytes.IsEmpty()) {
    if (f.type == kCall) Fail("The call of %zu bytes is too large for the connection.", EncodedSize(f));
    if (f.type == kRelease) return;
    // The caller waits for an answer: it gets an error instead.
    bytes = EncodeMessage(
        ErrorReply(f, Error(ERROR_GENERAL, BaseString("The reply is too large for the connection."))));
  }
  std::unique_lock<std::mutex> g(mTurnMutex);
  if (!handsTurn && !mMyTurn) {
    if (Alive()) mQueuedReleases.push_back(std::move(bytes));
    return;
  }
  mTurnCv.wait(g, [this] { return mMyTurn || !Alive(); });
  // The reply that ends the last call under way: the protocol hears so
  // before it leaves, since the peer may begin its next call at once, and
  // that one must find the connection in a call.
  if (handsTurn && IsReply(f) && mCallsUnderway.load() == 1)
    ReportIdle(signOfLife ? std::chrono::steady_clock::now() : mLastTraffic);
  const bool sent = Alive() && FlushReleases() && WriteProtocol(bytes);
  // Counted once the reply is out, together with the time: the reader must
  // not see a call that is still being answered as idle time.
  if (IsReply(f)) mCallsUnderway.fetch_sub(1);
  if (!sent) Fail("The connection to the remote process was lost.");
  if (handsTurn) {
    if (signOfLife) mLastTraffic = std::chrono::steady_clock::now();
    if (signOfLife && IsReply(f)) mPeerCalled = true;
    mMyTurn = false;
    mTurnCv.notify_all();
  }
}

bool Conn::AwaitPeer() {
  for (;;) {
    int waitMs = kRecheckMs;
    int fd = -1;
    // Whether this wait began with no call under way, the idle bound looked
    // at. A call that ends while the reader waits does not wake it: when
    // the peer's next message comes first, the bound is looked at before it
    // is read, so that calls which are no sign of life keep no connection.
    bool lookedIdle = false;
    {
      std::unique_lock<std::mutex> g(mTurnMutex);
      if (!mWatch) {
        // A protocol without a watch: read as soon as the turn is the peer's.
        mTurnCv.wait(g, [this] { return !mMyTurn || !Alive(); });
        return Alive();
      }
      if (!Alive()) return false;
      // The connecting side reads its answer at once: the binding's
      // time-out bounds that wait.
      if (!mMyTurn && !mAccepted) return true;
      if (mAccepted && mCallsUnderway.load() == 0) {
        // Until its first call the connection waits here, not in a read:
        // this is where that bound holds.
        const uint32_t boundMs =
            mPeerCalled ? gIdleTimeoutMs.load() : std::min(gIdleTimeoutMs.load(), kFirstCallTimeoutMs);
        const auto bound = std::chrono::milliseconds(boundMs);
        const auto idle = std::chrono::steady_clock::now() - mLastTraffic;
        // Also after a release, or the reply to a call of this side.
        ReportIdle(mLastTraffic);
        if (idle >= bound) {
          TRACE(1, "remote: %s (%s) was idle for %u ms%s; closing the connection", mInfo.host.c_str(),
                mInfo.port.c_str(), unsigned(bound.count()), mPeerCalled ? "" : " before its first call");
          CloseProtocol("idle");
          return false;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(bound - idle).count() + 1;
        waitMs = int(std::min<long long>(left, kRecheckMs));
        lookedIdle = true;
      } else if (mAccepted && Unproved()) {
        // A caller that proved nothing has its call answered within a
        // bound, or leaves: what it waits in (a call-back to it, a reply it
        // does not read) ends with its connection.
        const auto bound = std::chrono::milliseconds(kUnprovedCallMs);
        const auto busy = std::chrono::steady_clock::now() - mCallBegan;
        if (busy >= bound) {
          TRACE(1, "remote: a call of %s (%s) before a proof was under way for %u ms; closing the connection",
                mInfo.host.c_str(), mInfo.port.c_str(), unsigned(bound.count()));
          CloseProtocol("a call before a proof outlasted its bound");
          return false;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(bound - busy).count() + 1;
        waitMs = int(std::min<long long>(left, kRecheckMs));
      }
      fd = mWatch->PeerFd();
    }
    if (fd < 0) return false;
    pollfd p{fd, POLLIN, 0};
    const int r = ::poll(&p, 1, waitMs);
    if (r < 0 && errno != EINTR) return false;
    if (r <= 0) continue;
    std::lock_guard<std::mutex> g(mTurnMutex);
    if (!Alive()) return false;
    if (mAccepted && !lookedIdle && mCallsUnderway.load() == 0) continue;
    // The peer's message, or the end of its stream: the read tells which.
    if (!mMyTurn) return true;
    TRACE(1, "remote: %s (%s) sent out of turn or closed the connection", mInfo.host.c_str(),
          mInfo.port.c_str());
    CloseProtocol("the peer sent out of turn or closed the connection");
    return false;
  }
}

// The reader's loop, guarded: short of memory or descriptors, this
// connection ends, the process and its other peers go on.
void Conn::ReadGuarded(void (Conn::*loop)()) {
  try {
    (this->*loop)();
  } catch (const std::exception& e) {
    LogShortage("a connection's reader", e.what());
  } catch (const Error& e) {
    TRACE(1, "remote: a connection's reader failed: %s", e.Format().c_str());
  }
}

void Conn::ReadMessagesProtocol() {
  for (;;) {
    if (!AwaitPeer()) break;
    // Only this thread uses the connection now: the turn is the peer's.
    Binary message;
    try {
      message = mProto->Read();
    } catch (const Error& e) {
      TRACE(2, "remote: reading from %s failed: %s", mInfo.host.c_str(), e.Format().c_str());
      break;
    }
    // The plug-in holds the message's share of the receive budget.
    Item item;
    if (!DecodeMessageInPlace(message, item.frame)) {
      TRACE(1, "remote: malformed frame from %s; closing the connection", mInfo.host.c_str());
      break;
    }
    if (item.frame.type != kRelease) {
      std::lock_guard<std::mutex> g(mTurnMutex);
      // A call counts once it is answered (a method no stub knows does
      // not); a reply to this side's call counts now.
      if (item.frame.type != kCall) {
        mLastTraffic = std::chrono::steady_clock::now();
        mPeerCalled = true;
      } else if (mCallsUnderway.load() == 0) {
        mCallBegan = std::chrono::steady_clock::now();
      }
      mMyTurn = true;
      if (!FlushReleases()) break;
      mTurnCv.notify_all();
    }
    item.conn = shared_from_this();
    if (!Dispatch(std::move(item))) break;
  }
}

void Conn::ReadMessages() {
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
    Item item;
    Binary body;
    if (!ReadBody(length, body, item.share, opening)) break;
    opening = nullptr;
    if (!DecodeBodyInPlace(body, 0, item.frame)) {
      TRACE(1, "remote: malformed frame from process %u; closing the connection", mPeerPid);
      break;
    }
    item.conn = shared_from_this();
    if (!Dispatch(std::move(item))) break;
  }
}

void Conn::ReadLoop() {
  if (mIsProtocol) {
    ReadGuarded(&Conn::ReadMessagesProtocol);
    FacePtr<RemoteConnection> proto;
    FacePtr<RemoteConnectionWatch> watch;
    {
      std::lock_guard<std::mutex> g(mTurnMutex);
      CloseProtocol("end of stream");
      proto = std::move(mProto);
      watch = std::move(mWatch);
    }
    // The socket closes here, also while proxies still hold this object.
    watch.Release();
    proto.Release();
  } else {
    ReadGuarded(&Conn::ReadMessages);
    Close("end of stream");
    mSlot.reset();
  }
  DropAll();
  Orb::Get().PeerMemoryFreed();
}

}  // namespace remote
