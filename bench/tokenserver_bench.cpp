// The token server (fmtokensrv) over TLS on loopback, as a passport store
// calls it: Load, Store and Verify (by password and by finger) of one
// passport, and how long an answer takes while 200 other callers hold
// connections, and the administrator's logon during a churn of silent
// connections from fresh addresses. The passport is the one the enrolment
// code puts on the server: a made-up finger enrolled by the sensor's own
// enrolment, saved by the passport data object with the user's password as
// the proof. The session proves its user before it loads or stores, as a
// passport store's does.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ClassManager.h"
#include "Error.h"
#include "FacePtr.h"
#include "PassportData.h"
#include "ProcessCpu.h"
#include "ServerLogon.h"
#include "ServerStore.h"
#include "TokenServerStart.h"
#include "TsSource.h"
#include "hostclient/TokenFaces.h"

namespace {

constexpr uint64_t kFinger = 31;
// The impression verified by finger: another one than the three enrolled.
constexpr uint32_t kVerifiedImpression = 5;
// Visits a run of BM_OpenVerifyLoad times: its median and range.
constexpr int kVisits = 50;

std::string gLocation;
uint16_t gPort = 0;
pid_t gServerPid = -1;
std::string gRoot;  // the server's data root

FacePtr<ServerBioPassport::Data> Open(const char* user, const std::string& location = gLocation) {
  FacePtr<ServerBioPassport::Factory> f(BaseString(hostclient::kBioTokenFactoryClass),
                                        BaseString(location.c_str()));
  MemoryProperties id;
  id.SetString(BaseString("ID"), BaseString(user));
  return f->Open(id);
}

MemoryProperties PasswordRequest(const char* name = "alice", const char* password = "Secret-1") {
  MemoryProperties bag;
  bag.SetNumber(BaseString("SO"), 0);
  bag.SetString(BaseString("Name"), BaseString(name));
  bag.SetString(BaseString("Password"), BaseString(password));
  return bag;
}

// Keeps the verification template the device captured, as the passport
// store sends it to the server.
class KeepCapture : public ZerEd::TemplateOperation {
 public:
  using Faces = FaceList<ZerEd::TemplateOperation>;
  explicit KeepCapture(TemplateRecord& out) : mOut(out) {}
  bool NeedsThread() override { return false; }
  void Do(MemoryProperties& result, const TemplateRecord& record) override {
    mOut = record;
    result.SetNumber(BaseString("MatchResult"), 0);
  }

 private:
  TemplateRecord& mOut;
};

// What the benchmarks share: the finger's request, the passport as the
// server keeps it, and one session proved by password.
struct Enrolled {
  MemoryProperties fingerRequest;  // "BI" and "TY" of a capture of the finger
  MemoryProperties passport;       // level 3
  FacePtr<ServerBioPassport::Data> session;
};
Enrolled gEnrolled;

// The finger enrolled, the passport saved on the server by the passport
// data object, a capture of another impression, the session. Throws Error.
void Enrol(const BenchTokenServer& server) {
  sensorsim::Spool spool;
  fingerlogon::RegisterSuite();
  const ParamMap type = fingerlogon::LocalServerType();
  const Binary templates = fingerlogon::EnrolTemplates(spool, kFinger, type);
  // Before UseTokenServer, whose remote manager would send the device's
  // dialogs to a caller that does not exist here.
  TemplateRecord capture;
  {
    const scripted::DialogsInScope dialogs(true, true);
    FacePtr<Config::Manager> config(BaseString("CID_Config::Manager"), BaseString(""));
    FacePtr<ZerEd::Device> device(
        config->CreateNodeObject(type.Get("BIODEV"), BaseString("ClassId"), BaseString(""), 0));
    spool.Clear();
    spool.PutFinger(sensorsim::MadeUpFinger(kFinger, kVerifiedImpression), 1, false);
    device->Match(FacePtr<ZerEd::TemplateOperation>(ModuleObject<KeepCapture>::CreateObject(capture)), {});
    spool.Clear();
  }
  fingerlogon::UseTokenServer(server.plugin, server.port, BaseString("TESTDOM"));
  ParamMap ident = type;
  ident.Set("PASSPORT", BaseString("alice"));
  ident.Set("DATABASE", BaseString("TESTDOM"));
  serverstore::StoreActive(ident.Format(), templates, "alice", "Secret-1", BaseString("Alice"));

  if (capture.data.GetSize() == 0) throw Error(ERROR_GENERAL, BaseString("The sensor captured no template."));
  gEnrolled.fingerRequest.SetBinary(BaseString("BI"), passvault::ArchiveTemplate(capture));
  gEnrolled.fingerRequest.SetString(BaseString("TY"), type.Get("BIOACCESS"));

  gEnrolled.session = Open("alice");
  MemoryProperties reply;
  if (!gEnrolled.session->Verify(PasswordRequest(), reply))
    throw Error(ERROR_GENERAL, BaseString("The enrolled user's password was refused."));
  gEnrolled.passport = gEnrolled.session->Load(3);
}

// The stored passport's size, as counters of a benchmark.
void CountPassport(benchmark::State& state) {
  const MemoryProperties& p = gEnrolled.passport;
  state.counters["passport_bytes"] = double(p.Export().GetSize());
  state.counters["templates_bytes"] = double(p.GetBinary(BaseString("BI"), Binary()).GetSize());
}

void BM_Load(benchmark::State& state) {
  ServerBioPassport::Data& d = *gEnrolled.session;
  for (auto _ : state) benchmark::DoNotOptimize(d.Load(3));
  CountPassport(state);
}
BENCHMARK(BM_Load)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);

