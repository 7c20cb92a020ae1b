#pragma once
// The system's string: 8-bit text in the process's ANSI code page (or UTF-16
// with WcsTraits), one pointer to a reference-counted representation shared by
// copies until one of them changes (copy on write). Freed storage is wiped.
//
// Representation: [count: AtomicCounter][capacity in bytes: u32][characters].
// The string object points at the first character.
//
// Archive record of a string (little-endian, never byte-swapped):
//   u32 N   byte length including the terminator; 0 for the empty string,
//           and then nothing follows
//   u32 cp  code page of the bytes (1200 = UTF-16LE)
//   N bytes the text with its terminator
#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>
#include "AtomicCounter.h"
#include "CoreApi.h"
#include "Trace.h"
#include "plat/ascii.h"
#include "plat/text.h"

// ---- Character traits ----

// 8-bit text: formatting, system texts and the stored-text conversions.
struct CORELIB_API SbcsTraits {
  using Char = char;
  static constexpr uint32_t kCharBytes = 1;

  // FormatMessage inserts from a variable-argument list into buffer of size
  // characters. 1 done, 0 buffer too small, -1 any other failure.
  static int FormatMessageV(char* buffer, const char* format, size_t size, va_list args);
  // The system's text for a Windows error code, without line breaks. 1, 0, -1 as above.
  static int SystemError(char* buffer, uint32_t code, size_t size);
  // Characters (bytes) needed for a stored text of sourceSize bytes as 8-bit
  // text, its terminator included.
  static uint32_t GetSerializedSize(const void* source, uint32_t sourceCodePage, uint32_t destCodePage,
                                    uint32_t sourceSize);
  // Fills dest (destSize characters, terminator included) from the stored text;
  // never reads beyond sourceSize bytes nor writes beyond destSize.
  static bool SerializeFrom(char* dest, const void* source, uint32_t sourceSize, uint32_t sourceCodePage,
                            uint32_t destCodePage, uint32_t destSize);

  static size_t Units(const char* s) { return std::strlen(s); }
  static size_t CharCount(const char* s) { return plat::mbslen(s); }
  static const char* Inc(const char* s) { return plat::mbsinc(s); }
  static uint32_t NextChar(const char* s) { return plat::mbsnextc(s); }
  static const char* Find(const char* s, uint32_t c) { return plat::mbschr(s, c); }
  static const char* FindLast(const char* s, uint32_t c) { return plat::mbsrchr(s, c); }
  static size_t Cspn(const char* s, const char* set) { return plat::mbscspn(s, set); }
  static size_t Spn(const char* s, const char* set) { return plat::mbsspn(s, set); }
  static int Cmp(const char* a, const char* b) { return plat::mbscmp(a, b); }
  static int Ncmp(const char* a, const char* b, size_t n) { return plat::mbsncmp(a, b, n); }
  static int Icmp(const char* a, const char* b) { return plat::mbsicmp(a, b); }
  static int Nicmp(const char* a, const char* b, size_t n) { return plat::mbsnicmp(a, b, n); }
  static bool IsLead(uint8_t b) { return plat::IsLeadByte(b); }
  // Room for n double-byte characters and a terminator, in characters.
  static uint64_t DoubleByteRoom(uint64_t n) { return 2 * n + 1; }
};

// The multibyte traits of BaseString: SbcsTraits with the _mbs* helpers.
struct MbcsTraits : SbcsTraits {};

// UTF-16 text (char16_t). Case folding is ASCII only.
struct CORELIB_API WcsTraits {
  using Char = char16_t;
  static constexpr uint32_t kCharBytes = 2;

  // size is in bytes and halved for the character count.
  static int FormatMessageV(char16_t* buffer, const char16_t* format, size_t size, va_list args);
  static int SystemError(char16_t* buffer, uint32_t code, size_t size);
  // In characters (16-bit units), terminator included.
  static uint32_t GetSerializedSize(const void* source, uint32_t sourceCodePage, uint32_t destCodePage,
                                    uint32_t sourceSize);
  static bool SerializeFrom(char16_t* dest, const void* source, uint32_t sourceSize, uint32_t sourceCodePage,
                            uint32_t destCodePage, uint32_t destSize);

