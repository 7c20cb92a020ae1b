#pragma once
// Command-line conventions shared by the suite's programs:
//  - "--help" or "-h" prints the usage on standard output, exit status 0;
//  - a bad command line (unknown argument, malformed number) is one line on
//    standard error that names the problem, with exit status 2;
//  - a failure of the work itself is one line "name: why" on standard error.
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace fmcli {

struct Program {
  const char* name;   // as the program calls itself in its messages
  const char* usage;  // the whole --help text, ending with a line feed
};

// A bad command line; Run prints it with a pointer to --help.
struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The work failed; Run prints the reason.
struct Failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

bool IsHelp(const std::string& arg);

// Thrown by a program's own option loop when it meets IsHelp later on.
struct HelpRequested {};

// Runs body with the arguments after the program name and turns what it
// throws into the conventions above (Failure and other exceptions: status 1).
// A first argument of --help or -h answers the usage without running body.
int Run(const Program& program, int argc, char** argv,
        const std::function<int(const std::vector<std::string>& args)>& body);

// The usage error for an argument the program does not know.
UsageError UnknownArgument(const std::string& arg);
// The one argument of a program that takes only an output folder; a
// UsageError for an option or any other number of arguments.
std::string OutputFolder(const std::vector<std::string>& args);

// The whole of text as a decimal integer (or hexadecimal after "0x" when
// allowHex) within [min, max]; otherwise a UsageError naming what.
int64_t ParseInteger(const std::string& what, const std::string& text, int64_t min, int64_t max,
                     bool allowHex = false);
// The same for an unsigned value up to max.
uint64_t ParseUnsigned(const std::string& what, const std::string& text, uint64_t max, bool allowHex = false);
// The whole of text as a finite decimal number within [min, max].
double ParseNumber(const std::string& what, const std::string& text, double min, double max);

// Creates a folder and its missing parents; a Failure says which and why.
void MakeFolders(const std::string& path);
// Creates the folder that will hold the file path names (when it has one).
void MakeFoldersFor(const std::string& path);

// The text of an errno value, for "cannot write 'x': <text>".
std::string SystemText(int err);

// Writes "name: message" as one line on standard error: inner line breaks
// become "; ", so that a journal keeps it as one entry.
void PrintError(const char* name, const std::string& message);

}  // namespace fmcli
