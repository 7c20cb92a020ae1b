#pragma once
// What the session-event handlers switch: the fingerprint window's thread and
// the thread that waits for fingers. The handlers reach them only through
// these calls.
#include "BaseString.h"

namespace userswitch {

// Starts the window's thread and the finger thread, enabled.
void StartThreads();
// Sets the window's text and redraws it.
void SetWindowText(const BaseString& text);
// Copies the finger thread's status text into the window and redraws it.
void ShowThreadStatus();
// Lets the finger thread wait for a finger (true) or stops its wait (false).
void EnableFingerThread(bool enable);
// Ends both threads.
void ShutdownThreads();

// What the handlers left behind, for the session-events driver and tests.
struct ThreadState {
  bool started = false;
  bool enabled = false;
  bool shutDown = false;
  BaseString windowText;
};
ThreadState GetThreadState();

}  // namespace userswitch