  static size_t Units(const char16_t* s) {
    size_t n = 0;
    while (s[n]) ++n;
    return n;
  }
  static size_t CharCount(const char16_t* s) { return Units(s); }
  static const char16_t* Inc(const char16_t* s) { return *s ? s + 1 : s; }
  static uint32_t NextChar(const char16_t* s) { return *s; }
  static const char16_t* Find(const char16_t* s, uint32_t c) {
    for (;; ++s) {
      if (*s == c) return s;
      if (!*s) return nullptr;
    }
  }
  static const char16_t* FindLast(const char16_t* s, uint32_t c) {
    const char16_t* last = nullptr;
    for (;; ++s) {
      if (*s == c) last = s;
      if (!*s) return last;
    }
  }
  static size_t Cspn(const char16_t* s, const char16_t* set) {
    size_t i = 0;
    while (s[i] && !Find(set, s[i])) ++i;
    return i;
  }
  static size_t Spn(const char16_t* s, const char16_t* set) {
    size_t i = 0;
    while (s[i] && Find(set, s[i])) ++i;
    return i;
  }
  static int Ncmp(const char16_t* a, const char16_t* b, size_t n) {
    for (size_t i = 0; i < n; ++i) {
      if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
      if (!a[i]) return 0;
    }
    return 0;
  }
  static int Nicmp(const char16_t* a, const char16_t* b, size_t n) {
    for (size_t i = 0; i < n; ++i) {
      char16_t x = plat::AsciiToLower(a[i]), y = plat::AsciiToLower(b[i]);
      if (x != y) return x < y ? -1 : 1;
      if (!x) return 0;
    }
    return 0;
  }
  static int Cmp(const char16_t* a, const char16_t* b) { return Ncmp(a, b, SIZE_MAX); }
  static int Icmp(const char16_t* a, const char16_t* b) { return Nicmp(a, b, SIZE_MAX); }
  static bool IsLead(uint8_t) { return false; }
  static uint64_t DoubleByteRoom(uint64_t n) { return n + 1; }
};

// String resources: finds the RT_STRING block id/16 + 1 of the module (null =
// the program), walks over id % 16 entries (a 16-bit length, then that many
// UTF-16 units each) and gives the entry's length and a pointer to its units
// inside the module's resource data: not NUL-terminated, not copied, valid
// while the module is loaded. A string the block does not define has length
// 0. A missing block is traced and fails the debug assertion; every failure,
// a damaged block included, answers false.
CORELIB_API bool LoadResString(void* module, uint32_t id, uint32_t* length, const char16_t** text);

namespace corelib_detail {
// The per-module empty representation of each character type: hidden symbols
// give every deliverable its own, as each keeps its own globals.
template <class Traits>
struct EmptyStore {
  static constinit inline std::atomic<void*> rep{nullptr};
  static constinit inline std::atomic<bool> destroyed{false};
};
template <class Traits>
struct EmptyGuard {
  EmptyGuard();
  ~EmptyGuard();
};
}  // namespace corelib_detail

template <class Traits>
class BaseStringT {
 public:
  using Char = typename Traits::Char;
  static constexpr uint32_t kCharBytes = Traits::kCharBytes;
  // Count argument of Compare / CompareNoCase meaning "the other's length".
  static constexpr size_t kOtherLength = SIZE_MAX;

  struct Rep {
    AtomicCounter count;
    uint32_t capacity;  // bytes of character storage, terminator included
  };

  // Moves positions by multibyte characters.
  struct Iterator {
    static const Char* Advance(const Char* p, size_t n) {
      while (n-- && *p) p = Traits::Inc(p);
      return p;
    }
    static const Char* PostIncrement(const Char*& p) {
      const Char* old = p;
      p = Traits::Inc(p);
      return old;
    }
  };

