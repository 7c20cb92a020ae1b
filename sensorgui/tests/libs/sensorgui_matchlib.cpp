// Test plug-in of the two-process tests: "CID_Test::MatchDriver" shows the
// verification dialog in the calling user's process inside the caption
// window, as the device does, with a scripted servant in the service.
#include "CountedObject.h"
#include "MatchDriver.h"
#include "PluginExports.h"
#include "sensordev/SensorDevFaces.h"

namespace {

// One empty grab, then a finger that matches.
class ScriptedMatch : public ZerEd::MatchServant {
 public:
  using Faces = FaceList<ZerEd::MatchServant>;
  uint32_t Capture(uint32_t*, uint32_t*) override { return mCaptures++ == 0 ? 1 : 0; }
  void Match() override {}
  uint32_t GetMatchResult() override { return 0; }

 private:
  uint32_t mCaptures = 0;
};

class MatchDriverImpl : public MatchDriver {
 public:
  using Faces = FaceList<MatchDriver>;
  int32_t Verify(const std::vector<BaseString>& buttons) override {
    try {
      FacePtr<CaptionDialog> caption(BaseString("CID_CaptionDialog"), BaseString(""));
      FacePtr<ContentsDialog> contents(BaseString("CID_ZerEd::DlgMatchQxVerImpl"), BaseString("back://"));
      FacePtr<ZerEd::Gui> gui(contents);
      if (!buttons.empty()) gui->SetButtons(buttons);
      auto servant = ModuleObject<ScriptedMatch>::CreateObject();
      gui->SetServant(FacePtr<BaseFace>(static_cast<ZerEd::MatchServant*>(servant.Get())));
      return caption->DoModal(contents, true);
    } catch (const Error& e) {
      return static_cast<int32_t>(e.GetCode());
    }
  }
};

const ClassTableEntry kClasses[] = {
    MakeClassTableEntry<MatchDriverImpl>("CID_Test::MatchDriver"),
};
const ProxyStubEntry kRemotes[] = {
    MakeProxyStubEntry<MatchDriver, MatchDriverProxy, MatchDriverStub>(),
};

}  // namespace

PLUGIN_EXPORT void LibEnumClasses(std::vector<ClassEntry>& classes) {
  AppendClassEntries(kClasses, classes);
  AppendProxyStubClasses(kRemotes, classes);
}
PLUGIN_EXPORT void LibCreateInstance(const BaseString& cid, FacePtr<BaseFace>& out) {
  if (!CreateFromTable(kClasses, cid, out)) CreateProxyStub(kRemotes, cid, out);
}
PLUGIN_EXPORT bool LibCanUnload(bool force) { return Module::CanUnload(force ? 0u : 300u); }
