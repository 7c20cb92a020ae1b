#pragma once
// Remote calls: the generic proxy and stub every remotable interface uses,
// the connection a proxy talks to, and the remote manager's interfaces.
//
// For interface X a deliverable serves "CID_Proxy_" + X (a ProxyBase<X>
// that writes each operation's in-arguments into a request and reads the
// reply) and "CID_Stub_" + X (a StubBase<X> that reads the request, calls
// the real object and writes the reply). Both sides use the same method
// number per operation; RemoteMethods.h makes both from one table.
//
// Header-only: each deliverable compiles its own copy, so each proxy and stub
// holds the module lock of the library that serves it.
#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>
#include "BaseFace.h"
#include "BaseString.h"
#include "ClassEntry.h"
#include "Error.h"
#include "ErrorCodes.h"
#include "FacePtr.h"
#include "Module.h"
#include "PluginExports.h"
#include "RemoteMarshaller.h"
#include "Thread.h"
#include "Trace.h"

// The connection's lock, given to proxies by Proxy::Init.
using RemoteLock = std::recursive_mutex;

// The remote manager's connection as a proxy sees it. Slot 2 (QueryInterface)
// answers a face of the remote object, or null.
struct ProxyConnection : BaseFace {
  FACE_ID(BaseFace, "IID_ProxyConnection");
  // Slot 3: with a proxy, the connection serves it; with null the proxy is
  // gone and is never handed out again.
  virtual void Attach(BaseFace* proxy) = 0;
  // Slot 4: not used by proxies or stubs.
  virtual void Reserved() = 0;
  // Slot 5: runs the far stub's Call with method; throws the far Error.
  virtual void Call(uint32_t method, MarshalReader& request, MarshalWriter& reply) = 0;
};

struct Proxy : BaseFace {
  FACE_ID(BaseFace, "IID_Proxy");
  virtual void Init(const FacePtr<ProxyConnection>& connection, RemoteLock* lock) = 0;  // slot 3
  virtual void Get(FacePtr<ProxyConnection>& connection, RemoteLock*& lock) = 0;        // slot 4
};

struct Stub : BaseFace {
  FACE_ID(BaseFace, "IID_Stub");
  // Slot 3: takes over the caller's reference; the older target is released.
  virtual void SetTarget(BaseFace* target) = 0;
  // Slot 4: no reference added.
  virtual BaseFace* GetTarget() = 0;
  // Slot 5
  virtual void Call(uint32_t method, MarshalReader& request, MarshalWriter& reply) = 0;
};

// The generic proxy of interface X. A concrete proxy derives from it and
// implements X's operations with Invoke.
template <class X>
class ProxyBase : public X, public Proxy {
 public:
  using ProxiedFace = X;
  ProxyBase() : mpLock(nullptr), mRefCnt(1) { Module::Lock(); }
  ProxyBase(const ProxyBase&) = delete;
  ProxyBase& operator=(const ProxyBase&) = delete;

  uint32_t AddRef() override { return mRefCnt.fetch_add(1, std::memory_order_relaxed) + 1; }
  bool Release() override {
    uint32_t now;
    {
      std::unique_lock<RemoteLock> guard;
      if (mpLock) guard = std::unique_lock<RemoteLock>(*mpLock);
      now = mRefCnt.fetch_sub(1, std::memory_order_acq_rel) - 1;
      if (now == 0 && mConnection) mConnection->Attach(nullptr);
    }
    if (now != 0) return false;
    delete this;
    return true;
  }
  BaseFace* QueryInterface(const char* iid) override {
    if (iid && std::strcmp(iid, Proxy::FaceId()) == 0) {
      AddRef();
      return static_cast<Proxy*>(this);
    }
    if (!mConnection) return nullptr;
    return mConnection->QueryInterface(iid);
  }
  void Init(const FacePtr<ProxyConnection>& connection, RemoteLock* lock) override {
    TRACE_ASSERT(connection != 0);
    mConnection = connection;
    mpLock = lock;
    mConnection->Attach(static_cast<X*>(this));
  }
  void Get(FacePtr<ProxyConnection>& connection, RemoteLock*& lock) override {
    connection = mConnection;
    lock = mpLock;
  }