  BaseStringT() : mp(AcquireEmpty()) {}
  BaseStringT(const Char* text) : mp(nullptr) { InitCopy(text, text ? Traits::Units(text) : 0); }
  BaseStringT(const Char* first, const Char* last) : mp(nullptr) {
    InitCopy(first, (first && last > first) ? size_t(last - first) : 0);
  }
  BaseStringT(const BaseStringT& other) : mp(other.mp) { RepOf(mp)->count.Increment(); }
  // 8-bit string from UTF-16 text, converted into the ANSI code page.
  explicit BaseStringT(const char16_t* wide) requires(kCharBytes == 1) : mp(AcquireEmpty()) {
    if (wide) AssignWide(wide, WcsTraits::Units(wide));
  }
  // UTF-16 string from 8-bit text in the ANSI code page.
  explicit BaseStringT(const char* text) requires(kCharBytes == 2) : mp(AcquireEmpty()) {
    if (!text || !*text) return;
    size_t n = std::strlen(text);
    if (n > INT32_MAX / 2) corelib::AllocationFailed("string", 0, n);
    int units = plat::MultiByteToWideChar(plat::CP_ACP, text, int(n), nullptr, 0);
    TRACE_ASSERT(units > 0);
    if (units <= 0) return;
    Char* buf = PrepareWriting(CheckedUnits(uint64_t(units) + 1), false);
    int done = plat::MultiByteToWideChar(plat::CP_ACP, text, int(n), buf, units);
    buf[done > 0 ? done : 0] = 0;
  }
  // Assigns length units of UTF-16 text converted into the ANSI code page;
  // length 0 clears.
  void AssignWide(const char16_t* wide, size_t length) requires(kCharBytes == 1) {
    if (!wide || !length) {
      Clear();
      return;
    }
    if (length > INT32_MAX) corelib::AllocationFailed("string", 0, length);
    int bytes = plat::WideCharToMultiByte(plat::CP_ACP, wide, int(length), nullptr, 0);
    TRACE_ASSERT(bytes > 0);
    if (bytes <= 0) {
      Clear();
      return;
    }
    Char* buf = PrepareWriting(CheckedUnits(uint64_t(bytes) + 1), false);
    int done = plat::WideCharToMultiByte(plat::CP_ACP, wide, int(length), buf, bytes);
    buf[done > 0 ? done : 0] = 0;
  }
  ~BaseStringT() { Release(RepOf(mp)); }

  BaseStringT& operator=(const BaseStringT& other) {
    if (other.mp != mp) {
      RepOf(other.mp)->count.Increment();
      Release(RepOf(mp));
      mp = other.mp;
    }
    return *this;
  }
  BaseStringT& operator=(const Char* text) {
    if (!text || !*text) {
      Clear();
      return *this;
    }
    if (IsOwn(text)) {  // a tail of our own text: keep it through the change
      AssignRange(text, GetEnd());
      return *this;
    }
    size_t n = Traits::Units(text);
    Char* buf = PrepareWriting(CheckedUnits(n + 1), false);
    std::memcpy(buf, text, n * kCharBytes);
    buf[n] = 0;
    return *this;
  }

  // Keeps exactly [first, last); the range may lie inside the own buffer.
  void AssignRange(const Char* first, const Char* last) {
    if (!first || last <= first) {
      Clear();
      return;
    }
    size_t n = size_t(last - first);
    if (IsOwn(first)) {
      if (first == mp && last == GetEnd()) return;
      if (RepOf(mp)->count.Get() == 1) {
        std::memmove(mp, first, n * kCharBytes);
        mp[n] = 0;
        return;
      }
      BaseStringT copy(first, last);
      *this = copy;
      return;
    }
    Char* buf = PrepareWriting(CheckedUnits(n + 1), false);
    std::memcpy(buf, first, n * kCharBytes);
    buf[n] = 0;
  }

  // Unshared: keeps the storage; shared: takes the empty representation.
  void Clear() {
    if (!*mp) return;
    Rep* rep = RepOf(mp);
    if (rep->count.Get() == 1) {
      mp[0] = 0;
      return;
    }
    Char* empty = AcquireEmpty();
    Release(rep);
    mp = empty;
  }

  // A writable buffer of at least size characters (0: exactly length + 1 when
  // a copy is needed).
  Char* PrepareWriting(uint32_t size, bool keepContent) {
    Rep* rep = RepOf(mp);
    uint64_t need = uint64_t(size) * kCharBytes;
    if (rep->count.Get() == 1 && rep->capacity >= need && size != 0) return mp;
    if (size == 0 && rep->count.Get() == 1) return mp;
    size_t len = Traits::Units(mp);
    uint64_t bytes = size == 0 ? (uint64_t(len) + 1) * kCharBytes : RoundCapacity64(need);
    Char* fresh = NewRep(bytes, need);
    if (keepContent) {
      size_t keep = len;
      if ((uint64_t(keep) + 1) * kCharBytes > bytes) keep = size_t(bytes / kCharBytes) - 1;
      std::memcpy(fresh, mp, keep * kCharBytes);
      fresh[keep] = 0;
    }
    Release(rep);
    mp = fresh;
    return mp;
  }

