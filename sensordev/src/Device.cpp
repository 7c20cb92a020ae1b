/*
 * Captures finger images, makes templates of them and runs enrolment and verification behind modal
 * dialogs. The outer Enroll and Match take the reader's lease, store the callback and show a
 * dialog with this object as its servant, so servant calls arrive while DoModal runs. Capture
 * supplies the image that Accept or the servant's Match turns into a template; the servant's
 * Enroll needs three accepted ones. The bodies run on the calling thread or in a worker, as the
 * callback's NeedsThread says, and leave their result in a field guarded by mLock. The outer calls
 * wait for the worker before they return.
 */
#include "Device.h"

#include <cstdlib>
#include <optional>

#include "CountedObject.h"
#include "Error.h"
#include "ServerDaemon.h"
#include "Tools.h"
#include "Trace.h"
#include "plat/service.h"

TRACE_MODULE("sensordev");

namespace sensordev {
namespace {

constexpr uint32_t kHintUsable = 0;
constexpr uint32_t kHintNoFinger = 1;
constexpr uint32_t kHintRetry = 9;
constexpr uint32_t kHintNothingThere = 10;
constexpr int32_t kEndVerified = 1;
constexpr int32_t kEndButtonBase = 19;
constexpr uint32_t kEndUnmappable = 0xFFFFFFFF;
constexpr int32_t kLatentOffset = 2;
constexpr int32_t kLatentSecurityLevel = 3;
constexpr uint32_t kDischargeStyle = 0x41035;
constexpr uint32_t kDeleteStyle = 0x1034;
constexpr uint32_t kAllRemoved = 0;
constexpr uint32_t kSomeRemoved = 0xFFFFFFFF;

bool IsEmpty(const MatchAlgImage& image) { return image.pixels.IsEmpty(); }

// The service's stop ends an operation at its prompt's next call: the prompt
// closes and the operation's caller gets the cancelled answer.
void EndIfStopping() {
  if (plat::ServiceStopping())
    throw Error(ERROR_CANCELLED, BaseString("The service is stopping: the operation was cancelled."));
}

// A worker thread running one body of the device; it keeps the device alive.
class DeviceWorker : public Runnable {
 public:
  using Faces = FaceList<Runnable>;
  using Body = void (DeviceQxVerImpl::*)();
  DeviceWorker(const FacePtr<ZerEd::Device>& device, DeviceQxVerImpl* impl, Body body)
      : mDevice(device), mpImpl(impl), mBody(body) {}

 protected:
  void Run() override {
    try {
      (mpImpl->*mBody)();
    } catch (const Error& e) {
      // The error goes no further than this thread. Whoever waits for the worker learns of it only
      // by the result field, which was set to kNoResult before the start and was never filled.
      TraceLayers("DeviceWorker: the body failed", e);
    }
  }

