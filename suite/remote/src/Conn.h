#pragma once
// One connection to a peer process, over a Unix-domain stream socket or over
// a connection of a network protocol plug-in. Its reader thread parses
// frames and routes them; releases are done on the reader thread.
//
// A protocol connection may not be read and written at the same time, so it
// is half-duplex: one side holds the turn and only it writes; sending a call
// or a reply hands the turn to the peer, whose reader then stops reading
// until it hands the turn back the same way. The connecting side starts with
// the turn. Releases do not move the turn: without it they wait in a queue
// and leave with the next write. The frames are the same on both transports.
//
// A peer gets nothing by breaking these rules: a reply that no call waits
// for, or bytes (or the end of the stream) while this side holds the turn,
// end the connection, and so does an accepted protocol connection that
// carries no call either way for the idle bound.
//
// Connection.cpp holds the transport, Conversations.cpp the calls and their
// routing, Identity.cpp the objects passed both ways.
#include <sys/types.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>
#include "Conversations.h"
#include "ObjectTable.h"
#include "RemoteManager.h"
#include "RemoteProtocol.h"
#include "Wire.h"
#include "plat/peer.h"

namespace remote {

class ImportedFace;

class Conn : public std::enable_shared_from_this<Conn> {
 public:
  Conn(int fd, uint32_t peerPid);
  // A connection of a protocol plug-in; the connecting side starts with the
  // turn.
  Conn(const FacePtr<RemoteConnection>& connection, bool connecting);
  ~Conn();
  bool IsProtocol() const { return mIsProtocol; }
  const RemoteBinding& Info() const { return mInfo; }
  // Starts the reader thread; an Error when no thread can be started.
  void Start();
  // An accepted connection: it counts against the caps while its reader
  // runs, and its first frame must come within ms.
  void Accepted(std::shared_ptr<void> slot, uint32_t ms) {
    mSlot = std::move(slot);
    mOpeningMs = ms;
  }
  uint32_t PeerPid() const { return mPeerPid; }
  // The account of a peer that connected over the local transport: calls it
  // makes are served acting for it when it is not this process's account.
  void SetPeerUser(uid_t uid) {
    mPeerUid = uid;
    mHasPeerUid = true;
  }
  // The process that made the connection and its session, read when it
  // connected.
  void SetPeerProcess(const plat::ProcessMark& mark, int32_t session) {
    mPeerMark = mark;
    mPeerSession = session;
  }
  // That session while that process runs; -1 once it has ended, when it
  // had none that could be read, and for a network peer.
  int32_t PeerSession() const { return plat::StillRunning(mPeerMark) ? mPeerSession : -1; }
  bool Alive() const { return mAlive.load(); }
  // Calls sent and not answered, or received and not answered.
  bool CallsUnderway() const { return mCallsUnderway.load() > 0; }
  // Who the peer is, for the bounds of its share: its local account, or its
  // network address.
  std::string PeerKey() const;
  // Whether the peer holds an object that thread tid exported first.
  bool HoldsObjectsOf(uint32_t tid) {
    std::lock_guard<RemoteLock> g(mLock);
    return mObjects.HoldsObjectsOf(tid);
  }
  // What the server tells of an accepted protocol connection's caller
  // (RemoteConnectionWatch).
  void ExpectProof(uint32_t withinMs) {
    std::lock_guard<std::mutex> g(mTurnMutex);
    if (mWatch && mAccepted) mWatch->ExpectProof(withinMs);
  }
  // The caller proved account (none when empty); administrator: an
  // administrator's, whose conversations may take the reserve. Those under
  // way move into the account's share.
  void Proved(const BaseString& account, bool administrator = false);
  // A peer accepted from the network that has proved no account: its share
  // of the process is small.
  bool Unproved() const { return mIsProtocol && mAccepted && !mProved.load(); }
  // Who the peer's conversations count for (Shares.h).
  struct Share {
    Standing standing = Standing::kReserved;
    std::string address;  // PeerKey
    std::string account;  // the proved or local account; empty: none
  };
  Share ShareOf() const;
  RemoteLock& Lock() { return mLock; }

  // An Error when the connection is lost. A reply that is no sign of life
  // (to a method no stub knows) leaves the idle time of an accepted
  // connection running.
  void Send(const Frame& f, bool signOfLife = true);
  void Close(const char* why);

  // Carries one call to object objId's stub of iid and waits for its reply,
  // serving calls of the same conversation meanwhile.
  void Call(uint32_t objId, const BaseString& iid, uint32_t method, RemoteMessage& request,
            RemoteMessage& reply);