  BaseStringT& operator+=(const Char* text) {
    if (!text || !*text) return *this;
    if (IsOwn(text)) {
      BaseStringT tail(text);
      return *this += tail.mp;
    }
    size_t len = Traits::Units(mp), n = Traits::Units(text);
    Char* buf = PrepareWriting(CheckedUnits(uint64_t(len) + n + 1), true);
    std::memcpy(buf + len, text, n * kCharBytes);
    buf[len + n] = 0;
    return *this;
  }
  BaseStringT& operator+=(const BaseStringT& other) { return *this += other.mp; }
  BaseStringT operator+(const Char* text) const {
    BaseStringT result(*this);
    result += text;
    return result;
  }
  BaseStringT operator+(const BaseStringT& other) const { return *this + other.mp; }

  // Appends count copies of a character given as a 16-bit value: a lead byte
  // in the high half appends two bytes, high first, else the low byte alone.
  void AppendChar(uint16_t character, uint32_t count = 1) {
    if (!count) return;
    bool two = kCharBytes == 1 && Traits::IsLead(uint8_t(character >> 8));
    size_t len = Traits::Units(mp);
    uint64_t add = uint64_t(count) * (two ? 2 : 1);
    Char* buf = PrepareWriting(CheckedUnits(len + add + 1), true);
    Char* p = buf + len;
    for (uint32_t i = 0; i < count; ++i) {
      if (two) *p++ = Char(character >> 8);
      *p++ = Char(kCharBytes == 1 ? (character & 0xFF) : character);
    }
    *p = 0;
  }

  // A private buffer (text kept) with room for n double-byte characters and a
  // terminator, for filling by a system call.
  Char* GetCharBuffer(uint32_t n) {
    uint64_t room = Traits::DoubleByteRoom(n);
    uint32_t present = RepOf(mp)->capacity / kCharBytes;
    return PrepareWriting(CheckedUnits(room > present ? room : present), true);
  }
  // The same with room for n more double-byte characters after position.
  Char* GetBufferAt(const Char* position, uint32_t n) {
    TRACE_ASSERT(position >= GetBegin() && position <= GetEnd());
    size_t offset = size_t(position - mp);
    uint64_t room = offset + Traits::DoubleByteRoom(n);
    uint32_t present = RepOf(mp)->capacity / kCharBytes;
    Char* buf = PrepareWriting(CheckedUnits(room > present ? room : present), true);
    return buf + offset;
  }

  bool IsEmpty() const { return !*mp; }
  size_t GetLength() const { return Traits::CharCount(mp); }
  const Char* GetBegin() const { return mp; }
  const Char* GetEnd() const { return mp + Traits::Units(mp); }
  const Char* c_str() const { return mp; }
  // Bytes of the representation's storage and its share count.
  uint32_t GetCapacity() const { return RepOf(mp)->capacity; }
  int32_t GetRefCount() const { return RepOf(mp)->count.Get(); }

  uint32_t GetAt(long index) const {
    TRACE_ASSERT(index >= 0 && static_cast<size_t>(index) < GetLength());
    if (index < 0) return 0;
    return Traits::NextChar(Iterator::Advance(mp, size_t(index)));
  }
  const Char* FindChar(uint32_t character) const { return OrEnd(Traits::Find(mp, character)); }
  const Char* FindChar(const Char* pos, uint32_t character) const {
    TRACE_ASSERT(pos >= GetBegin() && pos <= GetEnd());
    if (pos < GetBegin() || pos > GetEnd()) return GetEnd();
    return OrEnd(Traits::Find(pos, character));
  }
  const Char* ReverseFind(uint32_t character) const { return OrEnd(Traits::FindLast(mp, character)); }
  const Char* FindOneOf(const Char* pCharacterSet) const {
    TRACE_ASSERT(pCharacterSet != 0);
    if (!pCharacterSet) return GetEnd();
    return mp + Traits::Cspn(mp, pCharacterSet);
  }

