// In-process stand-in of the remote manager: creates every class here and
// counts its instances and calls; a thread-context class hands out one.
#include <atomic>
#include <cstring>

#include "ClassManager.h"
#include "Error.h"
#include "PluginExports.h"
#include "RemoteManager.h"

namespace {

std::atomic<int> gCreated{0}, gLive{0}, gCalls{0};

class Manager : public RemoteManager {
 public:
  using Faces = FaceList<RemoteManager>;
  Manager() { ++gCreated, ++gLive; }
  ~Manager() { --gLive; }
  void CreateInstance(FacePtr<BaseFace>& out, const BaseString& location, const BaseString& cid,
                      const BaseString& iid) override {
    ++gCalls;
    if (std::strcmp(location.c_str(), "unreachable") == 0)
      throw Error(0xE72C0001, BaseString("unreachable location"));
    out = GetClassMgr()->CreateInstance(cid, iid);
  }
  // Serving is not part of the stand-in.
  void Listen(const BaseString&) override {}
  void Reserved5() override {}
  void Reserved6() override {}
  void Serve(bool) override {}
  void Stop(bool) override {}
};

class Context : public RemoteThreadContext {
 public:
  using Faces = FaceList<RemoteThreadContext>;
  void Reserved3() override {}
  void Reserved4() override {}
  void GetRemoteManager(FacePtr<RemoteManager>& out) override { out = ModuleObject<Manager>::CreateObject(); }
};

const ClassTableEntry kClasses[] = {
    MakeClassTableEntry<Manager>("CID_RemoteManager"),
    MakeClassTableEntry<Context>("CID_CmRemoteContext"),
};

}  // namespace

DEFINE_PLUGIN_EXPORTS(kClasses, 300)

PLUGIN_EXPORT void CmRemoteStats(int* created, int* live, int* calls) {
  *created = gCreated;
  *live = gLive;
  *calls = gCalls;
}
