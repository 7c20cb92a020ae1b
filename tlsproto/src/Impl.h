#pragma once
// The protocol object, its connection factories and both kinds of connection.
#include <poll.h>
#include <array>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>
#include "Binding.h"
#include "ConnectionCaps.h"
#include "ProcessBudget.h"
#include "ReceiveBudget.h"
#include "RemoteProtocol.h"
#include "Ssl.h"

namespace tlsproto {

constexpr uint32_t kProtocolVersion = 0x401;
constexpr uint32_t kMaxPorts = 61;
// Accepted connections held at once, in all and from one peer address: one
// host cannot take every connection, and all hosts together cannot take
// more descriptors than the server has. Both count from the accept to the
// end of the connection. The total is the process's budget
// (ProcessBudget.h): kMaxConnections, at most what the open-file limit
// leaves after the process's own needs, its serving threads' waits and its
// local connections (641 at the usual 1,024 in the token server). A
// connection takes no thread until its first bytes come: a peer that
// connects and sends nothing costs a descriptor and a place, no more.
constexpr uint32_t kMaxConnections = corelib::kMaxNetworkConnections;
constexpr uint32_t kMaxConnectionsPerPeer = 32;
// The last places of kMaxConnections go only to addresses with no
// connection open: many addresses together cannot shut out a new one. A
// smaller total keeps as large a part of it (ConnectionCap).
constexpr uint32_t kConnectionReserve = corelib::kNewAddressReserve;
// Connections that have made no call yet, per address: the cheap way to
// hold a thread of the server. One that makes none within the bound after
// its version message is dropped, sooner than an idle one that has. When
// the server is full, a new connection takes the place of one that has
// proved no account (its server tells, RemoteConnectionWatch::Proved): the
// one that has shown least (IdleConnections), whatever calls it made or is
// making (a peer that keeps a message coming holds nothing by it), so that
// however many addresses hold them, a client is served and one that proved
// itself is kept. An account's proved connections beyond a fair share of
// the server (1/kProvedShareOf) give way too, its longest idle first.
constexpr uint32_t kMaxCallessConnectionsPerPeer = 8;
constexpr uint32_t kProvedShareOf = 16;
constexpr uint32_t kFirstCallTimeoutMs = 10000;
// The version message is 12 bytes: a larger count in its place is no client
// of ours and costs no memory.
constexpr uint32_t kMaxOpeningMessage = 64;
// Pause of the listening loop when the process is out of descriptors.
constexpr uint32_t kAcceptBackoffMs = 100;

// Lowers (or restores) the connection caps; for tests.
void SetConnectionLimits(uint32_t total, uint32_t perPeer, uint32_t reserve = kConnectionReserve);
// The connections held at once now: the configured total, at most the
// process's budget of them (at least one); and the places of it
// kept for addresses with none open, scaled with it.
uint32_t ConnectionCap(uint32_t* reserve = nullptr);

// Largest message a connection accepts (64 MiB unless changed); a larger
// count closes the connection before anything is allocated for it.
void SetMaxMessageSize(uint32_t bytes);
uint32_t GetMaxMessageSize();
// Bound of the TLS handshake and version message of an accepted connection
// (30 s unless changed); 0 = none. An administrator may set it
// (kRemoteBoundsKey, "HandshakeTimeout").
constexpr uint32_t kAcceptHandshakeTimeoutMs = 30000;
// A reply's bound, from its first byte the peer did not take at once to its
// last, while the connection has no stall bound (SetStallBound) of its own.
constexpr uint32_t kReplyBoundMs = 120000;
void SetAcceptHandshakeTimeout(uint32_t ms);
uint32_t GetAcceptHandshakeTimeout();

// The 12-byte version message: archive header, version, process id.
Binary MakeVersionMessage(uint32_t version, uint32_t pid);
// Version and process id of a version message; a short or damaged message
// fails in the archive.
void ParseVersionMessage(const Binary& message, uint32_t& version, uint32_t& pid);
// Where a message's memory is charged: the process's receive budget for
// peer, held in share; a wait for it ends early when giveUp says so.
struct FrameCharge {
  corelib::PeerKey peer;
  corelib::ReceiveShare* share;
  std::function<bool()> giveUp;
  // Called once the frame's first piece has come, before the rest waits for
  // its share (may be empty).
  std::function<void()> begun;
};

// Reads one frame: 4-byte little-endian count, then the bytes. A count above
// limit (0: the largest message) fails before anything is allocated. Beyond
// the budget's free piece, a message's buffer and share (when a charge is
// given) grow with the bytes that have come; it fails when no share comes.
Binary ReadFrame(ByteStream& ssl, uint32_t limit = 0, const FrameCharge* charge = nullptr);

void WriteFrame(ByteStream& ssl, const Binary& message);

class SslConnectionFactory : public RemoteConnectionFactory {
 public:
  using Faces = FaceList<RemoteConnectionFactory>;
  SslConnectionFactory(const BaseString& name, const ConnectionParams& params, SslContext context)
      : mName(name), mParams(params), mpContext(std::move(context)) {}
  FacePtr<RemoteConnection> Create() override;

