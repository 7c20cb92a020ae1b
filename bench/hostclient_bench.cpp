// A full NTLM logon exchange through hostclient's classes: client and
// server in this process, and the client in another process (as the
// passport store reaches it in the user's process) through its proxy and
// stub over TLS on loopback.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include "ClassManager.h"
#include "fmpaths.h"
#include "hostclient/TokenFaces.h"

extern char** environ;

namespace {

using PassportServer::NTLogonClient;
using PassportServer::NTLogonServer;

std::string gRemote;  // the user's process; empty when it could not start

// The calls nest, so they run from the inside out: the client's first message, the server's
// challenge, the client's answer, then the server's check, which yields the user. The server
// object is made here, so its creation is part of the measured time.
void Exchange(const FacePtr<NTLogonClient>& client) {
  FacePtr<NTLogonServer> server(BaseString(hostclient::kNtLogonServerClass), BaseString(""));
  BaseString domain;
  const BaseString user = server->Finish(client->Finish(server->Start(client->Start())), domain);
  benchmark::DoNotOptimize(user.c_str());
}

void BM_NtLogonExchange(benchmark::State& state) {
  for (auto _ : state) {
    Exchange(FacePtr<NTLogonClient>(BaseString(hostclient::kNtLogonClientClass), BaseString("")));
  }
}
BENCHMARK(BM_NtLogonExchange)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_NtLogonExchangeRemoteClient(benchmark::State& state) {
  if (gRemote.empty()) {
    state.SkipWithError("the user's process did not start");
    return;
  }
  for (auto _ : state) {
    Exchange(
        FacePtr<NTLogonClient>(BaseString(hostclient::kNtLogonClientClass), BaseString(gRemote.c_str())));
  }
}
// Real time, because the other process's work does not show in this process's CPU time.
BENCHMARK(BM_NtLogonExchangeRemoteClient)->Unit(benchmark::kMillisecond)->UseRealTime();

// Binding with port 0 makes the kernel pick a free port, which getsockname reads back. The socket
// is closed before returning so that the server process can bind the port itself.
uint16_t FreePort() {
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

}  // namespace

int main(int argc, char** argv) {
  // mkdtemp fills in the X's in place, so this must be a writable array.
  char root[] = "/tmp/fm-hostclient-bench-XXXXXX";
  if (!::mkdtemp(root)) return 1;
  ::setenv("FENMARK_ROOT", root, 1);
  const std::string users = std::string(root) + "/users";
  // The temporary stream closes at the end of the statement, so the file is complete before the
  // benchmarks run. Its domain and user must match NTLMUSER below.
  std::ofstream(users) << "BENCH:alice:Secret-1\n";
  ::setenv("NTLM_USER_FILE", users.c_str(), 1);
  ::setenv("NTLMUSER", "BENCH\\alice", 1);
  for (const char* lib : {"remote.so", "hostclient.so"})
    GetClassMgr()->Register(BaseString(fmpaths::Find(lib).c_str()));

  // The user's process: the protocol plug-in beside a certificate of its own.
  const std::string tls = std::string(root) + "/tls";
  const std::string plugin = tls + "/tlsproto.so";
  const std::string binding = "ssl://127.0.0.1:" + std::to_string(FreePort());
  // The steps are joined by &&, so a failure makes system() return nonzero: no process is started,
  // gRemote stays empty and just the remote benchmark is skipped. -nodes leaves the key without a
  // passphrase, so openssl does not prompt.
  const std::string make = "mkdir -p '" + tls + "' && cp '" + fmpaths::Find("tlsproto.so") + "' '" + plugin +
                           "' && cd '" + tls +
                           "' && openssl req -x509 -newkey rsa:2048 -nodes -keyout k.pem -out c.pem -days 2"
                           " -subj /CN=bench >/dev/null 2>&1"
                           " && openssl x509 -in c.pem -outform DER -out SrvCert.der"
                           " && openssl rsa -in k.pem -outform DER -out SrvPriv.der >/dev/null 2>&1";
  pid_t pid = -1;
  if (std::system(make.c_str()) == 0) {
    const std::string server = fmpaths::Find("hc_server");
    char name[] = "user";
    char* args[] = {const_cast<char*>(server.c_str()), name, const_cast<char*>(binding.c_str()),
                    const_cast<char*>(plugin.c_str()), nullptr};
    if (::posix_spawn(&pid, server.c_str(), nullptr, nullptr, args, environ) != 0) pid = -1;
    const std::string ready = std::string(root) + "/user.ready";
    std::string state;
    // Waits about 1000 * 10 ms = 10 s at most. The file is reopened on each pass, since it may not
    // exist yet, and a failed open leaves state empty.
    for (int i = 0; pid > 0 && i < 1000 && state.empty(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      std::getline(std::ifstream(ready), state);
    }
    if (state == "ready") {
      GetClassMgr()->Register(BaseString(plugin.c_str()));
      // The client uses the binding the server was given, plus a timeout.
      gRemote = binding + "[timeout=10]";
    }
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // Runs even when the process never became ready. waitpid reaps it before its folder is removed.
  if (pid > 0) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
  std::system((std::string("rm -rf ") + root).c_str());
  return 0;
}