  int Compare(const Char* pOther) const {
    TRACE_ASSERT(pOther != 0);
    return Traits::Cmp(mp, pOther ? pOther : Empty());
  }
  // Over n characters (kOtherLength: the other's length, a prefix test).
  int Compare(const Char* pOther, size_t n) const {
    TRACE_ASSERT(pOther != 0);
    if (!pOther) pOther = Empty();
    return Traits::Ncmp(mp, pOther, n == kOtherLength ? Traits::CharCount(pOther) : n);
  }
  int CompareNoCase(const Char* pOther) const {
    TRACE_ASSERT(pOther != 0);
    return Traits::Icmp(mp, pOther ? pOther : Empty());
  }
  int CompareNoCase(const Char* pOther, size_t n) const {
    TRACE_ASSERT(pOther != 0);
    if (!pOther) pOther = Empty();
    return Traits::Nicmp(mp, pOther, n == kOtherLength ? Traits::CharCount(pOther) : n);
  }
  int Compare(const BaseStringT& other) const { return Compare(other.mp); }
  int CompareNoCase(const BaseStringT& other) const { return CompareNoCase(other.mp); }

  void TrimLeft(const Char* pCharacterSet) {
    TRACE_ASSERT(pCharacterSet != 0);
    if (!pCharacterSet) return;
    const Char* p = mp;
    while (*p && Traits::Find(pCharacterSet, Traits::NextChar(p))) p = Traits::Inc(p);
    if (p != mp) AssignRange(p, GetEnd());
  }
  void Trim(const Char* pCharacterSet) {
    TRACE_ASSERT(pCharacterSet != 0);
    if (!pCharacterSet) return;
    const Char* first = mp;
    while (*first && Traits::Find(pCharacterSet, Traits::NextChar(first))) first = Traits::Inc(first);
    const Char* last = first;  // end of the last character outside the set
    for (const Char* p = first; *p;) {
      const Char* next = Traits::Inc(p);
      if (!Traits::Find(pCharacterSet, Traits::NextChar(p))) last = next;
      p = next;
    }
    AssignRange(first, last);
  }
  void Trim(Char character) {
    Char set[2] = {character, 0};
    Trim(set);
  }
  // Tokens between runs of separators; never empty tokens.
  std::vector<BaseStringT> Split(const Char* pCharacterSet) const {
    TRACE_ASSERT(pCharacterSet != 0);
    std::vector<BaseStringT> tokens;
    if (!pCharacterSet) return tokens;
    const Char* p = mp;
    while (*p) {
      while (*p && Traits::Find(pCharacterSet, Traits::NextChar(p))) p = Traits::Inc(p);
      const Char* start = p;
      while (*p && !Traits::Find(pCharacterSet, Traits::NextChar(p))) p = Traits::Inc(p);
      if (p != start) tokens.emplace_back(start, p);
    }
    return tokens;
  }

  // printf-style; returns the length. An encoding failure leaves the string
  // empty.
  int Format(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    va_list ap;
    va_start(ap, format);
    int n = FormatV(format, ap);
    va_end(ap);
    return n;
  }
  int FormatV(const char* format, va_list args) {
    static_assert(kCharBytes == 1, "printf formatting is for 8-bit strings");
    TRACE_ASSERT(format != 0);
    if (!format) {
      Clear();
      return 0;
    }
    va_list probe;
    va_copy(probe, args);
    int n = std::vsnprintf(nullptr, 0, format, probe);
    va_end(probe);
    if (n < 0) {
      TRACE_ASSERT(n >= 0);
      Clear();
      return 0;
    }
    if (n == 0) {
      Clear();
      return 0;
    }
    Char* buf = PrepareWriting(CheckedUnits(uint64_t(n) + 1), false);
    std::vsnprintf(buf, size_t(n) + 1, format, args);
    return n;
  }

  // The module's string resource id, converted from UTF-16 (kept as it is in
  // a WideString); a missing resource gives the empty string and false.
  bool LoadString(void* module, uint32_t id) {
    uint32_t length = 0;
    const char16_t* text = nullptr;
    if (!LoadResString(module, id, &length, &text)) {
      Clear();
      return false;
    }
    if constexpr (kCharBytes == 1) {
      AssignWide(text, length);
    } else {
      if (!length) {
        Clear();
      } else {
        Char* buf = PrepareWriting(CheckedUnits(uint64_t(length) + 1), false);
        std::memcpy(buf, text, size_t(length) * 2);
        buf[length] = 0;
      }
    }
    return true;
  }

