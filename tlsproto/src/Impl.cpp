#include "Impl.h"

#include <poll.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <limits>
#include <tuple>

#include "Archive.h"
#include "CountedObject.h"
#include "KnownServers.h"
#include "Thread.h"
#include "Trace.h"
#include "plat/error.h"
#include "plat/regkey.h"
#include "plat/time.h"

TRACE_MODULE("RemSsl");

namespace tlsproto {

namespace {

std::atomic<uint32_t> gMaxMessage{64u * 1024u * 1024u};
std::atomic<uint32_t> gAcceptBound{kAcceptHandshakeTimeoutMs};
std::atomic<uint32_t> gMaxConnections{kMaxConnections};
std::atomic<uint32_t> gMaxPerPeer{kMaxConnectionsPerPeer};
std::atomic<uint32_t> gReserve{kConnectionReserve};
// Messages up to this size leave in one write with their count.
constexpr uint32_t kCoalesceLimit = 4096;

Error ClosedError() { return Error(ERROR_SSL_CONNECTION, "The remote connection was closed."); }

Error& ReadLayer(Error& e) {
  e.AddLayer(ERROR_SAME_CODE, "The read operation on the connection failed.", true);
  return e;
}
Error& WriteLayer(Error& e) {
  e.AddLayer(ERROR_SAME_CODE, "The write operation on the connection failed.", true);
  return e;
}

uint64_t SteadyMs() {
  return uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now().time_since_epoch())
                      .count());
}

BaseString ConnectionId(uint16_t port, uint32_t pid) {
  BaseString id;
  id.Format("%hu_ov41_id_%08x", port, pid);
  return id;
}

}  // namespace

void SetMaxMessageSize(uint32_t bytes) { gMaxMessage = bytes; }
uint32_t GetMaxMessageSize() { return gMaxMessage; }
void SetAcceptHandshakeTimeout(uint32_t ms) { gAcceptBound = ms; }
uint32_t GetAcceptHandshakeTimeout() { return gAcceptBound; }

namespace {
void ReadConfiguredHandshakeTimeout() {
  plat::RegKey key;
  uint32_t ms = 0;
  if (key.Open(plat::HKEY_LOCAL_MACHINE, kRemoteBoundsKey, plat::KEY_READ) != 0 ||
      key.ReadDword("HandshakeTimeout", &ms) != 0 || ms == 0)
    ms = kAcceptHandshakeTimeoutMs;
  SetAcceptHandshakeTimeout(ms);
}
}  // namespace
void SetConnectionLimits(uint32_t total, uint32_t perPeer, uint32_t reserve) {
  gMaxConnections = total;
  gMaxPerPeer = perPeer;
  gReserve = reserve;
}

uint32_t ConnectionCap(uint32_t* reserve) {
  const uint32_t configured = gMaxConnections;
  // Read at each accept: the limit may change while the process runs.
  const uint32_t total = corelib::GetProcessBudget(configured).connections;
  if (reserve) {
    const uint32_t kept = gReserve;
    *reserve = total >= configured ? kept : uint32_t(uint64_t(kept) * total / configured);
  }
  return total;
}

Binary MakeVersionMessage(uint32_t version, uint32_t pid) {
  Binary data;
  WriteArchive archive(data);
  archive << version << pid;
  return data;
}

void ParseVersionMessage(const Binary& message, uint32_t& version, uint32_t& pid) {
  ReadArchive archive(message);
  archive >> version >> pid;
}

namespace {
// A frame that holds part of the budget and waits for more gives up once
// no frame has given its share back for this long: its wait is for other
// frames to finish, however long they take on a loaded machine, and one
// whose peer stopped sending holds its part until its connection's bounds
// end it.
constexpr uint32_t kPartWaitMs = 30000;

// bounded: the first piece's wait is bounded too, as the later pieces'.
bool GrowCharge(const FrameCharge& charge, uint32_t bytes, uint32_t claim, bool bounded = false) {
  if (!bounded && !charge.share->Bytes()) return charge.share->Grow(charge.peer, bytes, claim, charge.giveUp);
  uint32_t start = plat::GetTickCount();
  uint64_t returns = corelib::ReceiveBudgetReturns();
  return charge.share->Grow(charge.peer, bytes, claim, [&] {
    if (charge.giveUp && charge.giveUp()) return true;
    const uint64_t now = corelib::ReceiveBudgetReturns();
    if (now != returns) {
      returns = now;
      start = plat::GetTickCount();
    }
    return plat::GetTickCount() - start >= kPartWaitMs;
  });
}
}  // namespace

Binary ReadFrame(ByteStream& ssl, uint32_t limit, const FrameCharge* charge) {
  if (limit == 0) limit = GetMaxMessageSize();
  uint8_t count[4];
  ssl.Read(count, 4);
  const uint32_t n =
      uint32_t(count[0]) | uint32_t(count[1]) << 8 | uint32_t(count[2]) << 16 | uint32_t(count[3]) << 24;
  TRACE(3, "Bytes available: %i", static_cast<int>(n));
  if (n > limit) {
    BaseString text;
    text.Format("The message of %u bytes exceeds the limit of %u bytes of the connection.", n, limit);
    throw Error(ERROR_SSL_CONNECTION, text);
  }
  Binary message;
  // The first piece before anything is charged: a count alone takes little.
  const uint32_t first = n < corelib::kReceiveFreeBytes ? n : corelib::kReceiveFreeBytes;
  if (!first) return message;
  ssl.Read(message.PrepareWriting(first, false, false), first);
  if (charge && charge->begun) charge->begun();
  // The rest as it comes: the buffer and the budget's share grow with the
  // bytes received (doubling, so each byte is copied about once), never with
  // the size the count claims.
  uint32_t got = first;
  while (got < n) {
    const uint32_t step = std::min(n - got, got);
    if (charge && !GrowCharge(*charge, step, n - first))
      throw Error(ERROR_SSL_CONNECTION, "The connection ended while its message waited for memory.");
    uint8_t* p = message.PrepareWriting(got + step, true, false);
    ssl.Read(p + got, step);
    got += step;
  }
  return message;
}

