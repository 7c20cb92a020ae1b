/*
 * Turns argument text into checked values, and turns whatever a program's body throws into one
 * line on standard error and an exit status. The parsers and folder helpers print nothing
 * themselves: they throw UsageError or Failure, and Run maps the thrown type to status 2 or 1, or
 * to the usage text for HelpRequested. Both integer parsers share one digit loop that works on the
 * magnitude alone, so sign and range are settled around it.
 */
#include "cli.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace fmcli {

namespace {

// Letters are decoded whatever the base, and the last comparison refuses those too large for it:
// 'a' gives 10, which passes in base 16 and becomes -1 in base 10.
int Digit(char c, int base) {
  int v = -1;
  if (c >= '0' && c <= '9')
    v = c - '0';
  else if (c >= 'a' && c <= 'f')
    v = c - 'a' + 10;
  else if (c >= 'A' && c <= 'F')
    v = c - 'A' + 10;
  return v < base ? v : -1;
}

UsageError NotWhole(const std::string& what, const std::string& text) {
  return UsageError(what + ": '" + text + "' is not a whole number");
}

// Digits of text from pos on in base, refusing anything else and any value
// above max.
uint64_t Magnitude(const std::string& what, const std::string& text, size_t pos, uint64_t max, bool allowHex,
                   bool* above) {
  int base = 10;
  if (allowHex && text.size() > pos + 1 && text[pos] == '0' &&
      (text[pos + 1] == 'x' || text[pos + 1] == 'X')) {
    base = 16;
    pos += 2;
  }
  // No digit is left here for an empty text, a lone "-" or a bare "0x".
  if (pos >= text.size()) throw NotWhole(what, text);
  uint64_t value = 0;
  *above = false;
  for (; pos < text.size(); ++pos) {
    const int d = Digit(text[pos], base);
    if (d < 0) throw NotWhole(what, text);
    // Tested before multiplying, because the product would wrap. In base 10 a value of
    // 1844674407370955161 still takes a 5 but not a 6. The loop goes on after an overflow, so a
    // stray letter further on is still reported as not a whole number.
    if (value > (UINT64_MAX - static_cast<uint64_t>(d)) / static_cast<uint64_t>(base))
      *above = true;
    else
      value = value * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
  }
  if (value > max) *above = true;
  return value;
}

template <class T>
UsageError OutOfRange(const std::string& what, const std::string& text, T min, T max) {
  return UsageError(what + ": " + text + " is out of range (" + std::to_string(min) + " to " +
                    std::to_string(max) + ")");
}

std::string Trimmed(double v) {
  char b[64];
  std::snprintf(b, sizeof b, "%g", v);
  return b;
}

}  // namespace

bool IsHelp(const std::string& arg) { return arg == "--help" || arg == "-h"; }

UsageError UnknownArgument(const std::string& arg) {
  if (arg.size() > 1 && arg[0] == '-') return UsageError("unknown option '" + arg + "'");
  return UsageError("unexpected argument '" + arg + "'");
}

std::string OutputFolder(const std::vector<std::string>& args) {
  for (const std::string& a : args) {
    if (IsHelp(a)) throw HelpRequested{};
    if (a.size() > 1 && a[0] == '-') throw UnknownArgument(a);
  }
  if (args.size() > 1) throw UnknownArgument(args[1]);
  if (args.empty()) throw UsageError("one output folder is needed");
  return args[0];
}

int64_t ParseInteger(const std::string& what, const std::string& text, int64_t min, int64_t max,
                     bool allowHex) {
  const bool negative = !text.empty() && text[0] == '-';
  bool above = false;
  // Negating INT64_MIN would overflow, so min + 1 is negated and the 1 added back unsigned: a min
  // of -128 gives 127 + 1 = 128. A min of 0 or more leaves 0, which lets "-0" through but not
  // "-5".
  const uint64_t limit =
      negative ? (min < 0 ? static_cast<uint64_t>(-(min + 1)) + 1 : 0) : static_cast<uint64_t>(max);
  const uint64_t m = Magnitude(what, text, negative ? 1 : 0, limit, allowHex, &above);
  if (above) throw OutOfRange(what, text, min, max);
  int64_t value = static_cast<int64_t>(m);
  if (negative) value = m > static_cast<uint64_t>(INT64_MAX) ? INT64_MIN : -static_cast<int64_t>(m);
  // The magnitude limit cannot see a value on the wrong side of the other bound, such as "3" when
  // min is 5.
  if (value < min || value > max) throw OutOfRange(what, text, min, max);
  return value;
}

