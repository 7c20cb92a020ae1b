/*
 * Lets nested caption dialogs of one thread share a single caption window. Thread data holds a
 * CaptionStore that points, without a reference, at the thread's ServerCaptionDialog; the first
 * wrapper creates both, later ones attach, and the wrappers' references keep the dialog alive.
 * Construction pushes a configuration level and destruction pops one, so wrappers must go in
 * reverse order of creation, and CheckLevel accepts calls only from the newest. GetClient creates
 * the window on first need and replays the stored state. The window's cancel polls come back
 * through a forwarder that leads to the levels.
 */
#include "ServerCaption.h"
#include "CountedObject.h"
#include "Thread.h"
#include "Trace.h"

TRACE_MODULE("scaption");

namespace dlg {

namespace {
const BaseString kThreadData("TID_CaptionDialog");

struct ConfigLevel {
  MemoryProperties mConfig;
  uint32_t mhParent = 0;
  FacePtr<CaptionCanceler> mpCanceler;
};

// Two faces of one object can have different addresses, so both sides are asked for IID_BaseFace,
// which is expected to give one pointer per object. Two failed queries count as different, two
// null arguments as the same.
bool SameObject(BaseFace* a, BaseFace* b) {
  if (a == b) return true;
  if (!a || !b) return false;
  FacePtr<BaseFace> ba = FacePtr<BaseFace>::Adopt(a->QueryInterface("IID_BaseFace"));
  FacePtr<BaseFace> bb = FacePtr<BaseFace>::Adopt(b->QueryInterface("IID_BaseFace"));
  return ba && ba.Get() == bb.Get();
}

struct CaptionStoreFace : BaseFace {
  FACE_ID(BaseFace, "IID_CaptionStore");
};
}  // namespace

// Lives while some wrapper of its thread does; the store and the forwarder
// only point at it.
class ServerCaptionDialog : public CaptionCanceler {
 public:
  using Faces = FaceList<CaptionCanceler>;
  ~ServerCaptionDialog();
  bool IsCanceled() override;

  uint32_t GetQueueLevel() const { return static_cast<uint32_t>(mConfigQueue.size()); }
  void PushConfig();
  void PopConfig();
  uint32_t GetParent(bool create);
  void SetParent(uint32_t h);
  bool Show(bool show);
  void Refresh() {
    if (mpClient) mpClient->Refresh();
  }
  void GetConfig(Properties& out);
  void SetConfig(const Properties& props);
  BaseString GetInterruptEvent() { return mInterruptEvent; }
  void SetInterruptEvent(const BaseString& name);
  int DoModal(const FacePtr<ContentsDialog>& contents, bool autoHide) {
    return GetClient()->DoModal(contents, autoHide);
  }
  void SetCanceler(const FacePtr<CaptionCanceler>& canceler);
  FacePtr<CaptionDialog2> GetClient();
  // The dialog is used only in the thread whose store names it.
  void CheckThread();

 private:
  void AttachForwarder();
  void DetachForwarder();

  // The newest level is at the front, so index 0 belongs to the wrapper in use and higher indices
  // to those beneath it.
  std::deque<ConfigLevel> mConfigQueue;
  BaseString mInterruptEvent;
  FacePtr<CaptionDialog2> mpClient;
  FacePtr<CaptionCanceler> mpClientCanceler;
  class CancelerForwarder* mpForwarder = nullptr;  // no reference: the face above holds it
};

// Polled by the caption window, possibly after its dialog is gone: a
// detached forwarder answers "cancelled" instead of reaching freed memory.
class CancelerForwarder : public CaptionCanceler {
 public:
  using Faces = FaceList<CaptionCanceler>;
  explicit CancelerForwarder(ServerCaptionDialog* dialog) : mpDialog(dialog) {}
  bool IsCanceled() override { return mpDialog ? mpDialog->IsCanceled() : true; }
  void Detach() { mpDialog = nullptr; }

