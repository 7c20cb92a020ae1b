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
#include "Trace.h"

TRACE_MODULE("remote");

namespace remote {

// A frame's body grows by pieces as its bytes arrive (at least this much, at
// most as much again as arrived): a claimed length alone costs little.
constexpr size_t kBodyPiece = 64u << 10;

Conn::Conn(int fd, uint32_t peerPid) : mFd(fd), mPeerPid(peerPid) { Module::Lock(); }

Conn::Conn(const FacePtr<RemoteConnection>& connection, bool connecting)
    : mFd(-1), mPeerPid(0), mProto(connection), mMyTurn(connecting) {
  Module::Lock();
  mProto->GetInfo(mInfo);
  // The peer's process id ends the connection id ("..._ov41_id_%08x").
  mPeerPid = PeerPidOfPort(mInfo.port);
}

Conn::~Conn() {
  if (mFd >= 0) ::close(mFd);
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

void Conn::Send(const Frame& f) {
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

void Conn::Close(const char* why) {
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
    bytes =
        Encode(ErrorReply(f, Error(ERROR_GENERAL, BaseString("The reply is too large for the connection."))));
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
    Item item;
    if (!DecodeMessage(message.GetData(), message.GetSize(), item.frame)) {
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

}  // namespace remote