  // prefix + the system's text for a Windows error code; no text at all
  // leaves the whole string empty.
  void FormatSystemError(uint32_t code, const Char* prefix) {
    size_t plen = prefix ? Traits::Units(prefix) : 0;
    BaseStringT result;
    uint32_t room = uint32_t(plen) + 32;
    for (;;) {
      Char* buf = result.PrepareWriting(room, false);
      if (plen) std::memcpy(buf, prefix, plen * kCharBytes);
      buf[plen] = 0;
      uint32_t cap = result.GetCapacity() / kCharBytes;
      int r = Traits::SystemError(buf + plen, code, (cap - plen) * (kCharBytes == 1 ? 1 : 2));
      if (r == 1) break;
      if (r != 0 || cap >= (1u << 20)) {
        Clear();
        return;
      }
      // Doubled, so that the tries cost time linear in the result.
      room = cap > (1u << 19) ? (1u << 20) : cap * 2;
    }
    *this = result;
  }

  // Size of the record; writes it when buffer is not null. codePage 0 stores
  // the process's ANSI code page.
  uint32_t Serialize(void* buffer, uint32_t codePage = 0) const {
    size_t units = Traits::Units(mp);
    if (!units) {
      if (buffer) std::memset(buffer, 0, 4);
      return 4;
    }
    uint32_t n = uint32_t((units + 1) * kCharBytes);
    if (buffer) {
      uint32_t cp = kCharBytes == 2 ? plat::CP_UTF16LE : (codePage ? codePage : plat::GetACP());
      uint8_t* out = static_cast<uint8_t*>(buffer);
      PutU32(out, n);
      PutU32(out + 4, cp);
      std::memcpy(out + 8, mp, n);
    }
    return n + 8;
  }
  // Reads a record from available bytes; returns the bytes consumed, 0 for a
  // malformed record (the string is then empty). codePage 0: the process's
  // ANSI code page. A text without terminator is cut at its N stored bytes.
  uint32_t Deserialize(const void* buffer, uint32_t available, uint32_t codePage = 0) {
    const uint8_t* in = static_cast<const uint8_t*>(buffer);
    if (!in || available < 4) {
      Clear();
      return 0;
    }
    uint32_t n = GetU32(in);
    if (n == 0) {
      Clear();
      return 4;
    }
    if (uint64_t(n) + 8 > available) {
      Clear();
      return 0;
    }
    uint32_t reader = codePage ? codePage : plat::GetACP();
    uint32_t stored = GetU32(in + 4);
    if (stored != plat::CP_UTF16LE && !plat::IsValidCodePage(stored)) stored = reader;
    uint32_t units = Traits::GetSerializedSize(in + 8, stored, reader, n);
    if (units == 0) {
      Clear();
      return 0;
    }
    BaseStringT result;
    Char* buf = result.PrepareWriting(units, false);
    if (!Traits::SerializeFrom(buf, in + 8, n, stored, reader, units)) {
      Clear();
      return 0;
    }
    *this = result;
    return n + 8;
  }

  // Capacity in bytes for a request of bytes.
  static uint32_t RoundCapacity(uint32_t bytes) {
    uint64_t r = RoundCapacity64(bytes);
    return r > UINT32_MAX ? UINT32_MAX : uint32_t(r);
  }

