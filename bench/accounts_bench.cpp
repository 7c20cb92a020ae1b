// Cost of a full NTLM exchange (three tokens, client and server in one
// process) against a user file; the first exchange of a process, which loads
// the mechanism, is made before timing starts.
#include <benchmark/benchmark.h>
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

bool Exchange() {
  plat::NtlmClient client("alice", "BENCH", "Secret-1");
  plat::NtlmServer server;
  std::vector<uint8_t> a;
  std::vector<uint8_t> b;
  std::string user;
  std::string domain;
  return client.Step({}, &a).ok && server.Step(a, &b).ok && client.Step(b, &a).ok && server.Step(a, &b).ok &&
         server.Account(&user, &domain).ok;
}

void BM_NtlmExchange(benchmark::State& state) {
  if (!UseUserFile() || !Exchange()) return state.SkipWithError("no NTLM exchange works here");
  for (auto _ : state) {
    if (!Exchange()) return state.SkipWithError("an exchange failed");
  }
}
BENCHMARK(BM_NtlmExchange)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
