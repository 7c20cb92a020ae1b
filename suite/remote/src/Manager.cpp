// The remote manager plug-in: the classes "CID_RemoteManager" and
// "CID_MarshallerUtils" and the plug-in's exports.
#include "Manager.h"
#include <cstring>
#include "Bindings.h"
#include "ClassManager.h"
#include "Common.h"
#include "Conn.h"
#include "Error.h"
#include "Orb.h"
#include "PluginExports.h"
#include "Proxies.h"
#include "RemoteCallerSession.h"
#include "RemoteManager.h"

namespace remote {
namespace {

// Serves callers in two ways. An instance handed out by CallContext carries its connection in
// mConn; one made through the class table has none and falls back to tlConn, the connection of the
// call its thread is serving. Listening, serving and stopping go to the process-wide Orb and need
// no connection.
class RemoteManagerImpl : public RemoteManager,
                          public RemoteManagerBindingInfo,
                          public RemoteCallerProof,
                          public RemoteManagerShutdown,
                          public RemoteCallerSession {
 public:
  using Faces = FaceList<RemoteManager, RemoteManagerBindingInfo, RemoteCallerProof, RemoteManagerShutdown,
                         RemoteCallerSession>;
  void SetConn(std::shared_ptr<Conn> conn) { mConn = std::move(conn); }

  void CreateInstance(FacePtr<BaseFace>& out, const BaseString& location, const BaseString& cid,
                      const BaseString& iid) override {
    std::shared_ptr<Conn> conn;
    switch (ClassifyLocation(location)) {
      case Location::kBack:
        // The bound connection wins over the thread's, so a manager taken from a call context
        // still reaches its own peer on a thread that serves no call or another peer's.
        conn = mConn ? mConn : tlConn;
        if (!conn) Fail("The location 'back://' has no meaning outside a remote call.");
        break;
      case Location::kService:
        conn = Orb::Get().ServiceConnection();
        break;
      case Location::kNetwork:
        conn = Orb::Get().NetworkConnection(location);
        break;
      case Location::kUnknown:
        Fail("The location '%s' is not known.", location.c_str());
    }
    RemoteMessage request, reply;
    {
      // The order is fixed by Conn::Control at the other end, which reads the class name first and
      // then the interface name.
      MarshalWriter w(request);
      w.WriteString(cid);
      w.WriteString(iid);
    }
    conn->Call(kControlObject, BaseString(""), kControlCreate, request, reply);
    MarshalReader r(reply);
    FacePtr<BaseFace> face = r.ReadFace(iid);
    // A null face is a valid reply on the wire, so it is turned into an error here; out is
    // assigned only on success.
    if (!face) Fail("The class '%s' gave no object.", cid.c_str());
    out = face;
  }
  void Listen(const BaseString& binding) override { Orb::Get().Listen(binding); }
  void Reserved5() override { Fail("Not supported."); }
  void Reserved6() override { Fail("Not supported."); }
  void Serve(bool) override { Orb::Get().Serve(); }
  void Stop(bool) override { Orb::Get().Stop(); }
  bool EndServing(uint32_t callsMs, uint32_t threadsMs) override {
    return Orb::Get().EndServing(std::chrono::milliseconds(callsMs), std::chrono::milliseconds(threadsMs));
  }

  // A protocol connection already holds its binding in Info(); for a local one it is built from
  // the peer's process id.
  void GetCallerBinding(bool, RemoteBinding& binding) override {
    std::shared_ptr<Conn> conn = mConn ? mConn : tlConn;
    if (!conn) Fail("There is no remote call being served.");
    if (conn->IsProtocol()) {
      binding = conn->Info();
      return;
    }
    LocalCallerBinding(conn->PeerPid(), binding);
  }

  int32_t GetCallerSession() override {
    const std::shared_ptr<Conn> conn = mConn ? mConn : tlConn;
    if (!conn) Fail("There is no remote call being served.");
    // -1 stands for a network peer, which has no session on this machine to report.
    return conn->IsProtocol() ? -1 : conn->PeerSession();
  }

  // Without a connection this and the two proof methods below do nothing, whereas the caller
  // queries above fail.
  void ExpectProof(uint32_t withinMs) override {
    const std::shared_ptr<Conn> conn = mConn ? mConn : tlConn;
    if (conn) conn->ExpectProof(withinMs);
  }
  void Proved(const BaseString& account) override {
    const std::shared_ptr<Conn> conn = mConn ? mConn : tlConn;
    if (conn) conn->Proved(account);
  }
  // The flag matters in Conn::ShareOf: an accepted network peer with a proved account then counts
  // as kReserved instead of kAccount. An empty account proves nothing, whatever the flag.
  void ProvedAdministrator(const BaseString& account) override {
    const std::shared_ptr<Conn> conn = mConn ? mConn : tlConn;
    if (conn) conn->Proved(account, true);
  }

 private:
  std::shared_ptr<Conn> mConn;
};

class CallContext : public RemoteThreadContext {
 public:
  using Faces = FaceList<RemoteThreadContext>;
  void SetConn(std::shared_ptr<Conn> conn) { mConn = std::move(conn); }
  void Reserved3() override {}
  void Reserved4() override {}
  // Each call makes a new manager holding its own reference to the connection, so it may outlive
  // this context.
  void GetRemoteManager(FacePtr<RemoteManager>& manager) override {
    FacePtr<ModuleObject<RemoteManagerImpl>> m = ModuleObject<RemoteManagerImpl>::CreateObject();
    m->SetConn(mConn);
    manager = FacePtr<RemoteManager>(m);
  }

 private:
  std::shared_ptr<Conn> mConn;
};

}  // namespace

// The connection must be set before the context is handed out, since GetRemoteManager copies
// whatever mConn holds at that moment.
FacePtr<BaseFace> MakeCallContext(std::shared_ptr<Conn> conn) {
  FacePtr<ModuleObject<CallContext>> context = ModuleObject<CallContext>::CreateObject();
  context->SetConn(std::move(conn));
  return FacePtr<BaseFace>(context);
}

const ClassTableEntry kClasses[] = {
    MakeClassTableEntry<RemoteManagerImpl>("CID_RemoteManager"),
    MakeClassTableEntry<MarshallerUtilsImpl>("CID_MarshallerUtils"),
};

}  // namespace remote

using remote::kClasses;
DEFINE_PLUGIN_EXPORTS(kClasses, 300)
