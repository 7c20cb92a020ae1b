// Code pages: the process's ANSI page, conversions to and from UTF-16 and the
// multibyte string helpers of the ANSI page.
//
// UTF-8 (65001) is converted by our own code (it is the default page and the
// hot one); every other page goes through glibc iconv as "CP<n>".
#include <iconv.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>

#include "plat/ascii.h"
#include "plat/error.h"
#include "plat/text.h"
#include "plat/unicode.h"
#include "testoverrides.h"

namespace plat {
namespace {

constexpr char16_t kReplacement = 0xFFFD;
constexpr char kDefaultChar = '?';

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
constexpr const char* kUtf16Host = "UTF-16BE";
#else
constexpr const char* kUtf16Host = "UTF-16LE";
#endif

// ---- iconv descriptors, opened once per page and kept ----

struct PageEntry {
  uint32_t cp = 0;
  bool known = false;
  iconv_t toWide = reinterpret_cast<iconv_t>(-1);
  iconv_t fromWide = reinterpret_cast<iconv_t>(-1);
};

constexpr size_t kMaxPages = 32;
std::mutex gPagesMu;  // guards the table and every use of its descriptors
PageEntry gPages[kMaxPages];
size_t gPageCount = 0;

void PageName(uint32_t cp, char* name, size_t size) { std::snprintf(name, size, "CP%u", cp); }

// Finds or opens the descriptors of a page; nullptr when iconv does not know
// it. Call with gPagesMu held.
PageEntry* PageLocked(uint32_t cp, PageEntry* scratch) {
  for (size_t i = 0; i < gPageCount; ++i)
    if (gPages[i].cp == cp) return gPages[i].known ? &gPages[i] : nullptr;
  char name[24];
  PageName(cp, name, sizeof name);
  PageEntry e;
  e.cp = cp;
  e.toWide = iconv_open(kUtf16Host, name);
  e.fromWide = iconv_open(name, kUtf16Host);
  e.known = e.toWide != reinterpret_cast<iconv_t>(-1) && e.fromWide != reinterpret_cast<iconv_t>(-1);
  if (!e.known) {
    if (e.toWide != reinterpret_cast<iconv_t>(-1)) iconv_close(e.toWide);
    if (e.fromWide != reinterpret_cast<iconv_t>(-1)) iconv_close(e.fromWide);
    e.toWide = e.fromWide = reinterpret_cast<iconv_t>(-1);
  }
  if (gPageCount < kMaxPages) {
    gPages[gPageCount] = e;
    PageEntry* kept = &gPages[gPageCount++];
    return kept->known ? kept : nullptr;
  }
  // Table full: the caller closes the scratch descriptors after use.
  *scratch = e;
  return e.known ? scratch : nullptr;
}

void CloseScratch(PageEntry& scratch) {
  if (scratch.toWide != reinterpret_cast<iconv_t>(-1)) iconv_close(scratch.toWide);
  if (scratch.fromWide != reinterpret_cast<iconv_t>(-1)) iconv_close(scratch.fromWide);
}

// The double-byte pages: Japanese (Shift JIS), simplified Chinese, Korean and
// traditional Chinese (Big5), and their lead-byte ranges.
constexpr uint32_t kPageShiftJis = 932;
constexpr uint32_t kPageGbk = 936;
constexpr uint32_t kPageKorean = 949;
constexpr uint32_t kPageBig5 = 950;
constexpr uint8_t kDbcsLeadFirst = 0x81;
constexpr uint8_t kDbcsLeadLast = 0xFE;
constexpr uint8_t kShiftJisLeadLast1 = 0x9F;  // Shift JIS leads: 81..9F and E0..FC
constexpr uint8_t kShiftJisLeadFirst2 = 0xE0;
constexpr uint8_t kShiftJisLeadLast2 = 0xFC;
// The Windows pages of the Latin, Cyrillic, Greek, ... scripts.
constexpr uint32_t kPageWindowsFirst = 1250;
constexpr uint32_t kPageWindowsLast = 1258;

bool IsDbcsPage(uint32_t cp) {
  return cp == kPageShiftJis || cp == kPageGbk || cp == kPageKorean || cp == kPageBig5;
}

// Pages whose undefined bytes Windows maps to the code point of the same
// value (so any byte string survives a round trip), as opposed to the
// multibyte pages where an invalid sequence becomes U+FFFD.
bool IsSingleBytePage(uint32_t cp) {
  if (IsDbcsPage(cp)) return false;
  return cp < 1000 || (cp >= kPageWindowsFirst && cp <= kPageWindowsLast);
}

// ---- output sinks that never write past the caller's buffer ----

template <class T>
struct Sink {
  T* dst;
  size_t cap;  // 0: count only
  size_t count = 0;
  bool overflow = false;
  bool Put(T v) {
    if (dst) {
      if (count >= cap) {
        overflow = true;
        return false;
      }
      dst[count] = v;
    }
    ++count;
    return true;
  }
};

// ---- UTF-8 ----

// The second-byte limits after the lead bytes at the edges of the ranges.
constexpr uint8_t kOverlong3Min = 0xA0;   // E0 80..9F would be overlong
constexpr uint8_t kSurrogateLead = 0xED;  // ED A0..BF would be surrogates
constexpr uint8_t kSurrogateLeadMax = 0x9F;
constexpr uint8_t kOverlong4Min = 0x90;  // F0 80..8F would be overlong
constexpr uint8_t kLastLeadMax = 0x8F;   // F4 90.. is past U+10FFFF

// The length a lead byte announces and the range its first continuation byte
// must fall in (narrower after E0, ED, F0 and F4: no overlong forms, no
// UTF-16 surrogates, nothing above U+10FFFF); false when b leads nothing.
struct Utf8Lead {
  size_t len = 0;
  uint8_t lo = unicode::kContFirst;
  uint8_t hi = unicode::kContLast;
};

bool ReadLead(uint8_t b, Utf8Lead* lead) {
  using namespace unicode;
  if (b >= kLead2First && b <= kLead2Last) {
    lead->len = 2;
  } else if (b >= kLead3First && b <= kLead3Last) {
    lead->len = 3;
    if (b == kLead3First) lead->lo = kOverlong3Min;
    if (b == kSurrogateLead) lead->hi = kSurrogateLeadMax;
  } else if (b >= kLead4First && b <= kLead4Last) {
    lead->len = 4;
    if (b == kLead4First) lead->lo = kOverlong4Min;
    if (b == kLead4Last) lead->hi = kLastLeadMax;
  } else {
    return false;
  }
  return true;
}

bool IsCont(uint8_t b) { return b >= unicode::kContFirst && b <= unicode::kContLast; }

// Length of a well-formed UTF-8 sequence at p, 0 when the bytes there are not
// one (p[0] must be non-zero). Never reads past a zero byte.
size_t Utf8SeqLen(const uint8_t* p, size_t avail) {
  if (p[0] < unicode::kContFirst) return 1;
  Utf8Lead lead{};
  if (!ReadLead(p[0], &lead)) return 0;
  if (avail < 2 || p[1] < lead.lo || p[1] > lead.hi) return 0;
  for (size_t i = 2; i < lead.len; ++i)
    if (avail <= i || !IsCont(p[i])) return 0;
  return lead.len;
}

// Bytes of an ill-formed sequence to replace by one U+FFFD: the lead byte and
// the continuation bytes that were still acceptable (the maximal subpart).
size_t Utf8BadLen(const uint8_t* p, size_t avail) {
  Utf8Lead lead{};
  if (!ReadLead(p[0], &lead)) return 1;
  size_t i = 1;
  if (i < avail && p[1] >= lead.lo && p[1] <= lead.hi) {
    ++i;
    while (i < lead.len && i < avail && IsCont(p[i])) ++i;
  }
  return i;
}

// The code point of the well-formed sequence of len bytes at p: the lead
// keeps 7 - len payload bits; each continuation adds six.
uint32_t Utf8CodePoint(const uint8_t* p, size_t len) {
  if (len == 1) return p[0];
  uint32_t cp = p[0] & ((1u << (7 - len)) - 1);
  for (size_t k = 1; k < len; ++k) cp = (cp << unicode::kContShift) | (p[k] & 0x3F);
  return cp;
}

bool Utf8ToWide(const uint8_t* s, size_t n, Sink<char16_t>& out) {
  size_t i = 0;
  while (i < n) {
    uint8_t b = s[i];
    if (b < 0x80) {
      if (!out.Put(b)) return false;
      ++i;
      continue;
    }
    size_t len = Utf8SeqLen(s + i, n - i);
    if (len == 0) {
      if (!out.Put(kReplacement)) return false;
      i += Utf8BadLen(s + i, n - i);
      continue;
    }
    uint32_t cp = Utf8CodePoint(s + i, len);
    if (cp >= unicode::kSupplementaryFirst) {
      cp -= unicode::kSupplementaryFirst;
      if (!out.Put(char16_t(unicode::kSurrogateFirst + (cp >> unicode::kSurrogateShift))) ||
          !out.Put(char16_t(unicode::kLowSurrogateFirst + (cp & unicode::kSurrogateMask))))
        return false;
    } else if (!out.Put(char16_t(cp))) {
      return false;
    }
    i += len;
  }
  return true;
}

bool WideToUtf8(const char16_t* s, size_t n, Sink<char>& out) {
  using namespace unicode;
  for (size_t i = 0; i < n; ++i) {
    uint32_t c = s[i];
    if (c >= kSurrogateFirst && c <= kSurrogateLast) {
      if (c <= kHighSurrogateLast && i + 1 < n && s[i + 1] >= kLowSurrogateFirst &&
          s[i + 1] <= kSurrogateLast) {
        c = kSupplementaryFirst + ((c - kSurrogateFirst) << kSurrogateShift) +
            (s[i + 1] - kLowSurrogateFirst);
        ++i;
      } else {
        c = kReplacement;  // a lone surrogate has no UTF-8 form
      }
    }
    bool ok;
    if (c < 0x80) {
      ok = out.Put(char(c));
    } else {
      // The lead byte, then six bits a continuation byte, highest first.
      size_t len = c < 0x800 ? 2 : c < kSupplementaryFirst ? 3 : 4;
      uint8_t mark = len == 2 ? kLead2Mark : len == 3 ? kLead3Mark : kLead4Mark;
      size_t shift = (len - 1) * kContShift;
      ok = out.Put(char(mark | (c >> shift)));
      while (ok && shift > 0) {
        shift -= kContShift;
        ok = out.Put(char(kContFirst | ((c >> shift) & 0x3F)));
      }
    }
    if (!ok) return false;
  }
  return true;
}

// ---- iconv runs ----

// Moves iconv output to a sink: UTF-16 units for the wide side, bytes for
// the multibyte side.
bool Emit(const char* tmp, size_t produced, Sink<char16_t>& out) {
  for (size_t k = 0; k + 1 < produced; k += 2) {
    char16_t u;
    std::memcpy(&u, tmp + k, 2);
    if (!out.Put(u)) return false;
  }
  return true;
}

bool Emit(const char* tmp, size_t produced, Sink<char>& out) {
  for (size_t k = 0; k < produced; ++k)
    if (!out.Put(tmp[k])) return false;
  return true;
}

// Runs a conversion through cd in chunks. `bad` is called at an input
// position iconv refuses; it writes a replacement and says how many input
// bytes to skip.
template <class T, class OnBad>
bool IconvRun(iconv_t cd, const char* s, size_t n, Sink<T>& out, OnBad bad) {
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  char* in = const_cast<char*>(s);
  size_t inLeft = n;
  char tmp[512];
  while (inLeft) {
    char* o = tmp;
    size_t oLeft = sizeof tmp;
    size_t r = iconv(cd, &in, &inLeft, &o, &oLeft);
    int err = r == size_t(-1) ? errno : 0;
    if (!Emit(tmp, sizeof tmp - oLeft, out)) return false;
    if (!err || err == E2BIG) continue;
    if (err != EILSEQ && err != EINVAL) return false;
    size_t skip = 0;
    if (!bad(in, inLeft, &skip)) return false;
    in += skip;
    inLeft -= skip;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
  // A stateful page may still owe a shift back to its initial state.
  char* o = tmp;
  size_t oLeft = sizeof tmp;
  iconv(cd, nullptr, nullptr, &o, &oLeft);
  return Emit(tmp, sizeof tmp - oLeft, out);
}

bool IconvToWide(iconv_t cd, uint32_t cp, const char* s, size_t n, Sink<char16_t>& out) {
  const bool single = IsSingleBytePage(cp);
  return IconvRun(cd, s, n, out, [&](const char* at, size_t, size_t* skip) {
    *skip = 1;
    return out.Put(single ? char16_t(uint8_t(*at)) : kReplacement);
  });
}

bool IconvFromWide(iconv_t cd, const char16_t* s, size_t n, Sink<char>& out, bool* usedDefault) {
  return IconvRun(cd, reinterpret_cast<const char*>(s), n * 2, out,
                  [&](const char* at, size_t left, size_t* skip) {
                    // One default character per code point: a valid pair is skipped whole.
                    char16_t u;
                    std::memcpy(&u, at, 2);
                    *skip = 2;
                    if (u >= unicode::kSurrogateFirst && u <= unicode::kHighSurrogateLast && left >= 4) {
                      char16_t v;
                      std::memcpy(&v, at + 2, 2);
                      if (v >= unicode::kLowSurrogateFirst && v <= unicode::kSurrogateLast) *skip = 4;
                    }
                    if (usedDefault) *usedDefault = true;
                    return out.Put(kDefaultChar);
                  });
}

// ---- ANSI page ----

uint32_t ParsePage(const char* s) {
  if (!s || !*s) return 0;
  char* end = nullptr;
  unsigned long v = std::strtoul(s, &end, 10);
  if (*end || v == 0 || v > 0xFFFF) return 0;
  return uint32_t(v);
}

uint32_t DefaultAcp() {
  static const uint32_t acp = [] {
    uint32_t cp = ParsePage(std::getenv("FENMARK_ACP"));
    if (cp == 0 || cp == CP_UTF16LE || !IsValidCodePage(cp)) cp = CP_UTF8;
    return cp;
  }();
  return acp;
}

uint32_t Resolve(uint32_t cp) { return cp == CP_ACP ? GetACP() : cp; }

// ---- multibyte character model of the ANSI page ----

enum class MbKind { kSingle, kUtf8, kDbcs };

struct MbMode {
  MbKind kind;
  uint32_t cp;
};

MbMode Mode() {
  uint32_t cp = GetACP();
  if (cp == CP_UTF8) return {MbKind::kUtf8, cp};
  if (IsDbcsPage(cp)) return {MbKind::kDbcs, cp};
  return {MbKind::kSingle, cp};
}

bool DbcsLead(uint32_t cp, uint8_t b) {
  if (cp == kPageShiftJis)
    return (b >= kDbcsLeadFirst && b <= kShiftJisLeadLast1) ||
           (b >= kShiftJisLeadFirst2 && b <= kShiftJisLeadLast2);
  return b >= kDbcsLeadFirst && b <= kDbcsLeadLast;
}

// Bytes of the character at p under a mode; 0 at the terminator.
size_t CharLen(const MbMode& m, const uint8_t* p) {
  if (*p == 0) return 0;
  if (*p < 0x80) return 1;
  switch (m.kind) {
    case MbKind::kUtf8: {
      size_t n = Utf8SeqLen(p, 4);
      return n ? n : 1;
    }
    case MbKind::kDbcs:
      return DbcsLead(m.cp, *p) && p[1] ? 2 : 1;
    default:
      return 1;
  }
}

uint32_t CharValue(const uint8_t* p, size_t n) {
  uint32_t v = 0;
  for (size_t i = 0; i < n; ++i) v = (v << 8) | p[i];
  return v;
}

// Reads the character at p and moves past it; 0 at the terminator.
uint32_t Next(const MbMode& m, const uint8_t*& p) {
  size_t n = CharLen(m, p);
  uint32_t v = CharValue(p, n);
  p += n;
  return v;
}

const uint8_t* U(const char* s) { return reinterpret_cast<const uint8_t*>(s ? s : ""); }

int Sign(uint32_t a, uint32_t b) { return a < b ? -1 : a > b ? 1 : 0; }

int Compare(const char* a, const char* b, size_t nchars, bool fold) {
  MbMode m = Mode();
  const uint8_t* p = U(a);
  const uint8_t* q = U(b);
  for (size_t i = 0; i < nchars; ++i) {
    uint32_t c = Next(m, p);
    uint32_t d = Next(m, q);
    if (fold) {
      c = AsciiToLower(c);
      d = AsciiToLower(d);
    }
    if (c != d) return Sign(c, d);
    if (c == 0) return 0;
  }
  return 0;
}

bool InSet(const MbMode& m, const uint8_t* set, uint32_t c) {
  for (const uint8_t* p = set; *p;)
    if (Next(m, p) == c) return true;
  return false;
}

}  // namespace

uint32_t GetACP() {
  const TestOverrides* o = ActiveTestOverrides();
  uint32_t t = o ? o->acp.load(std::memory_order_relaxed) : 0;
  return t ? t : DefaultAcp();
}

bool IsValidCodePage(uint32_t cp) {
  if (cp == CP_UTF16LE || cp == CP_UTF8) return true;
  if (cp == CP_ACP || cp > 0xFFFF) return false;
  std::lock_guard<std::mutex> lock(gPagesMu);
  PageEntry scratch;
  bool ok = PageLocked(cp, &scratch) != nullptr;
  CloseScratch(scratch);
  return ok;
}

namespace {

// The part both directions share: UTF-8 directly, other pages through their
// iconv descriptors, and the Windows results for overflow and bad input.
template <class Out, class Utf8Fn, class IconvFn>
int Convert(uint32_t cp, Sink<Out>& out, Utf8Fn viaUtf8, IconvFn viaIconv) {
  bool ok;
  if (cp == CP_UTF8) {
    ok = viaUtf8();
  } else if (cp == CP_UTF16LE) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  } else {
    std::lock_guard<std::mutex> lock(gPagesMu);
    PageEntry scratch;
    PageEntry* e = PageLocked(cp, &scratch);
    if (!e) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return 0;
    }
    ok = viaIconv(*e);
    CloseScratch(scratch);
  }
  if (out.overflow) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  if (!ok || out.count > size_t(INT32_MAX)) {
    SetLastError(ERROR_NO_UNICODE_TRANSLATION);
    return 0;
  }
  return int(out.count);
}

}  // namespace