 protected:
  virtual ~ProxyBase() {
    Module::Unlock();
    mConnection.Release();
  }

  // One operation: write the in-arguments, carry the request, read the
  // result and out-arguments. The messages die on every way out.
  template <class WriteArgs, class ReadReply>
  void Invoke(uint32_t method, WriteArgs&& writeArgs, ReadReply&& readReply) {
    MarshalWriter requestWriter;
    MarshalReader replyReader;
    writeArgs(requestWriter);
    MarshalReader request(requestWriter.GetMessage());
    MarshalWriter reply(replyReader.GetMessage());
    TRACE_ASSERT(mConnection != 0);
    if (!mConnection) throw Error(ERROR_GENERAL, BaseString("The proxy has no connection."));
    mConnection->Call(method, request, reply);
    MarshalReader result(replyReader.GetMessage());
    readReply(result);
  }
  template <class WriteArgs>
  void Invoke(uint32_t method, WriteArgs&& writeArgs) {
    Invoke(method, std::forward<WriteArgs>(writeArgs), [](MarshalReader&) {});
  }

 private:
  FacePtr<ProxyConnection> mConnection;
  RemoteLock* mpLock;
  std::atomic<uint32_t> mRefCnt;
};

// What a stub throws for a method number it does not know: to its caller an
// Error like any other; the remote manager tells it apart, as a call that is
// no sign of life of its peer.
class UnknownMethodError : public Error {
 public:
  UnknownMethodError() : Error(ERROR_GENERAL, BaseString("")) {}
};

// The unknown-method path every stub ends in. A call served for another
// process (the remote manager names itself to the serving thread) carries a
// number from outside: a peer that sends such calls by the thousand gets its
// error each time, but no box and only the limited assertion lines.
[[noreturn]] inline void ThrowUnknownMethod() {
  if (!Thread::GetData(BaseString("TID_RemoteManager")))
    TRACE_FORCED_ASSERT();
  else
    TRACE_INPUT_FORCED_ASSERT();
  throw UnknownMethodError();
}

// The generic stub of interface X. A concrete stub implements Dispatch:
// its own numbers first, then the base interface's dispatch, and
// ThrowUnknownMethod at the end of the chain.
template <class X>
class StubBase : public Stub {
 public:
  StubBase() : mpFace(nullptr), mRefCnt(1) { Module::Lock(); }
  StubBase(const StubBase&) = delete;
  StubBase& operator=(const StubBase&) = delete;

  uint32_t AddRef() override { return mRefCnt.fetch_add(1, std::memory_order_relaxed) + 1; }
  bool Release() override {
    if (mRefCnt.fetch_sub(1, std::memory_order_acq_rel) != 1) return false;
    delete this;
    return true;
  }
  BaseFace* QueryInterface(const char* iid) override {
    if (!iid) return nullptr;
    const uint32_t h = GetSimpleStringHash(iid);
    if ((h == Stub::FaceHash() && std::strcmp(iid, Stub::FaceId()) == 0) ||
        (h == BaseFace::FaceHash() && std::strcmp(iid, BaseFace::FaceId()) == 0)) {
      AddRef();
      return static_cast<Stub*>(this);
    }
    return nullptr;
  }
  void SetTarget(BaseFace* target) override {
    BaseFace* old = mpFace;
    mpFace = target;
    if (old) old->Release();
  }
  BaseFace* GetTarget() override { return mpFace; }
  void Call(uint32_t method, MarshalReader& request, MarshalWriter& reply) override {
    TRACE_ASSERT(mpFace != 0);
    if (!mpFace) throw Error(ERROR_GENERAL, BaseString("The stub has no target."));
    Dispatch(static_cast<X*>(mpFace), method, request, reply);
  }

