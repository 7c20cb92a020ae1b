#pragma once
// The dialog watch of a call made inside the logon process: a thread shows an
// invisible dialog through the logon process's own dialog function, so that
// its secure-attention message reaches this library and ends the fingerprint
// dialogs as cancelled.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "FacePtr.h"
#include "Thread.h"
#include "plat/named.h"
#include "plat/ui.h"
#include "uvmbridge/UvmFaces.h"

namespace uvm {

// The logon process sends this to its dialogs on the secure-attention sequence.
constexpr uint32_t WLX_WM_SAS = 0x659;  // NOLINT(readability-identifier-naming): the system's name
// The invisible dialog of this library's resources.
constexpr int kWatchDialog = 9;
// Named event and registered message the fingerprint dialogs end on.
constexpr char kInterruptEventName[] = "KVCSSINTERRUPT";
constexpr char kInterruptMessageName[] = "KVCSSINTERRUPT_MSG";

class WatchDog {
 public:
  WatchDog();
  ~WatchDog();
  WatchDog(const WatchDog&) = delete;
  WatchDog& operator=(const WatchDog&) = delete;

  // Stores the watched window (0: none) and sets ready.
  void SetWatchingHWND(plat::HWND window);
  // Waits until the dialog was shown or the watch has ended, then ends the
  // dialog if it is still shown.
  void WaitForDialog();
  // Shows the invisible dialog through the caller's dialog function; returns
  // when it has ended.
  void WaitDialog(const GinaPtrs* ginaPtrs);
  // Signals the interrupt event and broadcasts the interrupt message.
  void Interrupt();
  // Broadcasts the interrupt message only: it reaches the dialogs still open
  // and leaves nothing signalled behind.
  void Broadcast();

  // The dialog ended on the secure-attention message.
  void OnSecureAttention() { mSecureAttention = true; }
  bool SecureAttentionSeen() const { return mSecureAttention; }

 private:
  std::unique_ptr<plat::NamedEvent> mhInterrupt;
  uint32_t mMessage = 0;
  std::mutex mLock;
  plat::HWND mhWatched = 0;  // guarded by mLock
  Event mReady{plat::EventReset::kManual};
  std::atomic<bool> mSecureAttention{false};
};

// Shows the watch dialog for the caller's Winlogon pointers, then ends the
// interrupt.
class WatchThread : public Runnable {
 public:
  using Faces = FaceList<Runnable>;
  explicit WatchThread(const GinaPtrs& ginaPtrs) : mGinaPtrs(ginaPtrs) {}
  WatchDog& Dog() { return mDog; }

 protected:
  void Run() override;

 private:
  WatchDog mDog;
  GinaPtrs mGinaPtrs;
};

// A watch thread for the pointers, not yet started.
FacePtr<Runnable> CreateWatchThread(const GinaPtrs& ginaPtrs);

// The watch of one export call: started for Winlogon pointers, none without.
class ExportWatch {
 public:
  // Starts the watch thread when ginaPtrs is set.
  explicit ExportWatch(const GinaPtrs* ginaPtrs);
  ~ExportWatch();
  ExportWatch(const ExportWatch&) = delete;
  ExportWatch& operator=(const ExportWatch&) = delete;

  bool Running() const { return static_cast<bool>(mpThread); }
  // Waits until the dialog is up, ends it and waits for the thread.
  void Finish();

 private:
  FacePtr<Runnable> mpThread;
};

}  // namespace uvm
