// Service control of the server.
#include "Service.h"

#include "Error.h"
#include "Operator.h"
#include "ServiceIdentity.h"
#include "Trace.h"
#include "plat/error.h"
#include "plat/module.h"
#include "plat/process.h"
#include "plat/service.h"

// Runs the server's start, work and stop steps, either under the service manager or directly in
// the calling process, and adds or removes the service's registration. Init fixes the mode that
// Run then follows: service mode reaches ServiceBody through the dispatcher and ServiceMain,
// process mode calls it directly. ControlHandler turns stop requests into OnStop, which ends the
// OnRunService call that ServiceBody waits in. Install is static and needs no Service object.
TRACE_MODULE("service");

namespace {

bool gNtFamily = true;

void TraceLayers(int level, const Error& e) {
  for (uint32_t i = 0; i < e.GetLayerCount(); ++i)
    TRACE(level, "[%02u] : %s(%08x)", i, e.GetText(i).c_str(), e.GetCode(i));
}

// One marked layer with the system's text (a second layer repeating that
// text would only show it twice).
Error LastSystemError() { return MakeSystemError(plat::GetLastError(), BaseString(""), true); }

}  // namespace

Service::Service() {
  // The platform reports the NT family; the branches for the older family
  // (no service manager) have no counterpart here.
  gNtFamily = plat::GetOsVersion().platformId != 1;
  TRACE_ASSERT(!mThis);
  mThis = this;
}

Service::~Service() {
  if (mThis == this) mThis = nullptr;
}

void Service::Init(uint32_t mode) {
  TRACE(2, "-> service::init(mode=%d)", static_cast<int>(mode));
  TRACE_ASSERT(mode == MODE_SERVICE || mode == MODE_PROCESS);
  if (mode != MODE_SERVICE && mode != MODE_PROCESS)
    throw Error(ERROR_GENERAL, BaseString("Invalid service mode."));
  // Without the NT family a request for MODE_SERVICE ends as MODE_PROCESS, so the server is
  // started further down and Run bypasses the dispatcher.
  if (mode == MODE_SERVICE && !gNtFamily) {
    TRACE(3, "MODE_SERVICE in 9x registering as svc but reverting to process");
    mode = MODE_PROCESS;
  }
  mMode = mode;
  // In process mode a failed start throws from here, before Run; in service mode ServiceBody does
  // the start, so OnStartService is called from one place in either mode.
  if (mMode == MODE_PROCESS) OnStartService();
}

int Service::Run() {
  TRACE(2, "-> service::run(mode=%d)", static_cast<int>(mMode));
  TRACE_ASSERT(mMode == MODE_SERVICE || mMode == MODE_PROCESS);
  if (mMode == MODE_SERVICE) {
    if (!plat::RunServiceDispatcher([this] { ServiceMain(); },
                                    [this](uint32_t control) { ControlHandler(control); })) {
      TRACE(0, "<- Service::Run, failed to start SCM dispatcher, error %d",
            static_cast<int>(plat::GetLastError()));
      throw LastSystemError();
    }
  } else {
    ServiceBody();
  }
  TRACE(2, "leaving service::run with success");
  // Only ServiceMain sets a non-zero code; in process mode a failure leaves Run as an Error
  // instead.
  return mExitCode;
}

void Service::ServiceMain() {
  try {
    ServiceBody();
  } catch (const Error& e) {
    TRACE(0, "an error occured while running main service body");
    TraceLayers(0, e);
    TellOperator(e.Format().c_str());
    // The service manager must see the failure, not a clean stop.
    mExitCode = 1;
    // An Error whose code is 0 is reported as 1, since 0 is what ServiceBody reports for a normal
    // stop.
    ReportStatus(plat::SERVICE_STOPPED, e.GetCode() ? e.GetCode() : 1);
  }
}

void Service::ServiceBody() {
  if (mMode == MODE_SERVICE) OnStartService();
  // Reported only once OnStartService has returned, so the manager is not told of a running
  // service when the start failed.
  ReportStatus(plat::SERVICE_RUNNING);
  OnRunService();
  OnStopService();
  ReportStatus(plat::SERVICE_STOPPED);
}

void Service::ReportStatus(uint32_t state, uint32_t exitCode) {
  TRACE(2, "setting service status=%d, checkpoint=%d, wait_hint=%d", static_cast<int>(state), 0, 0);
  if (mMode == MODE_SERVICE) plat::SetServiceStatus(state, exitCode);
}

void Service::ControlHandler(uint32_t control) {
  TRACE(3, "received SCM notification %d", static_cast<int>(control));
  // Controls other than stop and shutdown are only traced, and an Error from OnStop does not reach
  // the dispatcher.
  try {
    if (control == plat::SERVICE_CONTROL_STOP)
      OnStop(false);
    else if (control == plat::SERVICE_CONTROL_SHUTDOWN)
      OnStop(true);
  } catch (const Error&) {
  }
}

BaseString Service::GetServicePath() {
  // The absolute path of the program; quoting is the unit writer's part.
  BaseString path(plat::ModuleFileName(nullptr).c_str());
  TRACE_ASSERT(!path.IsEmpty());
  TRACE(3, "path for registering service is '%s'", path.c_str());
  return path;
}

void Service::Install(bool install, bool onDemand, const BaseString& name, const BaseString& displayName,
                      const char* dependencies) {
  (void)dependencies;  // systemd orders units by its own means
  TRACE(2, "-> Service::Install(install=%s)", install ? "true" : "false");
  bool ok;
  if (install) {
    // The flag passed is the inverse of onDemand; the settings carry the data root in force at
    // install time.
    ok = plat::InstallService(name.c_str(), displayName.c_str(), GetServicePath().c_str(), !onDemand,
                              ServiceSettings(plat::DataRoot()));
    if (!ok) TRACE(0, "failed to create service, error %d", static_cast<int>(plat::GetLastError()));
  } else {
    TRACE(3, "removing service");
    ok = plat::UninstallService(name.c_str());
    if (!ok) TRACE(0, "failed to delete service, error %d", static_cast<int>(plat::GetLastError()));
  }
  if (!ok) {
    TRACE(0, "leaving service::install, error %d operating the service",
          static_cast<int>(plat::GetLastError()));
    throw LastSystemError();
  }
  TRACE(2, "<- Service::Install()");
}
