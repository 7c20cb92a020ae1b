// Child process for the platform's process, session and message-box tests.
//   mod_probe root                 prints the data root
//   mod_probe session              prints its session, then waits for end of input
//   mod_probe box <style>          shows a message box, exits with the button id
//   mod_probe break                exits 10 + DebugBreakIfDebugged()
// "--drop" before the mode runs it as the unprivileged user 65534 when root.
#include <grp.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "plat/msgbox.h"
#include "plat/process.h"

int main(int argc, char** argv) {
  int i = 1;
  if (i < argc && strcmp(argv[i], "--drop") == 0) {
    ++i;
    if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)) return 90;
  }
  if (i >= argc) return 2;
  std::string mode = argv[i];
  if (mode == "root") {
    printf("%s\n", plat::DataRoot().c_str());
    return 0;
  }
  if (mode == "session") {
    printf("%u\n", plat::CurrentSessionId());
    fflush(stdout);
    char c;
    while (read(0, &c, 1) > 0) {
    }
    return 0;
  }
  if (mode == "box" && i + 1 < argc) {
    return plat::MessageBox("Fingerprint operation failed.\nTry again?", "Biometric device",
                            static_cast<uint32_t>(strtoul(argv[i + 1], nullptr, 0)));
  }
  if (mode == "break") return 10 + (plat::DebugBreakIfDebugged() ? 1 : 0);
  return 2;
}
