/*
 * Matches tokens against a table of option specs, converts the values after each option to the
 * types its format names, and passes them to the option's handler as pointers. Parse_String and
 * Parse_Format turn a spec into a ParsedOption; supergetopt3 builds the table anew on every call,
 * then walks the tokens and gives each option's values to ApplyValues, which converts them through
 * Getval. Handlers run during the walk, so an error further on leaves the effects of earlier
 * handlers in place. ReadConfigFile drives the same parser line by line, with SplitLine making the
 * tokens.
 */
#include "matchalg/options.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

namespace ma {

namespace {

// With '=' and ',' among the delimiters, "-n=5" reads as "-n 5" and "1,2,3" as three values.
bool IsDelim(char c) { return c == '\t' || c == ' ' || c == '=' || c == ',' || c == ';'; }

// Works piece by piece between '/' and '-', which are kept: "$A/b-$C" has the pieces "$A", "b" and
// "$C". Only a '$' that opens a piece is expanded, so "a$B" stays as it is; an unset variable
// leaves nothing behind. The length limit applies only to tokens holding a '$'.
std::string ExpandEnv(const std::string& token) {
  if (token.find('$') == std::string::npos) return token;
  std::string out;
  size_t i = 0;
  // i reaches size() after a trailing separator, giving one last empty piece; the pass with j at
  // size() sets i past it and ends the loop.
  while (i <= token.size()) {
    size_t j = token.find_first_of("/-", i);
    if (j == std::string::npos) j = token.size();
    std::string piece = token.substr(i, j - i);
    if (!piece.empty() && piece[0] == '$') {
      const char* v = std::getenv(piece.c_str() + 1);
      if (v) out += v;
    } else {
      out += piece;
    }
    if (j < token.size()) out += token[j];
    i = j + 1;
  }
  if (out.size() > static_cast<size_t>(kMaxExpandedToken)) out.resize(kMaxExpandedToken);
  return out;
}

// One value buffer per kind for list options; strings are rows of
// kStringRow chars.
constexpr int kStringRow = 201;
// Errors of the parse: a list mixing value types; out of memory.
constexpr int kErrMixedList = -1234, kErrNoMemory = -999;

// Only the buffer of the option's own kind is allocated. The values sit on the heap, so their
// addresses hold when a WorkOption is moved.
struct ListBuffers {
  std::unique_ptr<char[]> c;
  std::unique_ptr<short[]> s;
  std::unique_ptr<int[]> i;
  std::unique_ptr<float[]> f;
  std::unique_ptr<double[]> d;
  std::unique_ptr<char[]> str;
  void* Slot(int kind, int index) {
    switch (kind) {
      case kOptChar:
        return &c[index];
      case kOptShort:
        return &s[index];
      case kOptInt:
        return &i[index];
      case kOptFloat:
        return &f[index];
      case kOptDouble:
        return &d[index];
      default:
        return &str[static_cast<size_t>(index) * kStringRow];
    }
  }
};

// Values a list option can hold; ApplyValues drops those beyond it without an error.
constexpr int kListCapacity = 200;

// Allocates the one buffer that Slot will index for this kind; false means out of memory.
bool malloc_varargs(ListBuffers& b, int kind) {
  try {
    switch (kind) {
      case kOptChar:
        b.c.reset(new char[kListCapacity]);
        break;
      case kOptShort:
        b.s.reset(new short[kListCapacity]);
        break;
      case kOptInt:
        b.i.reset(new int[kListCapacity]);
        break;
      case kOptFloat:
        b.f.reset(new float[kListCapacity]);
        break;
      case kOptDouble:
        b.d.reset(new double[kListCapacity]);
        break;
      default:
        b.str.reset(new char[size_t(kStringRow) * kStringRow]());
        break;
    }
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "Bad malloc in malloc_varargs\n");
    return false;
  }
  return true;
}

// Storage for one fixed option's converted values.
union FixedValue {
  char c;
  short s;
  int i;
  float f;
  double d;
  char str[kMaxStringLen + 1];
};

// Move-only, because of the buffers' unique_ptrs.
struct WorkOption {
  ParsedOption opt;
  ListBuffers buf;
};

// Exact match on the whole name; of two options with the same name the first is found.
int FindOption(const std::vector<WorkOption>& opts, const std::string& token) {
  for (size_t k = 0; k < opts.size(); ++k)
    if (opts[k].opt.name == token) return static_cast<int>(k);
  return -1;
}

// The count is checked here, after the values have been converted; over the limit, the handler is
// not called.
int CallFunction(const ParsedOption& o, void* const* args, int n) {
  if (n > kMaxFixedValues) {
    std::fprintf(stderr, "CALL_FUNCTION: Bad number of arguments %d\n", n);
    return -1;
  }
  if (o.handler) o.handler(args, n);
  return 0;
}

// Converts values[from, to) for option k and calls its handler.
int ApplyValues(std::vector<WorkOption>& opts, int k, const std::vector<std::string>& values,
                bool reportShortage) {
  // Failures come back as ~k, which is negative even for option 0: -1 for k = 0, -3 for k = 2.
  WorkOption& w = opts[k];
  const ParsedOption& o = w.opt;
  if (o.list) {
    if (values.empty()) {
      std::fprintf(stderr, "User did not supply enough arguments to option name <%s>. Expected at least 1\n",
                   o.name.c_str());
      return ~k;
    }
    int n = 0;
    for (const std::string& v : values) {
      if (n >= kListCapacity) break;  // the buffers hold 200 values
      if (Getval(v, o.kinds[0], w.buf.Slot(o.kinds[0], n)) != 0) {
        std::fprintf(stderr, "Var arg list bad data type for option <%s>\n", o.name.c_str());
        return ~k;
      }
      ++n;
    }
    // A list handler gets a single pointer, to the first of n values in a row; for strings the
    // next value starts kStringRow chars on. The next use of the option overwrites them, so a
    // handler must copy what it keeps.
    void* args[1] = {w.buf.Slot(o.kinds[0], 0)};
    if (o.handler) o.handler(args, n);
    return 0;
  }
  const int nf = static_cast<int>(o.kinds.size());
  // Without reportShortage a shortage still fails, in the loop below, at the first value that is
  // missing.
  if (static_cast<int>(values.size()) < nf && reportShortage) {
    std::fprintf(stderr, "User did not supply enough arguments to option name <%s> Expected %d Got %d\n",
                 o.name.c_str(), nf, static_cast<int>(values.size()));
    return ~k;
  }
  // Sized once, so the pointers in args stay good; they die with this call, and a handler must
  // copy what it wants to keep.
  std::vector<FixedValue> store(nf);
  std::vector<void*> args(nf);
  for (int f = 0; f < nf; ++f) {
    if (f >= static_cast<int>(values.size()) || Getval(values[f], o.kinds[f], &store[f]) != 0) {
      // supergetopt3 takes a fixed option's values without looking for names, so "-a -b" with an
      // integer due after -a brings "-b" here: a missing value rather than a malformed one.
      if (f < static_cast<int>(values.size()) && FindOption(opts, values[f]) >= 0)
        std::fprintf(stderr, "User did not supply enough arguments to option name <%s>\n", o.name.c_str());
      else
        std::fprintf(stderr, "User did not supply correct arguments to option name <%s>\n", o.name.c_str());
      return ~k;
    }
    args[f] = &store[f];
  }
  return CallFunction(o, args.data(), nf);
}

}  // namespace