 private:
  BaseString mName;
  ConnectionParams mParams;
  SslContext mpContext;
};

class SslConnection : public RemoteConnection, public RemoteConnectionWatch {
 public:
  using Faces = FaceList<RemoteConnection, RemoteConnectionWatch>;
  SslConnection(const BaseString& name, const BaseString& ownAddress, uint16_t port, uint32_t timeoutMs,
                std::shared_ptr<BlockSocket> socket, std::shared_ptr<SslSocket> ssl)
      : mName(name),
        mOwnAddress(ownAddress),
        mPort(port),
        mTimeout(timeoutMs),
        mpSocket(std::move(socket)),
        mpSsl(std::move(ssl)) {}
  ~SslConnection();
  // The version handshake of the connecting side.
  void Handshake();
  Binary Read() override;
  void Write(const Binary& message) override;
  void GetInfo(BindingRecord& binding) override;
  int PeerFd() override { return mpSocket ? mpSocket->Fd() : -1; }
  void SetStallBound(uint32_t) override {}
  void Abort() override {
    if (mpSocket) mpSocket->ShutdownBoth();
  }
  void SetIdleSince(uint64_t) override {}

 private:
  BaseString mName;
  BaseString mOwnAddress;
  uint16_t mPort;
  uint32_t mTimeout;
  std::shared_ptr<BlockSocket> mpSocket;
  std::shared_ptr<SslSocket> mpSsl;
  BaseString mId;
  // After a failed read or write the stream position is unknown.
  bool mBroken = false;
};

class IdleConnections;

// An accepted connection's places among all and among those that have made
// no call, shared with the protocol: a full server ends the connection that
// has shown least and gives its places to a new one.
struct ConnectionPlaces {
  // deadlines is signalled when a proof deadline is set: the listening loop
  // keeps the deadlines (may be null).
  ConnectionPlaces(std::shared_ptr<void> all, std::shared_ptr<void> calless,
                   std::shared_ptr<NonblockSocket> connectionSocket,
                   std::shared_ptr<WakeupSocket> deadlines = nullptr);
  ~ConnectionPlaces();
  ConnectionPlaces(const ConnectionPlaces&) = delete;
  ConnectionPlaces& operator=(const ConnectionPlaces&) = delete;
  // The first call came: the connection counts no longer among those
  // without one.
  void CallCame();
  // A message is coming: the connection is in a call until Idle.
  void Busy();
  // No call under way, none that counts since sinceMs (steady clock).
  void Idle(uint64_t sinceMs);
  // Still counted.
  bool Holds();
  // Both places back (the connection ended).
  void Release();
  // The caller is to prove an account within ms of the accept: the
  // listening loop ends the connection then, whatever it is doing.
  void ExpectProof(uint32_t withinMs);
  // The caller proved account.
  void Proved(const std::string& who);
  bool HasProved();
  // How far the connection got (at atMs, steady clock): its first bytes
  // came, its whole TLS hello came (the server answers), its TLS handshake
  // finished, its version message came. reindex: the index hears of it
  // (false: the index itself asks, under its lock).
  enum Progress { kSilent, kHandshake, kAnswered, kTls, kOpen };
  void Reached(Progress reached, uint64_t atMs, bool reindex = true);
  // Ends the connection and gives its places back when it has proved no
  // account (whether or not a frame or call is under way), or else while it
  // is in no call; false otherwise. shutDown: its socket is shut down (else
  // the caller closes it).
  bool Evict(bool unproved, bool shutDown = true);

