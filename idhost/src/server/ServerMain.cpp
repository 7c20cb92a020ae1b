// Entry of the server body, called by the idhost launcher once corelib is
// loaded: the command line chooses service mode, install, uninstall or the
// debug emulation.
#include <string>

#include "ClassManager.h"
#include "CountedObject.h"
#include "Error.h"
#include "LibraryPath.h"
#include "Module.h"
#include "PassportServer.h"
#include "ServiceIdentity.h"
#include "Thread.h"
#include "Trace.h"
#include "plat/module.h"
#include "plat/msgbox.h"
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
    // Not a clean run: the caller (a script, a developer) should see it.
    return 1;
  }
  return 0;
}

int Dispatch(int argc, char** argv) {
  if (argc <= 1) {
    // The signals must be blocked before any thread of the server starts.
    plat::PrepareServiceSignals();
    PassportServer server;
    server.Init(Service::MODE_SERVICE);
    return server.Run();
  }
  // Quoting is the shell's business here: each argument arrives unquoted.
  std::string word = argv[1];
  if (!word.empty() && (word[0] == '-' || word[0] == '/')) word.erase(0, 1);
  const BaseString command(word.c_str());
  if (command.CompareNoCase("install") == 0) {
    Service::Install(true, false, BaseString(kServiceName), BaseString(kDisplayName), nullptr);
    InstallLibraryPath();
  } else if (command.CompareNoCase("uninstall") == 0) {
    Service::Install(false, false, BaseString(kServiceName), BaseString(""), nullptr);
    RecordLibraryPath(false);
  } else if (command.CompareNoCase("run") == 0) {
    PassportServer server;
    return Emulate(server);
  } else {
    std::string line;
    for (int i = 0; i < argc; ++i) line += (i ? " " : "") + std::string(argv[i] ? argv[i] : "");
    TRACE(1, "unknown commandline '%s' passed", line.c_str());
  }
  return 0;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int IdHostMain(int argc, char** argv) {
  ModulePathRegister();
  for (int i = 0; i < argc; ++i) TRACE(3, "cmdline element: '%s'", argv[i] ? argv[i] : "");
  int rc;
  try {
    rc = Dispatch(argc, argv);
    TRACE(2, "<- main()");
  } catch (const Error& e) {
    TRACE(0, "<- main()");
    for (uint32_t i = 0; i < e.GetLayerCount(); ++i)
      TRACE(0, "[%02u] : %s(%08x)", i, e.GetText(i).c_str(), e.GetCode(i));
    rc = 1;
  }
  return rc;
}