std::vector<std::string> SplitLine(const std::string& text) {
  size_t end = text.find_first_of("#\n\r");
  std::string s = text.substr(0, end);
  std::vector<std::string> raw;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && IsDelim(s[i])) ++i;
    size_t j = i;
    while (j < s.size() && !IsDelim(s[j])) ++j;
    if (j > i) raw.push_back(s.substr(i, j - i));
    i = j;
  }
  std::vector<std::string> out;
  bool inComment = false;
  for (const std::string& t : raw) {
    if (inComment) {
      if (t == "*/") inComment = false;
      continue;
    }
    if (t == "/*") {
      inComment = true;
      continue;
    }
    // Expanded after the split, so a variable whose value has blanks in it still makes one token.
    out.push_back(ExpandEnv(t));
  }
  return out;
}

// Returns 0 and stores the value, or -1 with value untouched. The whole token must convert: "12x"
// is no integer.
int Getval(const std::string& token, int kind, void* value) {
  const char* s = token.c_str();
  char* end = nullptr;
  // strtol sets errno on overflow but never clears it, so an old error would fail a good number.
  // Where long is no wider than int, errno is the only sign of overflow.
  errno = 0;
  switch (kind) {
    case kOptChar:
      if (token.size() != 1) {
        std::fprintf(stderr, " Getval: Bad argument. Expected character\n");
        return -1;
      }
      *static_cast<char*>(value) = token[0];
      return 0;
    case kOptShort: {
      long v = std::strtol(s, &end, 10);
      if (token.empty() || *end || errno || v < SHRT_MIN || v > SHRT_MAX) {
        std::fprintf(stderr, " Getval: Bad argument. Expected short\n");
        return -1;
      }
      *static_cast<short*>(value) = static_cast<short>(v);
      return 0;
    }
    case kOptInt: {
      long v = std::strtol(s, &end, 10);
      if (token.empty() || *end || errno || v < INT_MIN || v > INT_MAX) {
        std::fprintf(stderr, " Getval: Bad argument. Expected integer\n");
        return -1;
      }
      *static_cast<int*>(value) = static_cast<int>(v);
      return 0;
    }
    case kOptFloat: {
      float v = std::strtof(s, &end);
      if (token.empty() || *end) {
        std::fprintf(stderr, " Getval: Bad argument. Expected float\n");
        return -1;
      }
      *static_cast<float*>(value) = v;
      return 0;
    }
    case kOptDouble: {
      double v = std::strtod(s, &end);
      if (token.empty() || *end) {
        std::fprintf(stderr, " Getval: Bad argument. Expected double\n");
        return -1;
      }
      *static_cast<double*>(value) = v;
      return 0;
    }
    case kOptString: {
      char* out = static_cast<char*>(value);
      // Longer strings are cut, not refused; value must have room for kMaxStringLen + 1 chars.
      size_t n = token.size() < static_cast<size_t>(kMaxStringLen) ? token.size() : kMaxStringLen;
      std::memcpy(out, s, n);
      out[n] = 0;
      return 0;
    }
    default:
      std::fprintf(stderr, "Getval: Bad argument type %d\n", kind);
      return -1;
  }
}