 protected:
  virtual ~StubBase() {
    Module::Unlock();
    if (mpFace) mpFace->Release();
  }
  virtual void Dispatch(X* target, uint32_t method, MarshalReader& request, MarshalWriter& reply) = 0;

 private:
  BaseFace* mpFace;
  std::atomic<uint32_t> mRefCnt;
};

// Proxy and stub factories: the new object's primary face with its first
// reference; out must be empty.
template <class P>
void CreateProxyObject(FacePtr<BaseFace>& out) {
  TRACE_ASSERT(out == 0);
  P* proxy = new P();
  using X = typename P::ProxiedFace;
  out = FacePtr<BaseFace>::Adopt(static_cast<X*>(proxy));
}
template <class S>
void CreateStubObject(FacePtr<BaseFace>& out) {
  TRACE_ASSERT(out == 0);
  out = FacePtr<BaseFace>::Adopt(static_cast<Stub*>(new S()));
}

// One remotable interface of a deliverable: its name and the factories of
// its proxy and stub.
struct ProxyStubEntry {
  const char* iid;
  void (*createProxy)(FacePtr<BaseFace>& out);
  void (*createStub)(FacePtr<BaseFace>& out);
  std::vector<InterfaceEntry> (*faceIds)();  // the interface and its bases
};

template <class X, class P, class S>
ProxyStubEntry MakeProxyStubEntry() {
  return ProxyStubEntry{X::FaceId(), &CreateProxyObject<P>, &CreateStubObject<S>, [] {
                          std::vector<InterfaceEntry> list;
                          AppendFaceIds<X>(list);
                          return list;
                        }};
}

// Appends "CID_Proxy_" + X (serving X and "IID_Proxy", each with its bases)
// and "CID_Stub_" + X (serving "IID_Stub" with its base) for every entry.
template <size_t N>
void AppendProxyStubClasses(const ProxyStubEntry (&table)[N], std::vector<ClassEntry>& classes) {
  for (const ProxyStubEntry& e : table) {
    std::vector<InterfaceEntry> proxyFaces = e.faceIds();
    AppendFaceIds<Proxy>(proxyFaces);
    classes.push_back(ClassEntry{BaseString("CID_Proxy_") + BaseString(e.iid), Binary(), proxyFaces});
    std::vector<InterfaceEntry> stubFaces;
    AppendFaceIds<Stub>(stubFaces);
    classes.push_back(ClassEntry{BaseString("CID_Stub_") + BaseString(e.iid), Binary(), stubFaces});
  }
}

// Creates the proxy or stub that cid names; false for any other class id.
template <size_t N>
bool CreateProxyStub(const ProxyStubEntry (&table)[N], const BaseString& cid, FacePtr<BaseFace>& out) {
  for (const ProxyStubEntry& e : table) {
    if (MatchPrefixedClassId(cid.c_str(), "CID_Proxy_", e.iid)) {
      e.createProxy(out);
      return true;
    }
    if (MatchPrefixedClassId(cid.c_str(), "CID_Stub_", e.iid)) {
      e.createStub(out);
      return true;
    }
  }
  return false;
}

// The plug-in exports of a deliverable that serves a class table and the
// proxies and stubs of a table of remotable interfaces.
#define DEFINE_PLUGIN_EXPORTS_WITH_REMOTES(table, remotes, idleSeconds)                 \
  PLUGIN_EXPORT void LibEnumClasses(std::vector<ClassEntry>& classes) {                 \
    AppendClassEntries(table, classes);                                                 \
    AppendProxyStubClasses(remotes, classes);                                           \
  }                                                                                     \
  PLUGIN_EXPORT void LibCreateInstance(const BaseString& cid, FacePtr<BaseFace>& out) { \
    if (!CreateFromTable(table, cid, out)) CreateProxyStub(remotes, cid, out);          \
  }                                                                                     \
  PLUGIN_EXPORT bool LibCanUnload(bool force) {                                         \
    return Module::CanUnload(force ? 0u : static_cast<uint32_t>(idleSeconds));          \
  }

