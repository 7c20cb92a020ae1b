// Test plug-in: "CID_RtEcho" and the proxies and stubs of its interfaces.
#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include "PluginExports.h"
#include "RtFaces.h"
#include "ServedClass.h"
#include "Thread.h"
#include "plat/account.h"
#include "plat/thread.h"

namespace {

// Counts the instances alive under both class ids, since one implementation backs them; atomic
// because objects may be made and released on different threads.
std::atomic<uint32_t> gLive{0};

// Most methods hand their arguments back changed in a known way, so that a test can tell whether a
// value survived the trip. Others report which thread, account or binding served the call, and
// Scenario calls back into its caller.
class RtEchoImpl : public RtEcho, public RtOther {
 public:
  using Faces = FaceList<RtEcho, RtOther>;
  RtEchoImpl() { ++gLive; }
  ~RtEchoImpl() { --gLive; }

  bool Not(bool value) override { return !value; }
  uint32_t Next(uint32_t value) override { return value + 1; }
  BaseString Shout(const BaseString& text) override { return text + "!"; }
  // Appends the list in reverse, so a lost or reordered element shows: v = {a} and l = {b, c} give
  // {a, c, b}.
  std::vector<BaseString> Join(const std::vector<BaseString>& v, const std::list<BaseString>& l) override {
    std::vector<BaseString> r = v;
    for (auto it = l.rbegin(); it != l.rend(); ++it) r.push_back(*it);
    return r;
  }
  // Copies each property by its own type, with binary as the fallback. The count is taken after
  // "seen" is added: two other properties and an empty out give 3.
  uint32_t Bag(const Properties& in, Properties& out) override {
    for (const BaseString& name : in.EnumProperties()) {
      switch (in.GetType(name)) {
        case Properties::TYPE_STRING:
          out.SetString(name, in.GetString(name));
          break;
        case Properties::TYPE_NUMBER:
          out.SetNumber(name, in.GetNumber(name));
          break;
        default:
          out.SetBinary(name, in.GetBinary(name));
          break;
      }
    }
    out.SetNumber("seen", 1);
    return uint32_t(out.EnumProperties().size());
  }
  void Throw(const Error& error) override { throw error; }
  Binary Echo(const Binary& data) override { return data; }
  void Nothing() override {}
  void Keep(const FacePtr<RtEcho>& face) override { mKept = face; }
  FacePtr<RtEcho> Kept() override { return mKept; }
  // A face that answers for Proxy stands for an object elsewhere. Null has no proxy either, so it
  // is ruled out separately.
  bool IsLocal(const FacePtr<RtEcho>& face) override {
    FacePtr<Proxy> p;
    p.QueryFaceOrNull(face);
    return face && !p;
  }
  uint32_t ThreadId() override { return plat::GetCurrentThreadId(); }
  uint32_t AskThread(const FacePtr<RtEcho>& face) override { return face->ThreadId(); }
  // Each check that holds sets its own bit, so the result names the failing ones: 63 means all six
  // held, 55 that the error (8) came back changed.
  uint32_t Scenario(uint32_t callerThread) override {
    uint32_t bits = 0;
    FacePtr<RtEcho> a(BaseString("CID_RtEcho"), BaseString("back://"));
    if (a->ThreadId() == callerThread) bits |= 1;
    FacePtr<RtEcho> b(BaseString("CID_RtEcho"), BaseString("back://"));
    if (a->IsLocal(b)) bits |= 2;
    FacePtr<RtEcho> self(static_cast<RtEcho*>(this));
    // The call goes out to a and back into this object; it must be served by this thread, which is
    // waiting for a's answer.
    if (a->AskThread(self) == plat::GetCurrentThreadId()) bits |= 4;
    const Error sent = RtThreeLayers();
    try {
      a->Throw(sent);
    } catch (const Error& e) {
      bool same = e.GetLayerCount() == 3;
      for (uint32_t i = 0; same && i < 3; ++i)
        same = e.GetCode(i) == sent.GetCode(i) && e.GetText(i).Compare(sent.GetText(i)) == 0;
      if (same) bits |= 8;
    }
    a->Keep(self);
    // Its own object must come home as the original pointer, not as a proxy of a proxy.
    if (a->Kept().Get() == self.Get()) bits |= 16;
    a->Keep(b);
    FacePtr<RtEcho> b2 = a->Kept();
    // Identity is compared through BaseFace, as pointers to different interfaces of one object may
    // differ. Testing x keeps two nulls from passing.
    FacePtr<BaseFace> x(b), y(b2);
    if (x && x.Get() == y.Get()) bits |= 32;
    // Drops a's hold on b, which would otherwise last as long as a does.
    a->Keep(nullptr);
    return bits;
  }
  // Blocks the thread that serves the call, which the limit tests use to keep serving threads
  // occupied.
  void Sleep(uint32_t ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
  uint32_t LiveCount() override { return gLive.load(); }
  bool Same(const FacePtr<RtEcho>& a, const FacePtr<RtEcho>& b) override {
    FacePtr<BaseFace> x(a), y(b);
    return x.Get() == y.Get();
  }
  uint32_t Answer() override { return 42; }
  // The context comes from the current thread's data, so this must run on the thread serving the
  // call. Empty parts keep their bars.
  BaseString CallerBinding() override {
    FacePtr<RemoteThreadContext> context;
    context.QueryFaceOrNull(Thread::GetData(BaseString("TID_RemoteManager")));
    if (!context) return "no context";
    FacePtr<RemoteManager> manager;
    context->GetRemoteManager(manager);
    FacePtr<RemoteManagerBindingInfo> info(manager);
    RemoteBinding b;
    info->GetCallerBinding(true, b);
    return b.protocol + "|" + b.host + "|" + b.port + "|" + b.options;
  }
  void ThrowOther() override { throw std::runtime_error("plain failure"); }
  uint32_t CallerUid() override { return uint32_t(plat::CallerUid()); }
  FacePtr<BaseFace> MakeBack() override {
    FacePtr<RtEcho> made(BaseString("CID_RtEcho"), BaseString("back://"));
    return FacePtr<BaseFace>(made);
  }

 private:
  FacePtr<RtEcho> mKept;
};

// The same class twice: served to any account and to the network, and for
// administrators only.
const ClassTableEntry kClasses[] = {
    MakeServedClassTableEntry<RtEchoImpl, kToAnyAccount | kToNetwork>("CID_RtEcho"),
    MakeClassTableEntry<RtEchoImpl>("CID_RtEchoForAdministrators")};
// An interface needs a row here for its proxy and stub to be found by LibCreateInstance.
const ProxyStubEntry kRemotes[] = {
    MakeProxyStubEntry<RtEcho, RtEchoProxy, RtEchoStub>(),
    MakeProxyStubEntry<RtOther, RtOtherProxy, RtOtherStub>(),
};

}  // namespace

PLUGIN_EXPORT void LibEnumClasses(std::vector<ClassEntry>& classes) {
  AppendClassEntries(kClasses, classes);
  AppendProxyStubClasses(kRemotes, classes);
}
// The class table is tried first; only an id it does not know goes on to the proxies and stubs.
PLUGIN_EXPORT void LibCreateInstance(const BaseString& cid, FacePtr<BaseFace>& out) {
  if (!CreateFromTable(kClasses, cid, out)) CreateProxyStub(kRemotes, cid, out);
}
// Force changes only the argument; Module::CanUnload still decides.
PLUGIN_EXPORT bool LibCanUnload(bool force) { return Module::CanUnload(force ? 0u : 300u); }