void WriteFrame(ByteStream& ssl, const Binary& message) {
  const uint32_t n = message.GetSize();
  const uint8_t count[4] = {uint8_t(n), uint8_t(n >> 8), uint8_t(n >> 16), uint8_t(n >> 24)};
  if (n <= kCoalesceLimit) {
    // Count and bytes in one record: two small writes would meet the peer's
    // delayed acknowledgement and cost tens of milliseconds per message.
    uint8_t buffer[4 + kCoalesceLimit];
    std::memcpy(buffer, count, 4);
    if (n) std::memcpy(buffer + 4, message.GetBegin(), n);
    ssl.Write(buffer, 4 + n);
    return;
  }
  ssl.Write(count, 4);
  ssl.Write(message.GetBegin(), n);
}

// ---- connecting side ----

FacePtr<RemoteConnection> SslConnectionFactory::Create() {
  SslLibrary::RegisterThread();
  try {
    BaseString ownAddress;
    std::shared_ptr<BlockSocket> socket =
        ConnectSocket(mParams.address, mParams.port, mParams.keepAlive, ownAddress, mParams.timeoutMs);
    // A server that accepts and then stays silent must not hold Create for
    // ever: the binding's time-out bounds the connect and the TLS handshake.
    socket->SetTimeout(mParams.timeoutMs);
    const std::string hostPort = mParams.hostName + ":" + std::to_string(mParams.port);
    std::shared_ptr<SslSocket> ssl =
        mParams.anchors.empty()
            ? SslConnect(mpContext, socket,
                         [&hostPort](SSL* failed) { RefuseWeakServerKey(failed, hostPort); })
            : SslConnect(mpContext, socket);
    // With anchors the handshake verified the server; without, its
    // certificate must be the one pinned at first contact. Either way before
    // anything of ours reaches it.
    if (mParams.anchors.empty()) CheckPinnedServer(*ssl, hostPort);
    auto connection = ModuleObject<SslConnection>::CreateObject(mName, ownAddress, mParams.port,
                                                                mParams.timeoutMs, socket, ssl);
    connection->Handshake();
    return FacePtr<RemoteConnection>(connection);
  } catch (Error& e) {
    e.AddLayer(ERROR_SSL_CONNECTION, "Failed to create new remote connection.", true);
    throw;
  }
}

SslConnection::~SslConnection() {
  try {
    // A peer that stopped reading must not hold the close for ever.
    if (mpSocket) mpSocket->SetTimeout(1000);
  } catch (const Error&) {
  }
  if (mpSsl) mpSsl->Shutdown();
}

void SslConnection::Handshake() {
  Write(MakeVersionMessage(kProtocolVersion, static_cast<uint32_t>(getpid())));
  Binary reply = Read();
  uint32_t version = 0;
  uint32_t pid = 0;
  ParseVersionMessage(reply, version, pid);
  if (version != kProtocolVersion)
    throw Error(ERROR_SSL_VERSION, "The version of the remote protocol is invalid.");
  mId = ConnectionId(mPort, pid);
}

Binary SslConnection::Read() {
  TRACE_SCOPE(3, "Connection::Read");
  try {
    if (mBroken) throw ClosedError();
    mpSocket->SetTimeout(mTimeout);
    // Charged while it comes: the caller asked for it and takes it now.
    corelib::ReceiveShare share;
    const std::shared_ptr<BlockSocket> socket = mpSocket;
    const FrameCharge charge{
        PeerKeyOf(socket->PeerAddress()), &share, [socket] { return socket->PeerHungUp(); }, {}};
    return ReadFrame(*mpSsl, 0, &charge);
  } catch (Error& e) {
    mBroken = true;
    throw ReadLayer(e);
  }
}

void SslConnection::Write(const Binary& message) {
  try {
    if (mBroken) throw ClosedError();
    mpSocket->SetTimeout(mTimeout);
    WriteFrame(*mpSsl, message);
  } catch (Error& e) {
    mBroken = true;
    throw WriteLayer(e);
  }
}

void SslConnection::GetInfo(BindingRecord& binding) {
  binding.protocol = mName;
  binding.host = mOwnAddress;
  binding.port = mId;
  binding.options = BaseString();
}

// ---- accepting side ----

void SslServerConnection::Init() {
  try {
    SslLibrary::RegisterThread();
    // A client that stays silent must not hold a runner thread for ever.
    mpSocket->SetDeadline(GetAcceptHandshakeTimeout());
    mpSsl = SslAccept(mpContext, mpSocket, [this] {
      if (mpPlaces) mpPlaces->Reached(ConnectionPlaces::kAnswered, SteadyMs());
    });
    if (mpPlaces) mpPlaces->Reached(ConnectionPlaces::kTls, SteadyMs());
    X509* cert = SSL_get1_peer_certificate(mpSsl->Get());
    if (cert) X509_free(cert);
  } catch (const Error& e) {
    TRACE(2, "TLS handshake with %s failed: %s", mPeerAddress.c_str(), e.Format().c_str());
    Drop();
  } catch (const std::exception& e) {
    // No memory for it, say: this connection ends, the others go on.
    TRACE(1, "TLS handshake with %s failed: %s", mPeerAddress.c_str(), e.what());
    Drop();
  }
  mpContext.reset();
}

