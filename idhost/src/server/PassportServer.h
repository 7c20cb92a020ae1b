#pragma once
// The server: one instance per machine, the daemon thread, the remote manager
// listening on "kvserver" and on the configured bindings.
#include <memory>
#include <mutex>
#include <string>
#include <vector>
#include "DaemonThread.h"
#include "Error.h"
#include "FacePtr.h"
#include "RemoteManager.h"
#include "Service.h"
#include "plat/named.h"

class PassportServer : public Service {
 public:
  PassportServer() = default;
  ~PassportServer() override;

  void OnStop(bool shutdown) override;

  // Reports an event (type, text) to the event log of the calling thread;
  // never fails.
  static void ReportEvent(uint32_t type, const BaseString& text);
  // Shows an Error to the user: the common dialogs, else a message box.
  static void ShowError(const Error& error);

 protected:
  void OnStartService() override;
  void OnRunService() override;
  void OnStopService() override;

 private:
  // Listens on each configured binding; returns those that work.
  std::vector<BaseString> ListenOnConfiguredBindings();
  void BindingFailed(const BaseString& binding, const Error& error);
  // Undoes a start that failed after the daemon thread was started.
  void AbandonStart();
  // Ends the remote calls and every serving and daemon thread, each within
  // its bound; past a bound the process ends at once (EndWithoutTearDown).
  void EndThreads();
  [[noreturn]] static void EndWithoutTearDown();
  // Removes the socket of "kvserver" this server made, not one another
  // server made there since.
  void RemoveOwnSocket();

  std::mutex mLock;  // mpRemoteManager and mStopRequested against OnStop
  bool mStopRequested = false;
  FacePtr<RemoteManager> mpRemoteManager;
  FacePtr<ServerDaemonThread> mpDaemonThread;
  std::unique_ptr<plat::NamedMutex> mInstanceGuard;
  std::string mSocketPath;  // the socket of "kvserver", once listening
  uint64_t mSocketDevice = 0;
  uint64_t mSocketInode = 0;
};