void BM_Store(benchmark::State& state) {
  ServerBioPassport::Data& d = *gEnrolled.session;
  MemoryProperties bag = gEnrolled.passport;
  // Each store carries the version the last one answered, as a passport
  // store's does.
  for (auto _ : state) bag.SetNumber(BaseString("VR"), d.Store(bag, 3));
  CountPassport(state);
}
BENCHMARK(BM_Store)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);

void BM_VerifyPassword(benchmark::State& state) {
  ServerBioPassport::Data& d = *gEnrolled.session;
  const MemoryProperties request = PasswordRequest();
  for (auto _ : state) {
    MemoryProperties reply;
    if (!d.Verify(request, reply)) state.SkipWithError("refused");
  }
}
BENCHMARK(BM_VerifyPassword)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);

// The server matches the capture against the passport's stored templates.
void BM_VerifyFinger(benchmark::State& state) {
  ServerBioPassport::Data& d = *gEnrolled.session;
  for (auto _ : state) {
    MemoryProperties reply;
    if (!d.Verify(gEnrolled.fingerRequest, reply)) state.SkipWithError("the finger was refused");
  }
  CountPassport(state);
}
BENCHMARK(BM_VerifyFinger)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);

// A TCP connection to the server from 127.x.y.z (from, in host order), as
// a caller on another machine; with waitless the connect is only begun. -1
// when it could not be made. The port is chosen at the connect, for the
// address pair: a churn of many connections never runs out of ports.
int ConnectFrom(uint32_t from, bool waitless) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | (waitless ? SOCK_NONBLOCK : 0), 0);
  if (fd < 0) return -1;
  const int on = 1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(from);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(gPort);
  if (::setsockopt(fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &on, sizeof on) != 0 ||
      ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0 &&
       !(waitless && errno == EINPROGRESS))) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Callers that completed the TLS handshake and then hold their connection.
