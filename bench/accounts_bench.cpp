// Cost of a full NTLM exchange (three tokens, client and server in one
// process) against a user file; the first exchange of a process, which loads
// the mechanism, is made before timing starts. Each benchmark also says the
// heap a round keeps (glibc's bytes in use after the rounds less before,
// a round), over a fixed number of rounds: $FM_NTLM_ROUNDS, else 10,000.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "plat/ntlm.h"

namespace {

std::string gDir;

void RemoveUserFile() { std::filesystem::remove_all(gDir); }

bool UseUserFile() {
  static const bool ready = [] {
    char dir[] = "/tmp/accounts_bench_XXXXXX";
    if (!mkdtemp(dir)) return false;
    gDir = dir;
    std::atexit(RemoveUserFile);
    const std::string file = gDir + "/users";
    std::ofstream(file) << "BENCH:alice:Secret-1\n";
    setenv("NTLM_USER_FILE", file.c_str(), 1);
    return true;
  }();
  return ready;
}

int Rounds() {
  const char* env = std::getenv("FM_NTLM_ROUNDS");
  const int rounds = env ? std::atoi(env) : 0;
  return rounds > 0 ? rounds : 10000;
}

// Whether the exchange went through to its verdict: accepted, or refused at
// the server's last step.
bool Exchange(const char* password = "Secret-1", bool accepted = true) {
  plat::NtlmClient client("alice", "BENCH", password);
  plat::NtlmServer server;
  std::vector<uint8_t> a;
  std::vector<uint8_t> b;
  std::string user;
  std::string domain;
  if (!client.Step({}, &a).ok || !server.Step(a, &b).ok || !client.Step(b, &a).ok) return false;
  if (!accepted) return !server.Step(a, &b).ok;
  return server.Step(a, &b).ok && server.Account(&user, &domain).ok;
}

bool FirstStep() {
  plat::NtlmClient client("alice", "BENCH", "Secret-1");
  std::vector<uint8_t> a;
  return client.Step({}, &a).ok;
}

// Runs the rounds and says the heap they kept, in bytes a round.
template <typename Round>
void Measure(benchmark::State& state, Round round) {
  // Caches of the process fill in the first rounds.
  for (int i = 0; i < 50; ++i) {
    if (!UseUserFile() || !round()) return state.SkipWithError("no NTLM exchange works here");
  }
  const size_t before = mallinfo2().uordblks;
  for (auto _ : state) {
    if (!round()) return state.SkipWithError("a round went otherwise");
  }
  const double kept = double(mallinfo2().uordblks) - double(before);
  state.counters["heap_kept_per_round"] = kept / double(state.iterations());
}

void BM_NtlmExchange(benchmark::State& state) {
  Measure(state, [] { return Exchange(); });
}
BENCHMARK(BM_NtlmExchange)->Unit(benchmark::kMillisecond)->Iterations(Rounds());

void BM_NtlmRefusedExchange(benchmark::State& state) {
  Measure(state, [] { return Exchange("wrong", false); });
}
BENCHMARK(BM_NtlmRefusedExchange)->Unit(benchmark::kMillisecond)->Iterations(Rounds());

void BM_NtlmClientFirstStep(benchmark::State& state) { Measure(state, FirstStep); }
BENCHMARK(BM_NtlmClientFirstStep)->Unit(benchmark::kMillisecond)->Iterations(Rounds());

}  // namespace

BENCHMARK_MAIN();
