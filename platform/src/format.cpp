// The message-insert engine: "%1".."%99" with optional "!printf-spec!".
//
// One template walk writes straight into the caller's buffer; no allocation
// happens on this path because the trace formats every line prefix with it.
#include <cstdarg>
#include <cstring>

#include "plat/error.h"
#include "plat/text.h"

namespace plat {
namespace {

constexpr int kMaxInserts = 99;
// Widths and precisions above this are refused as a bad template rather than
// trusted (a template may come from the registry).
constexpr uint32_t kMaxWidth = 65535;

enum class Conv : uint8_t { kStr, kChar, kSigned, kUnsigned, kOctal, kHexLower, kHexUpper, kPointer };
enum class Size : uint8_t { kDefault, kChar8, kShort, k32, k64 };

struct Spec {
  bool left = false;
  bool zero = false;
  bool plus = false;
  bool space = false;
  bool alt = false;
  bool hasPrecision = false;
  uint32_t width = 0;
  uint32_t precision = 0;
  Size size = Size::kDefault;
  Conv conv = Conv::kStr;
};

// Bytes an argument occupies in a va_list, as the template declares it.
enum class ArgKind : uint8_t { kUnused, kPointer, kInt32, kInt64 };

ArgKind KindOf(const Spec& s) {
  switch (s.conv) {
    case Conv::kStr:
    case Conv::kPointer:
      return ArgKind::kPointer;
    default:
      return s.size == Size::k64 ? ArgKind::kInt64 : ArgKind::kInt32;
  }
}

template <class Ch>
bool IsDigit(Ch c) {
  return c >= Ch('0') && c <= Ch('9');
}

// Parses the text between the two '!' (p at its first character, end at the
// closing '!'). False for anything this engine does not format.
template <class Ch>
bool ParseSpec(const Ch* p, const Ch* end, Spec* out) {
  Spec s;
  for (; p < end; ++p) {
    if (*p == Ch('-'))
      s.left = true;
    else if (*p == Ch('0'))
      s.zero = true;
    else if (*p == Ch('+'))
      s.plus = true;
    else if (*p == Ch(' '))
      s.space = true;
    else if (*p == Ch('#'))
      s.alt = true;
    else
      break;
  }
  for (; p < end && IsDigit(*p); ++p) {
    s.width = s.width * 10 + uint32_t(*p - Ch('0'));
    if (s.width > kMaxWidth) return false;
  }
  if (p < end && *p == Ch('.')) {
    s.hasPrecision = true;
    for (++p; p < end && IsDigit(*p); ++p) {
      s.precision = s.precision * 10 + uint32_t(*p - Ch('0'));
      if (s.precision > kMaxWidth) return false;
    }
  }
  // Size prefixes: h, hh, l, ll, I32, I64 (also j, z, t as 64-bit).
  if (p < end) {
    if (*p == Ch('h')) {
      ++p;
      s.size = Size::kShort;
      if (p < end && *p == Ch('h')) {
        ++p;
        s.size = Size::kChar8;
      }
    } else if (*p == Ch('l')) {
      ++p;
      s.size = sizeof(long) == 8 ? Size::k64 : Size::k32;
      if (p < end && *p == Ch('l')) {
        ++p;
        s.size = Size::k64;
      }
    } else if (*p == Ch('j') || *p == Ch('z') || *p == Ch('t')) {
      ++p;
      s.size = Size::k64;
    } else if (*p == Ch('I')) {
      if (end - p >= 3 && p[1] == Ch('6') && p[2] == Ch('4')) {
        s.size = Size::k64;
        p += 3;
      } else if (end - p >= 3 && p[1] == Ch('3') && p[2] == Ch('2')) {
        s.size = Size::k32;
        p += 3;
      } else {
        return false;
      }
    }
  }
  if (end - p != 1) return false;
  switch (*p) {
    case Ch('s'):
      s.conv = Conv::kStr;
      break;
    case Ch('c'):
      s.conv = Conv::kChar;
      break;
    case Ch('d'):
    case Ch('i'):
      s.conv = Conv::kSigned;
      break;
    case Ch('u'):
      s.conv = Conv::kUnsigned;
      break;
    case Ch('o'):
      s.conv = Conv::kOctal;
      break;
    case Ch('x'):
      s.conv = Conv::kHexLower;
      break;
    case Ch('X'):
      s.conv = Conv::kHexUpper;
      break;
    case Ch('p'):
      s.conv = Conv::kPointer;
      break;
    default:
      return false;
  }
  // Strings and characters of the other width are not supported.
  if ((s.conv == Conv::kStr || s.conv == Conv::kChar) && s.size != Size::kDefault) return false;
  *out = s;
  return true;
}

// Bounded writer: counts what fits, notes when something did not.
template <class Ch>
struct Out {
  Ch* buf;
  size_t cap;  // characters available before the terminator
  size_t len = 0;
  bool overflow = false;