class Holders {
 public:
  explicit Holders(int count) {
    mCtx = SSL_CTX_new(TLS_client_method());
    SSL_CTX_set_verify(mCtx, SSL_VERIFY_NONE, nullptr);
    for (int i = 0; i < count; ++i) {
      // Spread over addresses, as callers from many machines.
      const int fd = ConnectFrom(0x7F000000u | uint32_t(10 + i), false);
      SSL* ssl = SSL_new(mCtx);
      if (fd < 0 || !SSL_set_fd(ssl, fd) || SSL_connect(ssl) != 1) ++mFailed;
      mConnections.emplace_back(fd, ssl);
    }
  }
  ~Holders() {
    for (auto& [fd, ssl] : mConnections) {
      SSL_free(ssl);
      if (fd >= 0) ::close(fd);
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
  ServerBioPassport::Data& d = *gEnrolled.session;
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

double Milliseconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - since).count();
}

// Median, fastest and slowest of a run's times, as counters.
void CountTimes(benchmark::State& state, std::vector<double> times, const char* name) {
  if (times.empty()) return;
  std::sort(times.begin(), times.end());
  const std::string n = name;
  state.counters[n + "_median_ms"] = times[times.size() / 2];
  state.counters[n + "_min_ms"] = times.front();
  state.counters[n + "_max_ms"] = times.back();
}

// The administrator's logon (the administration opened and begun, his
// password proved), each time on a connection of its own from an address
// of its own (127.0.14.n), to the server at 1,024 open files: alone
// (churn 0), and while one client connects from fresh addresses as fast as
// it can and sends nothing, holding its last 1,500 connections, the server
// full of them (churn 1). The goal: within a second or four times the quiet
// time, whichever is larger (goal_ms, from the quiet run before).
void BM_AdministratorLogonDuringChurn(benchmark::State& state) {
  static double quietMedian = 0;
  std::optional<tstest::Churn> churn;
  if (state.range(0) != 0) {
    churn.emplace([](uint32_t from) { return ConnectFrom(from, true); });
    // The server full of them first: twice its 1,024 descriptors.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (churn->Made() < 2048 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  static uint32_t next = 0;
  std::vector<double> times;
  const uint64_t churnedBefore = churn ? churn->Made() : 0;
  const auto churnStart = std::chrono::steady_clock::now();
  for (auto _ : state) {
    ++next;
    const std::string location =
        "ssl://127.0.0.1:" + std::to_string(gPort) + "[timeout=" + std::to_string(100 + next) + "]";
    const auto start = std::chrono::steady_clock::now();
    tstest::gSourceAddress = 0x7F000E00u | (next % 250 + 1);
    try {
      FacePtr<PassportServer::AdministrationFactory> factory(
          BaseString(hostclient::kAdministrationFactoryClass), BaseString(location.c_str()));
      FacePtr<PassportServer::Administration> a = factory->OpenAdministration(BaseString("Passports"));
      a->Begin();
      MemoryProperties reply;
      if (!a->Logon(PasswordRequest("admin", "Adm1n-pass"), reply)) state.SkipWithError("refused");
    } catch (const Error& e) {
      state.SkipWithError(e.Format().c_str());
    }
    tstest::gSourceAddress = 0;
    times.push_back(Milliseconds(start));
  }
  const double seconds = Milliseconds(churnStart) / 1000;
  const uint64_t churned = churn ? churn->Made() - churnedBefore : 0;
  churn.reset();
  CountTimes(state, times, "logon");
  std::sort(times.begin(), times.end());
  if (state.range(0) == 0) {
    quietMedian = times.empty() ? 0 : times[times.size() / 2];
    return;
  }
  state.counters["churn_per_s"] = double(churned) / seconds;
  if (quietMedian > 0) state.counters["goal_ms"] = std::max(1000.0, 4 * quietMedian);
  state.counters["server_peak_MiB"] = double(ProcessPeakRssKb(gServerPid)) / 1024;
}
BENCHMARK(BM_AdministratorLogonDuringChurn)
    ->ArgName("churn")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(15);

// The failure table as full as the server keeps it: 65,536 records of
// made-up accounts that failed once, a minute ago, written into the
// server's database beside it (the server takes its writes as another
// server's on the same data).
bool FillFailureTable() {
  static const bool filled = [] {
    const std::string sql =
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 65536) "
        "INSERT OR REPLACE INTO failures(key, count, locked_until, last) "
        "SELECT 'account:planted-' || i, 1, 0, CAST(strftime('%s', 'now') AS INTEGER) - 60 FROM n";
    const std::string command = "sqlite3 '" + gRoot + "/tokenserver/passports.db' \"" + sql + "\"";
    return std::system(command.c_str()) == 0;
  }();
  return filled;
}

// Callers that fail proofs as fast as the server answers: each names made-up
// accounts three times, then proves its own account, which clears the
// address the callers share with the measured client (one cycle at a time,
// so the address never reaches its lock). Every failure is a new record in
// the full table.
class Flood {
 public:
  explicit Flood(int callers) {
    for (int i = 0; i < callers; ++i) mThreads.emplace_back([this, i] { Run(i); });
  }
  ~Flood() {
    mStop = true;
    for (std::thread& t : mThreads) t.join();
  }
  uint64_t Failures() const { return mFailures; }
  std::vector<double> FailureTimes() {
    std::lock_guard<std::mutex> g(mLock);
    return mTimes;
  }
  bool Broken() const { return mBroken; }

