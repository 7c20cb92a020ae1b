// Object identity across a connection: the objects this process exports to
// the peer (one id per object, one stub per interface, counted references)
// and the peer's objects imported here (one proxy per object and interface,
// one stable base face per object). An object passed back to its own process
// arrives as itself.
#include <unistd.h>
#include <string>
#include "Common.h"
#include "Conn.h"
#include "Error.h"
#include "Orb.h"
#include "PeerKey.h"
#include "ProcessBudget.h"
#include "Proxies.h"
#include "ServedClass.h"
#include "Trace.h"
#include "plat/caller.h"
#include "plat/error.h"
#include "plat/thread.h"

TRACE_MODULE("remote");

namespace remote {

// The connection face one proxy talks to: it knows the remote object and
// interface and the references this process holds on it.
class ImportedFace final : public ProxyConnection {
 public:
  using Faces = FaceList<ProxyConnection>;
  ImportedFace(std::shared_ptr<Conn> conn, uint32_t objId, const BaseString& iid)
      : mConn(std::move(conn)), mObjId(objId), mIid(iid) {}

  uint32_t AddRef() override { return mRefCnt.fetch_add(1) + 1; }
  bool Release() override {
    if (mRefCnt.fetch_sub(1) != 1) return false;
    delete this;
    return true;
  }
  BaseFace* QueryInterface(const char* iid) override {
    if (!iid) return nullptr;
    try {
      return mConn->QueryRemote(mObjId, iid).Detach();
    } catch (const Error& e) {
      TRACE(2, "remote QueryInterface '%s' failed: %s", iid, e.Format().c_str());
      return nullptr;
    }
  }
  void Attach(BaseFace* proxy) override {
    std::lock_guard<RemoteLock> g(mConn->Lock());
    mpProxy = proxy;
    if (!proxy) {
      const uint32_t refs = mRefs;
      mRefs = 0;
      mConn->ForgetImport(this, mObjId, mIid, refs);
    }
  }
  void Reserved() override {}
  void Call(uint32_t method, MarshalReader& request, MarshalWriter& reply) override {
    mConn->Call(mObjId, mIid, method, request.GetMessage(), reply.GetMessage());
  }

  Conn* GetConn() const { return mConn.get(); }
  uint32_t GetObjId() const { return mObjId; }
  // Under the connection's lock.
  BaseFace* GetProxy() const { return mpProxy; }
  void AddRemoteRef() { ++mRefs; }