void SslServerConnection::Drop() {
  mpSsl.reset();
  if (mpSocket) mpSocket->ShutdownBoth();
  if (mpPlaces) mpPlaces->Release();
  mShare.Reset();
}

void SslServerConnection::Run() {
  if (!mpSsl) return;
  try {
    Binary message;
    try {
      message = ReadMessage(kMaxOpeningMessage);
    } catch (Error& e) {
      throw ReadLayer(e);
    }
    uint32_t version = 0;
    uint32_t pid = 0;
    ParseVersionMessage(message, version, pid);
    if (version != kProtocolVersion) {
      TRACE(1, "Client %s speaks version 0x%x", mPeerAddress.c_str(), version);
      return;
    }
    mId = ConnectionId(mPort, pid);
    Write(MakeVersionMessage(kProtocolVersion, static_cast<uint32_t>(getpid())));
    // The calls' replies leave without holding the thread that answers.
    mpSocket->QueueSends(mpWriter, kReplyBoundMs);
    // The first call must come soon; then only the idle bounds hold.
    mpSocket->SetDeadline(kFirstCallTimeoutMs);
    if (mpPlaces) mpPlaces->Reached(ConnectionPlaces::kOpen, SteadyMs());
    FacePtr<RemoteConnection> face(static_cast<RemoteConnection*>(this));
    mpSink->AddConnection(face);
  } catch (const Error& e) {
    TRACE(2, "Version handshake with %s failed: %s", mPeerAddress.c_str(), e.Format().c_str());
    Drop();
  } catch (const std::exception& e) {
    // The sink could not take the connection (no thread for it, say): it
    // is dropped, the server goes on.
    TRACE(1, "Connection from %s dropped: %s", mPeerAddress.c_str(), e.what());
    Drop();
  }
}

Binary SslServerConnection::ReadMessage(uint32_t limit, const FrameCharge* charge) {
  if (!mpSsl) throw ClosedError();
  try {
    return ReadFrame(*mpSsl, limit, charge);
  } catch (const Error& e) {
    Drop();
    if (e.HasCode(plat::ERROR_OPERATION_ABORTED))
      throw Error(ERROR_SSL_CONNECTION, "The protocol listening was stopped.");
    throw;
  }
}

void SslServerConnection::SetIdleSince(uint64_t sinceMs) {
  if (mpPlaces) mpPlaces->Idle(sinceMs);
}

Binary SslServerConnection::Read() {
  mShare.Reset();
  // The last reply has left first: a peer that does not read holds one
  // reply at most, and that only until its bound.
  if (!mpSocket->AwaitSent()) {
    Drop();
    Error e(ERROR_SSL_CONNECTION, "The peer did not read its reply in its time.");
    throw ReadLayer(e);
  }
  // The peer has begun a message (the remote manager reads once bytes
  // came): only a connection that proved an account keeps its place now.
  if (mpPlaces) mpPlaces->Busy();
  try {
    const std::shared_ptr<NonblockSocket> socket = mpSocket;
    // The whole message within the bound from its first byte, however its
    // bytes trickle in. Before the first call the deadline of the first
    // call holds until its first piece came; its wait for memory behind
    // other frames is then bounded by the budget's own wait and the frame's
    // bound.
    if (mCallCame) mpSocket->SetDeadline(mFrameBoundMs);
    const FrameCharge charge{mPeer, &mShare, [socket] { return socket->Stopping() || socket->PeerHungUp(); },
                             [this] {
                               if (!mCallCame) mpSocket->SetDeadline(mFrameBoundMs);
                             }};
    // Before a proof, where the process's peers prove accounts, a message is
    // small: a peer that proved nothing holds none of the budget.
    const corelib::ProcessBudget budget = corelib::GetProcessBudget();
    const bool proved = mpPlaces && mpPlaces->HasProved();
    Binary message = ReadMessage(budget.peersProve && !proved ? budget.unprovedMessage : 0, &charge);
    if (!mCallCame) {
      mCallCame = true;
      if (mpPlaces) mpPlaces->CallCame();
    }
    // Writes keep only the stall bound.
    mpSocket->SetDeadline(0);
    return message;
  } catch (Error& e) {
    throw ReadLayer(e);
  }
}

void SslServerConnection::Write(const Binary& message) {
  mShare.Reset();
  try {
    if (!mpSsl) throw ClosedError();
    // A reply's bytes count against the message budget until they have
    // left (a small one is the connection's own, as a small message read).
    corelib::ReceiveShare share;
    const uint32_t n = message.GetSize();
    if (mpSocket->SendsQueued() && n > corelib::kReceiveFreeBytes) {
      const std::shared_ptr<NonblockSocket> socket = mpSocket;
      const FrameCharge charge{
          mPeer, &share, [socket] { return socket->Stopping() || socket->PeerHungUp(); }, {}};
      if (!GrowCharge(charge, n, n, true)) {
        Drop();
        throw Error(ERROR_SSL_CONNECTION, "The reply found no room in the process's message budget.");
      }
    }
    try {
      WriteFrame(*mpSsl, message);
    } catch (const Error& e) {
      Drop();
      if (e.HasCode(plat::ERROR_OPERATION_ABORTED))
        throw Error(ERROR_SSL_CONNECTION, "The protocol listening was stopped.");
      throw;
    }
    mpSocket->HoldUntilSent(std::move(share));
  } catch (Error& e) {
    throw WriteLayer(e);
  }
}

void SslServerConnection::GetInfo(BindingRecord& binding) {
  binding.protocol = mName;
  binding.host = mPeerAddress;
  binding.port = mId;
  binding.options = BaseString();
}

