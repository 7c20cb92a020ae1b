// The token server (fmtokensrv) over TLS on loopback, as a passport store
// calls it: Load, Store and Verify of one passport, and how long an answer
// takes while 200 other callers hold connections.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ClassManager.h"
#include "Error.h"
#include "FacePtr.h"
#include "TokenServerStart.h"
#include "fmpaths.h"
#include "hostclient/TokenFaces.h"

namespace {

std::string gLocation;
uint16_t gPort = 0;

FacePtr<ServerBioPassport::Data> Open(const char* user) {
  FacePtr<ServerBioPassport::Factory> f(BaseString(hostclient::kBioTokenFactoryClass),
                                        BaseString(gLocation.c_str()));
  MemoryProperties id;
  id.SetString(BaseString("ID"), BaseString(user));
  return f->Open(id);
}

MemoryProperties PasswordRequest() {
  MemoryProperties bag;
  bag.SetNumber(BaseString("SO"), 0);
  bag.SetString(BaseString("Name"), BaseString("alice"));
  bag.SetString(BaseString("Password"), BaseString("Secret-1"));
  return bag;
}

// A passport of typical size: two template sets and a few key objects.
MemoryProperties Passport() {
  MemoryProperties bag;
  bag.SetNumber(BaseString("ST"), 2);
  bag.SetString(BaseString("FN"), BaseString("Alice"));
  std::vector<uint8_t> bytes(16 * 1024, 0x5A);
  bag.SetBinary(BaseString("BI"), Binary(bytes.data(), uint32_t(bytes.size())));
  bag.SetBinary(BaseString("PB"), Binary(bytes.data(), 4096));
  bag.SetBinary(BaseString("PR"), Binary(bytes.data(), 4096));
  return bag;
}

FacePtr<ServerBioPassport::Data>& Verified() {
  static FacePtr<ServerBioPassport::Data> data = [] {
    FacePtr<ServerBioPassport::Data> d = Open("alice");
    MemoryProperties reply;
    if (!d->Verify(PasswordRequest(), reply)) throw Error(1, BaseString("not verified"));
    d->Store(Passport(), 3);
    return d;
  }();
  return data;
}

void BM_Load(benchmark::State& state) {
  ServerBioPassport::Data& d = *Verified();
  for (auto _ : state) benchmark::DoNotOptimize(d.Load(3));
}
BENCHMARK(BM_Load)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);

void BM_Store(benchmark::State& state) {
  ServerBioPassport::Data& d = *Verified();
  const MemoryProperties bag = Passport();
  for (auto _ : state) benchmark::DoNotOptimize(d.Store(bag, 3));
}
BENCHMARK(BM_Store)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);

void BM_VerifyPassword(benchmark::State& state) {
  ServerBioPassport::Data& d = *Verified();
  const MemoryProperties request = PasswordRequest();
  for (auto _ : state) {
    MemoryProperties reply;
    if (!d.Verify(request, reply)) state.SkipWithError("refused");
  }
}
BENCHMARK(BM_VerifyPassword)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);

// Callers that completed the TLS handshake and then hold their connection.
class Holders {
 public:
  explicit Holders(int count) {
    mCtx = SSL_CTX_new(TLS_client_method());
    SSL_CTX_set_verify(mCtx, SSL_VERIFY_NONE, nullptr);
    for (int i = 0; i < count; ++i) {
      const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in from{};
      from.sin_family = AF_INET;
      // Spread over addresses, as callers from many machines.
      from.sin_addr.s_addr = htonl(0x7F000000u | uint32_t(10 + i));
      sockaddr_in to{};
      to.sin_family = AF_INET;
      to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      to.sin_port = htons(gPort);
      SSL* ssl = SSL_new(mCtx);
      if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
          ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0 || !SSL_set_fd(ssl, fd) ||
          SSL_connect(ssl) != 1) {
        ++mFailed;
      }
      mConnections.emplace_back(fd, ssl);
    }
  }
  ~Holders() {
    for (auto& [fd, ssl] : mConnections) {
      SSL_free(ssl);
      ::close(fd);
    }
    SSL_CTX_free(mCtx);
  }
  int Failed() const { return mFailed; }

 private:
  SSL_CTX* mCtx;
  std::vector<std::pair<int, SSL*>> mConnections;
  int mFailed = 0;
};

void BM_LoadWhile200Hold(benchmark::State& state) {
  ServerBioPassport::Data& d = *Verified();
  Holders holders(200);
  if (holders.Failed()) state.SkipWithError("some connections failed");
  for (auto _ : state) benchmark::DoNotOptimize(d.Load(3));
  // A caller new to the server meanwhile (another host name, so another
  // connection): connection, handshakes, one call.
  const auto start = std::chrono::steady_clock::now();
  FacePtr<PassportServer::AdministrationFactory> fresh(
      BaseString(hostclient::kAdministrationFactoryClass),
      BaseString(("ssl://localhost:" + std::to_string(gPort) + "[timeout=10]").c_str()));
  fresh->GetProperties();
  state.counters["new_caller_ms"] =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}
BENCHMARK(BM_LoadWhile200Hold)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
  BenchTokenServer server;
  if (!server.Start("tokensrv-bench", "TESTDOM:alice:Secret-1\nTESTDOM:tokensrv:Srv-pass\n")) return 1;
  gPort = server.port;
  const std::string port = std::to_string(gPort);
  for (const char* lib : {"remote.so", "hostclient.so"})
    GetClassMgr()->Register(BaseString(fmpaths::Find(lib).c_str()));
  GetClassMgr()->Register(BaseString(server.plugin.c_str()));
  gLocation = "ssl://127.0.0.1:" + port + "[timeout=10]";
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  Verified().Release();
  server.Stop();
  return 0;
}