 private:
  // Holds a reference to the same object as mpImpl, which is a raw pointer and would dangle
  // without it.
  FacePtr<ZerEd::Device> mDevice;
  DeviceQxVerImpl* mpImpl;
  Body mBody;
};

TemplateRecord MakeRecord(const Binary& data) {
  TemplateRecord r;
  r.number = kTemplateType;
  r.data = data;
  return r;
}

}  // namespace

// Turns the dialog's end code into the result of Match: 1 gives 0, 20 gives 1 and 22 gives 3. Code
// 19 would also come out as 0 by the subtraction, so it gets 0xFFFFFFFF instead. Codes below 19
// wrap round: 0 gives 0xFFFFFFED.
uint32_t MapMatchEndCode(int32_t endCode) {
  if (endCode == kEndVerified) return 0;
  // Only the verified end code may give 0, the verified result.
  if (endCode == kEndButtonBase) return kEndUnmappable;
  return static_cast<uint32_t>(endCode - kEndButtonBase);
}

DeviceQxVerImpl::DeviceQxVerImpl() {
  TRACE_SCOPE(3, "DeviceQxVerImpl constructor");
  mLib.Create(BaseString("CID_DevQx::LibDevQxImpl"), BaseString(""));
  mAlgorithm.Create(BaseString("CID_MatchAlg::LibMatchAlgImpl"), BaseString(""));
  // May stay null when the algorithm lacks this face; IsLatent then falls back to the check of
  // mLib.
  mAnti.QueryFaceOrNull(mAlgorithm);
  mTbx = FacePtr<LibDevQxTbx2>(mLib);
  mTbx->GetLatentTemplate();
}

DeviceQxVerImpl::~DeviceQxVerImpl() {
  for (Binary& t : mEnrollTemplates) t.Clear();
}

std::vector<BaseString> DeviceQxVerImpl::GetDriverEntries() {
  FacePtr<Config::Manager> manager(BaseString("CID_Config::Manager"), BaseString(""));
  return manager->ListNodes(BaseString("/Driver/Biometrics/"), 0);
}

// The caller it watches for is read here, in the caller's call; its first
// grab is made in a turn of the reader like every later one.
FacePtr<ZerEd::Notification> DeviceQxVerImpl::CreateNotification() {
  ReaderLease::Watcher watcher(ReaderLease::Caller());
  // The false stands where NotificationImpl::Wait passes its EVENT_POLL_WHILE_LOCKED test, so this
  // grab is made as if that flag were not set.
  watcher.Take(false, [&] {
    MatchAlgImage image;
    try {
      mLib->Grab(image, 1);
    } catch (const Error& e) {
      // An error that maps to a hint only describes what lies on the reader and must not stop the
      // notification from being created. The grabbed image itself is dropped.
      if (SensorErrorHint(e) == 0) throw;
    }
  });
  return ModuleObject<NotificationImpl>::CreateObject(mLib, mAlgorithm, watcher);
}

void DeviceQxVerImpl::SetEntry(const Config::NodeInfo& entry) {
  std::lock_guard<std::recursive_mutex> hold(mLock);
  // The outer Enroll reads its minimums and counts from this entry when it starts, so a change
  // made later counts from the next enrolment on.
  mEntry = entry;
}

Config::NodeInfo DeviceQxVerImpl::GetEntry() {
  std::lock_guard<std::recursive_mutex> hold(mLock);
  return mEntry;
}

std::vector<BaseString> DeviceQxVerImpl::Register(const FacePtr<Config::Manager>& manager) {
  TRACE_SCOPE(3, "DeviceQxVerImpl::Register");
  const BaseString path(kDeviceNodePath);
  Config::NodeInfo node;
  node.path = path;
  node.flag = false;
  // The same id stands in the module's class table; the two have to change together, or the node
  // names a class the module cannot create.
  node.data.SetString(BaseString("ClassId"), BaseString("CID_ZerEd::DeviceQxVerImpl"));
  node.data.SetString(BaseString("DeviceLock"), BaseString("CID_DevQx::DevQxLock"));
  node.name = BaseString("Fingerprint reader");
  node.description = BaseString("Fenmark fingerprint reader");
  manager->SetNode(path, node);
  return {BaseString(""), path};
}

// ---- capture

uint32_t DeviceQxVerImpl::Capture(uint32_t* score, uint32_t* quality) {
  TRACE_SCOPE(3, "DeviceQxVerImpl::Capture");
  int32_t s = 0;
  int32_t q = 0;
  uint32_t hint = kHintUsable;
  Error failure;
  // A capture is made only in the turn of the reader's holder: the running
  // operation's, or a lease of this call's own when none runs.
  EndIfStopping();
  std::shared_ptr<ReaderLease> lease = CurrentLease();
  std::optional<ReaderLease> own;
  if (!lease) own.emplace();
  {
    // The turn is taken before mLock, and both end with this block. The message box further down
    // therefore holds up neither the reader's turn nor the other servant calls.
    ReaderLease::Turn turn = lease ? lease->Use() : own->Use();
    std::lock_guard<std::recursive_mutex> hold(mLock);
    try {
      FacePtr<ImageStore> store;
      store.QueryFaceOrNull(mLib);
      if (store) {
        // NotificationImpl::Wait stores the image that ended its wait in this same library object.
        // Taking it first lets that swipe count, and a new grab is made only when nothing was
        // stored.
        mImage = store->TakeImage(1);
        TRACE(3, "DeviceQxVerImpl::Capture, stored image %s empty", IsEmpty(mImage) ? "is" : "IS NOT");
      }
      if (IsEmpty(mImage)) mLib->Grab(mImage, 1);
      // The cached template belongs to the previous image; without this MakeTemplateLocked would
      // hand it out for the new one.
      mTemplateReady = false;
      hint = static_cast<uint32_t>(mAlgorithm->GetQuality(mImage, s, q));
      // Both sides are widened because q is signed and the minimum is not. Compared directly, a
      // quality of -1 would become 4294967295 and pass. With a minimum of 20, a quality of 19 asks
      // for a retry and 20 is enough.
      if (hint == kHintUsable && static_cast<int64_t>(q) < static_cast<int64_t>(mMinQuality))
        hint = kHintRetry;
      // An image that has pixels but no recognisable finger is treated as a bad swipe, not as an
      // empty reader.
      if (hint == kHintNoFinger && !IsEmpty(mImage)) hint = kHintRetry;
      // A bad swipe counts as a finger too: only hints 1 and 10 leave the turn unmarked.
      if (hint != kHintNoFinger && hint != kHintNothingThere) turn.FingerSeen();
    } catch (const Error& e) {
      // Errors part three ways here: those with a hint become the return value, a discharge is
      // kept for the question asked after the locks are released, and the rest go to the caller.
      const uint32_t sensorHint = SensorErrorHint(e);
      if (sensorHint != 0) {
        mTemplateReady = false;
        hint = sensorHint;
      } else if (OldestCode(e) == kSensorErrorDischarge) {
        failure = e;
      } else {
        throw;
      }
    }
  }
  // A default-made Error has no layers, so this tells whether a discharge was saved above.
  if (failure.HasLayers()) {
    // The prompt waits for the user: the device's lock is not held meanwhile.
    const int32_t answer = ServiceMessageBox(
        BaseString("Fingerprint operation failed. This can be a temporary situation\ncaused by a static "
                   "electricity discharge from your finger.\n\nDo you want to try the operation again?"),
        BaseString("Biometric device"), kDischargeStyle);
    // Any answer but Retry throws the saved error. Retry turns it into the ordinary retry hint, so
    // the caller decides when to capture again.
    if (answer != IDRETRY) throw failure;
    hint = kHintRetry;
  }
  // Either pointer may be null. When the grab itself threw, both values are still 0.
  if (score) *score = static_cast<uint32_t>(s);
  if (quality) *quality = static_cast<uint32_t>(q);
  TRACE(3, "DeviceQxVerImpl::Capture, return hint %i", int(hint));
  return hint;
}

// ---- workers

void DeviceQxVerImpl::StartWorker(Body body) {
  FacePtr<ZerEd::Device> self(static_cast<ZerEd::Device*>(this));
  FacePtr<ModuleObject<DeviceWorker>> worker = ModuleObject<DeviceWorker>::CreateObject(self, this, body);
  {
    std::lock_guard<std::recursive_mutex> hold(mLock);
    // Stored before the thread starts, so that WaitWorker can find the worker however soon the
    // body ends.
    mWorker = FacePtr<Runnable>(worker);
  }
  worker->CreateThread(true, true);
}

// Takes the worker out under mLock but waits without it, because the bodies need mLock to store
// their result and would never finish otherwise. A second call finds no worker and returns at
// once.
void DeviceQxVerImpl::WaitWorker() {
  FacePtr<Runnable> worker;
  {
    std::lock_guard<std::recursive_mutex> hold(mLock);
    worker = mWorker;
    mWorker = FacePtr<Runnable>();
  }
  if (worker) worker->Wait();
}

std::shared_ptr<ReaderLease> DeviceQxVerImpl::CurrentLease() {
  std::lock_guard<std::recursive_mutex> hold(mLock);
  return mLease;
}

// After the swap the parameter holds the previous lease, which is returned. A caller that drops
// it, as LeaseScope's destructor does, thus releases it after mLock has been let go.
std::shared_ptr<ReaderLease> DeviceQxVerImpl::SwapLease(std::shared_ptr<ReaderLease> lease) {
  std::lock_guard<std::recursive_mutex> hold(mLock);
  mLease.swap(lease);
  return lease;
}

// Comes first in the servant calls other than Capture, which does the same two steps itself, and
// before they take mLock. The turn that Use returns ends within the statement: the call shows that
// the holder is still there, and no reading follows.
void DeviceQxVerImpl::Answer() {
  EndIfStopping();
  if (std::shared_ptr<ReaderLease> lease = CurrentLease()) lease->Use();
}

// Takes the reader for one Enroll or Match and makes its lease the one the
// prompt's calls answer through, until the operation ends.
class DeviceQxVerImpl::LeaseScope {
 public:
  // The new lease is made before the swap, so if making it throws, mLease is unchanged.
  explicit LeaseScope(DeviceQxVerImpl& device)
      : mDevice(device), mOuter(device.SwapLease(std::make_shared<ReaderLease>())) {}
  // Puts back the lease found at the start, which is null unless this operation was begun inside
  // another.
  ~LeaseScope() { mDevice.SwapLease(mOuter); }
  LeaseScope(const LeaseScope&) = delete;
  LeaseScope& operator=(const LeaseScope&) = delete;