// ---- protocol ----

SslProtocol::SslProtocol()
    : mName("ssl"), mpStopEvent(std::make_shared<plat::Event>(plat::EventReset::kManual)) {
  SslLibrary::Prepare();
  mPorts.reserve(kMaxPorts);
}

SslProtocol::~SslProtocol() = default;

int32_t SslProtocol::GetState() {
  std::lock_guard<std::mutex> g(mLock);
  return mState;
}

FacePtr<RemoteConnectionFactory> SslProtocol::CreateConnectionFactory(BindingRecord& binding) {
  SslLibrary::RegisterThread();
  ConnectionParams params = InterpretBinding(binding, mName);
  SslContext context = CreateClientContext(params.anchors, params.hostName);
  return FacePtr<RemoteConnectionFactory>(
      ModuleObject<SslConnectionFactory>::CreateObject(mName, params, context));
}

void SslProtocol::RegisterPort(const BaseString& portText, const BaseString& name) {
  SslLibrary::RegisterThread();
  const uint16_t port = ParsePort(portText);
  std::lock_guard<std::mutex> g(mLock);
  if (mPorts.size() >= kMaxPorts) throw Error(ERROR_SSL_PORTS, "Too many registered ports.");
  for (const auto& r : mPorts)
    if (r->port == port) throw Error(ERROR_SSL_PORTS, "The port is already registered.");
  if (!mpServerContext) mpServerContext = CreateServerContext();
  const NetAddress address = ListenAddress(name, mName);
  auto reg = std::make_shared<PortRegistration>(PortRegistration{port, address, name, mpServerContext, {}});
  if (mpRunner && mpSink) {
    if (mState == 1) {
      reg->socket = std::make_shared<ListenSocket>(port, address);
      mPorts.push_back(reg);
      mpRegisterSocket->Signal();
      return;
    }
    if (mState == 0) {
      reg->socket = std::make_shared<ListenSocket>(port, address);
      mPorts.push_back(reg);
      try {
        mpRunner->RunTask(TaskFace());
      } catch (...) {
        mPorts.pop_back();
        throw;
      }
      return;
    }
  }
  mPorts.push_back(reg);
}

void SslProtocol::UnregisterPort(const BaseString& portText) {
  const uint16_t port = ParsePort(portText);
  std::lock_guard<std::mutex> g(mLock);
  for (auto it = mPorts.begin(); it != mPorts.end(); ++it) {
    if ((*it)->port != port) continue;
    mPorts.erase(it);
    if (mState == 1) mpRegisterSocket->Signal();
    return;
  }
  throw Error(ERROR_SSL_PORTS, "The port is not registered.");
}

uint32_t SslProtocol::GetPorts(std::vector<std::pair<BaseString, BaseString>>* ports) {
  std::lock_guard<std::mutex> g(mLock);
  if (ports) {
    ports->clear();
    for (const auto& r : mPorts) {
      BaseString text;
      text.Format("%u", static_cast<unsigned>(r->port));
      ports->emplace_back(text, r->name);
    }
  }
  return static_cast<uint32_t>(mPorts.size());
}

void SslProtocol::StartListening(const FacePtr<TaskRunner>& runner,
                                 const FacePtr<RemoteConnectionSink>& sink) {
  std::lock_guard<std::mutex> g(mLock);
  if (mpRunner || mpSink || mState != 0)
    throw Error(ERROR_GENERAL, "The protocol is already listening or is stopping the listening.");
  mpRunner = runner;
  mpSink = sink;
  ReadConfiguredHandshakeTimeout();
  if (mPorts.empty()) return;
  try {
    mpRunner->RunTask(TaskFace());
  } catch (...) {
    mpRunner.Release();
    mpSink.Release();
    throw;
  }
}

void SslProtocol::StopListening() {
  std::lock_guard<std::mutex> g(mLock);
  mpRunner.Release();
  mpSink.Release();
  if (mState == 1) {
    mState = -1;
    mpStopEvent->Set();
    mpStopSocket->Signal();
  }
}

void SslProtocol::CloseAllPorts() {
  for (auto& r : mPorts) r->socket.reset();
}

void SslProtocol::Init() {
  // A network that is down may come up: a few minutes of retries, a second
  // apart.
  constexpr uint32_t kNetDownRetries = 180;
  for (uint32_t attempt = 1;; ++attempt) {
    try {
      std::lock_guard<std::mutex> g(mLock);
      // Listening stopped before this task got its thread: nothing to open,
      // and Run returns at once.
      if (!mpRunner || !mpSink) return;
      mpStopSocket = std::make_shared<WakeupSocket>();
      mpRegisterSocket = std::make_shared<WakeupSocket>();
      for (auto& r : mPorts)
        if (!r->socket) r->socket = std::make_shared<ListenSocket>(r->port, r->address);
      mpStopEvent->Reset();
      mState = 1;
      return;
    } catch (Error& e) {
      {
        std::lock_guard<std::mutex> g(mLock);
        CloseAllPorts();
        mState = 0;
      }
      if (e.HasCode(WSAENETDOWN) && attempt <= kNetDownRetries) {
        TRACE(1, "WSAENETDOWN, retrying Listen (%d time)", static_cast<int>(attempt));
        Thread::Sleep(1000);
        continue;
      }
      e.AddLayer(ERROR_SAME_CODE, "Cannot initialize the remote SSL protocol.");
      throw;
    }
  }
}

