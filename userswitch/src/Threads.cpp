// The threads' switches as the handlers see them.
#include "Threads.h"

#include <mutex>

#include "Trace.h"

TRACE_MODULE("userswitch");

namespace userswitch {
namespace {
std::mutex gLock;
ThreadState gState;
}  // namespace

void StartThreads() {
  std::lock_guard<std::mutex> hold(gLock);
  gState.started = true;
  gState.shutDown = false;
  gState.enabled = true;
  gState.windowText = BaseString("Please wait...");
}

void SetWindowText(const BaseString& text) {
  std::lock_guard<std::mutex> hold(gLock);
  gState.windowText = text;
}

void ShowThreadStatus() {}

void EnableFingerThread(bool enable) {
  std::lock_guard<std::mutex> hold(gLock);
  gState.enabled = enable;
}

void ShutdownThreads() {
  std::lock_guard<std::mutex> hold(gLock);
  gState.enabled = false;
  gState.shutDown = true;
}

ThreadState GetThreadState() {
  std::lock_guard<std::mutex> hold(gLock);
  return gState;
}

}  // namespace userswitch
