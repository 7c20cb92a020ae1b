// fmtokensrv: the token server. Serves the administration and server-passport
// classes over the remote protocol on TLS, keeps the passports in its own
// database below the data root and works as the account of "tokensrv.cfg".
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "ClassManager.h"
#include "Error.h"
#include "FacePtr.h"
#include "Objects.h"
#include "ProcessBudget.h"
#include "RemoteManager.h"
#include "Service.h"
#include "cli.h"
#include "plat/error.h"
#include "plat/libfolder.h"
#include "plat/module.h"
#include "plat/process.h"

namespace {

constexpr fmcli::Program kProgram{
    "fmtokensrv",
    "usage: fmtokensrv [OPTION]...\n"
    "Serves the passports of a domain to the computers of the domain over TLS.\n"
    "  --config FILE    the configuration (default: tokensrv.cfg in the suite's\n"
    "                   library folder); its section Ldap names the account the\n"
    "                   server works as, its section Server the address and port\n"
    "  --address ADDR   listen on this address (default: the configuration's, else\n"
    "                   0.0.0.0)\n"
    "  --port N         listen on this port (default: the configuration's, else 3509)\n"
    "  --protocol FILE  the TLS protocol plug-in to use (default: tlsproto.so of the\n"
    "                   library folder); its certificate SrvCert.der and key\n"
    "                   SrvPriv.der lie beside it\n"
    "  --ready FILE     write \"ready\" into FILE once the server listens\n"
    "Passports live in <data root>/tokenserver/passports.db ($FENMARK_ROOT).\n"
    "SIGTERM or SIGINT ends the server. Exit status 0 after a signal, 1 when the\n"
    "server cannot start, 2 for a bad command line.\n"};

std::string LibraryFolder() { return plat::LibraryFolder("remote.so"); }

struct Options {
  std::string config;
  std::string address;
  uint32_t port = 0;
  std::string protocol;
  std::string ready;
};

Options Parse(const std::vector<std::string>& args) {
  Options o;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (fmcli::IsHelp(a)) throw fmcli::HelpRequested();
    auto value = [&]() -> const std::string& {
      if (i + 1 >= args.size()) throw fmcli::UsageError(a + " needs a value");
      return args[++i];
    };
    if (a == "--config") {
      o.config = value();
    } else if (a == "--address") {
      o.address = value();
    } else if (a == "--port") {
      o.port = uint32_t(fmcli::ParseUnsigned("the port", value(), UINT16_MAX));
      if (o.port == 0) throw fmcli::UsageError("the port must not be 0");
    } else if (a == "--protocol") {
      o.protocol = value();
    } else if (a == "--ready") {
      o.ready = value();
    } else {
      throw fmcli::UnknownArgument(a);
    }
  }
  return o;
}

int Serve(const Options& o) {
  sigset_t stops;
  sigemptyset(&stops);
  sigaddset(&stops, SIGTERM);
  sigaddset(&stops, SIGINT);
  // Every thread started from here on leaves the two signals to the waiter.
  pthread_sigmask(SIG_BLOCK, &stops, nullptr);

  // The NTLM user file holds every account's password: refused as the
  // configuration is while other accounts may read it.
  if (const char* users = std::getenv("NTLM_USER_FILE"); users && *users) {
    const std::string exposure = plat::SecretFileExposure(users);
    if (!exposure.empty()) throw Error(plat::ERROR_ACCESS_DENIED, BaseString(exposure.c_str()));
  }

  const std::string lib = LibraryFolder();
  for (const char* plugin :
       {"remote.so", "hostclient.so", "filebag.so", "sensordev.so", "matchalg.so", "config.so"})
    GetClassMgr()->Register(BaseString((lib + "/" + plugin).c_str()));
  GetClassMgr()->Register(BaseString((o.protocol.empty() ? lib + "/tlsproto.so" : o.protocol).c_str()));

  // Finger checks read the template sets' configuration nodes from this
  // process's own data root, which need not be any client's.
  tokensrv::RegisterFingerNodes();

  // Kept for the life of the process: calls still under way while the
  // process ends use it up to the last.
  static tokensrv::Service* service = new tokensrv::Service(
      o.config.empty() ? lib + "/tokensrv.cfg" : o.config, plat::DataRoot() + "/tokenserver");
  const tokensrv::Settings settings = service->Current();
  tokensrv::RegisterClasses(*service);

  // Its callers prove accounts: until one has, its share is small.
  corelib::PeersProveAccounts();
  FacePtr<RemoteManager> manager(BaseString("CID_RemoteManager"), BaseString(""));
  const std::string binding = "ssl://" + (o.address.empty() ? settings.address : o.address) + ":" +
                              std::to_string(o.port ? o.port : settings.port);
  manager->Listen(BaseString(binding.c_str()));
  if (!o.ready.empty()) {
    std::ofstream ready(o.ready);
    ready << "ready\n";
    if (!ready.flush()) throw fmcli::Failure("cannot write '" + o.ready + "'");
  }
  std::fprintf(stderr, "fmtokensrv: listening on %s\n", binding.c_str());

  std::thread waiter([&] {
    int sig = 0;
    sigwait(&stops, &sig);
    manager->Stop(false);
  });
  try {
    manager->Serve(true);
  } catch (...) {
    pthread_kill(waiter.native_handle(), SIGINT);
    waiter.join();
    throw;
  }
  waiter.join();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  return fmcli::Run(kProgram, argc, argv, [](const std::vector<std::string>& args) {
    const Options o = Parse(args);
    try {
      return Serve(o);
    } catch (const Error& e) {
      throw fmcli::Failure(e.Format().c_str());
    }
  });
}
