#pragma once
// The base of the server object: installs and removes the service, runs the
// service dispatcher, reports the service status and forwards stop requests.
// The same object runs in process mode for the debug emulation.
#include <cstdint>
#include "BaseString.h"

class Service {
 public:
  enum Mode : uint32_t { MODE_SERVICE = 0, MODE_PROCESS = 1 };

  Service();
  virtual ~Service();
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  virtual void OnStop(bool shutdown) = 0;       // slot 0
  virtual uint32_t GetMode() { return mMode; }  // slot 1

  // Chooses the mode; in process mode starts the server.
  void Init(uint32_t mode);
  // Runs until stopped. In service mode answers the process's exit code:
  // non-zero when the service body failed.
  int Run();
  static void Install(bool install, bool onDemand, const BaseString& name, const BaseString& displayName,
                      const char* dependencies);

 protected:
  virtual void OnStartService() = 0;  // slot 2
  virtual void OnRunService() = 0;    // slot 3: blocks until OnStop
  virtual void OnStopService() = 0;   // slot 4

 private:
  void ServiceMain();
  void ServiceBody();
  void ControlHandler(uint32_t control);
  void ReportStatus(uint32_t state, uint32_t exitCode = 0);
  static BaseString GetServicePath();

  uint32_t mMode = MODE_SERVICE;
  int mExitCode = 0;
  static inline Service* mThis = nullptr;
};