 private:
  void Run(int caller) {
    try {
      FacePtr<ServerBioPassport::Data> own = Open("bob");
      const MemoryProperties pass = PasswordRequest("bob", "b0b-pass");
      for (uint64_t n = 0; !mStop; ++n) {
        std::lock_guard<std::mutex> cycle(mCycle);
        for (int i = 0; i < 3; ++i) {
          const std::string name = "flood-" + std::to_string(caller) + "-" + std::to_string(n * 3 + i);
          MemoryProperties reply;
          const auto start = std::chrono::steady_clock::now();
          own->Verify(PasswordRequest(name.c_str(), "wrong"), reply);
          const double ms = Milliseconds(start);
          ++mFailures;
          std::lock_guard<std::mutex> g(mLock);
          mTimes.push_back(ms);
        }
        MemoryProperties reply;
        if (!own->Verify(pass, reply)) mBroken = true;
      }
    } catch (const Error& e) {
      std::fprintf(stderr, "tokenserver_bench: flood: %s\n", e.Format().c_str());
      mBroken = true;
    }
  }
  std::vector<std::thread> mThreads;
  std::atomic<bool> mStop{false};
  std::atomic<bool> mBroken{false};
  std::atomic<uint64_t> mFailures{0};
  std::mutex mCycle;
  std::mutex mLock;
  std::vector<double> mTimes;
};

// A legitimate client's whole visit: a session opened, the user's password
// proved, the passport loaded; with no other caller (first argument 0) and
// while three callers flood failed proofs (3), first with the failure table
// as the flood leaves it (second argument 0), then full (1; it stays full).
void BM_OpenVerifyLoad(benchmark::State& state) {
  if (state.range(1) != 0 && !FillFailureTable()) {
    state.SkipWithError("the failure table could not be filled");
    return;
  }
  std::vector<double> times;
  const auto floodStart = std::chrono::steady_clock::now();
  Flood flood(int(state.range(0)));
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    FacePtr<ServerBioPassport::Data> d = Open("alice");
    MemoryProperties reply;
    if (!d->Verify(PasswordRequest(), reply)) state.SkipWithError("refused");
    benchmark::DoNotOptimize(d->Load(3));
    times.push_back(Milliseconds(start));
  }
  CountTimes(state, times, "visit");
  if (state.range(0) == 0) return;
  state.counters["flood_failures_per_s"] = double(flood.Failures()) / (Milliseconds(floodStart) / 1000);
  CountTimes(state, flood.FailureTimes(), "failure");
  if (flood.Broken()) state.SkipWithError("the flood's own proof was refused");
}
BENCHMARK(BM_OpenVerifyLoad)
    ->ArgNames({"callers", "full"})
    ->Args({0, 0})
    ->Args({3, 0})
    ->Args({0, 1})
    ->Args({3, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(kVisits);

// The server's resident memory over many password proofs of alice, half
// refused (each followed by a passing one, so that no lock-out comes), by
// four callers at once, each on a connection of its own: the kB before and
// after, and the bytes kept a proof. $FM_PROOFS proofs in all (default
// 4,000), after 400 that fill the server's caches and arenas.
void BM_ProofMemory(benchmark::State& state) {
  constexpr long kCallers = 4;
  const char* env = std::getenv("FM_PROOFS");
  const long proofs = env && std::atol(env) > 0 ? std::atol(env) : 4000;
  const long rounds = std::max(1L, proofs / (2 * kCallers));
  std::vector<FacePtr<ServerBioPassport::Data>> sessions;
  // Another timeout makes another location, so a connection of its own.
  for (int i = 0; i < kCallers; ++i)
    sessions.push_back(Open(
        "alice", "ssl://127.0.0.1:" + std::to_string(gPort) + "[timeout=" + std::to_string(30 + i) + "]"));
  std::atomic<bool> broken{false};
  auto prove = [&](long count) {
    std::vector<std::thread> callers;
    for (int i = 0; i < kCallers; ++i) {
      callers.emplace_back([&, i] {
        const MemoryProperties wrong = PasswordRequest("alice", "wrong");
        const MemoryProperties right = PasswordRequest();
        try {
          for (long r = 0; r < count && !broken; ++r) {
            MemoryProperties reply;
            if (sessions[i]->Verify(wrong, reply) || !sessions[i]->Verify(right, reply)) broken = true;
          }
        } catch (const Error& e) {
          std::fprintf(stderr, "tokenserver_bench: proofs: %s\n", e.Format().c_str());
          broken = true;
        }
      });
    }
    for (std::thread& t : callers) t.join();
  };
  for (auto _ : state) {
    prove(50);
    const long before = ProcessRssKb(gServerPid);
    prove(rounds);
    const long after = ProcessRssKb(gServerPid);
    state.counters["rss_before_kB"] = double(before);
    state.counters["rss_after_kB"] = double(after);
    state.counters["proofs"] = double(rounds * 2 * kCallers);
    state.counters["kept_bytes_per_proof"] = double(after - before) * 1024 / double(rounds * 2 * kCallers);
  }
  if (broken) state.SkipWithError("a proof went otherwise");
}
BENCHMARK(BM_ProofMemory)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  // This process holds a churn of 1,500 connections, and more.
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = std::max<rlim_t>(limit.rlim_cur, std::min<rlim_t>(limit.rlim_max, 4096));
  ::setrlimit(RLIMIT_NOFILE, &limit);
  // A write to a connection the server dropped fails, and ends nothing.
  ::signal(SIGPIPE, SIG_IGN);
  BenchTokenServer server;
  if (!server.Start("tokensrv-bench",
                    "TESTDOM:alice:Secret-1\nTESTDOM:bob:b0b-pass\nTESTDOM:tokensrv:Srv-pass\n"
                    "TESTDOM:admin:Adm1n-pass\n",
                    1024))
    return 1;
  gPort = server.port;
  gServerPid = server.pid;
  gRoot = server.root;
  gLocation = "ssl://127.0.0.1:" + std::to_string(gPort) + "[timeout=10]";
  int rc = 0;
  try {
    Enrol(server);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
  } catch (const Error& e) {
    std::fprintf(stderr, "tokenserver_bench: %s\n", e.Format().c_str());
    rc = 1;
  }
  gEnrolled = Enrolled();
  server.Stop();
  return rc;
}