  std::mutex lock;
  std::shared_ptr<void> slot;
  std::shared_ptr<void> callessSlot;
  std::shared_ptr<NonblockSocket> socket;
  std::shared_ptr<WakeupSocket> deadlineWakeup;
  bool busy = false;
  uint64_t idleSince;
  // Arrival order among the connections: of two idle since the same
  // moment, the earlier goes first.
  uint64_t order = 0;
  uint64_t acceptedAt;
  uint64_t finishedAt = 0;  // its TLS handshake finished (kTls on)
  uint64_t proveBy = 0;     // 0: no proof expected
  std::string account;      // the account proved; empty: none
  Progress progress = kSilent;
  std::string peer;  // the peer's address, for the log
  // The listening loop's number for it while it is silent there.
  uint64_t listenerId = std::numeric_limits<uint64_t>::max();

  // Where the index keeps it; the index's own, under its lock.
  std::shared_ptr<IdleConnections> index;
  int indexedClass = -1;
  uint64_t indexedKey = 0;
  std::string indexedAccount;
};

// The accepted connections, kept in order of how far each got. When the
// server is full, EvictOne ends a connection that has proved no account,
// the one that has shown least first:
//   one that has sent nothing for kSilentGraceMs;
//   one whose TLS hello has not come whole kShortBoundMs after its accept;
//   one whose handshake finished kShortBoundMs ago or more and that is not
//   to prove an account (in a frame or call or not);
//   one whose hello is coming, younger; then one accepted just now that
//   has sent nothing yet (taken first like the others once more than
//   kNewSilentKept are held: a churn of them);
//   one whose hello came, in the rest of its handshake (the server's work
//   as much as the peer's);
//   one whose handshake just finished (it is opening);
//   one that is to prove an account now;
// of the same kind the one that got there first. Failing one, the longest
// idle of the account holding the most proved connections, when it holds
// more than provedShare (a proved connection in a call is never taken). A
// client that finishes its handshake and proves itself at once is thus
// never the one taken while half-finished handshakes are held. Admission
// and the proof deadlines cost a logarithm of the connections held, not a
// walk of them.
class IdleConnections : public std::enable_shared_from_this<IdleConnections> {
 public:
  // A few seconds: a client on a slow line finishes its handshake and
  // makes its opening calls in less, while a full server is at stake.
  static constexpr uint64_t kShortBoundMs = 3000;
  // A connection silent this long has sent nothing when it could have; a
  // younger one, while no more than kNewSilentKept are held, counts as a
  // hello that is coming.
  static constexpr uint64_t kSilentGraceMs = 200;
  static constexpr size_t kNewSilentKept = 16;
  void Add(const std::shared_ptr<ConnectionPlaces>& places);
  // False when no connection may be taken. A silent connection taken is
  // left to the listening loop to close: silent is then its listenerId.
  bool EvictOne(size_t provedShare, uint64_t nowMs, uint64_t* silent = nullptr);
  // Ends the connections that were to prove an account by nowMs and have
  // not; answers the next such deadline (0: none).
  uint64_t EndOverdue(uint64_t nowMs);
  // While the server is full: ends the TLS handshakes whose hello has not
  // come whole kShortBoundMs after their accept (each holds a thread);
  // answers when the next one is due (0: none).
  uint64_t EndStalled(uint64_t nowMs);
  // The connection's state changed (or it ended): it moves to its kind.
  void Update(ConnectionPlaces& places);
  void Remove(ConnectionPlaces& places);

