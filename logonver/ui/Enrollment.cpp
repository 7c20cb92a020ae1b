#include "Enrollment.h"
#include <memory>
#include "Error.h"
#include "ErrorCodes.h"
#include "PersistentProperties.h"
#include "Trace.h"
#include "passwiz/EnrollFaces.h"
#include "plat/named.h"
#include "plat/thread.h"
#include "plat/ui.h"
#include "wizframe/WizardFaces.h"

TRACE_MODULE("enrollment");

namespace logonver {
namespace {

// As often as the other dialogs look at their interrupt event.
constexpr uint32_t kInterruptLookMs = 250;

thread_local plat::NamedEvent* tInterrupt = nullptr;

void LookAtInterrupt(plat::HWND, uint32_t, uintptr_t, uint32_t) {
  // A manual-reset event: looking takes nothing.
  if (!tInterrupt || !tInterrupt->TryAcquire()) return;
  const uint32_t message = plat::RegisterWindowMessage(kWizardInterruptMessage);
  for (const plat::HWND window : plat::EnumThreadWindows(plat::GetCurrentThreadId()))
    plat::PostMessage(window, message, 0, 0);
}

// The wizard takes no interrupt event; its frames end cancelled on their
// interrupt message. While it runs, a timer of this thread looks at the
// event and, once it is set, sends that message to this thread's windows,
// the frames among them; a frame made after the event was set ends too.
class WizardInterrupt {
 public:
  explicit WizardInterrupt(const BaseString& name) {
    if (name.IsEmpty()) return;
    mEvent = plat::NamedEvent::Open(name.c_str());
    if (!mEvent) return;
    mPrevious = tInterrupt;
    tInterrupt = mEvent.get();
    mTimer = plat::SetTimer(0, 0, kInterruptLookMs, &LookAtInterrupt);
  }
  ~WizardInterrupt() {
    if (mTimer) plat::KillTimer(0, mTimer);
    if (mEvent) tInterrupt = mPrevious;
  }
  WizardInterrupt(const WizardInterrupt&) = delete;
  WizardInterrupt& operator=(const WizardInterrupt&) = delete;

 private:
  std::unique_ptr<plat::NamedEvent> mEvent;
  plat::NamedEvent* mPrevious = nullptr;
  uintptr_t mTimer = 0;
};

// The machine's record that the first enrolment happened, written by
// whoever may write it: an ordinary account's enrolment is stored all the
// same, and an administrator's later one writes the record.
void RecordFirstEnrolment() {
  try {
    PersistentProperties bag;
    bag.Open(BaseString("Kestrune\\Gatemark\\1.0"), false);
    if (bag.GetNumber(BaseString("FirstEnroll"), 1) == 1) bag.SetNumber(BaseString("FirstEnroll"), 0);
  } catch (const Error& e) {
    TRACE(1, "Cannot store the new value of FirstEnroll: %s", e.Format().c_str());
  }
}

}  // namespace

FacePtr<Passport> EnrollNewUser(uint32_t owner, const BaseString& interruptEvent) {
  try {
    const WizardInterrupt interrupt(interruptEvent);
    FacePtr<WizardProcess> process(BaseString("CID_EnrollPassportProcess"), BaseString(""));
    FacePtr<EnrollProcessAccess> access;
    access.QueryFace(process);
    MemoryProperties properties;
    properties.SetNumber(BaseString("Logon"), 1);
    process->SetProperties(properties);
    process->Run(owner);
    FacePtr<Passport> passport = access->GetPassport();
    RecordFirstEnrolment();
    // A wizard that ends without a passport leaves nothing to log on with.
    if (!passport) throw Error(ERROR_PASSPORT_NOT_PROVIDED, BaseString("No passport was enrolled."));
    return passport;
  } catch (const Error& caught) {
    Error e = caught;
    e.AddLayer(ERROR_SAME_CODE, BaseString("New user cannot be enrolled."), true);
    throw e;
  }
}

}  // namespace logonver
