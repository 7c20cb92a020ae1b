// Child program for the registry's cross-process tests.
//   reg_child [--root DIR] [--admin 0|1] COMMAND ...
//   set KEY NAME TEXT          REG_SZ into HKLM\KEY
//   get KEY NAME               prints the REG_SZ text
//   incr KEY NAME COUNT MUTEX  COUNT read-increment-write cycles under a named mutex
//   writeloop KEY              rewrites a set of values forever (to be killed),
//                              a line on stdout after each value
//                              (kLoopValues values, then "iteration")
//   check KEY                  verifies every value written by writeloop is whole
// Exit status: 0 success, otherwise the registry error (or 100+ for a
// failed check), with a line on stderr.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "plat/error.h"
#include "plat/named.h"
#include "plat/registry.h"
#include "plat/testhooks.h"

using namespace plat;

namespace {

constexpr int kLoopValues = 6;

// Tells a watching test that one more value is stored, so that it can kill
// the writer at a known point.
void Stored() {
  fputs("stored\n", stdout);
  fflush(stdout);
}

int Fail(const char* what, long err) {
  fprintf(stderr, "reg_child: %s failed: error %ld\n", what, err);
  return err > 0 && err < 100 ? static_cast<int>(err) : 99;
}

// Contents of value v at iteration it: a size that depends on both and
// every 32-bit word equal to the iteration, so a torn write shows.
std::vector<uint8_t> LoopData(int v, uint32_t it) {
  size_t words = 512 + static_cast<size_t>(v) * 700 + it % 97;
  std::vector<uint8_t> d(words * 4);
  for (size_t i = 0; i < words; ++i) memcpy(&d[i * 4], &it, 4);
  return d;
}

HKEY Create(const char* key) {
  HKEY k = nullptr;
  long e = RegCreateKeyEx(HKEY_LOCAL_MACHINE, key, KEY_ALL_ACCESS, false, &k);
  if (e) exit(Fail("create key", e));
  return k;
}

}  // namespace

int main(int argc, char** argv) {
  int a = 1;
  while (a + 1 < argc && argv[a][0] == '-' && argv[a][1] == '-') {
    if (!strcmp(argv[a], "--root"))
      setenv("FENMARK_ROOT", argv[a + 1], 1);
    else if (!strcmp(argv[a], "--admin"))
      SetAdministratorForTest(atoi(argv[a + 1]));
    a += 2;
  }
  if (a >= argc) return 98;
  std::string cmd = argv[a];
  std::vector<const char*> args(argv + a + 1, argv + argc);

  if (cmd == "set" && args.size() == 3) {
    HKEY k = Create(args[0]);
    long e = RegSetValueEx(k, args[1], REG_SZ, reinterpret_cast<const uint8_t*>(args[2]),
                           static_cast<uint32_t>(strlen(args[2]) + 1));
    return e ? Fail("set", e) : 0;
  }
  if (cmd == "get" && args.size() == 2) {
    HKEY k = nullptr;
    long e = RegOpenKeyEx(HKEY_LOCAL_MACHINE, args[0], KEY_READ, &k);
    if (e) return Fail("open", e);
    char buf[4096];
    uint32_t size = sizeof buf - 1, type = 0;
    e = RegQueryValueEx(k, args[1], &type, reinterpret_cast<uint8_t*>(buf), &size);
    if (e) return Fail("query", e);
    buf[size] = 0;
    printf("%s\n", buf);
    return 0;
  }
  if (cmd == "incr" && args.size() == 4) {
    HKEY k = Create(args[0]);
    auto mutex = NamedMutex::Create(args[3]);
    if (!mutex) return Fail("mutex", 1);
    int count = atoi(args[2]);
    for (int i = 0; i < count; ++i) {
      const uint32_t got = mutex->Acquire();  // an abandoned mutex is ours too
      if (got != WAIT_OBJECT_0 && got != WAIT_ABANDONED_0) return Fail("mutex", long(got));
      uint32_t v = 0, size = sizeof v, type = 0;
      long e = RegQueryValueEx(k, args[1], &type, reinterpret_cast<uint8_t*>(&v), &size);
      if (e == ERROR_FILE_NOT_FOUND)
        v = 0;
      else if (e)
        return Fail("query", e);
      ++v;
      e = RegSetValueEx(k, args[1], REG_DWORD, reinterpret_cast<uint8_t*>(&v), sizeof v);
      if (e) return Fail("set", e);
      mutex->Release();
    }
    return 0;
  }
  if (cmd == "writeloop" && args.size() == 1) {
    HKEY k = Create(args[0]);
    uint32_t it = 0;
    uint32_t size = sizeof it;
    // A first run finds no value and starts from 0.
    (void)RegQueryValueEx(k, "iteration", nullptr, reinterpret_cast<uint8_t*>(&it), &size);
    for (;;) {
      ++it;
      for (int v = 0; v < kLoopValues; ++v) {
        std::vector<uint8_t> d = LoopData(v, it);
        std::string name = "value" + std::to_string(v);
        long e = RegSetValueEx(k, name.c_str(), REG_BINARY, d.data(), static_cast<uint32_t>(d.size()));
        if (e) return Fail("set", e);
        Stored();
      }
      long e = RegSetValueEx(k, "iteration", REG_DWORD, reinterpret_cast<uint8_t*>(&it), sizeof it);
      if (e) return Fail("set", e);
      Stored();
    }
  }
  if (cmd == "check" && args.size() == 1) {
    HKEY k = nullptr;
    long e = RegOpenKeyEx(HKEY_LOCAL_MACHINE, args[0], KEY_ALL_ACCESS, &k);
    if (e) return Fail("open", e);
    uint32_t done = 0, size = sizeof done;
    e = RegQueryValueEx(k, "iteration", nullptr, reinterpret_cast<uint8_t*>(&done), &size);
    if (e) return Fail("query iteration", e);
    for (int v = 0; v < kLoopValues; ++v) {
      std::string name = "value" + std::to_string(v);
      std::vector<uint8_t> d(1 << 16);
      uint32_t n = static_cast<uint32_t>(d.size()), type = 0;
      e = RegQueryValueEx(k, name.c_str(), &type, d.data(), &n);
      if (e) return Fail("query value", e);
      uint32_t it = 0;
      if (n >= 4) memcpy(&it, d.data(), 4);
      // Whole means: exactly what iteration `it` wrote, and `it` is the
      // last completed round or the one after it.
      d.resize(n);
      if (type != REG_BINARY || d != LoopData(v, it) || (it != done && it != done + 1)) {
        fprintf(stderr, "reg_child: %s torn (iteration %u, completed %u, %u bytes)\n", name.c_str(), it, done,
                n);
        return 101;
      }
    }
    // The store still takes writes. The count stays: values of the round
    // after it may already be stored.
    e = RegSetValueEx(k, "iteration", REG_DWORD, reinterpret_cast<uint8_t*>(&done), sizeof done);
    if (e) return Fail("set after check", e);
    printf("%u\n", done);
    return 0;
  }
  fprintf(stderr, "reg_child: bad command\n");
  return 98;
}