 private:
  static uint64_t RoundCapacity64(uint64_t bytes) {
    uint64_t step = 8 * kCharBytes;
    while (step < 128 * kCharBytes && step < bytes) step *= 2;
    if (bytes <= step) return step;
    uint64_t block = 128 * kCharBytes;
    return (bytes + block - 1) / block * block;
  }
  static uint32_t CheckedUnits(uint64_t units) {
    if (units * kCharBytes > UINT32_MAX - sizeof(Rep)) corelib::AllocationFailed("string", 0, units);
    return uint32_t(units);
  }
  static void PutU32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v), p[1] = uint8_t(v >> 8), p[2] = uint8_t(v >> 16), p[3] = uint8_t(v >> 24);
  }
  static uint32_t GetU32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
  }
  static const Char* Empty() {
    static const Char kEmpty[1] = {0};
    return kEmpty;
  }
  static Rep* RepOf(const Char* p) {
    return reinterpret_cast<Rep*>(reinterpret_cast<char*>(const_cast<Char*>(p)) - sizeof(Rep));
  }
  static Char* CharsOf(Rep* rep) {
    return reinterpret_cast<Char*>(reinterpret_cast<char*>(rep) + sizeof(Rep));
  }
  bool IsOwn(const Char* p) const {
    auto a = reinterpret_cast<uintptr_t>(p), b = reinterpret_cast<uintptr_t>(mp);
    return a >= b && a < b + RepOf(mp)->capacity;
  }
  const Char* OrEnd(const Char* p) const { return p ? p : GetEnd(); }

  // A new representation of capacity bytes, count 1, empty text.
  static Char* NewRep(uint64_t capacity, uint64_t requested) {
    if (capacity > UINT32_MAX - sizeof(Rep)) corelib::AllocationFailed("string", capacity, requested);
    void* block = corelib::AllocBlock(sizeof(Rep) + capacity);
    TRACE_ASSERT(block != 0);  // pNew != 0
    if (!block) corelib::AllocationFailed("string", capacity, requested);
    Rep* rep = ::new (block) Rep;
    rep->count.Exchange(1);
    rep->capacity = uint32_t(capacity);
    Char* chars = CharsOf(rep);
    chars[0] = 0;
    return chars;
  }
  static void Release(Rep* rep) {
    if (rep->count.Decrement() == 0) {
      uint32_t capacity = rep->capacity;
      rep->~Rep();
      corelib::WipeAndFree(rep, sizeof(Rep) + capacity);
    }
  }
  void InitCopy(const Char* text, size_t n) {
    if (!n) {
      mp = AcquireEmpty();
      return;
    }
    uint64_t need = (uint64_t(n) + 1) * kCharBytes;
    mp = NewRep(RoundCapacity64(need), need);
    std::memcpy(mp, text, n * kCharBytes);
    mp[n] = 0;
  }

  friend struct corelib_detail::EmptyGuard<Traits>;
  using Store = corelib_detail::EmptyStore<Traits>;

  // The module's empty representation, created on first use; the module holds
  // one reference. After static destruction every request gets a private one.
  static Char* EnsureModuleEmpty() {
    void* rep = Store::rep.load(std::memory_order_acquire);
    if (rep) return static_cast<Char*>(rep);
    Char* fresh = NewRep(kCharBytes, kCharBytes);
    void* expected = nullptr;
    if (!Store::rep.compare_exchange_strong(expected, fresh, std::memory_order_acq_rel)) {
      Release(RepOf(fresh));
      return static_cast<Char*>(expected);
    }
    return fresh;
  }
  static Char* AcquireEmpty() {
    if (Store::destroyed.load(std::memory_order_acquire)) {
      Char* fresh = NewRep(kCharBytes, kCharBytes);
      RepOf(fresh)->count.Exchange(0);
      RepOf(fresh)->count.Increment();
      return fresh;
    }
    Char* empty = EnsureModuleEmpty();
    RepOf(empty)->count.Increment();
    return empty;
  }
  static void DropModuleEmpty() {
    void* rep = Store::rep.exchange(nullptr, std::memory_order_acq_rel);
    Store::destroyed.store(true, std::memory_order_release);
    if (rep) Release(RepOf(static_cast<Char*>(rep)));
  }

  Char* mp;
};

namespace corelib_detail {
template <class Traits>
EmptyGuard<Traits>::EmptyGuard() {
  BaseStringT<Traits>::EnsureModuleEmpty();
}
template <class Traits>
EmptyGuard<Traits>::~EmptyGuard() {
  BaseStringT<Traits>::DropModuleEmpty();
}
// Creates the module's empty representations at static initialisation and
// drops them at static destruction.
inline EmptyGuard<MbcsTraits> gEmptyGuard8;
inline EmptyGuard<WcsTraits> gEmptyGuard16;
}  // namespace corelib_detail

using BaseString = BaseStringT<MbcsTraits>;
using WideString = BaseStringT<WcsTraits>;

// A new string formatted with FormatMessage inserts ("%1", "%1!x!").
CORELIB_API BaseString FormatMessageString(const char* format, ...);
CORELIB_API BaseString FormatMessageStringV(const char* format, va_list args);
// prefix + the system's text for a Windows error code (empty when it has none).
CORELIB_API BaseString GetSystemErrorText(uint32_t code, const char* prefix = "");