  void Put(Ch c) {
    if (len < cap)
      buf[len++] = c;
    else
      overflow = true;
  }
  void Put(const Ch* s, size_t n) {
    size_t room = cap - len;
    if (n > room) {
      n = room;
      overflow = true;
    }
    if (n) std::memcpy(buf + len, s, n * sizeof(Ch));
    len += n;
  }
  void Fill(Ch c, size_t n) {
    size_t room = cap - len;
    if (n > room) {
      n = room;
      overflow = true;
    }
    for (size_t i = 0; i < n; ++i) buf[len + i] = c;
    len += n;
  }
};

template <class Ch>
size_t StrLen(const Ch* s) {
  if constexpr (sizeof(Ch) == 1) {
    return std::strlen(s);
  } else {
    size_t n = 0;
    while (s[n]) ++n;
    return n;
  }
}

// Length of s but at most max characters (never reads beyond max).
template <class Ch>
size_t StrNLen(const Ch* s, size_t max) {
  size_t n = 0;
  while (n < max && s[n]) ++n;
  return n;
}

template <class Ch>
void PutPadded(Out<Ch>& o, const Spec& s, const Ch* text, size_t n) {
  size_t pad = s.width > n ? s.width - n : 0;
  if (!s.left) o.Fill(Ch(' '), pad);
  o.Put(text, n);
  if (s.left) o.Fill(Ch(' '), pad);
}

template <class Ch>
void PutNumber(Out<Ch>& o, const Spec& s, uint64_t raw) {
  // Reduce the raw argument to the declared size first.
  uint64_t mag = raw;
  bool negative = false;
  int bits = s.size == Size::k64 ? 64 : s.size == Size::kShort ? 16 : s.size == Size::kChar8 ? 8 : 32;
  if (s.conv == Conv::kPointer) bits = 64;
  if (bits < 64) mag &= (uint64_t(1) << bits) - 1;
  if (s.conv == Conv::kSigned) {
    int64_t v = int64_t(mag);
    if (bits < 64 && (mag & (uint64_t(1) << (bits - 1)))) v -= int64_t(1) << bits;
    negative = v < 0;
    mag = negative ? uint64_t(0) - uint64_t(v) : uint64_t(v);
  }

  char digits[24];
  size_t nd = 0;
  unsigned base = 10;
  const char* set = "0123456789abcdef";
  if (s.conv == Conv::kOctal)
    base = 8;
  else if (s.conv == Conv::kHexLower)
    base = 16;
  else if (s.conv == Conv::kHexUpper || s.conv == Conv::kPointer) {
    base = 16;
    set = "0123456789ABCDEF";
  }
  for (uint64_t v = mag; v; v /= base) digits[nd++] = set[v % base];

  // printf rules: precision is the minimum digit count (0 with value 0 prints
  // nothing); without a precision at least one digit.
  size_t minDigits = s.hasPrecision ? s.precision : 1;
  if (s.conv == Conv::kPointer && !s.hasPrecision) minDigits = 16;
  size_t zeros = minDigits > nd ? minDigits - nd : 0;
  if (s.conv == Conv::kOctal && s.alt && zeros == 0 && (nd == 0 || digits[nd - 1] != '0')) zeros = 1;

  char prefix[2];
  size_t np = 0;
  if (s.conv == Conv::kSigned) {
    if (negative)
      prefix[np++] = '-';
    else if (s.plus)
      prefix[np++] = '+';
    else if (s.space)
      prefix[np++] = ' ';
  } else if (s.alt && mag != 0 && (s.conv == Conv::kHexLower || s.conv == Conv::kHexUpper)) {
    prefix[np++] = '0';
    prefix[np++] = s.conv == Conv::kHexUpper ? 'X' : 'x';
  }

  size_t body = np + zeros + nd;
  size_t pad = s.width > body ? s.width - body : 0;
  if (s.zero && !s.left && !s.hasPrecision) {
    zeros += pad;
    pad = 0;
  }
  if (!s.left) o.Fill(Ch(' '), pad);
  for (size_t i = 0; i < np; ++i) o.Put(Ch(prefix[i]));
  o.Fill(Ch('0'), zeros);
  while (nd) o.Put(Ch(digits[--nd]));
  if (s.left) o.Fill(Ch(' '), pad);
}

template <class Ch>
void PutInsert(Out<Ch>& o, const Spec& s, uint64_t arg) {
  switch (s.conv) {
    case Conv::kStr: {
      static constexpr Ch kNull[] = {Ch('('), Ch('n'), Ch('u'), Ch('l'), Ch('l'), Ch(')'), Ch(0)};
      const Ch* str = reinterpret_cast<const Ch*>(static_cast<uintptr_t>(arg));
      if (!str) str = kNull;
      size_t n = s.hasPrecision ? StrNLen(str, s.precision) : StrLen(str);
      PutPadded(o, s, str, n);
      break;
    }
    case Conv::kChar: {
      Ch c = Ch(arg);
      PutPadded(o, s, &c, 1);
      break;
    }
    default:
      PutNumber(o, s, arg);
      break;
  }
}

// Where the arguments come from: an array (bounded by its count) or values
// fetched in advance from a va_list.
struct Args {
  const uintptr_t* array = nullptr;
  const uint64_t* fetched = nullptr;
  size_t count = 0;
  bool Get(int n, uint64_t* v) const {
    if (n < 1 || size_t(n) > count) return false;
    *v = array ? uint64_t(array[n - 1]) : fetched[n - 1];
    return true;
  }
};

// Reads "%<n>" at p (p just after '%', *p a digit 1-9): the insert number and
// the printf part. Returns the position after the insert or nullptr on a bad printf part.
template <class Ch>
const Ch* ReadInsert(const Ch* p, int* number, Spec* spec) {
  int n = *p++ - Ch('0');
  if (IsDigit(*p)) n = n * 10 + (*p++ - Ch('0'));
  *number = n;
  *spec = Spec();
  if (*p == Ch('!')) {
    const Ch* start = ++p;
    while (*p && *p != Ch('!')) ++p;
    if (*p != Ch('!') || !ParseSpec(start, p, spec)) return nullptr;
    ++p;
  }
  return p;
}

// The walk itself: 1 done, 0 too small, -1 bad template or argument.
template <class Ch>
int Format(Ch* buf, size_t size, const Ch* tmpl, const Args& args, size_t* outLen) {
  if (outLen) *outLen = 0;
  if (!buf || size == 0 || !tmpl) {
    SetLastError(!buf || !tmpl ? ERROR_INVALID_PARAMETER : ERROR_INSUFFICIENT_BUFFER);
    if (buf && size) buf[0] = 0;
    return !buf || !tmpl ? -1 : 0;
  }
  Out<Ch> o{buf, size - 1};
  const Ch* p = tmpl;
  while (*p) {
    if (*p != Ch('%')) {
      // Copy a run of literal text at once.
      const Ch* q = p;
      while (*q && *q != Ch('%')) ++q;
      o.Put(p, size_t(q - p));
      p = q;
      continue;
    }
    Ch c = p[1];
    if (c == Ch('0')) break;  // "%0": the message ends here, no line break
    if (c >= Ch('1') && c <= Ch('9')) {
      int n;
      Spec spec;
      const Ch* next = ReadInsert(p + 1, &n, &spec);
      uint64_t v;
      if (!next || !args.Get(n, &v)) {
        buf[0] = 0;
        SetLastError(ERROR_INVALID_PARAMETER);
        return -1;
      }
      PutInsert(o, spec, v);
      p = next;
      continue;
    }
    if (c == Ch('n')) {
      o.Put(Ch('\r'));
      o.Put(Ch('\n'));
      p += 2;
      continue;
    }
    if (c == 0) {  // a lone '%' at the end gives nothing
      ++p;
      continue;
    }
    // "%%", "%.", "%!", "% " and any other character: the character itself.
    o.Put(c);
    p += 2;
  }
  buf[o.len] = 0;
  if (outLen) *outLen = o.len;
  if (o.overflow) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  return 1;
}

// Fetches the va_list arguments 1..max, each as the template declares it.
template <class Ch>
bool FetchVa(const Ch* tmpl, va_list ap, uint64_t* vals, size_t* count) {
  ArgKind kinds[kMaxInserts + 1] = {};
  int max = 0;
  for (const Ch* p = tmpl; *p;) {
    if (*p != Ch('%')) {
      ++p;
      continue;
    }
    Ch c = p[1];
    if (c == Ch('0')) break;
    if (c >= Ch('1') && c <= Ch('9')) {
      int n;
      Spec spec;
      const Ch* next = ReadInsert(p + 1, &n, &spec);
      if (!next) return false;
      // The first use of an insert decides how it is fetched.
      if (kinds[n] == ArgKind::kUnused) kinds[n] = KindOf(spec);
      if (n > max) max = n;
      p = next;
      continue;
    }
    p += c ? 2 : 1;
  }
  va_list aq;
  va_copy(aq, ap);
  for (int i = 1; i <= max; ++i) {
    switch (kinds[i]) {
      case ArgKind::kInt32:
        vals[i - 1] = uint32_t(va_arg(aq, unsigned int));
        break;
      case ArgKind::kInt64:
        vals[i - 1] = uint64_t(va_arg(aq, unsigned long long));
        break;
      case ArgKind::kUnused:
      case ArgKind::kPointer:
        vals[i - 1] = uint64_t(reinterpret_cast<uintptr_t>(va_arg(aq, void*)));
        break;
    }
  }
  va_end(aq);
  *count = size_t(max);
  return true;
}

template <class Ch>
int FormatVa(Ch* buf, size_t size, const Ch* tmpl, va_list ap, size_t* outLen) {
  if (!tmpl) return Format<Ch>(buf, size, tmpl, Args{}, outLen);
  uint64_t vals[kMaxInserts];
  Args args;
  args.fetched = vals;
  if (!FetchVa(tmpl, ap, vals, &args.count)) {
    if (outLen) *outLen = 0;
    if (buf && size) buf[0] = 0;
    SetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  return Format(buf, size, tmpl, args, outLen);
}

}  // namespace

int FormatMessageArray(char* buf, size_t size, const char* tmpl, const uintptr_t* args, size_t nargs,
                       size_t* outLen) {
  Args a;
  a.array = args;
  a.count = args ? nargs : 0;
  return Format(buf, size, tmpl, a, outLen);
}

int FormatMessageV(char* buf, size_t size, const char* tmpl, va_list ap, size_t* outLen) {
  return FormatVa(buf, size, tmpl, ap, outLen);
}

int FormatMessageArrayW(char16_t* buf, size_t size, const char16_t* tmpl, const uintptr_t* args, size_t nargs,
                        size_t* outLen) {
  Args a;
  a.array = args;
  a.count = args ? nargs : 0;
  return Format(buf, size, tmpl, a, outLen);
}

int FormatMessageVW(char16_t* buf, size_t size, const char16_t* tmpl, va_list ap, size_t* outLen) {
  return FormatVa(buf, size, tmpl, ap, outLen);
}

bool FormatMessageToString(std::string& out, const char* tmpl, const uintptr_t* args, size_t nargs) {
  out.clear();
  if (!tmpl) return false;
  char local[256];
  size_t len = 0;
  int r = FormatMessageArray(local, sizeof local, tmpl, args, nargs, &len);
  if (r == 1) {
    out.assign(local, len);
    return true;
  }
  if (r < 0) return false;
  for (size_t cap = 1024;; cap *= 2) {
    std::string tmp(cap, '\0');
    r = FormatMessageArray(tmp.data(), cap, tmpl, args, nargs, &len);
    if (r == 1) {
      tmp.resize(len);
      out.swap(tmp);
      return true;
    }
    if (r < 0) return false;
  }
}

}  // namespace plat