// Cuts the text at each '%' and trims trailing blanks: "%d %lf" gives "%d" and "%lf", so 2. Text
// before the first '%' is ignored. Returns 0 when there is no '%', -1 on an unknown format.
int Parse_Format(const std::string& text, std::vector<int>& kinds) {
  kinds.clear();
  size_t i = text.find('%');
  if (i == std::string::npos) return 0;
  while (i != std::string::npos) {
    size_t j = text.find('%', i + 1);
    std::string piece = text.substr(i, j == std::string::npos ? std::string::npos : j - i);
    size_t e = piece.find_last_not_of(" \t");
    std::string p = piece.substr(0, e + 1);
    int kind;
    if (p == "%f")
      kind = kOptFloat;
    else if (p == "%lf")
      kind = kOptDouble;
    else if (p == "%c")
      kind = kOptChar;
    else if (p == "%hd")
      kind = kOptShort;
    else if (p == "%d")
      kind = kOptInt;
    else if (p == "%s")
      kind = kOptString;
    else {
      if (p.size() > 1)
        std::fprintf(stderr, "Bad format in <%s> near <%s>\n", text.c_str(), p.c_str());
      else
        std::fprintf(stderr, "Parse_Format: Bad format <%s> len=%d arg0=%s\n", text.c_str(),
                     static_cast<int>(p.size()), p.c_str());
      return -1;
    }
    kinds.push_back(kind);
    i = j;
  }
  return static_cast<int>(kinds.size());
}

// "-x:%d %f" is option -x with an int and a float; "-x:*%d" takes a list of ints; an empty name,
// as in ":*%s", marks the wildcard. Without a colon the option takes no values, which is reported
// but returns 0, not an error.
int Parse_String(const std::string& spec, ParsedOption& out, bool& wildcard) {
  wildcard = false;
  if (spec.size() < 2) {
    std::fprintf(stderr, "Parse_string: option has zero length <%s>\n", spec.c_str());
    return -1;
  }
  size_t colon = spec.find(':');
  std::string fmt;
  if (colon == std::string::npos) {
    out.name = spec;
  } else {
    out.name = spec.substr(0, colon);
    fmt = spec.substr(colon + 1);
  }
  if (out.name.size() > static_cast<size_t>(kMaxStringLen)) out.name.resize(kMaxStringLen);
  out.list = !fmt.empty() && fmt[0] == '*';
  if (out.list) fmt.erase(0, 1);
  if (out.name.empty()) wildcard = true;
  int n = Parse_Format(fmt, out.kinds);
  if (n < 0) return n;
  if (n == 0) {
    std::fprintf(stderr, "Parse_String: No formats given in <%s>\n", spec.c_str());
    return 0;
  }
  if (out.list) {
    for (int k : out.kinds)
      if (k != out.kinds[0]) {
        std::fprintf(stderr, "Not allowed to mix types in an option with a var arg list\n");
        return kErrMixedList;
      }
  }
  return n;
}