 private:
  enum Kind {
    kSilentKind,
    kHandshakeKind,
    kAnsweredKind,
    kFinishedKind,
    kProvingKind,
    kUnprovedKinds,
    kProvedKind = kUnprovedKinds
  };
  // (when it got there, arrival, the connection)
  using Entry = std::tuple<uint64_t, uint64_t, ConnectionPlaces*>;
  void UpdateLocked(ConnectionPlaces& places);
  void Unindex(ConnectionPlaces& places);
  // The unproved connection to take first, or null.
  ConnectionPlaces* FirstUnproved(uint64_t nowMs);
  ConnectionPlaces* ProvedBeyondShare(size_t provedShare);
  std::mutex mLock;
  std::array<std::set<Entry>, kUnprovedKinds> mKinds;
  std::map<std::string, std::set<ConnectionPlaces*>> mProved;
  uint64_t mNext = 0;
};

class SslServerConnection : public Task, public RemoteConnection, public RemoteConnectionWatch {
 public:
  using Faces = FaceList<Task, RemoteConnection, RemoteConnectionWatch>;
  SslServerConnection(const FacePtr<RemoteConnectionSink>& sink, const BaseString& name,
                      const BaseString& peerAddress, uint16_t port, std::shared_ptr<NonblockSocket> socket,
                      SslContext context, std::shared_ptr<ConnectionPlaces> places = nullptr,
                      const corelib::PeerKey& peer = {}, std::shared_ptr<OutboxWriter> writer = nullptr)
      : mpSink(sink),
        mName(name),
        mPeerAddress(peerAddress),
        mPort(port),
        mpSocket(std::move(socket)),
        mpContext(std::move(context)),
        mpPlaces(std::move(places)),
        mPeer(peer),
        mpWriter(std::move(writer)) {}
  void Init() override;
  void Run() override;
  // A message's share of the receive budget is held until the next read or
  // write: the call it carries has then been answered, or calls out.
  Binary Read() override;
  void Write(const Binary& message) override;
  void GetInfo(BindingRecord& binding) override;
  int PeerFd() override { return mpSocket ? mpSocket->Fd() : -1; }
  // Also the bound of a whole message from its first byte: a peer that
  // sends a byte now and then does not hold the connection past it.
  void SetStallBound(uint32_t ms) override {
    mFrameBoundMs = ms;
    if (mpSocket) mpSocket->SetStallBound(ms);
  }
  void Abort() override {
    if (mpSocket) mpSocket->ShutdownBoth();
  }
  void SetIdleSince(uint64_t sinceMs) override;
  void ExpectProof(uint32_t withinMs) override {
    if (mpPlaces) mpPlaces->ExpectProof(withinMs);
  }
  void Proved(const BaseString& account) override {
    if (mpPlaces) mpPlaces->Proved(account.c_str());
  }

 private:
  Binary ReadMessage(uint32_t limit, const FrameCharge* charge = nullptr);
  // After a failure: the connection ends and no longer counts. The
  // descriptor stays until the object goes, for whoever still waits on it.
  void Drop();
  FacePtr<RemoteConnectionSink> mpSink;
  BaseString mName;
  BaseString mPeerAddress;
  uint16_t mPort;
  std::shared_ptr<NonblockSocket> mpSocket;
  SslContext mpContext;
  std::shared_ptr<SslSocket> mpSsl;
  std::shared_ptr<ConnectionPlaces> mpPlaces;
  bool mCallCame = false;
  uint32_t mFrameBoundMs = 0;  // 0: none
  corelib::PeerKey mPeer;
  corelib::ReceiveShare mShare;
  BaseString mId;
  std::shared_ptr<OutboxWriter> mpWriter;
};

class SslProtocol : public RemoteProtocol, public Task {
 public:
  using Faces = FaceList<RemoteProtocol, Task>;
  SslProtocol();
  ~SslProtocol();

