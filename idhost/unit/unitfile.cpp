// Build step of the install: writes the service's unit file for a program
// path and a data root into a staging folder, through the same writer and
// with the same settings "idhost install" uses, so the installed unit and an
// installed service never differ.
//   idhost_unitfile <folder> <program path> <data root>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "ServiceIdentity.h"
#include "plat/error.h"
#include "plat/registry.h"
#include "plat/service.h"

int main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == "--help") {
    std::printf(
        "usage: idhost_unitfile <folder> <program path> <data root>\n"
        "Writes %s.service for the program and its data root into the folder.\n",
        kServiceName);
    return 0;
  }
  if (argc != 4) {
    std::fprintf(stderr, "idhost_unitfile: a folder, a program path and a data root are needed\n");
    return 2;
  }
  // The staging folder is no unit folder systemd reads (so none is asked to
  // reload), and writing it needs no rights over the machine: whoever runs
  // the install is the administrator of what it stages.
  if (setenv("FENMARK_UNIT_DIR", argv[1], 1) != 0 || setenv("FENMARK_ADMIN", "1", 1) != 0) {
    std::perror("idhost_unitfile");
    return 1;
  }
  if (!plat::InstallService(kServiceName, kDisplayName, argv[2], false, ServiceSettings(argv[3]))) {
    std::fprintf(stderr, "idhost_unitfile: cannot write %s/%s.service (error %u)\n", argv[1], kServiceName,
                 plat::GetLastError());
    return 1;
  }
  return 0;
}
