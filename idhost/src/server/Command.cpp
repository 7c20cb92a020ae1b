/*
 * Turns the command line into one Command value or throws a fmcli::UsageError. No argument selects
 * the service; otherwise the first argument alone decides, and a second one is refused only once
 * the first is recognised.
 */
#include "Command.h"

#include <strings.h>

#include <string>

const fmcli::Program kIdHostProgram{
    "idhost",
    "usage: idhost [install | uninstall | run]\n"
    "The Fenmark fingerprint software server.\n"
    "  (no command)  run as the service IdHost (as systemd starts it)\n"
    "  install       install the service IdHost, started automatically\n"
    "  uninstall     remove the service IdHost\n"
    "  run           run the server here until OK is pressed (debug only)\n"
    "A command may start with one '-' or '/' and is compared without regard to\n"
    "case; it takes no further arguments. Start failures and the bindings the\n"
    "server listens on are written to standard error.\n"};

Command ParseCommand(int argc, char** argv) {
  if (argc <= 1) return Command::kService;
  // Quoting is the shell's business here: each argument arrives unquoted.
  const char* word = argv[1];
  // One character is dropped at most: "-run" and "/run" match, while "--run" becomes "-run" and is
  // refused.
  if (word[0] == '-' || word[0] == '/') ++word;
  // kService doubles as "nothing matched", because no word stands for it. A new command therefore
  // needs a value of its own to pass the check below.
  Command known = Command::kService;
  if (strcasecmp(word, "install") == 0) known = Command::kInstall;
  if (strcasecmp(word, "uninstall") == 0) known = Command::kUninstall;
  if (strcasecmp(word, "run") == 0) known = Command::kRun;
  if (known == Command::kService) throw fmcli::UsageError(std::string("unknown command '") + argv[1] + "'");
  // A word more is a mistake the command would otherwise act past.
  if (argc > 2)
    throw fmcli::UsageError(std::string("'") + argv[1] + "' takes no further arguments, not '" + argv[2] +
                            "'");
  return known;
}
