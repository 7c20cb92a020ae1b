// Loopback TLS: round trip of an empty message over an established
// connection, and a new connection (TCP, TLS handshake, version message).
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "CountedObject.h"
#include "Impl.h"

using namespace tlsproto;

namespace {

class Runner : public TaskRunner {
 public:
  using Faces = FaceList<TaskRunner>;
  void RunTask(const FacePtr<Task>& task) override {
    std::thread([held = task]() mutable {
      held->Init();
      held->Run();
      held.Release();
    }).detach();
  }
};

// Echoes every message of every delivered connection.
class EchoSink : public RemoteConnectionSink {
 public:
  using Faces = FaceList<RemoteConnectionSink>;
  void AddConnection(const FacePtr<RemoteConnection>& connection) override {
    std::thread([c = connection]() mutable {
      try {
        for (;;) c->Write(c->Read());
      } catch (const Error&) {
      }
    }).detach();
  }
};

uint16_t FreePort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);
  return ntohs(a.sin_port);
}

// A data root of this run (the client records the certificate of each
// server it meets there) holding the one certificate all servers present:
// a port used twice in a run must not look like a server whose certificate
// changed.
struct Run {
  Run() {
    char dirTemplate[] = "/tmp/tlsbenchXXXXXX";
    dir = mkdtemp(dirTemplate);
    setenv("FENMARK_ROOT", dir.c_str(), 1);
    std::string cmd = "cd " + dir +
                      " && openssl req -x509 -newkey rsa:2048 -nodes -keyout k.pem -out c.pem -days 2"
                      " -subj /CN=bench >/dev/null 2>&1"
                      " && openssl x509 -in c.pem -outform DER -out SrvCert.der"
                      " && openssl rsa -in k.pem -outform DER -out SrvPriv.der >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) std::abort();
  }
  ~Run() { std::system(("rm -rf " + dir).c_str()); }
  std::string dir;
};

const std::string& RunDir() {
  static const Run run;
  return run.dir;
}

struct Server {
  Server() {
    SetCredentialDirectory(RunDir());
    port = FreePort();
    protocol = ModuleObject<SslProtocol>::CreateObject();
    protocol->RegisterPort(BaseString(std::to_string(port).c_str()), "bench");
    protocol->StartListening(FacePtr<TaskRunner>(ModuleObject<Runner>::CreateObject()),
                             FacePtr<RemoteConnectionSink>(ModuleObject<EchoSink>::CreateObject()));
    while (protocol->GetState() != 1) usleep(1000);
    BindingRecord b{"ssl", "127.0.0.1", BaseString(std::to_string(port).c_str()), "timeout=30"};
    factory = protocol->CreateConnectionFactory(b);
  }
  ~Server() {
    factory.Release();
    protocol->StopListening();
    usleep(50000);
  }
  uint16_t port;
  FacePtr<ModuleObject<SslProtocol>> protocol;
  FacePtr<RemoteConnectionFactory> factory;
};

// A 2048-bit RSA key: clients refuse weaker ones.
void BM_EmptyCallRoundTrip(benchmark::State& state) {
  Server server;
  auto c = server.factory->Create();
  const Binary empty;
  for (auto _ : state) {
    c->Write(empty);
    benchmark::DoNotOptimize(c->Read());
  }
}
BENCHMARK(BM_EmptyCallRoundTrip)->UseRealTime();

void BM_NewConnection(benchmark::State& state) {
  Server server;
  for (auto _ : state) {
    auto c = server.factory->Create();
    benchmark::DoNotOptimize(c.Get());
  }
}
BENCHMARK(BM_NewConnection)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