// ---- the remote manager ----

// A binding split into its parts: "npipe", "", "ov41_id_%08x", "" for a
// caller on this machine.
struct RemoteBinding {
  BaseString protocol;
  BaseString host;
  BaseString port;
  BaseString options;
};

struct RemoteManager : BaseFace {
  FACE_ID(BaseFace, "IID_RemoteManager");
  // Slot 3: creates cid at location ("kvserver", "back://", a network
  // binding) and answers its iid face (a proxy).
  virtual void CreateInstance(FacePtr<BaseFace>& out, const BaseString& location, const BaseString& cid,
                              const BaseString& iid) = 0;
  // Slot 4: accepts calls on binding from now on.
  virtual void Listen(const BaseString& binding) = 0;
  virtual void Reserved5() = 0;  // slot 5
  virtual void Reserved6() = 0;  // slot 6
  // Slot 7: serves in the calling thread until slot 8; returns at once when
  // slot 8 came first.
  virtual void Serve(bool wait) = 0;
  virtual void Stop(bool wait) = 0;  // slot 8
};

// The end of a serving process's remote calls, before it lets its plug-ins
// go. Slot 3: no new call is taken from now on (the listeners close; a call
// that is no call-back of one under way gets an error), the calls under way
// have callsMs to end and answer their callers, then every connection
// closes and the manager's threads have threadsMs to end; true when every
// one did.
struct RemoteManagerShutdown : BaseFace {
  FACE_ID(BaseFace, "IID_RemoteManagerShutdown");
  virtual bool EndServing(uint32_t callsMs, uint32_t threadsMs) = 0;
};

struct RemoteThreadContext : BaseFace {
  FACE_ID(BaseFace, "IID_RemoteThreadContext");
  virtual void Reserved3() = 0;  // slot 3
  virtual void Reserved4() = 0;  // slot 4
  // Slot 5: the remote manager carrying the call being served.
  virtual void GetRemoteManager(FacePtr<RemoteManager>& manager) = 0;
};

struct RemoteManagerBindingInfo : BaseFace {
  FACE_ID(BaseFace, "IID_RemoteManagerBindingInfo");
  // Slot 3: the binding of the caller of the call being served.
  virtual void GetCallerBinding(bool caller, RemoteBinding& binding) = 0;
};

// What a server tells of the caller of the call being served, for the
// protocol to choose which connections to close (RemoteConnectionWatch);
// nothing for a caller on this machine.
struct RemoteCallerProof : BaseFace {
  FACE_ID(BaseFace, "IID_RemoteCallerProof");
  // Slot 3: the caller is to prove an account within ms of its connect.
  virtual void ExpectProof(uint32_t withinMs) = 0;
  // Slot 4: the caller proved account.
  virtual void Proved(const BaseString& account) = 0;
  // Slot 5: the caller proved account, an administrator's: its calls may
  // take the serving threads kept for administrators.
  virtual void ProvedAdministrator(const BaseString& account) = 0;
};

// Thread message posted to a thread that owns exported objects and is idle
// (neither in a remote call nor serving) when work for it arrives, such as
// the final release of an object it created. The work runs when the thread
// next takes part in a remote call, or when it ends.
constexpr uint32_t kRemoteWorkMessage = 0x8F41;

// Where an administrator sets the remote bounds for a slow network or peer
// (HKLM; DWORDs in milliseconds, missing or 0: the built-in bound): the
// manager's "OpeningTimeout" and "IdleTimeout", the TLS protocol's
// "HandshakeTimeout". Read whenever listening starts.
constexpr const char kRemoteBoundsKey[] = "SOFTWARE\\Fenmark\\Remote";
