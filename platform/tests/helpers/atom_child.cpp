// Child process for the global atom tests. Usage:
//   atom_child [--session N] add <name> <count>       adds count times
//   atom_child [--session N] find <name> <expected>   exit 0 when the atom is expected,
//                                                     2 when missing, 3 when another
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "plat/atom.h"
#include "plat/error.h"

int main(int argc, char** argv) {
  int a = 1;
  if (argc > 2 && std::strcmp(argv[1], "--session") == 0) {
    setenv("FENMARK_SESSION", argv[2], 1);
    setenv("FENMARK_TRUST_SESSION_ENV", "1", 1);  // the session is this test process's to choose
    a = 3;
  }
  const int args = argc - a;
  if (args == 3 && std::strcmp(argv[a], "add") == 0) {
    plat::ATOM atom = 0;
    for (int i = std::atoi(argv[a + 2]); i > 0; --i) {
      atom = plat::GlobalAddAtom(argv[a + 1]);
      if (atom == 0) {
        std::fprintf(stderr, "atom_child: add failed, error %u\n", plat::GetLastError());
        return 1;
      }
    }
    return 0;
  }
  if (args == 3 && std::strcmp(argv[a], "find") == 0) {
    const plat::ATOM atom = plat::GlobalFindAtom(argv[a + 1]);
    if (atom == 0) return plat::GetLastError() == plat::ERROR_FILE_NOT_FOUND ? 2 : 1;
    return atom == std::atoi(argv[a + 2]) ? 0 : 3;
  }
  std::fprintf(stderr, "usage: atom_child [--session N] add <name> <count> | find <name> <expected>\n");
  return 64;
}
