// The notification object: waits for a finger put on or lifted off the
// sensor, or for a change of the power-on template, polling the sensor in
// turns of the reader's lease: only while the lease's rule lets the
// caller's operations use the reader and no operation holds it but the
// caller's account's of another session (with EVENT_POLL_WHILE_LOCKED, of
// its own session too).
#include "DevNotify.h"
#include "Device.h"
#include "Error.h"
#include "Tools.h"
#include "Trace.h"

TRACE_MODULE("sensordev");

namespace sensordev {
namespace {

constexpr uint32_t kPollMs = 100;
constexpr int32_t kHintNoFinger = 1;
constexpr int32_t kHintNoImage = 10;
constexpr int32_t kHintRetry = 9;

}  // namespace

NotificationImpl::NotificationImpl(const FacePtr<LibDevQx>& lib, const FacePtr<LibMatchAlg>& algorithm,
                                   const ReaderLease::Watcher& watcher)
    : mCancel(plat::EventReset::kAuto),
      mWatcher(watcher),
      mLib(lib),
      mAlgorithm(algorithm),
      mPutOn("Swipe finger over the fingerprint reader."),
      mPutOff("Lift finger off the fingerprint reader."),
      mTbxUsed("Wait a moment, please.") {
  TRACE_ASSERT((!mPutOn.IsEmpty()) && (!mPutOff.IsEmpty()) && (!mTbxUsed.IsEmpty()));
}

bool NotificationImpl::PowerOnTemplatePresent() {
  FacePtr<LibDevQxTbx2> tbx;
  tbx.QueryFaceOrNull(mLib);
  if (!tbx || !UseTbxLogon()) return false;
  return !tbx->GetPowerOnTemplate(0, 0).IsEmpty();
}

int32_t NotificationImpl::Look(MatchAlgImage& image) {
  int32_t hint = 0;
  try {
    mLib->Grab(image, 0);
    int32_t score = 0;
    int32_t quality = 0;
    hint = mAlgorithm->GetQuality(image, score, quality);
    if (hint == kHintNoFinger && !image.pixels.IsEmpty()) hint = kHintRetry;
  } catch (const Error& e) {
    hint = static_cast<int32_t>(SensorErrorHint(e));
    if (hint == 0) throw;
  }
  return hint;
}

uint32_t NotificationImpl::Wait(uint32_t events) {
  TRACE_SCOPE(3, "NotificationImpl::Wait(%x)", events);
  if ((events & (EVENT_OBJECT_PRESENT | EVENT_OBJECT_REMOVED | EVENT_POWER_ON)) == 0) {
    TRACE(3, "NotificationImpl::Wait - No event requested");
    return 0;
  }
  if (events & (EVENT_OBJECT_PRESENT | EVENT_POWER_ON)) {
    FacePtr<LibDevQxTbx2> tbx;
    tbx.QueryFaceOrNull(mLib);
    if (tbx && UseTbxLogon()) {
      try {
        const Binary data = tbx->GetPowerOnTemplate(0, 0);
        uint32_t result = 0;
        if (!data.IsEmpty()) {
          if (events & EVENT_OBJECT_PRESENT) result = EVENT_OBJECT_PRESENT;
          if ((events & EVENT_POWER_ON) && !mPowerOnReported) {
            result |= EVENT_POWER_ON;
            mPowerOnReported = true;
          }
        } else if ((events & EVENT_POWER_ON) && mPowerOnReported) {
          mPowerOnReported = false;
          result = EVENT_POWER_ON;
        }
        if (result != 0) {
          TRACE(3, "NotificationImpl::Wait returned %x", result);
          return result;
        }
      } catch (const Error& e) {
        TraceLayers("NotificationImpl::Wait, power-on check failed", e);
      }
    } else if (mPowerOnReported) {
      mPowerOnReported = false;
      return EVENT_POWER_ON;
    }
  }
  // The cancel event is not reset here: a Cancel that came before the wait
  // began polling ends it too.
  DeviceChangeNotifier notifier;
  notifier.Start();
  // A finger that lay on the reader while this watcher could not hear it
  // is another operation's: it counts once it has been lifted.
  bool keptOff = false;
  for (;;) {
    MatchAlgImage image;
    int32_t hint = 0;
    const ReaderLease::Watcher::Look look =
        mWatcher.Take((events & EVENT_POLL_WHILE_LOCKED) != 0, [&] { hint = Look(image); });
    if (look != ReaderLease::Watcher::Look::kFree) keptOff = true;
    if (look != ReaderLease::Watcher::Look::kKeptOff) {
      const bool noFinger = hint == kHintNoFinger || hint == kHintNoImage;
      if (noFinger) keptOff = false;
      if (!keptOff && noFinger && (events & EVENT_OBJECT_REMOVED)) {
        TRACE(3, "    return EVENT_OBJECT_REMOVED;");
        return EVENT_OBJECT_REMOVED;
      }
      if (!keptOff && !noFinger && (events & EVENT_OBJECT_PRESENT)) {
        FacePtr<ImageStore> store;
        store.QueryFaceOrNull(mLib);
        if (store) {
          TRACE(3, "Storing image");
          store->StoreImage(image);
        }
        TRACE(3, "    return EVENT_OBJECT_PRESENT;");
        return EVENT_OBJECT_PRESENT;
      }
    }
    if (mCancel.Wait(kPollMs)) break;
  }
  TRACE(3, "NotificationImpl::Wait returned 0");
  return 0;
}

void NotificationImpl::Cancel() { mCancel.Set(); }

BaseString NotificationImpl::GetPrompt(uint32_t event) {
  if (event == EVENT_OBJECT_PRESENT) {
    try {
      return PowerOnTemplatePresent() ? mTbxUsed : mPutOn;
    } catch (const Error&) {
      return mPutOn;
    }
  }
  if (event == EVENT_OBJECT_REMOVED) return mPutOff;
  return BaseString("");
}

}  // namespace sensordev
