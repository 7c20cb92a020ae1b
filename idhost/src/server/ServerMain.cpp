// Entry of the server body, called by the idhost launcher once corelib is
// loaded: the command line chooses service mode, install, uninstall or the
// debug emulation.
#include <cstdio>
#include <string>
#include <vector>

#include "ClassManager.h"
#include "Command.h"
#include "CountedObject.h"
#include "Error.h"
#include "LibraryPath.h"
#include "Module.h"
#include "Operator.h"
#include "PassportServer.h"
#include "ServiceIdentity.h"
#include "Thread.h"
#include "Trace.h"
#include "plat/module.h"
#include "plat/msgbox.h"
#include "plat/process.h"
#include "plat/service.h"

TRACE_MODULE("main");

namespace {

// Forces corelib to be bound with the body.
[[maybe_unused]] const int gsCoreBound = DelayLoadMe();

// The registry's library path names this installation's library folder; a
// failure takes the new unit back, so install succeeds whole or not at all.
void InstallLibraryPath() {
  try {
    RecordLibraryPath(true);
  } catch (const Error&) {
    try {
      Service::Install(false, false, BaseString(kServiceName), BaseString(""), nullptr);
    } catch (const Error&) {
      // The registry's error is the one to report.
    }
    throw;
  }
}

// Runs the server in process mode while the main thread shows the box.
class ServiceEmulationThread : public Runnable {
 public:
  using Faces = FaceList<Runnable>;
  explicit ServiceEmulationThread(PassportServer& server) : mServer(server) {}
  Error mError;

 protected:
  void Init() override { mServer.Init(Service::MODE_PROCESS); }
  void Run() override {
    try {
      mServer.Run();
    } catch (const Error& e) {
      mError = e;
    }
  }

 private:
  PassportServer& mServer;
};

int Emulate(PassportServer& server) {
  try {
    auto thread = ModuleObject<ServiceEmulationThread>::CreateObject(server);
    thread->CreateThread(true, true);
    plat::MessageBox("Running in service-emulation mode (debug only)\nPress 'OK' to stop the server",
                     "IdHost", plat::MB_ICONINFORMATION);
    server.OnStop(false);
    thread->Wait();
    if (thread->mError.HasLayers()) throw Error(thread->mError);
  } catch (const Error& e) {
    BaseString text;
    text.Format("Error encountered:\n%s\n", e.Format().c_str());
    plat::MessageBox(text.c_str(), "IdHost", plat::MB_ICONINFORMATION);
    TellOperator(e.Format().c_str());
    // Not a clean run: the caller (a script, a developer) should see it.
    return 1;
  }
  return 0;
}

// The unit's hardening keeps the service from /home, /root and /tmp: an
// installation or a data root there installs, but the service cannot start
// or does not see the users' data root.
void WarnOfHiddenFolders() {
  std::fflush(stdout);                                        // after the line that says what was installed
  const std::string program = plat::ModuleFileName(nullptr);  // the program the unit names
  if (const std::string why = HiddenFromTheService(program); !why.empty())
    std::fprintf(stderr,
                 "idhost: warning: the service cannot start: its program %s lies where the unit keeps it "
                 "from (%s); install the suite elsewhere, for example below /opt\n",
                 program.c_str(), why.c_str());
  if (const std::string why = HiddenFromTheService(plat::DataRoot()); !why.empty())
    std::fprintf(stderr,
                 "idhost: warning: the service cannot use its data root %s, which the unit keeps from it "
                 "(%s); install with FENMARK_ROOT naming a folder elsewhere, for example /var/lib/fenmark\n",
                 plat::DataRoot().c_str(), why.c_str());
}

// What the operator reads before the Error's own text.
const char* FailureContext(Command command) {
  switch (command) {
    case Command::kInstall:
      return "cannot install the service IdHost: ";
    case Command::kUninstall:
      return "cannot remove the service IdHost: ";
    default:
      return "";
  }
}

int Dispatch(Command command) {
  switch (command) {
    case Command::kService: {
      // The signals must be blocked before any thread of the server starts.
      plat::PrepareServiceSignals();
      PassportServer server;
      server.Init(Service::MODE_SERVICE);
      return server.Run();
    }
    case Command::kInstall:
      Service::Install(true, false, BaseString(kServiceName), BaseString(kDisplayName), nullptr);
      InstallLibraryPath();
      std::printf("idhost: installed the service %s (%s/%s.service, started at boot; data root %s)\n",
                  kServiceName, plat::ServiceUnitDirectory().c_str(), kServiceName, plat::DataRoot().c_str());
      WarnOfHiddenFolders();
      break;
    case Command::kUninstall:
      Service::Install(false, false, BaseString(kServiceName), BaseString(""), nullptr);
      RecordLibraryPath(false);
      std::printf("idhost: removed the service %s (%s/%s.service)\n", kServiceName,
                  plat::ServiceUnitDirectory().c_str(), kServiceName);
      break;
    case Command::kRun: {
      PassportServer server;
      return Emulate(server);
    }
  }
  return 0;
}

int Main(Command command) {
  int rc;
  try {
    rc = Dispatch(command);
    TRACE(2, "<- main()");
  } catch (const Error& e) {
    TRACE(0, "<- main()");
    for (uint32_t i = 0; i < e.GetLayerCount(); ++i)
      TRACE(0, "[%02u] : %s(%08x)", i, e.GetText(i).c_str(), e.GetCode(i));
    TellOperator(FailureContext(command) + std::string(e.Format().c_str()));
    rc = 1;
  }
  return rc;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int IdHostMain(int argc, char** argv) {
  // --help and a bad command line are answered before the trace, the class
  // registry or the data root are touched.
  return fmcli::Run(kIdHostProgram, argc, argv, [&](const std::vector<std::string>&) {
    const Command command = ParseCommand(argc, argv);
    for (int i = 0; i < argc; ++i) TRACE(3, "cmdline element: '%s'", argv[i] ? argv[i] : "");
    ModulePathRegister();
    return Main(command);
  });
}