 private:
  DeviceQxVerImpl& mDevice;
  std::shared_ptr<ReaderLease> mOuter;
};

// Runs the sensor library's periodic work once, if it has that face. The outer calls do so after a
// dialog that ended normally, not after one that threw.
void DeviceQxVerImpl::Poke() {
  FacePtr<ServerCronDaemon> cron;
  cron.QueryFaceOrNull(mLib);
  if (cron) cron->Run();
}

// The cast goes through the wanted servant class first, because that decides which of this
// object's several bases the BaseFace pointer belongs to.
FacePtr<BaseFace> DeviceQxVerImpl::ServantFace(bool enroll) {
  if (enroll) return FacePtr<BaseFace>(static_cast<BaseFace*>(static_cast<ZerEd::EnrollServant*>(this)));
  return FacePtr<BaseFace>(static_cast<BaseFace*>(static_cast<ZerEd::MatchServant*>(this)));
}

// The caller must hold mLock. The template is made once per image and kept until the next Capture;
// if extraction throws, the flag stays false and the next call tries again.
void DeviceQxVerImpl::MakeTemplateLocked() {
  if (mTemplateReady) return;
  mTemplate = mAlgorithm->GetTemplate(mImage, mScore);
  mTemplateReady = true;
}

// ---- enrolment

uint32_t DeviceQxVerImpl::Enroll(const FacePtr<ZerEd::TemplateOperation>& callback,
                                 const std::vector<BaseString>&) {
  TRACE_SCOPE(3, "DeviceQxVerImpl::Enroll");
  // Declared first so that it is destroyed last: the lease is still held while the worker is
  // waited for, also when an exception leaves.
  const LeaseScope reader(*this);
  NotificationLockHold session;
  MemoryProperties counts;
  {
    std::lock_guard<std::recursive_mutex> hold(mLock);
    mEnrollResult = kNoResult;
    mCallback = callback;
    // Templates a dialog closed half-way left belong to another enrolment.
    for (Binary& t : mEnrollTemplates) t.Clear();
    mCount = 0;
    // Read once per enrolment, so changing the entry while the dialog is open does not move the
    // limits between two swipes.
    mMinScore = mEntry.data.GetNumber(BaseString("EnrollMinScore"), kDefaultMinimum);
    mMinQuality = mEntry.data.GetNumber(BaseString("EnrollMinQuality"), kDefaultMinimum);
    counts.SetNumber(BaseString("EnrollCountGood"), mEntry.data.GetNumber(BaseString("EnrollCountGood"), 1));
    counts.SetNumber(BaseString("EnrollCountEmpty"),
                     mEntry.data.GetNumber(BaseString("EnrollCountEmpty"), 1));
  }
  FacePtr<ZerEd::Gui> dialog(BaseString("CID_ZerEd::DlgEnrollQxVerImpl"), BaseString("back://"));
  dialog->SetServant(ServantFace(true));
  dialog->SetProperties(counts);
  try {
    // mLock is not held here, since servant calls and a worker have to take it while the dialog is
    // open.
    dialog->DoModal();
    Poke();
  } catch (...) {
    // The body may still be using the callback and the reader, so it has to end before the
    // exception leaves and the lease goes.
    WaitWorker();
    throw;
  }
  WaitWorker();
  // Says only that the dialog ran without an error; the outcome of the enrolment is what
  // GetEnrollResult gives.
  return 0;
}

bool DeviceQxVerImpl::Accept() {
  TRACE_SCOPE(3, "DeviceQxVerImpl::Accept");
  Answer();
  std::lock_guard<std::recursive_mutex> hold(mLock);
  if (mCount >= 3)
    throw Error(ERROR_ENROLL_TOO_MANY,
                BaseString("Attempt to store too many templates for multi enroll operation."));
  MakeTemplateLocked();
  // A weak template is not counted and its slot stays free: with a minimum of 20, a score of 19 is
  // refused. The comparison is widened for the same reason as in Capture.
  if (static_cast<int64_t>(mScore) < static_cast<int64_t>(mMinScore)) return false;
  // The third accepted template goes to index 2 and leaves mCount at 3, the value the servant's
  // Enroll demands.
  mEnrollTemplates[mCount++] = mTemplate;
  return true;
}

void DeviceQxVerImpl::Enroll() {
  TRACE_SCOPE(3, "DeviceQxVerImpl::Enroll (Servant)");
  Answer();
  FacePtr<ZerEd::TemplateOperation> callback;
  {
    std::lock_guard<std::recursive_mutex> hold(mLock);
    if (mCount != 3)
      throw Error(ERROR_ENROLL_TOO_FEW,
                  BaseString("There is not enough templates stored for multi enroll operation."));
    // Clears the result of an earlier try, so that a body that throws cannot leave it standing as
    // the new one.
    mEnrollResult = kNoResult;
    // The body works on copies, so later servant calls cannot change them.
    for (int i = 0; i < 3; ++i) mWorkTemplates[i] = mEnrollTemplates[i];
    callback = mCallback;
  }
  if (callback && callback->NeedsThread()) {
    TRACE(3, "DeviceQxVerImpl::Enroll, starting new thread");
    StartWorker(&DeviceQxVerImpl::EnrollThread);
    return;
  }
  TRACE(3, "DeviceQxVerImpl::Enroll, running in original thread");
  const std::shared_ptr<ReaderLease> lease = CurrentLease();
  // Working gets a raw pointer, null when no lease is current. The local lease above is declared
  // first and so outlives it.
  const ReaderLease::Working working(lease.get());
  EnrollThread();
}

void DeviceQxVerImpl::EnrollThread() {
  TRACE_SCOPE(3, "DeviceQxVerImpl::EnrollThread (Servant)");
  Binary t[3];
  FacePtr<ZerEd::TemplateOperation> callback;
  {
    std::lock_guard<std::recursive_mutex> hold(mLock);
    for (int i = 0; i < 3; ++i) t[i] = mWorkTemplates[i];
    callback = mCallback;
    // The collected templates are given up before merging, so after a failed merge three new ones
    // have to be accepted.
    mCount = 0;
    for (Binary& e : mEnrollTemplates) e.Clear();
  }
  Binary merged;
  const int32_t r = mAlgorithm->MultiEnroll(t[0], t[1], t[2], merged);
  // A failed merge puts the algorithm's own code in the result, and the callback is not called.
  if (r != 0) {
    std::lock_guard<std::recursive_mutex> hold(mLock);
    mEnrollResult = static_cast<uint32_t>(r);
    return;
  }
  MemoryProperties result;
  // Called without mLock, as it may take long and GetEnrollResult must be able to answer
  // meanwhile.
  callback->Do(result, MakeRecord(merged));
  const uint32_t value = result.GetNumber(BaseString("EnrollResult"));
  std::lock_guard<std::recursive_mutex> hold(mLock);
  mEnrollResult = value;
}

uint32_t DeviceQxVerImpl::GetEnrollResult() {
  TRACE_SCOPE(4, "DeviceQxVerImpl::GetEnrollResult");
  Answer();
  std::lock_guard<std::recursive_mutex> hold(mLock);
  return mEnrollResult;
}

// ---- verification

uint32_t DeviceQxVerImpl::Match(const FacePtr<ZerEd::TemplateOperation>& callback,
                                const std::vector<BaseString>& buttons) {
  TRACE_SCOPE(3, "DeviceQxVerImpl::Match");
  const LeaseScope reader(*this);
  NotificationLockHold session;
  {
    std::lock_guard<std::recursive_mutex> hold(mLock);
    mMatchResult = kNoResult;
    mCallback = callback;
  }
  // The template in the power-on device's memory is tried first. Result 0 ends Match without a
  // prompt; any other result, or an Error, leads on to the dialog.
  if (mTbx && UseTbxLogon()) {
    const std::shared_ptr<ReaderLease> lease = CurrentLease();
    const ReaderLease::Working working(lease.get());
    try {
      MatchTbx();
    } catch (const Error& e) {
      TraceLayers("DeviceQxVerImpl::Match, the power-on phase failed", e);
    }
    // MatchTbx may only have started a worker, so the result is not there to be read until it has
    // ended.
    WaitWorker();
    if (GetMatchResult() == 0) return 0;
  }
  {
    std::lock_guard<std::recursive_mutex> hold(mLock);
    // The power-on phase's result must not be taken for an answer to the prompt that follows.
    mMatchResult = kNoResult;
  }
  FacePtr<CaptionDialog> caption(BaseString("CID_CaptionDialog"), BaseString(""));
  FacePtr<ContentsDialog> contents(BaseString("CID_ZerEd::DlgMatchQxVerImpl"), BaseString("back://"));
  if (!buttons.empty()) FacePtr<ZerEd::Gui>(contents)->SetButtons(buttons);
  FacePtr<ZerEd::Gui>(contents)->SetServant(ServantFace(false));
  int32_t endCode = 0;
  try {
    endCode = caption->DoModal(contents, true);
    Poke();
  } catch (...) {
    WaitWorker();
    throw;
  }
  WaitWorker();
  // The outcome is taken from the end code; mMatchResult only serves GetMatchResult.
  return MapMatchEndCode(endCode);
}

void DeviceQxVerImpl::Match() {
  TRACE_SCOPE(3, "DeviceQxVerImpl::Match (Servant)");
  Answer();
  FacePtr<ZerEd::TemplateOperation> callback;
  {
    std::lock_guard<std::recursive_mutex> hold(mLock);
    mMatchResult = kNoResult;
    callback = mCallback;
    // The body works on this template and image, whatever later Captures
    // do to the current ones.
    try {
      MakeTemplateLocked();
    } catch (Error& e) {
      e.AddLayer(ERROR_MATCH_GRABBED, BaseString("Error in matching template created from grabbed image."));
      TraceLayers("DeviceQxVerImpl::MatchThread", e);
      throw;
    }
    mWorkTemplate = mTemplate;
    mWorkImage = mImage;
  }
  if (callback && callback->NeedsThread()) {
    TRACE(3, "DeviceQxVerImpl::Match, starting a new thread");
    StartWorker(&DeviceQxVerImpl::MatchThread);
    return;
  }
  TRACE(3, "DeviceQxVerImpl::Match, running in original thread");
  const std::shared_ptr<ReaderLease> lease = CurrentLease();
  const ReaderLease::Working working(lease.get());
  MatchThread();
}

void DeviceQxVerImpl::MatchThread() {
  TRACE_SCOPE(3, "DeviceQxVerImpl::MatchThread");
  try {
    Binary current;
    MatchAlgImage image;
    FacePtr<ZerEd::TemplateOperation> callback;
    {
      std::lock_guard<std::recursive_mutex> hold(mLock);
      current = mWorkTemplate;
      image = mWorkImage;
      callback = mCallback;
    }
    MemoryProperties result;
    callback->Do(result, MakeRecord(current));
    uint32_t value = result.GetNumber(BaseString("MatchResult"));
    // Asked only about a template the callback accepted. IsLatent also stores the template it
    // clears, so refused fingers never become the one later swipes are compared with.
    if (value == 0 && IsLatent(image, current)) value = kMatchLatent;
    std::lock_guard<std::recursive_mutex> hold(mLock);
    mMatchResult = value;
  } catch (Error& e) {
    e.AddLayer(ERROR_MATCH_GRABBED, BaseString("Error in matching template created from grabbed image."));
    TraceLayers("DeviceQxVerImpl::MatchThread", e);
    // In a worker this ends in DeviceWorker::Run; on the original thread it reaches the caller of
    // the servant's Match.
    throw;
  }
}

uint32_t DeviceQxVerImpl::GetMatchResult() {
  TRACE_SCOPE(4, "DeviceQxVerImpl::GetMatchResult");
  Answer();
  std::lock_guard<std::recursive_mutex> hold(mLock);
  return mMatchResult;
}

// Decides whether the image is a print left on the sensor and not a new swipe. It compares the
// template with the one last stored: a match at nearly the same position is a leftover, as a
// finger put down again lands elsewhere. Otherwise the current template replaces the stored one.
bool DeviceQxVerImpl::IsLatent(const MatchAlgImage& image, Binary& current) {
  TRACE_SCOPE(3, "MatchServantImpl::IsLatent()");
  if (IsEmpty(image)) return false;
  if (!mTbx || !mAnti) {
    TRACE(3, "Old style antilatent check is used.");
    return mLib->IsLatentImage(image);
  }
  TRACE(3, "Before Accept()");
  try {
    const Binary old = mTbx->GetLatentTemplate();
    if (old.IsEmpty()) {
      TRACE(3, "- no old latent template");
    } else {
      MatchAlgAlignment alignment;
      if (!mAnti->AntilatentVerify(current, old, alignment, kLatentSecurityLevel)) {
        // A different finger cannot be the old print, so this template goes on to be stored.
        TRACE(3, "- not matching");
      } else if (std::abs(alignment.xOffset) <= kLatentOffset &&
                 std::abs(alignment.yOffset) <= kLatentOffset) {
        TRACE(3, " - is latent!");
        return true;
      } else {
        TRACE(3, " - matching but not almost zero");
      }
    }
  } catch (const Error& e) {
    TraceLayers("Error in MatchServantImpl::IsLatent()", e);
  }
  try {
    TRACE(3, "Before SetLatentTemplate()");
    mTbx->SetLatentTemplate(current);
  } catch (const Error& e) {
    TraceLayers("Error in MatchServantImpl::IsLatent()", e);
  }
  return false;
}

// ---- power-on templates

void DeviceQxVerImpl::MatchTbx() {
  TRACE_SCOPE(3, "DeviceQxVerImpl::MatchTbx");
  FacePtr<ZerEd::TemplateOperation> callback;
  {
    std::lock_guard<std::recursive_mutex> hold(mLock);
    callback = mCallback;
  }
  if (callback && callback->NeedsThread()) {
    TRACE(3, "DeviceQxVerImpl::Match, starting a new thread");
    StartWorker(&DeviceQxVerImpl::MatchTbxThread);
    return;
  }
  TRACE(3, "DeviceQxVerImpl::MatchTbx, running in original thread");
  // Needs no Working of its own, unlike the servant's Match, because the outer Match already holds
  // one around this call.
  MatchTbxThread();
}

void DeviceQxVerImpl::MatchTbxThread() {
  TRACE_SCOPE(3, "DeviceQxVerImpl::MatchTbxThread");
  try {
    const Binary data = mTbx->GetPowerOnTemplate(1, 0);
    if (data.IsEmpty()) {
      std::lock_guard<std::recursive_mutex> hold(mLock);
      // With nothing stored there is nothing to ask the callback about, so it is not called.
      mMatchResult = kMatchNoPowerOnTemplate;
      return;
    }
    FacePtr<ZerEd::TemplateOperation> callback;
    {
      std::lock_guard<std::recursive_mutex> hold(mLock);
      callback = mCallback;
    }
    MemoryProperties result;
    callback->Do(result, MakeRecord(data));
    const uint32_t value = result.GetNumber(BaseString("MatchResult"));
    std::lock_guard<std::recursive_mutex> hold(mLock);
    mMatchResult = value;
  } catch (Error& e) {
    e.AddLayer(ERROR_MATCH_POWER_ON,
               BaseString("Error in matching template read from Power-on security device memory."));
    TraceLayers("DeviceQxVerImpl::MatchTbx", e);
    throw;
  }
}

void DeviceQxVerImpl::DeleteTemplates(const BaseString& userId, const FacePtr<ZerEd::TemplateSet>& set) {
  TRACE_SCOPE(3, "DeviceQxVerImpl::DeleteTemplates");
  try {
    if (!mTbx) throw Error(ERROR_POWER_ON_DEVICE, BaseString("Power-on security device error."));
    uint32_t enabled = 0;
    std::vector<TbxEntry> entries;
    mTbx->EnumPowerOnTemplates(enabled, entries);
    // A template without a finger index corresponds to no entry.
    constexpr uint32_t kNoFinger = 0xFFFFFFFF;
    const BaseString fingerIndex("FingerIndex");
    size_t n = 0;
    // Counts the device's entries that the set also holds. The break lets each entry count once
    // even if the set has duplicates, so n equals the number of entries just when all are covered:
    // 2 found of 3 gives all as false.
    for (const TbxEntry& entry : entries) {
      for (uint32_t id = set->GetFirstId(); id != 0; id = set->GetNextId()) {
        if (set->GetTemplateProperties(id).GetNumber(fingerIndex, kNoFinger) == entry.finger &&
            set->GetTemplateData(id) == entry.data) {
          ++n;
          break;
        }
      }
    }
    if (n == 0) return;
    const bool all = n == entries.size();
    const BaseString text(
        all ? "The Power-on security storage contains only corresponding fingerprint templates. "
              "\r\nDo you want to delete them (Power-on security will be disabled)?"
            : "The Power-on security storage contains corresponding fingerprint templates.\r\n"
              "Do you want to delete them?");
    if (AskUser(text, BaseString("Deleting passport..."), kDeleteStyle) != IDYES) return;
    std::vector<TbxUpdateRecord> records;
    // One record goes out for each template of the set, including those that matched no entry. An
    // id of 0 ends the walk.
    for (uint32_t id = set->GetFirstId(); id != 0; id = set->GetNextId()) {
      TbxUpdateRecord r;
      r.entry.userId = userId;
      r.entry.finger = set->GetTemplateProperties(id).GetNumber(fingerIndex, kNoFinger);
      r.entry.data = set->GetTemplateData(id);
      r.entry.flags = 0;
      r.action = 0;
      records.push_back(r);
    }
    // The first argument tells whether any entries remain: 0 when all are covered, in line with
    // the question's warning that Power-on security will be disabled.
    mTbx->UpdatePowerOnTemplates(all ? kAllRemoved : kSomeRemoved, records, BaseString(""));
  } catch (Error& e) {
    e.AddLayer(ERROR_POWER_ON_DELETE,
               BaseString("Error in deleting template from Power-on security device memory."));
    throw;
  }
}

}  // namespace sensordev
