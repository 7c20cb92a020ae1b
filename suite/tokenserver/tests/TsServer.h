#pragma once
// A token server (fmtokensrv) in a process of its own on a free loopback
// port, with TLS credentials, a configuration and an NTLM user file that the
// test makes; and this process as its client through the remote manager.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ClassManager.h"
#include "ConfigManager.h"
#include "Error.h"
#include "ErrorCodes.h"
#include "FacePtr.h"
#include "RtNet.h"
#include "TsClients.h"
#include "fmtest.h"
#include "hostclient/TokenFaces.h"
#include "ntlm_leaks.h"
#include "plat/process.h"
#include "plat/registry.h"
#include "plat/regkey.h"

namespace tstest {

// Accounts of the NTLM user file, also the passwords the server checks.
constexpr const char* kDomain = "TESTDOM";
constexpr const char* kUserFile =
    "TESTDOM:alice:Secret-1\n"
    "TESTDOM:bob:b0b-pass\n"
    "TESTDOM:admin:Adm1n-pass\n"
    "TESTDOM:tokensrv:Srv-pass\n"
    "OTHERDOM:alice:Other-1\n"
    "OTHERDOM:admin:Other-adm\n";

// The administrators' group of the servers the tests start, and the lines
// of the configuration's Server section that name it.
constexpr const char* kAdministrator = "admin";
constexpr const char* kAdministratorPassword = "Adm1n-pass";
constexpr const char* kServerSection = "\tAdministrators = \"admin\";\r\n";

inline std::string Config(const std::string& password = "Srv-pass", const std::string& extra = "",
                          const std::string& server = kServerSection) {
  return "# written by the test\r\nLdap {\r\n\tUser = \"TESTDOM\\tokensrv\";\r\n\tPassword = \"" + password +
         "\";\r\n}\r\nServer {\r\n" + server + "}\r\n" + extra;
}

inline MemoryProperties PasswordRequest(const char* name, const char* password, bool so = false) {
  MemoryProperties bag;
  bag.SetNumber(BaseString("SO"), so ? 1 : 0);
  bag.SetString(BaseString("Name"), BaseString(name));
  bag.SetString(BaseString("Password"), BaseString(password));
  return bag;
}

// The accounts of kUserFile, for this process's password checks and the
// servers it starts; once per process.
inline void UseUserFile() {
  static const bool done = [] {
    const std::string dir = fmtest::MakeTempDir("ntlm");
    std::ofstream(dir + "/users") << kUserFile;
    // It holds passwords: the server reads it only when no other account may.
    return ::chmod((dir + "/users").c_str(), S_IRUSR | S_IWUSR) == 0 &&
           ::setenv("NTLM_USER_FILE", (dir + "/users").c_str(), 1) == 0;
  }();
  (void)done;
}

class Server {
 public:
  // Registers the client side's plug-ins once per process.
  Server() {
    static const std::string* plugin = [] {
      auto* p = new std::string(PluginWithCredentials());
      for (const char* lib : {"remote.so", "hostclient.so", "sensordev.so", "matchalg.so", "config.so"})
        GetClassMgr()->Register(BaseString(fmtest::BinPath(lib).c_str()));
      if (!p->empty()) GetClassMgr()->Register(BaseString(p->c_str()));
      UseUserFile();
#if defined(__SANITIZE_ADDRESS__)
      const std::string dir = fmtest::MakeTempDir("leaks");
      // The server's exit must not count what the NTLM mechanism keeps of
      // every exchange, nor the GSS glue's handle of the plug-in a password
      // check loads (see known_leaks.h). The server keeps the fast unwinder:
      // those allocations' first frame already names the library or the
      // plug-in loader, and a full unwind of every allocation took half of
      // the server's time under the sanitizer.
      // Sanitizers read one suppression file: the one named so far (the
      // project's caches of fontconfig and Pango) is kept in this one.
      std::string kept;
      if (const char* lsan = std::getenv("LSAN_OPTIONS")) {
        const std::string options = lsan;
        const std::string key = "suppressions=";
        const size_t at = options.find(key);
        if (at != std::string::npos) {
          const size_t from = at + key.size();
          const std::string old = options.substr(from, options.find(':', from) - from);
          kept = fmtest::ReadFile(old);
        }
      }
      std::ofstream(dir + "/lsan.supp") << kept << "\n" FM_NTLM_LEAK_SUPPRESSIONS;
      // Readable by the other accounts' processes a test starts, which
      // inherit these options.
      ::chmod(dir.c_str(), 0755);
      ::chmod((dir + "/lsan.supp").c_str(), 0644);
      ::setenv("LSAN_OPTIONS", ("suppressions=" + dir + "/lsan.supp:print_suppressions=0").c_str(), 1);
#endif
      return p;
    }();
    mPlugin = *plugin;
    // Every server starts from no passports and the registry's defaults.
    std::filesystem::remove_all(plat::DataRoot() + "/tokenserver");
    {
      plat::RegKey key;
      if (key.Open(plat::HKEY_LOCAL_MACHINE, "SOFTWARE\\Orvane", plat::KEY_ALL_ACCESS) == 0)
        (void)key.DeleteValue("Conv");
    }
    mDir = fmtest::MakeTempDir("tokensrv");
    WriteConfig(Config());
  }
  ~Server() { Kill(); }
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  bool HasCredentials() const { return !mPlugin.empty(); }
  // The protocol plug-in the server loads, its certificate and key beside it.
  const std::string& Plugin() const { return mPlugin; }
  // Starts the server with a data root of its own, shared with no client.
  void UseOwnDataRoot() { mOwnRoot = fmtest::MakeTempDir("tokensrv-root"); }
  // The servers started from now on write their standard error, the
  // server's log, to LogPath() (appended over restarts).
  void CaptureLog() { mLog = mDir + "/server.log"; }
  std::string LogPath() const { return mLog; }
  // The servers started from now on run with this open-file limit (0: the
  // test's own), as a service usually gets 1,024.
  void LimitOpenFiles(unsigned limit) { mOpenFiles = limit; }
  std::string ConfigPath() const { return mDir + "/tokensrv.cfg"; }
  // It holds the server account's password: the server reads it only when
  // no other account may.
  void WriteConfig(const std::string& text) const {
    std::ofstream(ConfigPath(), std::ios::binary) << text;
    std::filesystem::permissions(ConfigPath(),
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  }

  // Starts the server and waits until it listens; a port taken meanwhile by
  // somebody else makes it try another one.
  bool Start() {
    const std::string ready = mDir + "/ready";
    for (int attempt = 0; attempt < 10; ++attempt) {
      if (mPort == 0 || attempt > 0) mPort = fmtest::FreeLoopbackPort();
      ::unlink(ready.c_str());
      std::vector<std::string> argv{
          fmtest::BinPath("fmtokensrv"), "--config",   ConfigPath(), "--address", "127.0.0.1", "--port",
          std::to_string(mPort),         "--protocol", mPlugin,      "--ready",   ready};
      if (!mOwnRoot.empty()) argv.insert(argv.begin(), {"/usr/bin/env", "FENMARK_ROOT=" + mOwnRoot});
      if (mOpenFiles)
        argv.insert(argv.begin(),
                    {"/bin/sh", "-c", "ulimit -n " + std::to_string(mOpenFiles) + " && exec \"$@\"", "sh"});
      if (!mLog.empty()) argv.insert(argv.begin(), {"/bin/sh", "-c", "exec \"$@\" 2>>\"$0\"", mLog});
      mPid = fmtest::Spawn(argv);
      if (mPid <= 0) return false;
      int status = 0;
      bool exited = false;
      fmtest::WaitUntil(
          [&] {
            if (!fmtest::ReadFile(ready).empty()) return true;
            exited = ::waitpid(mPid, &status, WNOHANG) == mPid;
            return exited;
          },
          std::chrono::seconds(30));
      if (!exited && fmtest::ReadFile(ready) == "ready\n") return true;
      if (!exited) Kill();
      mPid = -1;
    }
    return false;
  }
  // SIGKILL: nothing of the server runs on.
  void Kill() {
    if (mPid <= 0) return;
    ::kill(mPid, SIGKILL);
    fmtest::Wait(mPid);
    mPid = -1;
  }
  // SIGTERM; answers the exit status.
  int Stop() {
    if (mPid <= 0) return -1;
    ::kill(mPid, SIGTERM);
    const int status = fmtest::Wait(mPid);
    mPid = -1;
    return status;
  }
  bool Alive() const { return mPid > 0 && ::kill(mPid, 0) == 0; }
  int Pid() const { return mPid; }
  uint16_t Port() const { return mPort; }
  // Points this machine's clients at the started server (TsClients.h).
  bool PointClients() const { return PointClientsAt(mPort, BaseString(kDomain)); }
  // Another timeout makes another location, so a connection of its own.
  BaseString Location(int timeoutSeconds = 20) const {
    return BaseString(
        ("ssl://127.0.0.1:" + std::to_string(mPort) + "[timeout=" + std::to_string(timeoutSeconds) + "]")
            .c_str());
  }

  FacePtr<PassportServer::AdministrationFactory> Administration() const {
    return FacePtr<PassportServer::AdministrationFactory>(BaseString(hostclient::kAdministrationFactoryClass),
                                                          Location());
  }
  // The administration, logged on as the account (by default the
  // administrators' group's member).
  FacePtr<PassportServer::Administration> Admin(const char* user = kAdministrator,
                                                const char* password = kAdministratorPassword) const {
    return Admin(Administration(), user, password);
  }
  static FacePtr<PassportServer::Administration> Admin(
      const FacePtr<PassportServer::AdministrationFactory>& factory, const char* user = kAdministrator,
      const char* password = kAdministratorPassword) {
    FacePtr<PassportServer::Administration> a = factory->OpenAdministration(BaseString("Passports"));
    a->Begin();
    MemoryProperties reply;
    if (!a->Logon(PasswordRequest(user, password), reply))
      throw Error(ERROR_TOKENSRV_ACCESS, BaseString("the test's logon to the administration failed"));
    return a;
  }
  // Makes the server read its configuration again, asked by an administrator.
  void Refresh() const {
    FacePtr<PassportServer::AdministrationFactory> factory = Administration();
    Admin(factory);
    FacePtr<ConfigurationRefresh>(factory)->Changed(BaseString(hostclient::kConfigKey));
  }
  FacePtr<ServerBioPassport::Factory> Passports(int timeoutSeconds = 20) const {
    return FacePtr<ServerBioPassport::Factory>(BaseString(hostclient::kBioTokenFactoryClass),
                                               Location(timeoutSeconds));
  }
  FacePtr<ServerBioPassport::Data> Open(const char* user) const { return Open(Passports(), user); }
  static FacePtr<ServerBioPassport::Data> Open(const FacePtr<ServerBioPassport::Factory>& factory,
                                               const char* user) {
    MemoryProperties id;
    id.SetString(BaseString("ID"), BaseString(user));
    return factory->Open(id);
  }

 private:
  std::string mPlugin;
  std::string mDir;
  std::string mOwnRoot;
  std::string mLog;
  unsigned mOpenFiles = 0;
  uint16_t mPort = 0;
  int mPid = -1;
};

// The Error's code list, or {} when f throws nothing.
template <class F>
Error ErrorOf(F&& f) {
  try {
    f();
  } catch (const Error& e) {
    return e;
  }
  return Error();
}

}  // namespace tstest