uint64_t ParseUnsigned(const std::string& what, const std::string& text, uint64_t max, bool allowHex) {
  const bool negative = !text.empty() && text[0] == '-';
  bool above = false;
  // With a minus sign the limit is 0, so "-1" is reported as out of range rather than malformed,
  // and "-0" is accepted as 0.
  const uint64_t value = Magnitude(what, text, negative ? 1 : 0, negative ? 0 : max, allowHex, &above);
  if (above) throw OutOfRange(what, text, uint64_t{0}, max);
  return value;
}

double ParseNumber(const std::string& what, const std::string& text, double min, double max) {
  // strtod also takes blanks, "inf", "nan" and hexadecimal forms: none of
  // them is a number a person types here.
  const UsageError bad(what + ": '" + text + "' is not a number");
  size_t i = 0;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
  if (i >= text.size() || !(Digit(text[i], 10) >= 0 || text[i] == '.')) throw bad;
  if (text.compare(i, 2, "0x") == 0 || text.compare(i, 2, "0X") == 0) throw bad;
  // A successful strtod leaves errno alone, so an old ERANGE would otherwise be taken for this
  // call's.
  errno = 0;
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  // Refuses trailing text as in "5mm", and also a lone ".", where strtod converts nothing and end
  // stays at the start.
  if (end != text.c_str() + text.size()) throw bad;
  if (errno == ERANGE || !std::isfinite(v) || v < min || v > max)
    throw UsageError(what + ": " + text + " is out of range (" + Trimmed(min) + " to " + Trimmed(max) + ")");
  return v;
}

void MakeFolders(const std::string& path) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::create_directories(path, ec);
  if (ec) throw Failure("cannot create the folder '" + path + "': " + ec.message());
  if (!fs::is_directory(path, ec)) throw Failure("'" + path + "' is not a folder");
}

void MakeFoldersFor(const std::string& path) {
  const std::string parent = std::filesystem::path(path).parent_path().string();
  if (!parent.empty()) MakeFolders(parent);
}

std::string SystemText(int err) { return std::strerror(err); }

void PrintError(const char* name, const std::string& message) {
  std::string line = std::string(name) + ": ";
  // A break is only remembered until the next ordinary character, so a run of breaks yields one
  // separator and trailing ones yield none: "a\n\nb\n" becomes "a; b".
  bool pendingBreak = false;
  for (char c : message) {
    if (c == '\n' || c == '\r') {
      pendingBreak = true;
      continue;
    }
    // A sentence that ends already needs no separator of its own.
    if (pendingBreak && line.back() != ' ') line += (line.back() == '.' || line.back() == ':') ? " " : "; ";
    pendingBreak = false;
    line += c;
  }
  while (!line.empty() && (line.back() == ' ' || line.back() == ';')) line.pop_back();
  line += '\n';
  std::fflush(stdout);  // what was said before comes first
  std::fwrite(line.data(), 1, line.size(), stderr);
}

int Run(const Program& program, int argc, char** argv,
        const std::function<int(const std::vector<std::string>& args)>& body) {
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + (argc > 0 ? argc : 0));
  int status;
  try {
    if (!args.empty() && IsHelp(args[0])) throw HelpRequested{};
    status = body(args);
  } catch (const HelpRequested&) {
    std::fputs(program.usage, stdout);
    status = 0;
  } catch (const UsageError& e) {
    // This handler must stay ahead of the std::exception one, which would also catch a UsageError
    // and return 1.
    PrintError(program.name, std::string(e.what()) + " (see '" + program.name + " --help')");
    return 2;
  } catch (const std::exception& e) {
    PrintError(program.name, e.what());
    return 1;
  }
  // Output that could not be written (a full disk, a closed pipe) is a
  // failure too, not a silent success.
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    // Saved before PrintError, whose own output calls may change errno.
    const int err = errno;
    PrintError(program.name,
               "cannot write to standard output" + (err ? ": " + SystemText(err) : std::string()));
    return status ? status : 1;
  }
  return status;
}

}  // namespace fmcli
