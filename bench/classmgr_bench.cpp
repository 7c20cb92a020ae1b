// Class manager: CreateInstance of a registered in-process class with the
// empty location, and the start of a process that registers a directory of
// 20 plug-ins whose class lists are already in the shared area. The plug-in
// files that process opens are counted with inotify (IN_OPEN on the
// directory), and the plug-ins' loads through their load log.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ClassManager.h"
#include "fmpaths.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr int kPlugins = 20;

// A fresh data root, so that the registry and the shared area are the
// benchmark's own; set before corelib's class manager starts.
const std::string& Work() {
  static const std::string dir = [] {
    char tmpl[] = "/tmp/clsmgr_bench.XXXXXX";
    std::string d = mkdtemp(tmpl) ? tmpl : "/tmp";
    if (!getenv("FENMARK_ROOT")) {
      fs::create_directories(d + "/root");
      setenv("FENMARK_ROOT", (d + "/root").c_str(), 1);
    }
    setenv("CM_LOAD_LOG", (d + "/loads.txt").c_str(), 1);
    if (d != "/tmp") {
      static std::string removed;
      removed = d;
      std::atexit([] {
        std::error_code ignored;
        fs::remove_all(removed, ignored);
      });
    }
    return d;
  }();
  return dir;
}

int RunChild(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

size_t CountLines(const std::string& path) {
  std::ifstream in(path);
  size_t n = 0;
  for (std::string line; std::getline(in, line);) ++n;
  return n;
}

// Opens of files (not of the directory itself) seen since the last call.
size_t DrainOpens(int fd) {
  size_t opens = 0;
  alignas(inotify_event) char buffer[64 * 1024];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    for (ssize_t at = 0; at < n;) {
      const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
      if ((e->mask & IN_OPEN) && !(e->mask & IN_ISDIR) && e->len > 0) ++opens;
      at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
    }
  }
  return opens;
}

void BM_CreateInstanceHere(benchmark::State& state) {
  // Once: the benchmark body runs several times, and rewriting a loaded
  // library in place would corrupt its mapping.
  static const bool registered = [] {
    const std::string dir = Work() + "/one";
    fs::create_directories(dir);
    fs::copy_file(fmpaths::Find("cm_one.so"), dir + "/cm_one.so");
    GetClassMgr()->Register(BaseString(dir.c_str()));
    return true;
  }();
  benchmark::DoNotOptimize(registered);
  const BaseString here(""), cid("CID_CmOne"), iid("IID_TestCounter");
  for (auto _ : state) {
    FacePtr<BaseFace> face = CreateInstance(here, cid, iid);
    benchmark::DoNotOptimize(face.Get());
  }
}
BENCHMARK(BM_CreateInstanceHere);

// The same process start without any registration, for scale.
void BM_ProcessStartOnly(benchmark::State& state) {
  const std::string child = fmpaths::Find("cm_child");
  Work();
  for (auto _ : state) {
    if (RunChild({child}) != 2) state.SkipWithError("cm_child did not run");
  }
}
BENCHMARK(BM_ProcessStartOnly)->UseRealTime()->Unit(benchmark::kMillisecond);

struct TwentyPlugins {
  std::string dir;
  int watch = -1;
  bool ok = false;
  size_t coldOpens = 0, coldLoads = 0;
};

// Once: 20 plug-ins in a directory watched for opens, and a first process
// that loads them all and lists them in the shared area. Its opens and loads
// show that the counting works.
const TwentyPlugins& Twenty() {
  static const TwentyPlugins twenty = [] {
    TwentyPlugins t;
    t.dir = Work() + "/twenty";
    fs::create_directories(t.dir);
    for (int i = 0; i < kPlugins; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "/plugin_%02d.so", i);
      fs::copy_file(fmpaths::Find("cm_one.so"), t.dir + name);
    }
    t.watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (t.watch < 0 || inotify_add_watch(t.watch, t.dir.c_str(), IN_OPEN) < 0) return t;
    const std::string log = Work() + "/loads.txt";
    fs::remove(log);
    t.ok = RunChild({fmpaths::Find("cm_child"), t.dir, "CID_CmOne"}) == 0;
    t.coldOpens = DrainOpens(t.watch);
    t.coldLoads = CountLines(log);
    return t;
  }();
  return twenty;
}

void BM_ProcessStartRegistering20PluginsWarm(benchmark::State& state) {
  const TwentyPlugins& twenty = Twenty();
  const std::string log = Work() + "/loads.txt";
  const std::string child = fmpaths::Find("cm_child");
  if (!twenty.ok) {
    state.SkipWithError("the first registration failed");
    return;
  }
  fs::remove(log);
  DrainOpens(twenty.watch);
  size_t opens = 0;
  for (auto _ : state) {
    if (RunChild({child, twenty.dir, "CID_CmOne"}) != 0) state.SkipWithError("the class was not registered");
    state.PauseTiming();
    opens += DrainOpens(twenty.watch);
    state.ResumeTiming();
  }
  const double starts = static_cast<double>(state.iterations());
  state.counters["plugins"] = kPlugins;
  state.counters["cold_opened"] = static_cast<double>(twenty.coldOpens);
  state.counters["cold_loaded"] = static_cast<double>(twenty.coldLoads);
  state.counters["opened_per_start"] = static_cast<double>(opens) / starts;
  state.counters["loaded_per_start"] = static_cast<double>(CountLines(log)) / starts;
}
BENCHMARK(BM_ProcessStartRegistering20PluginsWarm)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
