// Child process for the named-object tests. Usage:
//   named_child [--as-other] [--session N] <command> ...
//   (--as-other: as root, first become the unprivileged account 65534)
//   hold <mutex|owned|event|map> <name> <readyfile>  create (own / fill with 0xAB), then sleep
//   probe <mutex|event|map> <name>                   open; exit 0, else the last error
//   create <mutex|event|map> <name>                  create; exit 0 when new, else the last error
//   count <mutex> <map> <n>                          n locked read-pause-write increments
//   set <event> <delayMs>                            open, wait, set
//   poke <map> <offset> <byte>                       open, write one byte
#include <grp.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "plat/error.h"
#include "plat/named.h"

namespace {

int Fail(const char* what) {
  fprintf(stderr, "named_child: %s failed, error %u\n", what, plat::GetLastError());
  uint32_t e = plat::GetLastError();
  return e != 0 && e < 256 ? static_cast<int>(e) : 99;
}

void Ready(const char* path) {
  FILE* f = fopen(path, "w");
  if (f) fclose(f);
}

int Hold(const std::string& kind, const std::string& name, const char* ready) {
  std::unique_ptr<plat::NamedMutex> m;
  std::unique_ptr<plat::NamedEvent> e;
  std::unique_ptr<plat::FileMapping> map;
  if (kind == "mutex" || kind == "owned") {
    m = plat::NamedMutex::Create(name, kind == "owned");
    if (!m) return Fail("mutex");
  } else if (kind == "reserved") {  // owner-only
    m = plat::NamedMutex::Create(name, false, plat::NamedAccess::kOwnerOnly);
    if (!m) return Fail("mutex");
  } else if (kind == "event") {
    e = plat::NamedEvent::Create(name, plat::EventReset::kManual);
    if (!e) return Fail("event");
  } else {
    map = plat::FileMapping::Create(name, 4096);
    if (!map) return Fail("mapping");
    memset(map->Data(), 0xAB, map->Size());
  }
  Ready(ready);
  for (;;) pause();
}

int Probe(const std::string& kind, const std::string& name, bool create) {
  bool ok;
  if (kind == "mutex") {
    ok = (create ? plat::NamedMutex::Create(name) : plat::NamedMutex::Open(name)) != nullptr;
  } else if (kind == "event") {
    ok = (create ? plat::NamedEvent::Create(name, plat::EventReset::kManual)
                 : plat::NamedEvent::Open(name)) != nullptr;
  } else {
    ok = (create ? plat::FileMapping::Create(name, 4096) : plat::FileMapping::Open(name)) != nullptr;
  }
  uint32_t e = plat::GetLastError();
  if (ok && e == 0) return 0;
  return ok ? (e < 256 ? static_cast<int>(e) : 99) : Fail("open");
}

int Count(const std::string& mutexName, const std::string& mapName, int n) {
  auto m = plat::NamedMutex::Open(mutexName);
  auto map = plat::FileMapping::Open(mapName);
  if (!m || !map) return Fail("open");
  auto* counter = static_cast<volatile uint32_t*>(map->Data());
  for (int i = 0; i < n; ++i) {
    if (m->Acquire() != plat::WAIT_OBJECT_0) return 98;
    uint32_t v = *counter;
    if (i % 8 == 0) usleep(50);  // widen the window a missing exclusion would show in
    *counter = v + 1;
    if (!m->Release()) return Fail("release");
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  int a = 1;
  if (argc > 1 && strcmp(argv[1], "--as-other") == 0) {
    if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)) return 96;
    a = 2;
  }
  if (argc > a + 1 && strcmp(argv[a], "--session") == 0) {
    setenv("FENMARK_SESSION", argv[a + 1], 1);
    setenv("FENMARK_TRUST_SESSION_ENV", "1", 1);  // the session is this test process's to choose
    a += 2;
  }
  if (argc - a < 1) return 64;
  std::string cmd = argv[a];
  auto arg = [&](int i) -> std::string { return a + i < argc ? argv[a + i] : ""; };
  if (cmd == "hold" && argc - a == 4) return Hold(arg(1), arg(2), argv[a + 3]);
  if (cmd == "probe" && argc - a == 3) return Probe(arg(1), arg(2), false);
  if (cmd == "create" && argc - a == 3) return Probe(arg(1), arg(2), true);
  if (cmd == "count" && argc - a == 4) return Count(arg(1), arg(2), atoi(argv[a + 3]));
  if (cmd == "set" && argc - a == 3) {
    auto e = plat::NamedEvent::Open(arg(1));
    if (!e) return Fail("open");
    usleep(static_cast<useconds_t>(atoi(argv[a + 2])) * 1000);
    e->Set();
    return 0;
  }
  if (cmd == "try-mutex" && argc - a == 2) {
    // Exit 0 when the mutex can be taken at once.
    auto m = plat::NamedMutex::Open(arg(1));
    if (!m) return Fail("open");
    if (m->Acquire(0) == plat::WAIT_TIMEOUT) return 1;
    m->Release();
    return 0;
  }
  if (cmd == "poke" && argc - a == 4) {
    auto map = plat::FileMapping::Open(arg(1));
    if (!map) return Fail("open");
    size_t off = strtoul(argv[a + 2], nullptr, 10);
    if (off >= map->Size()) return 97;
    static_cast<unsigned char*>(map->Data())[off] = static_cast<unsigned char>(atoi(argv[a + 3]));
    return 0;
  }
  return 64;
}