 private:
  ServerCaptionDialog* mpDialog;
};

class CaptionStore : public CaptionStoreFace {
 public:
  using Faces = FaceList<CaptionStoreFace>;
  ServerCaptionDialog* mnpServerCaptionDlg = nullptr;
};

namespace {
// Returns null when the thread has no entry yet. The raw pointer outlives the local references
// because the thread data still holds the store.
CaptionStore* LookUpStore() {
  FacePtr<BaseFace> data = Thread::GetData(kThreadData);
  if (!data) return nullptr;
  FacePtr<CaptionStoreFace> store;
  store.QueryFace(data);  // a foreign entry: the "not supported" Error
  return static_cast<CaptionStore*>(store.Get());
}
}  // namespace

// ---- ServerCaptionDialog ----

void ServerCaptionDialog::CheckThread() {
  CaptionStore* store = nullptr;
  try {
    store = LookUpStore();
  } catch (const Error&) {
  }
  TRACE_ASSERT(store && store->mnpServerCaptionDlg == this &&
               "Cast<CaptionStorePtr>(Thread::GetData(TID_CaptionDialog)) ->mnpServerCaptionDlg == this");
}

ServerCaptionDialog::~ServerCaptionDialog() {
  TRACE(2, "destroying server-side caption dialog, this=%08x", unsigned(reinterpret_cast<uintptr_t>(this)));
  CaptionStore* store = nullptr;
  try {
    store = LookUpStore();
  } catch (const Error&) {
  }
  // Only a store that names this very dialog is removed. On another thread the entry found, if
  // there is one, belongs to a different dialog and must stay.
  if (!store || store->mnpServerCaptionDlg != this)
    TRACE(1,
          "server-side caption dialog is destroyed from foreign thread; legal only when client died without "
          "cleanup");
  else
    Thread::SetData(kThreadData, FacePtr<BaseFace>());
  // Comes before the window is released: the window may still hold the forwarder, which must stop
  // pointing here before this object's memory goes.
  DetachForwarder();
  mpClient.Release();
}

void ServerCaptionDialog::AttachForwarder() {
  if (mpClientCanceler) return;
  auto fwd = ModuleObject<CancelerForwarder>::CreateObject(this);
  mpForwarder = fwd.Get();
  mpClientCanceler = FacePtr<CaptionCanceler>(static_cast<CaptionCanceler*>(fwd.Get()));
}

void ServerCaptionDialog::DetachForwarder() {
  if (mpForwarder) mpForwarder->Detach();
  mpForwarder = nullptr;
  mpClientCanceler.Release();
}

bool ServerCaptionDialog::IsCanceled() {
  TRACE(3, "->ServerCaptionDialog::IsCanceled()");
  bool cancelled = false;
  // Goes from the newest level down and stops at the first yes. Given a level without a canceler,
  // one whose canceler says false and one whose canceler throws, the first is skipped, the second
  // is asked, and the third makes the result true.
  for (ConfigLevel& level : mConfigQueue) {
    if (!level.mpCanceler) continue;
    try {
      cancelled = level.mpCanceler->IsCanceled();
    } catch (const Error&) {
      cancelled = true;
    }
    if (cancelled) break;
  }
  TRACE(cancelled ? 2 : 3, "<- ServerCaptionDialog::IsCanceled() = %s", cancelled ? "true" : "false");
  return cancelled;
}

void ServerCaptionDialog::PushConfig() {
  ConfigLevel level;
  bool fromWindow = false;
  if (mpClient) {
    try {
      level.mhParent = mpClient->GetParent(false);
      mpClient->GetConfig(level.mConfig);
      fromWindow = true;
      // The window's state is written back to the level that was on top, because the window may
      // have changed since. PopConfig later restores from that copy.
      if (!mConfigQueue.empty()) {
        mConfigQueue.front().mhParent = level.mhParent;
        mConfigQueue.front().mConfig = level.mConfig;
      }
    } catch (const Error&) {
      // The window is gone (its process died): the level still goes on, so
      // that every wrapper owns exactly one.
    }
  }
  // Without a window, or if reading it failed, the new level starts as a copy of the one beneath.
  // The very first level starts empty with parent 0.
  if (!fromWindow && !mConfigQueue.empty()) {
    level.mConfig = mConfigQueue.front().mConfig;
    level.mhParent = mConfigQueue.front().mhParent;
    level.mpCanceler.Release();
  }
  mConfigQueue.push_front(level);
}

void ServerCaptionDialog::PopConfig() {
  if (mConfigQueue.empty()) return;
  const ConfigLevel removed = mConfigQueue.front();
  mConfigQueue.pop_front();
  if (!mpClient || mConfigQueue.empty()) return;
  try {
    const ConfigLevel& front = mConfigQueue.front();
    if (removed.mhParent != front.mhParent) mpClient->SetParent(front.mhParent);
    if (!(removed.mConfig.IsSubsetOf(front.mConfig, true) &&
          front.mConfig.IsSubsetOf(removed.mConfig, true))) {
      MemoryProperties all = front.mConfig;
      // These five keys go out even when the remaining level lacks them, as an empty string or 0.
      // If the removed level had set a timeout and the one beneath has none, the window is sent 0
      // rather than no value.
      for (const char* key : {kCcdWindowTitle, kCcdText, kCcdWaitHint})
        all.SetString(BaseString(key), front.mConfig.GetString(BaseString(key), BaseString("")));
      for (const char* key : {kCcdTimeout, kCcdDisallowUi})
        all.SetNumber(BaseString(key), front.mConfig.GetNumber(BaseString(key), 0));
      mpClient->SetConfig(all);
    }
    bool any = false;
    // The window's canceler comes off only when no remaining level has one; otherwise the
    // forwarder stays in place and asks those that are left.
    for (const ConfigLevel& l : mConfigQueue) any = any || l.mpCanceler;
    if (!any) mpClient->SetCanceler(FacePtr<CaptionCanceler>());
  } catch (const Error&) {
  }
}

FacePtr<CaptionDialog2> ServerCaptionDialog::GetClient() {
  if (!mpClient) {
    FacePtr<CaptionDialog2> client(BaseString("CID_CommonCaptionDialog"), BaseString("back://"));
    TRACE_ASSERT(client != 0);
    if (!mConfigQueue.empty()) {
      const ConfigLevel& front = mConfigQueue.front();
      if (front.mhParent) client->SetParent(front.mhParent);
      if (!front.mConfig.EnumProperties().empty()) client->SetConfig(front.mConfig);
    }
    if (!mInterruptEvent.IsEmpty()) client->SetInterruptEvent(mInterruptEvent);
    bool any = false;
    for (const ConfigLevel& l : mConfigQueue) any = any || l.mpCanceler;
    if (any) {
      AttachForwarder();
      client->SetCanceler(mpClientCanceler);
    }
    // Set last: if one of the calls above throws, mpClient stays null, and the next use creates a
    // window again and replays the whole state.
    mpClient = client;
  }
  return mpClient;
}

uint32_t ServerCaptionDialog::GetParent(bool create) {
  if (mpClient) return mpClient->GetParent(create);
  const uint32_t front = mConfigQueue.empty() ? 0 : mConfigQueue.front().mhParent;
  if (front != 0 || !create) return front;
  return GetClient()->GetParent(true);
}

void ServerCaptionDialog::SetParent(uint32_t h) {
  if (mpClient) mpClient->SetParent(h);
  if (!mConfigQueue.empty()) mConfigQueue.front().mhParent = h;
}

bool ServerCaptionDialog::Show(bool show) {
  // Hiding needs no window, so Show(false) before one exists returns false instead of creating it.
  if (mpClient || show) return GetClient()->Show(show);
  return false;
}

void ServerCaptionDialog::GetConfig(Properties& out) {
  if (mpClient) {
    mpClient->GetConfig(out);
    return;
  }
  out.Clear();
  if (!mConfigQueue.empty()) out.Merge(mConfigQueue.front().mConfig, {}, true);
}

void ServerCaptionDialog::SetConfig(const Properties& props) {
  if (mConfigQueue.empty()) return;
  MemoryProperties& front = mConfigQueue.front().mConfig;
  // The level is updated even when there is no window yet, for GetClient to send later. An
  // existing window gets the merged level, not just the new properties.
  front.Merge(props, {}, true);
  if (mpClient) mpClient->SetConfig(front);
}

void ServerCaptionDialog::SetInterruptEvent(const BaseString& name) {
  mInterruptEvent = name;
  if (mpClient) mpClient->SetInterruptEvent(name);
}

void ServerCaptionDialog::SetCanceler(const FacePtr<CaptionCanceler>& canceler) {
  TRACE(2, "-> scaption::SetCanceler(rpCanceler=%08x)",
        unsigned(reinterpret_cast<uintptr_t>(canceler.Get())));
  if (mConfigQueue.empty()) return;
  try {
    bool below = false;
    // Starts at 1 to leave out the front. If a level beneath has a canceler, the window already
    // has the forwarder, so this call only changes the level's own entry.
    for (size_t i = 1; i < mConfigQueue.size(); ++i) below = below || mConfigQueue[i].mpCanceler;
    if (!below && mpClient && !SameObject(canceler.Get(), mConfigQueue.front().mpCanceler.Get())) {
      if (!canceler)
        DetachForwarder();
      else
        AttachForwarder();
      TRACE(2, "setting canceler for client to %08x",
            unsigned(reinterpret_cast<uintptr_t>(mpClientCanceler.Get())));
      mpClient->SetCanceler(mpClientCanceler);
    }
    FacePtr<CaptionCanceler>& mine = mConfigQueue.front().mpCanceler;
    // A level may set a canceler, clear it or set the same object again. Going from one object to
    // another takes a call with null in between.
    TRACE_ASSERT(!mine || !canceler || SameObject(mine.Get(), canceler.Get()));
    mine = canceler;
  } catch (const Error&) {
  }
}

// ---- ServerCaptionWrapper ----

ServerCaptionWrapper::ServerCaptionWrapper() {
  TRACE(2, "<> ServerCaptionWrapper()");
  CaptionStore* store = LookUpStore();
  if (!store) {
    auto dialog = ModuleObject<ServerCaptionDialog>::CreateObject();
    auto newStore = ModuleObject<CaptionStore>::CreateObject();
    newStore->mnpServerCaptionDlg = dialog.Get();
    Thread::SetData(kThreadData, FacePtr<BaseFace>(static_cast<CaptionStoreFace*>(newStore.Get())));
    TRACE(2, "created server-side caption dialog, this=%08x",
          unsigned(reinterpret_cast<uintptr_t>(dialog.Get())));
    mpDialog = dialog.Get();
    mpServerCaption = FacePtr<CaptionCanceler>(static_cast<CaptionCanceler*>(dialog.Get()));
  } else {
    TRACE(3, "attaching to existing tls for current thread");
    mpDialog = store->mnpServerCaptionDlg;
    mpServerCaption = FacePtr<CaptionCanceler>(static_cast<CaptionCanceler*>(mpDialog));
  }
  mpDialog->PushConfig();
  // Read after the push, so the first wrapper gets level 1 and one nested in it level 2.
  mQueueLevel = mpDialog->GetQueueLevel();
}

ServerCaptionWrapper::~ServerCaptionWrapper() {
  if (mpDialog->GetQueueLevel() != mQueueLevel)
    TRACE(1, "incorrect order of server caption destructions; legal only during unexpectedserver shutdowns");
  TRACE(2, "<> ~ServerCaptionWrapper()");
  try {
    mpDialog->PopConfig();
  } catch (const Error& e) {
    TRACE(1, "unable to pop-config in servercaptionwrapper");
    for (uint32_t i = 0; i < e.GetLayerCount(); ++i)
      TRACE(1, "[%02u] : %s(%08x)", i, e.GetText(i).c_str(), e.GetCode(i));
  }
  // Comes last, because releasing the final reference destroys the dialog that PopConfig has just
  // used.
  mpServerCaption.Release();
}

// With wrappers at levels 1 and 2 alive the count is 2, so a call on the first fails the assertion
// until the second is destroyed. The thread is checked as well.
void ServerCaptionWrapper::CheckLevel() {
  TRACE_ASSERT(mQueueLevel == mpDialog->GetQueueLevel());
  mpDialog->CheckThread();
}

uint32_t ServerCaptionWrapper::GetParent(bool create) {
  CheckLevel();
  return mpDialog->GetParent(create);
}
void ServerCaptionWrapper::SetParent(uint32_t window) {
  CheckLevel();
  mpDialog->SetParent(window);
}
bool ServerCaptionWrapper::Show(bool show) {
  CheckLevel();
  return mpDialog->Show(show);
}
void ServerCaptionWrapper::Refresh() {
  CheckLevel();
  mpDialog->Refresh();
}
void ServerCaptionWrapper::GetConfig(Properties& out) {
  CheckLevel();
  mpDialog->GetConfig(out);
}
void ServerCaptionWrapper::SetConfig(const Properties& config) {
  CheckLevel();
  mpDialog->SetConfig(config);
}
BaseString ServerCaptionWrapper::GetInterruptEvent() {
  CheckLevel();
  return mpDialog->GetInterruptEvent();
}
void ServerCaptionWrapper::SetInterruptEvent(const BaseString& name) {
  CheckLevel();
  mpDialog->SetInterruptEvent(name);
}
int ServerCaptionWrapper::DoModal(const FacePtr<ContentsDialog>& contents, bool autoHide) {
  CheckLevel();
  return mpDialog->DoModal(contents, autoHide);
}
void ServerCaptionWrapper::SetCanceler(const FacePtr<CaptionCanceler>& canceler) {
  CheckLevel();
  mpDialog->SetCanceler(canceler);
}
// Hands out the window's own face, creating the window if needed. Calls on that face bypass the
// levels; PushConfig picks up their effect on parent and configuration by reading the window.
FacePtr<ClientCaptionDialog> ServerCaptionWrapper::Get() {
  CheckLevel();
  return FacePtr<ClientCaptionDialog>(mpDialog->GetClient());
}

}  // namespace dlg