// Returns 0 on success, the number of stray tokens when no wildcard takes them, or a negative
// code. A bad spec returns before any handler has run.
int supergetopt3(const std::vector<std::string>& tokens, const OptSpec* specs, int nspecs) {
  if (nspecs > kMaxOptions) {
    std::fprintf(stderr, "Too many options in string. more than %d\n", kMaxOptions);
    nspecs = kMaxOptions;
  }
  std::vector<WorkOption> opts;
  int wildcardIndex = -1;
  try {
    opts.reserve(nspecs);
    // A null spec ends the table early.
    for (int k = 0; k < nspecs && specs[k].spec; ++k) {
      WorkOption w;
      bool wild = false;
      int r = Parse_String(specs[k].spec, w.opt, wild);
      if (r < 0) return r;
      w.opt.handler = specs[k].handler;
      if (w.opt.list && !w.opt.kinds.empty() && !malloc_varargs(w.buf, w.opt.kinds[0])) return kErrNoMemory;
      if (wild) {
        // The wildcard needs a name for messages; the token walk treats even a token equal to it
        // as an extra.
        w.opt.name = std::string("-ExtraArgsOptionXXX") + specs[k].spec;
        if (wildcardIndex >= 0) {
          std::fprintf(stderr, "Supergetopt Warning: Multiple wildcards found - replacing <%s> with <%s>\n",
                       opts[wildcardIndex].opt.name.c_str(), w.opt.name.c_str());
          // Replaced in place, so wildcardIndex stays right.
          opts[wildcardIndex] = std::move(w);
          continue;
        }
        wildcardIndex = static_cast<int>(opts.size());
      }
      opts.push_back(std::move(w));
    }
  } catch (const std::bad_alloc&) {
    return kErrNoMemory;
  }

  std::vector<std::string> extras;
  // Token 0 is skipped, as the program name in argv.
  size_t t = 1;
  while (t < tokens.size()) {
    int k = FindOption(opts, tokens[t]);
    if (k < 0 || k == wildcardIndex) {
      extras.push_back(tokens[t]);
      ++t;
      continue;
    }
    ++t;
    std::vector<std::string> values;
    // A list runs until the next known option name, so a mistyped option is taken as a value. A
    // fixed option takes its count of tokens, names included.
    if (opts[k].opt.list) {
      while (t < tokens.size() && FindOption(opts, tokens[t]) < 0) values.push_back(tokens[t++]);
    } else {
      size_t nf = opts[k].opt.kinds.size();
      while (t < tokens.size() && values.size() < nf) values.push_back(tokens[t++]);
    }
    int r = ApplyValues(opts, k, values, true);
    if (r != 0) return r;
  }
  if (extras.empty()) return 0;
  if (wildcardIndex < 0) {
    for (size_t e = 0; e < extras.size(); ++e)
      std::fprintf(stderr, "Extra arg #%d is <%s>\n", static_cast<int>(e) + 2, extras[e].c_str());
    return static_cast<int>(extras.size());
  }
  // Extras from anywhere on the line reach the wildcard together, after all other handlers.
  int r = ApplyValues(opts, wildcardIndex, extras, true);
  if (r != 0) {
    std::fprintf(stderr, "Problem with flagless arguments. Returning %d\n", r - 1);
    return r - 1;
  }
  return 0;
}

// Returns -1 if the file cannot be opened, -2 if onBad stopped the reading, otherwise 0, even when
// lines failed. With a null onBad, failed lines are passed over.
int ReadConfigFile(const char* path, const OptSpec* specs, int nspecs, int maxChars, BadLineFn onBad) {
  std::FILE* f = std::fopen(path, "r");
  if (!f) return -1;
  std::vector<char> buf(static_cast<size_t>(maxChars) + 1);
  int result = 0;
  while (std::fgets(buf.data(), maxChars + 1, f)) {
    std::string line(buf.data());
    size_t hash = line.find('#');
    // SplitLine would drop the comment too; cutting it here also keeps it out of the text given to
    // onBad.
    if (hash != std::string::npos) line.resize(hash);
    // Fills the place of token 0, which supergetopt3 skips; without it the line's first option
    // would be lost.
    std::string withX = "X " + line;
    int r = supergetopt3(SplitLine(withX), specs, nspecs);
    // r may be positive here, for stray tokens; true from onBad goes on to the next line.
    if (r != 0 && onBad && !onBad(withX, r)) {
      result = -2;
      break;
    }
  }
  std::fclose(f);
  return result;
}

}  // namespace ma
