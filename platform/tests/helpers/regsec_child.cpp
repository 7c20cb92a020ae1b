// Child program for the registry's access tests; run under other accounts.
//   regsec_child [--root DIR] [--admin 0|1] COMMAND ...
//   set KEY NAME TEXT       creates KEY (not open to all) and sets a REG_SZ
//   setopen KEY NAME TEXT   the same with KEY created open to all
//   get KEY NAME            prints the REG_SZ text
//   protect KEY             limits KEY to administrators
//   reset KEY               makes KEY, open to all, an administrators' key
//   lockfile PATH           holds a write lock of the file, as the store's
//                           writers take it, until killed
//   file PATH r|w           opens a file itself, for reading or for writing
//   readhold DB             reads a store's file through SQLite, read-only,
//                           and keeps its read transaction open until killed
//   writeloop KEY           rewrites two values forever (to be killed)
//   readloop KEY COUNT      waits for them, then reads them COUNT times; each
//                           must be whole (exit 101 when one is not)
// KEY is below HKLM, or below HKCU when it starts with "HKCU\".
// Exit status: 0 success, otherwise the registry error (99 when it does not
// fit), with a line on stderr; `file` exits 5 when the system refuses.
#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "plat/error.h"
#include "plat/registry.h"
#include "plat/testhooks.h"

using namespace plat;

namespace {

// Round `it` of writeloop: `words` 32-bit words, every one equal to it.
std::vector<uint32_t> Round(uint32_t it, size_t words) { return std::vector<uint32_t>(words, it); }

int Fail(const char* what, long err) {
  fprintf(stderr, "regsec_child: %s failed: error %ld\n", what, err);
  return err > 0 && err < 99 ? static_cast<int>(err) : 99;
}

HKEY Root(const char** key) {
  if (strncmp(*key, "HKCU\\", 5) == 0) {
    *key += 5;
    return HKEY_CURRENT_USER;
  }
  return HKEY_LOCAL_MACHINE;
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

  if ((cmd == "set" || cmd == "setopen") && args.size() == 3) {
    const char* key = args[0];
    HKEY root = Root(&key);
    HKEY k = nullptr;
    long e = RegCreateKeyEx(root, key, KEY_ALL_ACCESS, cmd == "setopen", &k);
    if (e) return Fail("create", e);
    e = RegSetValueEx(k, args[1], REG_SZ, reinterpret_cast<const uint8_t*>(args[2]),
                      static_cast<uint32_t>(strlen(args[2]) + 1));
    return e ? Fail("set", e) : 0;
  }
  if (cmd == "get" && args.size() == 2) {
    const char* key = args[0];
    HKEY root = Root(&key);
    HKEY k = nullptr;
    long e = RegOpenKeyEx(root, key, KEY_READ, &k);
    if (e) return Fail("open", e);
    char buf[4096];
    uint32_t size = sizeof buf - 1, type = 0;
    e = RegQueryValueEx(k, args[1], &type, reinterpret_cast<uint8_t*>(buf), &size);
    if (e) return Fail("query", e);
    buf[size] = 0;
    printf("%s\n", buf);
    return 0;
  }
  if (cmd == "protect" && args.size() == 1) {
    HKEY k = nullptr;
    long e = RegOpenKeyEx(HKEY_LOCAL_MACHINE, args[0], KEY_ALL_ACCESS, &k);
    if (e) return Fail("open", e);
    e = RegProtectKey(k);
    return e ? Fail("protect", e) : 0;
  }
  if (cmd == "reset" && args.size() == 1) {
    long e = RegResetKeyOpenToAll(args[0]);
    return e ? Fail("reset", e) : 0;
  }
  if (cmd == "lockfile" && args.size() == 1) {
    int fd = open(args[0], O_RDWR | O_CLOEXEC);
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    if (fd < 0 || fcntl(fd, F_OFD_SETLKW, &fl) != 0) return 99;
    printf("locked\n");
    fflush(stdout);
    for (;;) pause();
  }
  if (cmd == "readhold" && args.size() == 1) {
    sqlite3* db = nullptr;
    sqlite3_stmt* st = nullptr;
    if (sqlite3_open_v2(args[0], &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK ||
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK ||
        sqlite3_prepare_v2(db, "SELECT count(*) FROM vals", -1, &st, nullptr) != SQLITE_OK ||
        sqlite3_step(st) != SQLITE_ROW)
      return Fail("read", sqlite3_errcode(db));
    printf("reading\n");
    fflush(stdout);
    for (;;) pause();
  }
  if (cmd == "file" && args.size() == 2) {
    int fd = open(args[0], (args[1][0] == 'w' ? O_RDWR : O_RDONLY) | O_CLOEXEC);
    if (fd >= 0) {
      close(fd);
      return 0;
    }
    fprintf(stderr, "regsec_child: open %s: %s\n", args[0], strerror(errno));
    return errno == EACCES || errno == EPERM || errno == EROFS ? 5 : 99;
  }
  if (cmd == "writeloop" && args.size() == 1) {
    HKEY k = nullptr;
    long e = RegCreateKeyEx(HKEY_LOCAL_MACHINE, args[0], KEY_ALL_ACCESS, false, &k);
    if (e) return Fail("create", e);
    for (uint32_t it = 1;; ++it) {
      for (size_t words : {1024u, 3000u}) {
        std::vector<uint32_t> d = Round(it, words);
        e = RegSetValueEx(k, words == 1024u ? "a" : "b", REG_BINARY,
                          reinterpret_cast<const uint8_t*>(d.data()), static_cast<uint32_t>(d.size() * 4));
        if (e) return Fail("set", e);
      }
    }
  }
  if (cmd == "readloop" && args.size() == 2) {
    int count = atoi(args[1]);
    HKEY k = nullptr;
    long e = ERROR_FILE_NOT_FOUND;
    // The writer starts at its own pace: wait for its first round.
    for (int tries = 0; tries < 30000; ++tries) {
      e = k ? ERROR_SUCCESS : RegOpenKeyEx(HKEY_LOCAL_MACHINE, args[0], KEY_READ, &k);
      uint32_t size = 0;
      if (!e) e = RegQueryValueEx(k, "b", nullptr, nullptr, &size);
      if (e != ERROR_FILE_NOT_FOUND) break;
      usleep(1000);
    }
    if (e) return Fail("wait for the writer", e);
    for (int i = 0; i < count; ++i) {
      for (size_t words : {1024u, 3000u}) {
        std::vector<uint32_t> d(4096);
        uint32_t size = static_cast<uint32_t>(d.size() * 4), type = 0;
        e = RegQueryValueEx(k, words == 1024u ? "a" : "b", &type, reinterpret_cast<uint8_t*>(d.data()),
                            &size);
        if (e) return Fail("query", e);
        d.resize(size / 4);
        if (type != REG_BINARY || size != words * 4 || d != Round(d.empty() ? 0 : d[0], words)) {
          fprintf(stderr, "regsec_child: torn value (%u bytes)\n", size);
          return 101;
        }
      }
    }
    return 0;
  }
  return 98;
}