  // Face list conversion, both directions.
  std::vector<WireFace> ExportFaces(const std::vector<FaceEntry>& faces);
  // back: the objects of this process the faces hand back, as
  // HoldHandedBack took them.
  std::vector<FaceEntry> ImportFaces(const std::vector<WireFace>& faces,
                                     const std::vector<FacePtr<BaseFace>>& back);
  FacePtr<BaseFace> QueryRemote(uint32_t objId, const char* iid);
  void ForgetImport(ImportedFace* face, uint32_t objId, const BaseString& iid, uint32_t refs);
  void Serve(Item& item);

 private:
  WireFace ExportFace(const BaseString& iid, const FacePtr<BaseFace>& face);
  FacePtr<BaseFace> ImportFace(const WireFace& w, const FacePtr<BaseFace>& back);
  // On the reader thread, as a frame arrives: holds the objects its faces
  // hand back to this process.
  void HoldHandedBack(Item& item);
  FacePtr<Stub> FindStub(uint32_t objId, const BaseString& iid);
  // The account a call from the local peer is served for; an Error when the
  // peer may not act for the account the call names.
  uid_t ServedAccount(const Frame& f) const;
  // The reader thread's body: reads and dispatches until the connection
  // ends, then lets go of all the peer held.
  void ReadLoop();
  void ReadGuarded(void (Conn::*loop)());
  void ReadMessages();
  void ReadMessagesProtocol();
  // False at the end of the stream, on an error, or when the deadline (when
  // given) passes.
  bool ReadAll(void* p, size_t n, const std::chrono::steady_clock::time_point* deadline = nullptr);
  // A frame's body of length bytes, with its share of the receive budget
  // when it is large; false when the peer ends or stalls, or leaves while it
  // waits for its share. opening: the end of the first frame's time.
  bool ReadBody(uint32_t length, Binary& body, corelib::ReceiveShare& held,
                const std::chrono::steady_clock::time_point* opening);
  // Until the peer may send and has begun to; false when the connection is
  // to end (see the rules above).
  bool AwaitPeer();
  void SendProtocol(const Frame& f, bool signOfLife);
  // Under mTurnMutex: tells the protocol that an accepted connection
  // carries no call either way, none that counts since since.
  void ReportIdle(std::chrono::steady_clock::time_point since);
  // Under mTurnMutex.
  void CloseProtocol(const char* why);
  bool WriteProtocol(const Binary& bytes);
  bool FlushReleases();
  // False when the frame breaks the protocol and the connection is to end.
  bool Dispatch(Item&& item);
  void HandleRelease(const Frame& f);
  void Control(const Frame& f, RemoteMessage& request, RemoteMessage& reply);
  // An Error when this connection's peer may not have cid created here.
  void CheckCreation(const BaseString& cid) const;
  void DropAll();

  int mFd;
  uint32_t mPeerPid;
  uid_t mPeerUid = 0;
  bool mHasPeerUid = false;
  plat::ProcessMark mPeerMark;
  int32_t mPeerSession = -1;
  std::shared_ptr<void> mSlot;
  uint32_t mOpeningMs = 0;
  const bool mIsProtocol = false;
  // An accepted protocol connection: the idle bound applies.
  const bool mAccepted = false;
  // Its caller proved an account: its conversations and objects are the
  // account's share, no longer the small one of an unproved peer.
  std::atomic<bool> mProved{false};
  mutable std::mutex mProofMutex;  // the two below
  std::string mAccount;
  bool mAdministrator = false;
  // When the peer's call under way began (the reader's turn lock).
  std::chrono::steady_clock::time_point mCallBegan = std::chrono::steady_clock::now();
  RemoteBinding mInfo;
  std::atomic<bool> mAlive{true};
  std::mutex mSendMutex;
  // Calls under way in either direction: sent and not answered, or received
  // and not answered.
  std::atomic<int> mCallsUnderway{0};
  // The turn of a protocol connection and the releases waiting for it.
  std::mutex mTurnMutex;
  std::condition_variable mTurnCv;
  bool mMyTurn = false;
  // The peer has made a call that counts (or sent a reply): the first-call
  // bound is over.
  bool mPeerCalled = false;
  std::vector<Binary> mQueuedReleases;
  // The protocol's connection and its watch (none when the protocol has
  // none); let go by the reader when it ends, so that the peer's socket
  // closes even while proxies keep this object.
  FacePtr<RemoteConnection> mProto;
  FacePtr<RemoteConnectionWatch> mWatch;
  // The end of the last call either way that counts as a sign of life.
  std::chrono::steady_clock::time_point mLastTraffic = std::chrono::steady_clock::now();
  RemoteLock mLock;  // tables below; the proxies' lock
  std::map<uint32_t, Waiter*> mPending;
  // Calls whose callers left before the reply (interrupted): their late
  // replies are no breach of the protocol.
  std::set<uint32_t> mAbandoned;
  ObjectTable mObjects;
  std::map<std::pair<uint32_t, std::string>, ImportedFace*> mImports;
};

}  // namespace remote
