// reg: query, change, export and import the registry store.
#include "Reg.h"
#include "cli.h"

namespace {

// Pairs the usage text with regtool::Reg and leaves the rest to fmcli::Run: main passes on the
// arguments, catches nothing itself, and returns Run's result as the exit status.
constexpr fmcli::Program kProgram{
    "reg",
    "usage: reg query  KEY [/v NAME | /ve]\n"
    "       reg add    KEY [/v NAME | /ve] [/t TYPE] [/d DATA] [/f]\n"
    "       reg delete KEY [/v NAME | /ve] [/f]\n"
    "       reg export KEY FILE\n"
    "       reg import FILE\n"
    "KEY is HKLM\\path or HKCU\\path. TYPE is REG_SZ (default), REG_EXPAND_SZ,\n"
    "REG_MULTI_SZ (items separated by \\0), REG_DWORD (decimal or 0x hex) or\n"
    "REG_BINARY (hex digits). Exit status 0 on success, 1 when the work fails, 2 for\n"
    "a bad command line.\n"};

}  // namespace

// Reg is passed as a function, so the importer's fuzz target can call the same code without this
// main.
int main(int argc, char** argv) { return fmcli::Run(kProgram, argc, argv, regtool::Reg); }
