// The test service class "CID_DlgTestService" with its proxy and stub.
#include <atomic>
#include <string>
#include "CountedObject.h"
#include "DlgService.h"
#include "Properties.h"
#include "dlgkit/DlgFaces.h"
#include "plat/thread.h"

namespace {

// These are process-wide, so Stats and LastValues can report on a RunParam call made through
// another Service object.
std::atomic<int> gRunning{0};
std::atomic<int> gLiveCallbacks{0};
// Starts true and is only ever cleared: one callback on a wrong thread spoils it for the rest of
// the process.
std::atomic<bool> gAllOnWaitingThread{true};
std::atomic<bool> gNestedAfterFailure{false};
std::string gLastValues;

// Receives the id of the thread that waits in RunParam and compares it at each call. Constructor
// and destructor keep the count of live objects, which shows whether callbacks are released.
class Callback : public CdParamCallback {
 public:
  using Faces = FaceList<CdParamCallback>;
  explicit Callback(uint32_t waiting) : mWaiting(waiting) { ++gLiveCallbacks; }
  ~Callback() { --gLiveCallbacks; }
  bool OnCommand(uint32_t cancelled, const std::vector<BaseString>& values, BaseString&) override {
    if (plat::GetCurrentThreadId() != mWaiting) gAllOnWaitingThread = false;
    // A cancelled call leaves the former values alone. Each value is followed by a bar, so "a" and
    // "b" give "a|b|".
    if (!cancelled) {
      gLastValues.clear();
      for (const BaseString& v : values) gLastValues += std::string(v.c_str()) + "|";
    }
    return true;
  }

 private:
  uint32_t mWaiting;
};

class Service : public DlgService {
 public:
  using Faces = FaceList<DlgService>;
  int RunParam(const BaseString& text) override {
    ++gRunning;
    // The destructor counts down on each way out, by return or by exception.
    struct Done {
      ~Done() { --gRunning; }
    } done;
    // Made outside the try block, so that the handler below can still use it. An Error thrown here
    // leaves RunParam as an exception instead of becoming its result.
    FacePtr<CaptionDialog2> caption(BaseString("CID_CaptionDialog"), BaseString(""));
    try {
      MemoryProperties config;
      config.SetString(BaseString(kCcdWindowTitle), BaseString("Service"));
      config.SetString(BaseString(kCcdText), text);
      caption->SetConfig(config);
      FacePtr<CdParam> param(BaseString("CID_CdParam"), BaseString("back://"));
      param->AddEdit(BaseString("Name:"), BaseString("alice"), false, false);
      param->AddCombo(BaseString("Domain:"), BaseString("HOME"), {BaseString("WORK")}, true, false);
      auto cb = ModuleObject<Callback>::CreateObject(plat::GetCurrentThreadId());
      param->SetCallback(FacePtr<CdParamCallback>(static_cast<CdParamCallback*>(cb.Get())));
      return caption->DoModal(FacePtr<ContentsDialog>(param), true);
    } catch (const Error& e) {
      // A cancel is an ordinary end of the dialog and needs no check of what survives.
      if (e.GetCode() != ERROR_CANCELLED) {
        // The window's process is gone: a component nested now still gets
        // a level of its own, and the outer caption stays usable after it.
        { FacePtr<CaptionDialog2> inner(BaseString("CID_CaptionDialog"), BaseString("")); }
        // Both calls use the outer caption after the failure. The flag is set only if neither
        // throws and no interrupt event is reported.
        caption->SetCanceler(FacePtr<CaptionCanceler>());
        gNestedAfterFailure = caption->GetInterruptEvent().IsEmpty();
      }
      return static_cast<int>(e.GetCode());
    }
  }
  uint32_t Stats() override {
    // With both flags set, one running call and two live callbacks this gives 3 + 0x100 + 0x20000
    // = 0x20103. A running count above 255 would spill into the callback count.
    return (gAllOnWaitingThread ? 1u : 0u) | (gNestedAfterFailure ? 2u : 0u) |
           (uint32_t(gRunning.load()) << 8) | (uint32_t(gLiveCallbacks.load()) << 16);
  }
  BaseString LastValues() override { return BaseString(gLastValues.c_str()); }
};

const ClassTableEntry kClasses[] = {MakeClassTableEntry<Service>("CID_DlgTestService")};
const ProxyStubEntry kProxyStubs[] = {MakeProxyStubEntry<DlgService, DlgServiceProxy, DlgServiceStub>()};

}  // namespace

PLUGIN_EXPORT void LibEnumClasses(std::vector<ClassEntry>& classes) {
  AppendClassEntries(kClasses, classes);
  AppendProxyStubClasses(kProxyStubs, classes);
}
PLUGIN_EXPORT void LibCreateInstance(const BaseString& cid, FacePtr<BaseFace>& out) {
  // The service's own table is tried first; only an id it doesn't know goes to the proxies and
  // stubs.
  if (!CreateFromTable(kClasses, cid, out)) CreateProxyStub(kProxyStubs, cid, out);
}
PLUGIN_EXPORT bool LibCanUnload(bool force) { return Module::CanUnload(force ? 0u : 300u); }