void SslProtocol::Run() {
  try {
    ListenLoop();
  } catch (const Error& e) {
    TRACE(1, "The listening ended: %s", e.Format().c_str());
  } catch (const std::exception& e) {
    TRACE(1, "The listening ended: %s", e.what());
  }
  // The connections that never spoke end with the listening, and so do
  // those whose replies wait.
  if (mpWriter) mpWriter->DropAll();
  for (auto& [id, w] : mSilent) w.places->Release();
  mSilent.clear();
  mSilentDeadlines.clear();
  if (mEpoll >= 0) ::close(mEpoll);
  mEpoll = -1;
  std::lock_guard<std::mutex> g(mLock);
  CloseAllPorts();
  mState = 0;
}

namespace {
// The listening loop's event tags: the silent connections have their
// numbers, counted up from 0; the rest are at the top.
constexpr uint64_t kStopTag = std::numeric_limits<uint64_t>::max();
constexpr uint64_t kRegisterTag = kStopTag - 1;
constexpr uint64_t kWriterTag = kStopTag - 2;
constexpr uint64_t kPortTag = kStopTag - 3 - kMaxPorts;  // + the port's index
// Connections taken from one port's queue before the others are looked
// at: as many as the system's queue holds, so a round empties it.
constexpr int kAcceptsPerRound = 4096;

void Watch(int epoll, int op, int fd, uint32_t events, uint64_t tag) {
  epoll_event e{};
  e.events = events;
  e.data.u64 = tag;
  if (::epoll_ctl(epoll, op, fd, &e) != 0) {
    SetSocketErrorFromErrno();
    throw MakeSocketError();
  }
}
}  // namespace

void SslProtocol::ForgetSilent(std::unordered_map<uint64_t, Silent>::iterator it) {
  ::epoll_ctl(mEpoll, EPOLL_CTL_DEL, it->second.socket->Fd(), nullptr);
  mSilentDeadlines.erase({it->second.deadline, it->first});
  mSilent.erase(it);
}

