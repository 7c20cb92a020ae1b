#pragma once
// A token server (fmtokensrv) for benchmarks: a fresh data root, an NTLM user
// file, TLS credentials beside a copy of the protocol plug-in, and the server
// listening on a free loopback port.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "fmpaths.h"

extern char** environ;

struct BenchTokenServer {
  std::string root;    // the data root (FENMARK_ROOT), removed by Stop
  std::string plugin;  // the protocol plug-in with the server's credentials
  uint16_t port = 0;
  pid_t pid = -1;

  // False when the credentials or the server could not be made. A non-zero
  // openFiles is the server's open-file limit (a service usually gets
  // 1,024). The account "admin" administers the server.
  bool Start(const char* name, const std::string& users, unsigned openFiles = 0) {
    std::string tmpl = std::string("/tmp/fm-") + name + "-XXXXXX";
    if (!::mkdtemp(tmpl.data())) return false;
    root = tmpl;
    ::setenv("FENMARK_ROOT", root.c_str(), 1);
    std::ofstream(root + "/users") << users;
    ::setenv("NTLM_USER_FILE", (root + "/users").c_str(), 1);
    std::ofstream(root + "/tokensrv.cfg")
        << "Ldap {\n\tUser = \"TESTDOM\\tokensrv\";\n\tPassword = \"Srv-pass\";\n}\n"
        << "Server {\n\tAdministrators = \"admin\";\n}\n";
    // Both hold passwords: the server reads them only when no other account may.
    for (const char* secret : {"/users", "/tokensrv.cfg"})
      if (::chmod((root + secret).c_str(), S_IRUSR | S_IWUSR) != 0) return false;
    plugin = root + "/tlsproto.so";
    const std::string make = "cp '" + fmpaths::Find("tlsproto.so") + "' '" + plugin + "' && cd '" + root +
                             "' && openssl req -x509 -newkey rsa:2048 -nodes -keyout k.pem -out c.pem -days 2"
                             " -subj /CN=bench >/dev/null 2>&1"
                             " && openssl x509 -in c.pem -outform DER -out SrvCert.der"
                             " && openssl rsa -in k.pem -outform DER -out SrvPriv.der >/dev/null 2>&1";
    if (std::system(make.c_str()) != 0) return false;
    port = FreePort();
    const std::string server = fmpaths::Find("fmtokensrv");
    const std::string config = root + "/tokensrv.cfg";
    const std::string portText = std::to_string(port);
    const std::string ready = root + "/ready";
    const char* args[] = {server.c_str(), "--config", config.c_str(),   "--address",
                          "127.0.0.1",    "--port",   portText.c_str(), "--protocol",
                          plugin.c_str(), "--ready",  ready.c_str(),    nullptr};
    // The child inherits the limit; this process's own comes back at once.
    rlimit own{};
    ::getrlimit(RLIMIT_NOFILE, &own);
    rlimit limited = own;
    if (openFiles) limited.rlim_cur = std::min<rlim_t>(openFiles, own.rlim_max);
    ::setrlimit(RLIMIT_NOFILE, &limited);
    const int spawned =
        ::posix_spawn(&pid, server.c_str(), nullptr, nullptr, const_cast<char**>(args), environ);
    ::setrlimit(RLIMIT_NOFILE, &own);
    if (spawned != 0) return false;
    // Polls for the server's ready file, at most 30 s.
    for (int i = 0; i < 3000 && !std::ifstream(ready).good(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return std::ifstream(ready).good();
  }
  // SIGKILL: as a cut network, the connections end without a goodbye.
  void Kill() {
    if (pid <= 0) return;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    pid = -1;
  }
  void Stop() {
    Kill();
    if (!root.empty()) std::system((std::string("rm -rf '") + root + "'").c_str());
  }

 private:
  static uint16_t FreePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
  }
};
