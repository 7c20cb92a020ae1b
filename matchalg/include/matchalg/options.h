#pragma once
// Line-oriented option parser for the algorithm library's configuration files.
// Every line is split like a command line and matched against a table of
// option descriptions ("name:%d %f", "name:*%d" for a list, ":%s" for the
// wildcard that takes arguments following no option). Messages go to stderr.
#include <string>
#include <vector>

namespace ma {

// Kind codes of the value formats.
enum OptKind { kOptChar = 0, kOptShort = 1, kOptInt = 2, kOptFloat = 3, kOptDouble = 4, kOptString = 5 };

// Handler of one option. For a fixed option, args[i] points at the converted
// value of format i and nargs is the number of formats. For a list option,
// args[0] points at the first element of the value array (char, i16, i32,
// float, double, or rows of 201 chars for strings) and nargs is the count.
using OptHandler = void (*)(void* const* args, int nargs);

struct OptSpec {
  const char* spec;  // null ends a table given as an array
  OptHandler handler;
};

constexpr int kMaxOptions = 40;
constexpr int kMaxFixedValues = 10;
constexpr int kMaxStringLen = 199;
constexpr int kMaxExpandedToken = 499;

// Cuts the text at the first '#', LF and CR; splits at tab, space, '=', ','
// and ';'; drops "/*" ... "*/" token runs; expands $NAME pieces.
std::vector<std::string> SplitLine(const std::string& text);

// Parses one tokenised line (tokens[0] is the dummy "X"). Returns 0, the
// number of extra arguments, ~index of an option that lacked arguments,
// -1 for a handler of more than 10 values, -999 when out of memory.
int supergetopt3(const std::vector<std::string>& tokens, const OptSpec* specs, int nspecs);

// Converts a token by kind into value (large enough for the kind; 200 chars
// for strings). Returns 0 or -1 (reported on stderr).
int Getval(const std::string& token, int kind, void* value);

// Splits a format text into kind codes; returns their number or -1.
int Parse_Format(const std::string& text, std::vector<int>& kinds);

struct ParsedOption {
  std::string name;
  bool list = false;
  std::vector<int> kinds;
  OptHandler handler = nullptr;
};
// Splits an option description; returns the number of formats or a negative error.
int Parse_String(const std::string& spec, ParsedOption& out, bool& wildcard);

// Reads a configuration file line by line (pieces of at most maxChars),
// parsing each as "X " + line. onBad is called with the "X "-prefixed line and
// the parser result for a rejected line; when it returns false reading stops
// and the result is -2. Returns 0, or -1 when the file cannot be opened (no
// message: the callers write their own).
using BadLineFn = bool (*)(const std::string& line, int result);
int ReadConfigFile(const char* path, const OptSpec* specs, int nspecs, int maxChars, BadLineFn onBad);

}  // namespace ma