  FacePtr<RemoteConnectionFactory> CreateConnectionFactory(BindingRecord& binding) override;
  void RegisterPort(const BaseString& port, const BaseString& name) override;
  void UnregisterPort(const BaseString& port) override;
  uint32_t GetPorts(std::vector<std::pair<BaseString, BaseString>>* ports) override;
  void StartListening(const FacePtr<TaskRunner>& runner, const FacePtr<RemoteConnectionSink>& sink) override;
  void StopListening() override;
  void Init() override;
  void Run() override;
  int32_t GetState();
  // Accepted connections alive now.
  uint32_t GetConnectionCount() { return mpCounter->Total(); }

 private:
  struct PortRegistration {
    uint16_t port;
    NetAddress address;
    BaseString name;
    SslContext context;
    std::shared_ptr<ListenSocket> socket;
  };
  void ListenLoop();
  // Hands an accepted connection to the runner, or refuses it, total and
  // reserve the caps (ConnectionCap); under mLock.
  void Admit(const std::shared_ptr<PortRegistration>& reg, const std::shared_ptr<NonblockSocket>& accepted,
             const BaseString& peer, const NetAddress& peerAddress, uint32_t total, uint32_t reserve);
  void CloseAllPorts();
  // Connections accepted that have sent nothing yet: they wait in the
  // listening loop, without a thread, until their first bytes come, they
  // hang up, their handshake time is up or their place goes to another.
  struct Silent {
    FacePtr<Task> task;
    std::shared_ptr<ConnectionPlaces> places;
    std::shared_ptr<NonblockSocket> socket;
    uint64_t deadline;
  };
  // A silent connection's event: hands it to the runner once its bytes
  // came, ends it when it hung up or gave its place up.
  void SilentEvent(uint64_t id);
  // Ends the silent connections whose handshake time is over; answers the
  // next such deadline (0: none).
  uint64_t EndSilentOverdue(uint64_t nowMs);
  void ForgetSilent(std::unordered_map<uint64_t, Silent>::iterator it);
  FacePtr<Task> TaskFace() { return FacePtr<Task>(static_cast<Task*>(this)); }

  std::mutex mLock;
  const BaseString mName;
  std::vector<std::shared_ptr<PortRegistration>> mPorts;
  std::shared_ptr<plat::Event> mpStopEvent;
  std::shared_ptr<WakeupSocket> mpStopSocket;
  std::shared_ptr<WakeupSocket> mpRegisterSocket;
  SslContext mpServerContext;
  int32_t mState = 0;
  FacePtr<TaskRunner> mpRunner;
  FacePtr<RemoteConnectionSink> mpSink;
  // Accepted connections per peer address, and those of them that have made
  // no call yet.
  std::shared_ptr<ConnectionCaps> mpCounter = std::make_shared<ConnectionCaps>();
  std::shared_ptr<ConnectionCaps> mpCalless = std::make_shared<ConnectionCaps>();
  // The connections per address, which give their places to new ones when
  // the server is full.
  std::shared_ptr<IdleConnections> mpConnections = std::make_shared<IdleConnections>();
  // A newcomer found the server full at this time (steady clock; 0: not
  // lately): stalled handshakes are ended then.
  uint64_t mFullAt = 0;
  // The listening loop's own: the silent connections by number, their
  // handshake deadlines in order, and the loop's event set.
  std::unordered_map<uint64_t, Silent> mSilent;
  std::set<std::pair<uint64_t, uint64_t>> mSilentDeadlines;
  uint64_t mNextSilent = 0;
  int mEpoll = -1;
  // Sends the accepted connections' replies as their peers read.
  std::shared_ptr<OutboxWriter> mpWriter;
};

}  // namespace tlsproto