void SslProtocol::SilentEvent(uint64_t id) {
  const auto it = mSilent.find(id);
  if (it == mSilent.end()) return;
  const std::shared_ptr<ConnectionPlaces> places = it->second.places;
  if (!places->Holds()) {  // its place went to another
    ForgetSilent(it);
    return;
  }
  char byte;
  const ssize_t n = ::recv(it->second.socket->Fd(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
  if (n <= 0) {
    places->Release();  // it hung up before a word
    ForgetSilent(it);
    return;
  }
  // Its handshake has begun: a thread of its own from now on.
  const FacePtr<Task> task = it->second.task;
  it->second.socket->NoDelay();
  ForgetSilent(it);
  places->Reached(ConnectionPlaces::kHandshake, SteadyMs());
  try {
    mpRunner->RunTask(task);
  } catch (const Error& e) {
    TRACE(1, "Connection from %s refused: %s", places->peer.c_str(), e.Format().c_str());
    places->Release();
  } catch (const std::exception& e) {
    // No thread for it: this connection is refused, the others go on.
    TRACE(1, "Connection from %s refused: %s", places->peer.c_str(), e.what());
    places->Release();
  }
}

uint64_t SslProtocol::EndSilentOverdue(uint64_t nowMs) {
  while (!mSilentDeadlines.empty()) {
    const auto [deadline, id] = *mSilentDeadlines.begin();
    if (deadline > nowMs) return deadline == std::numeric_limits<uint64_t>::max() ? 0 : deadline;
    const auto it = mSilent.find(id);
    if (it == mSilent.end()) {
      mSilentDeadlines.erase(mSilentDeadlines.begin());
      continue;
    }
    TRACE(2, "%s sent nothing in its handshake time; closing the connection",
          it->second.places->peer.c_str());
    it->second.places->Release();
    ForgetSilent(it);
  }
  return 0;
}

void SslProtocol::ListenLoop() {
  struct Watched {
    std::shared_ptr<PortRegistration> reg;
    std::shared_ptr<ListenSocket> socket;
  };
  // One set of events for the loop's wake-ups, its ports and its silent
  // connections: a round costs what happened in it, not what is held.
  mEpoll = ::epoll_create1(EPOLL_CLOEXEC);
  if (mEpoll < 0) {
    SetSocketErrorFromErrno();
    throw MakeSocketError();
  }
  {
    std::lock_guard<std::mutex> g(mLock);
    if (mState != 1) return;
    Watch(mEpoll, EPOLL_CTL_ADD, mpStopSocket->Fd(), EPOLLIN, kStopTag);
    Watch(mEpoll, EPOLL_CTL_ADD, mpRegisterSocket->Fd(), EPOLLIN, kRegisterTag);
  }
  // This loop is the accepted connections' writer too.
  if (!mpWriter) mpWriter = std::make_shared<OutboxWriter>();
  Watch(mEpoll, EPOLL_CTL_ADD, mpWriter->Fd(), EPOLLIN, kWriterTag);
  std::vector<Watched> watched;
  bool portsChanged = true;
  // Out of descriptors: the waiting connections are left alone for a
  // moment (they would wake the wait at once), then taken again.
  bool paused = false;
  uint64_t pausedUntil = 0;
  const auto watchPorts = [&](uint32_t events) {
    for (size_t i = 0; i < watched.size(); ++i)
      Watch(mEpoll, EPOLL_CTL_MOD, watched[i].socket->Fd(), events, kPortTag + i);
  };
  std::vector<epoll_event> events(256);
  for (;;) {
    if (portsChanged) {
      std::lock_guard<std::mutex> g(mLock);
      if (mState != 1 || mPorts.empty()) return;
      // Reset before the deadlines are looked at below: a deadline set
      // since then signals again.
      mpRegisterSocket->Reset();
      for (const Watched& w : watched) ::epoll_ctl(mEpoll, EPOLL_CTL_DEL, w.socket->Fd(), nullptr);
      watched.clear();
      for (const auto& r : mPorts) {
        if (!r->socket || watched.size() >= kMaxPorts) continue;
        watched.push_back({r, r->socket});
        Watch(mEpoll, EPOLL_CTL_ADD, r->socket->Fd(), paused ? 0u : uint32_t(EPOLLIN),
              kPortTag + watched.size() - 1);
      }
      portsChanged = false;
    }
    const uint64_t now = SteadyMs();
    if (paused && pausedUntil <= now) {
      watchPorts(EPOLLIN);
      paused = false;
    }
    uint64_t next = mpConnections->EndOverdue(now);
    // A full server in the last seconds: a handshake gets a few seconds,
    // not its whole time, before its thread and place go.
    if (mFullAt && mFullAt + IdleConnections::kShortBoundMs < now) mFullAt = 0;
    const uint64_t stalled = mFullAt ? mpConnections->EndStalled(now) : 0;
    for (const uint64_t other : {EndSilentOverdue(now), mpWriter->Serve(now), stalled})
      if (other && (!next || other < next)) next = other;
    if (paused && (!next || pausedUntil < next)) next = pausedUntil;
    int waitMs = -1;
    if (next) waitMs = static_cast<int>(std::min<uint64_t>(next > now ? next - now + 1 : 0, INT32_MAX));
    const int n = ::epoll_wait(mEpoll, events.data(), static_cast<int>(events.size()), waitMs);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return;
    std::vector<size_t> ready;
    {
      // Under the lock: the runner is held while listening lasts.
      std::lock_guard<std::mutex> g(mLock);
      if (mState < 0 || !mpRunner || !mpSink) return;
      for (int i = 0; i < n; ++i) {
        const uint64_t tag = events[size_t(i)].data.u64;
        if (tag == kStopTag) return;
        if (tag == kWriterTag) continue;  // served at the top of the round
        if (tag == kRegisterTag)
          portsChanged = true;
        else if (tag >= kPortTag)
          ready.push_back(size_t(tag - kPortTag));
        else
          SilentEvent(tag);
      }
    }
    if (portsChanged) continue;
    for (const size_t i : ready) {
      if (paused || i >= watched.size()) break;
      const Watched& w = watched[i];
      // The caps once a round: the limit they follow seldom changes.
      uint32_t reserve = 0;
      const uint32_t total = ConnectionCap(&reserve);
      // The whole queue each round: a connection left in it waits for the
      // next round, and a full queue drops the next ones' attempts.
      for (int taken = 0; taken < kAcceptsPerRound; ++taken) {
        BaseString peer;
        NetAddress peerAddress;
        bool noRoom = false;
        std::shared_ptr<NonblockSocket> accepted;
        try {
          accepted = w.socket->Accept(mpStopEvent, mpStopSocket, peer, &peerAddress, &noRoom);
        } catch (const std::exception& e) {
          // Whatever the accept met, the port serves on after a pause.
          TRACE(1, "Cannot accept a connection now: %s", e.what());
          noRoom = true;
        }
        if (noRoom) {
          watchPorts(0);
          paused = true;
          pausedUntil = SteadyMs() + kAcceptBackoffMs;
          break;
        }
        if (!accepted) break;
        std::lock_guard<std::mutex> g(mLock);
        if (mState < 0 || !mpRunner || !mpSink) return;
        try {
          Admit(w.reg, accepted, peer, peerAddress, total, reserve);
        } catch (const std::exception& e) {
          // Out of memory for it, say: this connection is refused (closed
          // when accepted goes), the others go on.
          TRACE(1, "Connection from %s refused: %s", peer.c_str(), e.what());
        }
      }
    }
  }
}

void SslProtocol::Admit(const std::shared_ptr<PortRegistration>& reg,
                        const std::shared_ptr<NonblockSocket>& accepted, const BaseString& peer,
                        const NetAddress& peerAddress, uint32_t total, uint32_t reserve) {
  const corelib::PeerKey key = PeerKeyOf(peerAddress);
  ConnectionCaps::Refusal refusal;
  std::shared_ptr<void> slot = mpCounter->Take(key, total, gMaxPerPeer, refusal, reserve);
  // A full server: a connection that proved nothing (or one of an account
  // beyond its share) gives its place up, to an address that holds none
  // (one that holds some could not take it: the last places are kept for
  // new addresses).
  uint64_t silent = std::numeric_limits<uint64_t>::max();
  if (!slot && refusal == ConnectionCaps::kTotal) mFullAt = SteadyMs();
  if (!slot && refusal == ConnectionCaps::kTotal && !mpCounter->Holds(key) &&
      mpConnections->EvictOne(std::max<uint32_t>(1, total / kProvedShareOf), SteadyMs(), &silent)) {
    TRACE(2, "The server is full: a connection gave its place up");
    const auto it = mSilent.find(silent);
    if (it != mSilent.end()) ForgetSilent(it);
    slot = mpCounter->Take(key, total, gMaxPerPeer, refusal, reserve);
  }
  std::shared_ptr<void> callessSlot;
  if (slot) {
    callessSlot = mpCalless->Take(key, total, kMaxCallessConnectionsPerPeer, refusal);
    if (!callessSlot) slot.reset();
  }
  // A refused connection is closed at once (when accepted goes).
  if (!slot) {
    TRACE(1, "Connection from %s refused: %s", peer.c_str(),
          refusal == ConnectionCaps::kTotal ? "too many connections"
                                            : "too many connections from this address");
    return;
  }
  auto places =
      std::make_shared<ConnectionPlaces>(std::move(slot), std::move(callessSlot), accepted, mpRegisterSocket);
  places->peer = peer.c_str();
  auto connection = ModuleObject<SslServerConnection>::CreateObject(mpSink, mName, peer, reg->port, accepted,
                                                                    reg->context, places, key, mpWriter);
  // No thread until it speaks (SilentEvent).
  const uint32_t bound = GetAcceptHandshakeTimeout();
  const uint64_t deadline = bound ? SteadyMs() + bound : std::numeric_limits<uint64_t>::max();
  const uint64_t id = mNextSilent++;
  places->listenerId = id;
  try {
    mSilent.emplace(id, Silent{FacePtr<Task>(connection), places, accepted, deadline});
    mSilentDeadlines.emplace(deadline, id);
    Watch(mEpoll, EPOLL_CTL_ADD, accepted->Fd(), EPOLLIN | EPOLLRDHUP, id);
  } catch (...) {
    mSilentDeadlines.erase({deadline, id});
    mSilent.erase(id);
    places->Release();
    throw;
  }
  mpConnections->Add(places);
}

ConnectionPlaces::ConnectionPlaces(std::shared_ptr<void> all, std::shared_ptr<void> calless,
                                   std::shared_ptr<NonblockSocket> connectionSocket,
                                   std::shared_ptr<WakeupSocket> deadlines)
    : slot(std::move(all)),
      callessSlot(std::move(calless)),
      socket(std::move(connectionSocket)),
      deadlineWakeup(std::move(deadlines)),
      idleSince(SteadyMs()),
      acceptedAt(idleSince) {}

ConnectionPlaces::~ConnectionPlaces() {
  // First: the index may be looking at it until this returns.
  if (index) index->Remove(*this);
}

void ConnectionPlaces::ExpectProof(uint32_t withinMs) {
  {
    std::lock_guard<std::mutex> g(lock);
    if (!account.empty() || proveBy != 0) return;
    proveBy = acceptedAt + withinMs;
  }
  if (index) index->Update(*this);
  if (deadlineWakeup) deadlineWakeup->Signal();
}

void ConnectionPlaces::Proved(const std::string& who) {
  if (who.empty()) return;
  {
    std::lock_guard<std::mutex> g(lock);
    account = who;
  }
  if (index) index->Update(*this);
}

bool ConnectionPlaces::HasProved() {
  std::lock_guard<std::mutex> g(lock);
  return !account.empty();
}

void ConnectionPlaces::Reached(Progress reached, uint64_t atMs, bool reindex) {
  {
    std::lock_guard<std::mutex> g(lock);
    if (reached == kTls) finishedAt = atMs;
    // Never back (the index may have seen a handshake begin first).
    if (reached > progress) progress = reached;
  }
  if (reindex && index) index->Update(*this);
}

void ConnectionPlaces::CallCame() {
  std::lock_guard<std::mutex> g(lock);
  callessSlot.reset();
}

void ConnectionPlaces::Busy() {
  std::lock_guard<std::mutex> g(lock);
  busy = true;
}

void ConnectionPlaces::Idle(uint64_t sinceMs) {
  std::lock_guard<std::mutex> g(lock);
  busy = false;
  idleSince = sinceMs;
}

bool ConnectionPlaces::Holds() {
  std::lock_guard<std::mutex> g(lock);
  return slot != nullptr;
}

void ConnectionPlaces::Release() {
  std::shared_ptr<void> all;
  std::shared_ptr<void> calless;
  {
    std::lock_guard<std::mutex> g(lock);
    all = std::move(slot);
    calless = std::move(callessSlot);
  }
  if (index) index->Update(*this);
}

bool ConnectionPlaces::Evict(bool unproved, bool shutDown) {
  {
    std::lock_guard<std::mutex> g(lock);
    if (!slot || (unproved ? !account.empty() : busy)) return false;
    slot.reset();
    callessSlot.reset();
  }
  if (shutDown) socket->ShutdownBoth();
  return true;
}

void IdleConnections::Add(const std::shared_ptr<ConnectionPlaces>& places) {
  std::lock_guard<std::mutex> g(mLock);
  places->index = shared_from_this();
  {
    std::lock_guard<std::mutex> held(places->lock);
    places->order = mNext++;
  }
  UpdateLocked(*places);
}

void IdleConnections::Update(ConnectionPlaces& places) {
  std::lock_guard<std::mutex> g(mLock);
  UpdateLocked(places);
}

void IdleConnections::Remove(ConnectionPlaces& places) {
  std::lock_guard<std::mutex> g(mLock);
  Unindex(places);
}

void IdleConnections::Unindex(ConnectionPlaces& places) {
  if (places.indexedClass == kProvedKind) {
    const auto it = mProved.find(places.indexedAccount);
    if (it != mProved.end()) {
      it->second.erase(&places);
      if (it->second.empty()) mProved.erase(it);
    }
  } else if (places.indexedClass >= 0) {
    mKinds[size_t(places.indexedClass)].erase(Entry{places.indexedKey, places.order, &places});
  }
  places.indexedClass = -1;
  places.indexedAccount.clear();
}

void IdleConnections::UpdateLocked(ConnectionPlaces& places) {
  int kind = -1;
  uint64_t key = 0;
  std::string account;
  {
    std::lock_guard<std::mutex> held(places.lock);
    if (!places.slot) {
      kind = -1;
    } else if (!places.account.empty()) {
      kind = kProvedKind;
      account = places.account;
    } else if (places.proveBy != 0) {
      kind = kProvingKind;
      key = places.proveBy;
    } else if (places.progress >= ConnectionPlaces::kTls) {
      kind = kFinishedKind;
      key = places.finishedAt;
    } else {
      kind = places.progress == ConnectionPlaces::kAnswered    ? kAnsweredKind
             : places.progress == ConnectionPlaces::kHandshake ? kHandshakeKind
                                                               : kSilentKind;
      key = places.acceptedAt;
    }
  }
  if (kind == places.indexedClass && key == places.indexedKey && account == places.indexedAccount) return;
  Unindex(places);
  if (kind < 0) return;
  if (kind == kProvedKind)
    mProved[account].insert(&places);
  else
    mKinds[size_t(kind)].insert(Entry{key, places.order, &places});
  places.indexedClass = kind;
  places.indexedKey = key;
  places.indexedAccount = std::move(account);
}

ConnectionPlaces* IdleConnections::FirstUnproved(uint64_t nowMs) {
  const auto first = [this](Kind kind) -> const Entry* {
    return mKinds[kind].empty() ? nullptr : &*mKinds[kind].begin();
  };
  const auto over = [nowMs](const Entry* e) { return e && std::get<0>(*e) + kShortBoundMs <= nowMs; };
  const Entry* silent = first(kSilentKind);
  const Entry* handshake = first(kHandshakeKind);
  const Entry* finished = first(kFinishedKind);
  const Entry* answered = first(kAnsweredKind);
  const Entry* proving = first(kProvingKind);
  // One just accepted has had no time to speak: while few such are held
  // (no churn of them), they go after the handshakes whose hello is coming.
  const bool silentFirst = silent && (std::get<0>(*silent) + kSilentGraceMs <= nowMs ||
                                      mKinds[kSilentKind].size() > kNewSilentKept);
  for (const Entry* e : {silentFirst ? silent : nullptr, over(handshake) ? handshake : nullptr,
                         over(finished) ? finished : nullptr, handshake, silent, answered, finished, proving})
    if (e) return std::get<2>(*e);
  return nullptr;
}

ConnectionPlaces* IdleConnections::ProvedBeyondShare(size_t provedShare) {
  // Of the accounts beyond their share, the one holding the most gives its
  // longest idle connection that is in no call.
  ConnectionPlaces* victim = nullptr;
  size_t most = provedShare;
  for (const auto& [name, held] : mProved) {
    if (held.size() <= most) continue;
    ConnectionPlaces* idlest = nullptr;
    std::pair<uint64_t, uint64_t> idle{};
    for (ConnectionPlaces* places : held) {
      std::lock_guard<std::mutex> g(places->lock);
      const std::pair<uint64_t, uint64_t> since{places->idleSince, places->order};
      if (places->slot && !places->busy && (!idlest || since < idle)) {
        idlest = places;
        idle = since;
      }
    }
    if (!idlest) continue;
    most = held.size();
    victim = idlest;
  }
  return victim;
}

bool IdleConnections::EvictOne(size_t provedShare, uint64_t nowMs, uint64_t* silent) {
  std::lock_guard<std::mutex> g(mLock);
  for (;;) {
    ConnectionPlaces* victim = FirstUnproved(nowMs);
    // One whose first bytes came since the listening loop last looked has
    // begun its handshake: so it counts (the loop hands it on soon), and the
    // next is looked at. A full server takes many in a round.
    if (victim && victim->indexedClass == kSilentKind && victim->socket && victim->socket->Fd() >= 0) {
      char byte;
      if (::recv(victim->socket->Fd(), &byte, 1, MSG_PEEK | MSG_DONTWAIT) > 0) {
        victim->Reached(ConnectionPlaces::kHandshake, nowMs, false);
        UpdateLocked(*victim);
        continue;
      }
    }
    const bool unproved = victim != nullptr;
    if (!victim) victim = ProvedBeyondShare(provedShare);
    if (!victim) return false;
    // The listening loop closes a silent one at once: no shutdown, no
    // event for it.
    const bool leftToListener = silent && victim->indexedClass == kSilentKind &&
                                victim->listenerId != std::numeric_limits<uint64_t>::max();
    // A call may have begun, or a proof come, since it was indexed: it
    // moves, and the next is looked at.
    const bool evicted = victim->Evict(unproved, !leftToListener);
    UpdateLocked(*victim);
    if (evicted && leftToListener) *silent = victim->listenerId;
    if (evicted) return true;
    if (!unproved) return false;
  }
}

uint64_t IdleConnections::EndStalled(uint64_t nowMs) {
  std::lock_guard<std::mutex> g(mLock);
  std::set<Entry>& handshakes = mKinds[kHandshakeKind];
  while (!handshakes.empty() && std::get<0>(*handshakes.begin()) + kShortBoundMs <= nowMs) {
    ConnectionPlaces& places = *std::get<2>(*handshakes.begin());
    if (places.Evict(true))
      TRACE(2, "%s did not finish its handshake while the server was full; closing the connection",
            places.peer.c_str());
    UpdateLocked(places);
    // Evict(true) fails only for one that ended or proved: it moved.
  }
  return handshakes.empty() ? 0 : std::get<0>(*handshakes.begin()) + kShortBoundMs;
}

uint64_t IdleConnections::EndOverdue(uint64_t nowMs) {
  std::lock_guard<std::mutex> g(mLock);
  std::set<Entry>& proving = mKinds[kProvingKind];
  while (!proving.empty() && std::get<0>(*proving.begin()) <= nowMs) {
    ConnectionPlaces& places = *std::get<2>(*proving.begin());
    // A proof may have come meanwhile: Evict looks again, and either way
    // the connection leaves the proving ones.
    if (places.Evict(true))
      TRACE(1, "%s proved no account in its time; closing the connection", places.peer.c_str());
    UpdateLocked(places);
  }
  return proving.empty() ? 0 : std::get<0>(*proving.begin());
}

}  // namespace tlsproto
