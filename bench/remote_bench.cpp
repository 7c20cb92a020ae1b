// Remote calls to a service process over the local transport, and over
// the TLS protocol plug-in on loopback.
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
#include "RtFaces.h"
#include "RtSetup.h"

// Starts a child service under a temporary data root, waits for its ready file, then times calls
// made through two lazily built RtEcho faces, one located at "kvserver" and one at the address in
// gTlsLocation. The order in main matters: the environment is set before the spawn, the classes
// are registered and gTlsLocation is filled before a benchmark first asks for a face, and the
// faces are released before the child is killed. When the TLS setup fails, gTlsLocation stays
// empty and the TLS benchmarks report themselves as skipped.
extern char** environ;

namespace {

FacePtr<RtEcho>& Service() {
  static FacePtr<RtEcho> p(BaseString("CID_RtEcho"), BaseString("kvserver"));
  return p;
}

void BM_EmptyCall(benchmark::State& state) {
  RtEcho& p = *Service();
  for (auto _ : state) p.Nothing();
  state.counters["calls/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
// Wall time is used because the caller mostly waits for another process, which its own CPU time
// would not show.
BENCHMARK(BM_EmptyCall)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);

void BM_NumberCall(benchmark::State& state) {
  RtEcho& p = *Service();
  uint32_t v = 0;
  // Each reply is the next argument, so every call depends on the one before it.
  for (auto _ : state) v = p.Next(v);
  benchmark::DoNotOptimize(v);
}
BENCHMARK(BM_NumberCall)->UseRealTime();

void BM_Binary64K(benchmark::State& state) {
  RtEcho& p = *Service();
  Binary data;
  data.SetSize(65536);
  for (auto _ : state) benchmark::DoNotOptimize(p.Echo(data));
  // The payload counts once for each direction: 1,000 iterations report 131,072,000 bytes.
  state.SetBytesProcessed(int64_t(state.iterations()) * 65536 * 2);
}
BENCHMARK(BM_Binary64K)->UseRealTime();

std::string gTlsLocation;  // empty when the service does not listen over TLS

FacePtr<RtEcho>& TlsService() {
  // The location is read once, at the first call; later changes to gTlsLocation have no effect on
  // this face.
  static FacePtr<RtEcho> p(BaseString("CID_RtEcho"), BaseString(gTlsLocation.c_str()));
  return p;
}

void BM_TlsEmptyCall(benchmark::State& state) {
  if (gTlsLocation.empty()) {
    state.SkipWithError("no TLS credentials");
    return;
  }
  RtEcho& p = *TlsService();
  for (auto _ : state) p.Nothing();
  state.counters["calls/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_TlsEmptyCall)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);

void BM_TlsBinary64K(benchmark::State& state) {
  if (gTlsLocation.empty()) {
    state.SkipWithError("no TLS credentials");
    return;
  }
  RtEcho& p = *TlsService();
  Binary data;
  data.SetSize(65536);
  for (auto _ : state) benchmark::DoNotOptimize(p.Echo(data));
  state.SetBytesProcessed(int64_t(state.iterations()) * 65536 * 2);
}
BENCHMARK(BM_TlsBinary64K)->UseRealTime();

// Binding with port 0 lets the kernel pick a free port, which getsockname reads back. The socket
// is closed so that the service can bind that port itself.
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
  char root[] = "/tmp/fm-remote-bench-XXXXXX";
  if (!::mkdtemp(root)) return 1;
  ::setenv("FENMARK_ROOT", root, 1);
  const std::string service = fmpaths::Find("remote_service");
  // The protocol plug-in beside a certificate and key of its own.
  const std::string tls = std::string(root) + "/tls";
  const std::string plugin = tls + "/tlsproto.so";
  const std::string binding = "ssl://127.0.0.1:" + std::to_string(FreePort());
  // The steps are joined by &&, so the first one that fails gives a nonzero status and turns TLS
  // off for the run.
  const std::string make = "mkdir -p '" + tls + "' && cp '" + fmpaths::Find("tlsproto.so") + "' '" + plugin +
                           "' && cd '" + tls +
                           "' && openssl req -x509 -newkey rsa:2048 -nodes -keyout k.pem -out c.pem -days 2"
                           " -subj /CN=bench >/dev/null 2>&1"
                           " && openssl x509 -in c.pem -outform DER -out SrvCert.der"
                           " && openssl rsa -in k.pem -outform DER -out SrvPriv.der >/dev/null 2>&1";
  const bool haveTls = std::system(make.c_str()) == 0;
  char* args[] = {const_cast<char*>(service.c_str()), const_cast<char*>(binding.c_str()),
                  const_cast<char*>(plugin.c_str()), nullptr};
  // The null ends the argument list early, so the service gets neither the binding nor the plug-in
  // path.
  if (!haveTls) args[1] = nullptr;
  pid_t pid = -1;
  if (::posix_spawn(&pid, service.c_str(), nullptr, nullptr, args, environ) != 0) return 1;
  const std::string ready = std::string(root) + "/service.ready";
  // Polls at most 500 times, 10 ms apart, so about 5 seconds.
  for (int i = 0; i < 500 && !std::ifstream(ready).good(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  RtRegister();
  if (haveTls) {
    GetClassMgr()->Register(BaseString(plugin.c_str()));
    gTlsLocation = binding + "[timeout=10]";
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // The faces are static and would otherwise last until exit, after the service is gone.
  Service().Release();
  if (haveTls) TlsService().Release();
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  std::system((std::string("rm -rf ") + root).c_str());
  return 0;
}