 private:
  std::shared_ptr<Conn> mConn;
  uint32_t mObjId;
  BaseString mIid;
  BaseFace* mpProxy = nullptr;
  uint32_t mRefs = 1;
  std::atomic<uint32_t> mRefCnt{1};
};

std::string Conn::PeerKey() const {
  if (mIsProtocol) {
    // As the connections are counted: an IPv6 peer by its /64, which one
    // host may be given whole.
    corelib::PeerKey key;
    const std::string host = mInfo.host.c_str();
    return "address " + (corelib::AddressTextPeer(host, key) ? corelib::AddressKeyText(key) : host);
  }
  if (mHasPeerUid) return "user " + std::to_string(mPeerUid);
  return "process " + std::to_string(mPeerPid);
}

void Conn::Proved(const BaseString& account, bool administrator) {
  if (!account.IsEmpty()) {
    {
      std::lock_guard<std::mutex> g(mProofMutex);
      mAccount = account.c_str();
      mAdministrator = administrator;
    }
    mProved = true;
    Orb::Get().ConnectionProved(this);
  }
  std::lock_guard<std::mutex> g(mTurnMutex);
  if (mWatch && mAccepted) mWatch->Proved(account);
}

Conn::Share Conn::ShareOf() const {
  Share s;
  s.address = PeerKey();
  if (mHasPeerUid) {
    // Root and this process's own account may do anything here anyway.
    s.account = s.address;
    s.standing = mPeerUid == 0 || mPeerUid == ::geteuid() ? Standing::kReserved : Standing::kAccount;
    return s;
  }
  // A peer this process connected to is one it chose.
  if (!mIsProtocol || !mAccepted) return s;
  if (Unproved()) {
    s.standing = Standing::kUnproved;
    return s;
  }
  std::lock_guard<std::mutex> g(mProofMutex);
  s.account = "account " + mAccount;
  s.standing = mAdministrator ? Standing::kReserved : Standing::kAccount;
  return s;
}

std::vector<WireFace> Conn::ExportFaces(const std::vector<FaceEntry>& faces) {
  {
    // Checked before any is exported: none is left half passed.
    // A network peer that has proved no account, where the process's peers
    // prove them, holds a few (the process's budget).
    const corelib::ProcessBudget budget = corelib::GetProcessBudget();
    const uint32_t most = budget.peersProve && Unproved() ? budget.unprovedObjects : kMaxObjectsPerConnection;
    std::lock_guard<RemoteLock> g(mLock);
    if (mObjects.Count() + faces.size() > most) {
      TRACE(2, "remote: %s would hold more than %u objects", PeerKey().c_str(), unsigned(most));
      throw Error(plat::ERROR_NOT_ENOUGH_QUOTA,
                  FormatMessageString("The remote call was refused: the peer would hold more than %1 objects "
                                      "of this process on one connection.",
                                      std::to_string(most).c_str()));
    }
  }
  std::vector<WireFace> out;
  out.reserve(faces.size());
  for (const FaceEntry& e : faces) out.push_back(ExportFace(e.first, e.second));
  return out;
}

std::vector<FaceEntry> Conn::ImportFaces(const std::vector<WireFace>& faces,
                                         const std::vector<FacePtr<BaseFace>>& back) {
  std::vector<FaceEntry> out;
  out.reserve(faces.size());
  for (size_t i = 0; i < faces.size(); ++i)
    out.emplace_back(faces[i].iid, ImportFace(faces[i], i < back.size() ? back[i] : FacePtr<BaseFace>()));
  return out;
}

void Conn::HoldHandedBack(Item& item) {
  // The peer may let go of its last proxy of such an object right after the
  // frame; its release then comes next and ends the export here, while the
  // frame still waits for its thread.
  const std::vector<WireFace>& faces = item.frame.faces;
  std::lock_guard<RemoteLock> g(mLock);
  for (size_t i = 0; i < faces.size(); ++i) {
    if (faces[i].kind != kReceiverObject) continue;
    if (item.back.empty()) item.back.resize(faces.size());
    item.back[i] = mObjects.Base(faces[i].id);
  }
}

WireFace Conn::ExportFace(const BaseString& iid, const FacePtr<BaseFace>& face) {
  WireFace w;
  w.iid = iid;
  if (!face) return w;
  // A proxy of an object of the peer goes back as that object.
  FacePtr<Proxy> proxy;
  proxy.QueryFaceOrNull(face);
  if (proxy) {
    FacePtr<ProxyConnection> pc;
    RemoteLock* lock = nullptr;
    proxy->Get(pc, lock);
    if (auto* imported = dynamic_cast<ImportedFace*>(pc.Get())) {
      if (imported->GetConn() == this) {
        w.kind = kReceiverObject;
        w.id = imported->GetObjId();
        return w;
      }
    }
  }
  FacePtr<BaseFace> base;
  base.QueryFace(face);
  const std::string key(iid.c_str());
  {
    std::lock_guard<RemoteLock> g(mLock);
    if (mObjects.AddRef(base.Get(), key, w.id)) {
      w.kind = kSenderObject;
      return w;
    }
  }
  // A new stub, made outside the lock: the class manager may load a library.
  // One that lost the race to another thread is released outside it too.
  FacePtr<Stub> stub = MakeStub(iid, face);
  {
    std::lock_guard<RemoteLock> g(mLock);
    w.id = mObjects.Add(base, key, stub, plat::GetCurrentThreadId());
    w.kind = kSenderObject;
  }
  return w;
}

FacePtr<BaseFace> Conn::ImportFace(const WireFace& w, const FacePtr<BaseFace>& back) {
  if (w.kind == kNullFace) return FacePtr<BaseFace>();
  const std::string key(w.iid.c_str());
  if (w.kind == kReceiverObject) {
    const FacePtr<BaseFace>& base = back;
    if (!base) Fail("The remote process referred to object %u, which is not exported to it.", w.id);
    FacePtr<BaseFace> face = FacePtr<BaseFace>::Adopt(base->QueryInterface(w.iid.c_str()));
    if (!face) ThrowFaceNotSupportedError(w.iid.c_str());
    return face;
  }
  {
    std::lock_guard<RemoteLock> g(mLock);
    auto it = mImports.find({w.id, key});
    if (it != mImports.end() && it->second->GetProxy()) {
      BaseFace* proxy = it->second->GetProxy();
      proxy->AddRef();
      it->second->AddRemoteRef();
      return FacePtr<BaseFace>::Adopt(proxy);
    }
  }
  // A proxy answers nothing but "IID_Proxy" before Init.
  FacePtr<Proxy> proxy;
  try {
    proxy = MakeProxy(w.iid);
  } catch (...) {
    // Give the reference back so that the far stub does not live for ever.
    Frame release;
    release.type = kRelease;
    release.objId = w.id;
    release.iid = w.iid;
    release.method = 1;
    try {
      Send(release);
    } catch (const Error&) {
    }
    throw;
  }
  auto* connection = new ImportedFace(shared_from_this(), w.id, w.iid);
  proxy->Init(FacePtr<ProxyConnection>::Adopt(connection), &mLock);
  std::lock_guard<RemoteLock> g(mLock);
  mImports[{w.id, key}] = connection;
  BaseFace* primary = connection->GetProxy();
  primary->AddRef();
  return FacePtr<BaseFace>::Adopt(primary);
}

void Conn::ForgetImport(ImportedFace* face, uint32_t objId, const BaseString& iid, uint32_t refs) {
  {
    std::lock_guard<RemoteLock> g(mLock);
    auto it = mImports.find({objId, std::string(iid.c_str())});
    if (it != mImports.end() && it->second == face) mImports.erase(it);
  }
  if (!refs || !Alive()) return;
  Frame f;
  f.type = kRelease;
  f.objId = objId;
  f.iid = iid;
  f.method = refs;
  try {
    Send(f);
  } catch (const Error&) {
  }
}

FacePtr<BaseFace> Conn::QueryRemote(uint32_t objId, const char* iid) {
  {
    std::lock_guard<RemoteLock> g(mLock);
    auto it = mImports.find({objId, std::string(iid)});
    if (it != mImports.end() && it->second->GetProxy()) {
      BaseFace* proxy = it->second->GetProxy();
      proxy->AddRef();
      return FacePtr<BaseFace>::Adopt(proxy);
    }
  }
  RemoteMessage request, reply;
  {
    MarshalWriter w(request);
    w.WriteU32(objId);
    w.WriteString(BaseString(iid));
  }
  Call(kControlObject, BaseString(""), kControlQuery, request, reply);
  MarshalReader r(reply);
  return r.ReadFace(BaseString(iid));
}

FacePtr<Stub> Conn::FindStub(uint32_t objId, const BaseString& iid) {
  FacePtr<Stub> stub;
  {
    std::lock_guard<RemoteLock> g(mLock);
    stub = mObjects.FindStub(objId, std::string(iid.c_str()));
  }
  if (stub) return stub;
  Fail("The remote object %u with interface '%s' does not exist.", objId, iid.c_str());
}

// Whatever this process creates runs with its rights. A peer that reached a
// listener over the network, which has proved nothing to the remote manager,
// gets only the classes its server serves to the network; a local caller of
// another account that is no administrator only the classes meant for any
// account, which decide about rights for their caller themselves.
void Conn::CheckCreation(const BaseString& cid) const {
  if (mIsProtocol && mAccepted) {
    if (IsServedToNetwork(cid)) return;
    TRACE(1, "remote: %s (%s) may not create '%s' here", mInfo.host.c_str(), mInfo.port.c_str(), cid.c_str());
    throw Error(plat::ERROR_ACCESS_DENIED,
                FormatMessageString("The class '%1' is not served to the network here.", cid.c_str()));
  }
  if (plat::ActsForAnotherAccount() && !plat::IsAdministrator() && !IsServedToAnyAccount(cid)) {
    TRACE(1, "remote: user %u may not create '%s' here", unsigned(plat::CallerUid()), cid.c_str());
    throw Error(
        plat::ERROR_ACCESS_DENIED,
        FormatMessageString("The class '%1' is created here only for an administrator.", cid.c_str()));
  }
}

namespace {

// A class or interface name the peer sent, refused before any use when it
// is longer than any name can be: its text is neither kept nor echoed.
BaseString ReadName(MarshalReader& r) {
  BaseString name = r.ReadString();
  if (name.GetLength() > kMaxName) {
    TRACE(2, "remote: a name of %u characters refused", unsigned(name.GetLength()));
    throw Error(plat::ERROR_INVALID_PARAMETER,
                FormatMessageString("The name sent is longer than %1!u! characters.", unsigned(kMaxName)));
  }
  return name;
}

}  // namespace

void Conn::Control(const Frame& f, RemoteMessage& request, RemoteMessage& reply) {
  MarshalReader r(request);
  MarshalWriter w(reply);
  if (f.method == kControlCreate) {
    const BaseString cid = ReadName(r);
    const BaseString iid = ReadName(r);
    CheckCreation(cid);
    FacePtr<BaseFace> object = ::CreateInstance(BaseString(""), cid, iid);
    w.WriteFace(iid, object);
  } else if (f.method == kControlQuery) {
    const uint32_t objId = r.ReadU32();
    const BaseString iid = ReadName(r);
    FacePtr<BaseFace> base;
    {
      std::lock_guard<RemoteLock> g(mLock);
      base = mObjects.Base(objId);
    }
    if (!base) Fail("The remote object %u does not exist.", objId);
    FacePtr<BaseFace> face = FacePtr<BaseFace>::Adopt(base->QueryInterface(iid.c_str()));
    // An interface without a stub class cannot travel: answer "no".
    if (face && !CanTravel(iid)) face.Release();
    w.WriteFace(iid, face);
  } else {
    ThrowUnknownMethod();
  }
}

void Conn::HandleRelease(const Frame& f) {
  ObjectTable::Released gone;
  {
    std::lock_guard<RemoteLock> g(mLock);
    if (!mObjects.Release(f.objId, std::string(f.iid.c_str()), f.method, gone)) return;
  }
  // Outside the lock: the objects' destructors may call out.
  ReleaseOnOwner(gone.owner, std::move(gone.stub), std::move(gone.base));
}

}  // namespace remote
