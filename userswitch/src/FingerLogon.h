#pragma once
// The road from a presented finger to a session: identify the passport's
// owner, log him on through the logon class and keep the passport's user
// record current. The fingerprint window calls it on the finger thread; this
// part keeps the faces it holds between attempts (logon class, passport
// manager, opened passport).
#include <cstdint>
#include <functional>
#include "FacePtr.h"
#include "plat/ui.h"

struct Passport;

namespace userswitch {

// What an attempt needs of the window that shows it.
struct LogonWindow {
  plat::HWND window = 0;   // owner of every dialog the attempt shows
  uint32_t sessionId = 0;  // the session the window lives in
  // Re-arms the finger thread after a failed attempt.
  std::function<void()> enableFingers;
  // Copies the finger thread's status text into the window and redraws it.
  std::function<void()> refreshStatus;
};

// Identifies the user by finger and logs him on. True on success; a failure
// has been shown (a cancel shows nothing) and answers false.
bool PrintLogonUser(const LogonWindow& w);

// Runs the enrolment wizard for a new passport with `parent` as owner and
// answers the enrolled passport; a failed or cancelled enrolment throws.
FacePtr<Passport> TokenEnroll(plat::HWND parent);

// Drops the held faces, so that the next attempt creates them anew.
void DropLogonFaces();

}  // namespace userswitch
