#pragma once
// The finger thread: waits in the passport manager's insertion notification
// while enabled and hands a presented finger to the fingerprint window.
// Enable and Shutdown come from the session-event handlers' threads; a
// pending wait is cancelled so that it returns at once.
#include <atomic>
#include <mutex>
#include "BaseString.h"
#include "ClassManager.h"
#include "FacePtr.h"
#include "PassportManager.h"
#include "Thread.h"

namespace userswitch {

class CMainDlg;

constexpr char kDefaultInMessage[] = "Please wait......";

class BioThread : public Runnable {
 public:
  using Faces = FaceList<Runnable>;
  // location: where the passport manager is made (the service's binding).
  explicit BioThread(CMainDlg* window, BaseString location = IdHost::GetBinding());
  BioThread(const BioThread&) = delete;
  BioThread& operator=(const BioThread&) = delete;

  // true lets the thread wait for a finger; false stops a pending wait.
  void Enable(bool enable);
  bool IsEnabled() const { return mEnabled.load(); }
  // Stops the wait, interrupts the thread and waits for its end.
  void Shutdown();
  BaseString GetText() const;
  void SetText(const BaseString& text);

 protected:
  ~BioThread() override;
  void Run() override;

 private:
  void Round();
  void CreateNotification();
  void ShowInMessage();
  void DropFaces();
  void CancelWait();

  CMainDlg* const mpWindow;
  const BaseString mLocation;
  FacePtr<PassportManager> mManager;  // the thread's own
  mutable std::mutex mNotificationLock;
  FacePtr<PassportNotification> mNotification;
  mutable std::mutex mTextLock;
  BaseString mText;
  Event mEnable{plat::EventReset::kManual};
  std::atomic<bool> mEnabled{false};
};

}  // namespace userswitch