int MultiByteToWideChar(uint32_t cp, const char* src, int srcLen, char16_t* dst, int dstLen) {
  if (!src || srcLen == 0 || srcLen < -1 || dstLen < 0 || (dstLen > 0 && !dst)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  cp = Resolve(cp);
  size_t n = srcLen == -1 ? std::strlen(src) + 1 : size_t(srcLen);
  Sink<char16_t> out{dstLen ? dst : nullptr, size_t(dstLen)};
  return Convert(
      cp, out, [&] { return Utf8ToWide(reinterpret_cast<const uint8_t*>(src), n, out); },
      [&](PageEntry& e) { return IconvToWide(e.toWide, cp, src, n, out); });
}

int WideCharToMultiByte(uint32_t cp, const char16_t* src, int srcLen, char* dst, int dstLen,
                        bool* usedDefault) {
  if (usedDefault) *usedDefault = false;
  if (!src || srcLen == 0 || srcLen < -1 || dstLen < 0 || (dstLen > 0 && !dst)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  cp = Resolve(cp);
  size_t n = srcLen == -1 ? wcslen16(src) + 1 : size_t(srcLen);
  Sink<char> out{dstLen ? dst : nullptr, size_t(dstLen)};
  return Convert(
      cp, out, [&] { return WideToUtf8(src, n, out); },
      [&](PageEntry& e) { return IconvFromWide(e.fromWide, src, n, out, usedDefault); });
}

namespace {

// Whole-string conversion over one of the two calls: ask the size, convert,
// and leave out empty on any failure.
template <class In, class Out, class Call>
bool ConvertWhole(const In& src, Out& out, Call call) {
  out.clear();
  if (src.empty()) return true;
  if (src.size() > size_t(INT32_MAX)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  int need = call(src.data(), int(src.size()), nullptr, 0);
  if (need <= 0) return false;
  out.resize(size_t(need));
  int got = call(src.data(), int(src.size()), out.data(), need);
  if (got <= 0) {
    out.clear();
    return false;
  }
  out.resize(size_t(got));
  return true;
}

}  // namespace

bool ToWide(uint32_t cp, const std::string& src, std::u16string& out) {
  return ConvertWhole(src, out, [cp](const char* s, int n, char16_t* d, int dn) {
    return MultiByteToWideChar(cp, s, n, d, dn);
  });
}

bool FromWide(uint32_t cp, const std::u16string& src, std::string& out) {
  return ConvertWhole(src, out, [cp](const char16_t* s, int n, char* d, int dn) {
    return WideCharToMultiByte(cp, s, n, d, dn);
  });
}

bool IsUtf8Text(const char* s, size_t n) {
  constexpr uint32_t kFirstPrintable = 0x20;
  constexpr uint32_t kDelete = 0x7F;
  constexpr uint32_t kLastC1 = 0x9F;
  const uint8_t* p = U(s);
  for (size_t i = 0; i < n;) {
    // A zero byte is a C0 control: Utf8SeqLen never sees one.
    if (p[i] < kFirstPrintable || p[i] == kDelete) return false;
    const size_t len = Utf8SeqLen(p + i, n - i);
    if (len == 0) return false;
    // The C1 controls are the two-byte forms C2 80 to C2 9F.
    if (len == 2 && p[i] == unicode::kLead2First && p[i + 1] <= kLastC1) return false;
    i += len;
  }
  return true;
}

// The format characters (Unicode category Cf, as of Unicode 15), first and
// last of each run.
constexpr std::pair<uint32_t, uint32_t> kFormatRuns[] = {
    {0xAD, 0xAD},       {0x600, 0x605},     {0x61C, 0x61C},     {0x6DD, 0x6DD},     {0x70F, 0x70F},
    {0x890, 0x891},     {0x8E2, 0x8E2},     {0x180E, 0x180E},   {0x200B, 0x200F},   {0x202A, 0x202E},
    {0x2060, 0x2064},   {0x2066, 0x206F},   {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD},
    {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001},
    {0xE0020, 0xE007F},
};

bool unicode::HasFormatCharacter(const char* s, size_t n) {
  const uint8_t* p = U(s);
  for (size_t i = 0; i < n;) {
    const size_t len = Utf8SeqLen(p + i, n - i);
    if (len == 0) {  // no character: the bytes are looked at one by one
      ++i;
      continue;
    }
    const uint32_t cp = Utf8CodePoint(p + i, len);
    for (const auto& [first, last] : kFormatRuns)
      if (cp >= first && cp <= last) return true;
    i += len;
  }
  return false;
}

// ---- multibyte helpers ----

bool IsLeadByte(uint8_t b) {
  MbMode m = Mode();
  switch (m.kind) {
    case MbKind::kUtf8:
      return b >= unicode::kLead2First && b <= unicode::kLead4Last;
    case MbKind::kDbcs:
      return DbcsLead(m.cp, b);
    default:
      return false;
  }
}

size_t MbCharBytes(const char* p) { return CharLen(Mode(), U(p)); }

size_t mbslen(const char* s) {
  MbMode m = Mode();
  const uint8_t* p = U(s);
  if (m.kind == MbKind::kSingle) return std::strlen(reinterpret_cast<const char*>(p));
  size_t n = 0;
  for (size_t k; (k = CharLen(m, p)) != 0; p += k) ++n;
  return n;
}

const char* mbsinc(const char* s) {
  if (!s) return nullptr;
  size_t n = CharLen(Mode(), U(s));
  return s + (n ? n : 1);
}

uint32_t mbsnextc(const char* s) {
  const uint8_t* p = U(s);
  return Next(Mode(), p);
}

const char* mbschr(const char* s, uint32_t c) {
  if (!s) return nullptr;
  MbMode m = Mode();
  // ASCII never occurs inside a UTF-8 sequence, nor anywhere in single-byte pages.
  if (c < 0x80 && m.kind != MbKind::kDbcs) return std::strchr(s, int(c));
  const uint8_t* p = U(s);
  while (true) {
    size_t n = CharLen(m, p);
    if (CharValue(p, n) == c) return reinterpret_cast<const char*>(p);
    if (n == 0) return nullptr;
    p += n;
  }
}

const char* mbsrchr(const char* s, uint32_t c) {
  if (!s) return nullptr;
  MbMode m = Mode();
  const uint8_t* p = U(s);
  const uint8_t* found = nullptr;
  while (true) {
    size_t n = CharLen(m, p);
    if (CharValue(p, n) == c) found = p;
    if (n == 0) break;
    p += n;
  }
  return reinterpret_cast<const char*>(found);
}

const char* mbsstr(const char* s, const char* sub) {
  if (!s || !sub) return nullptr;
  size_t len = std::strlen(sub);
  if (len == 0) return s;
  MbMode m = Mode();
  // Only matches that start on a character boundary count.
  for (const uint8_t* p = U(s); *p; p += CharLen(m, p))
    if (std::strncmp(reinterpret_cast<const char*>(p), sub, len) == 0)
      return reinterpret_cast<const char*>(p);
  return nullptr;
}

size_t mbscspn(const char* s, const char* set) {
  MbMode m = Mode();
  const uint8_t* base = U(s);
  const uint8_t* p = base;
  for (size_t n; (n = CharLen(m, p)) != 0; p += n)
    if (InSet(m, U(set), CharValue(p, n))) break;
  return size_t(p - base);
}

size_t mbsspn(const char* s, const char* set) {
  MbMode m = Mode();
  const uint8_t* base = U(s);
  const uint8_t* p = base;
  for (size_t n; (n = CharLen(m, p)) != 0; p += n)
    if (!InSet(m, U(set), CharValue(p, n))) break;
  return size_t(p - base);
}

int mbscmp(const char* a, const char* b) { return Compare(a, b, SIZE_MAX, false); }
int mbsncmp(const char* a, const char* b, size_t nchars) { return Compare(a, b, nchars, false); }
int mbsicmp(const char* a, const char* b) { return Compare(a, b, SIZE_MAX, true); }
int mbsnicmp(const char* a, const char* b, size_t nchars) { return Compare(a, b, nchars, true); }

char* mbslwr(char* s) {
  if (!s) return s;
  MbMode m = Mode();
  uint8_t* p = reinterpret_cast<uint8_t*>(s);
  // Trail bytes of a double-byte character may look like letters: step whole characters.
  for (size_t n; (n = CharLen(m, p)) != 0; p += n)
    if (n == 1) *p = AsciiToLower(*p);
  return s;
}

char* mbsupr(char* s) {
  if (!s) return s;
  MbMode m = Mode();
  uint8_t* p = reinterpret_cast<uint8_t*>(s);
  for (size_t n; (n = CharLen(m, p)) != 0; p += n)
    if (n == 1) *p = AsciiToUpper(*p);
  return s;
}

int wcsicmp16(const char16_t* a, const char16_t* b) {
  static const char16_t kEmpty[1] = {0};
  if (!a) a = kEmpty;
  if (!b) b = kEmpty;
  for (;; ++a, ++b) {
    uint32_t c = AsciiToLower(*a);
    uint32_t d = AsciiToLower(*b);
    if (c != d) return Sign(c, d);
    if (c == 0) return 0;
  }
}

size_t wcslen16(const char16_t* s) {
  if (!s) return 0;
  size_t n = 0;
  while (s[n]) ++n;
  return n;
}

}  // namespace plat
