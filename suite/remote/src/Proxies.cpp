/*
 * Builds both ends of a remote interface: a stub bound to a real object, and a proxy that forwards
 * to one over a connection. The base interface id gets the classes defined here; any other id is
 * turned into a class name and created through CreateInstance. A new proxy must get Init before
 * use, which gives it its connection and lock.
 */
#include "Proxies.h"
#include <atomic>
#include <cstring>
#include <mutex>
#include "Common.h"
#include "Error.h"

namespace remote {
namespace {

// "IID_BaseFace" of a remote object: the one face that stands for it in this
// process. Answers "IID_Proxy" itself, everything else through the far
// object.
class BaseProxy final : public Proxy {
 public:
  BaseProxy() { Module::Lock(); }
  uint32_t AddRef() override { return mRefCnt.fetch_add(1) + 1; }
  bool Release() override {
    uint32_t now;
    {
      std::unique_lock<RemoteLock> g;
      // Before Init there is no lock to take. Afterwards the count drops under the lock, so a
      // lookup holding it cannot revive a proxy whose count has just reached zero.
      if (mpLock) g = std::unique_lock<RemoteLock>(*mpLock);
      now = mRefCnt.fetch_sub(1) - 1;
      if (now == 0 && mConnection) mConnection->Attach(nullptr);
    }
    if (now) return false;
    // Runs after the guard has unlocked, since dropping mConnection may destroy the lock's owner.
    delete this;
    return true;
  }
  BaseFace* QueryInterface(const char* iid) override {
    if (iid && std::strcmp(iid, Proxy::FaceId()) == 0) {
      AddRef();
      return this;
    }
    return mConnection ? mConnection->QueryInterface(iid) : nullptr;
  }
  void Init(const FacePtr<ProxyConnection>& connection, RemoteLock* lock) override {
    mConnection = connection;
    mpLock = lock;
    // The connection keeps an uncounted pointer, which the last Release clears through
    // Attach(nullptr).
    mConnection->Attach(this);
  }
  void Get(FacePtr<ProxyConnection>& connection, RemoteLock*& lock) override {
    connection = mConnection;
    lock = mpLock;
  }

 private:
  ~BaseProxy() {
    Module::Unlock();
    mConnection.Release();
  }
  FacePtr<ProxyConnection> mConnection;
  RemoteLock* mpLock = nullptr;
  std::atomic<uint32_t> mRefCnt{1};
};

// The stub of "IID_BaseFace": the object's identity has no operations.
class BaseStub : public StubBase<BaseFace> {
 protected:
  void Dispatch(BaseFace*, uint32_t, MarshalReader&, MarshalWriter&) override { ThrowUnknownMethod(); }
};

}  // namespace

FacePtr<Stub> MakeStub(const BaseString& iid, const FacePtr<BaseFace>& face) {
  FacePtr<Stub> stub;
  if (IsBaseIid(iid)) {
    stub = FacePtr<Stub>::Adopt(new BaseStub());
  } else {
    // For example, "IID_Task" needs the class "CID_Stub_IID_Task".
    stub.QueryFace(::CreateInstance(BaseString(""), BaseString("CID_Stub_") + iid, BaseString("IID_Stub")));
  }
  BaseFace* target = face->QueryInterface(iid.c_str());
  if (!target) ThrowFaceNotSupportedError(iid.c_str());
  stub->SetTarget(target);
  return stub;
}

FacePtr<Proxy> MakeProxy(const BaseString& iid) {
  if (IsBaseIid(iid)) return FacePtr<Proxy>::Adopt(new BaseProxy());
  FacePtr<Proxy> proxy;
  proxy.QueryFace(
      ::CreateInstance(BaseString(""), BaseString("CID_Proxy_") + iid, BaseString(Proxy::FaceId())));
  return proxy;
}

bool CanTravel(const BaseString& iid) {
  // Checks for the stub class only, not the proxy class.
  return IsBaseIid(iid) || GetClassMgr()->IsClassRegistered(BaseString("CID_Stub_") + iid);
}

}  // namespace remote
