// Block allocation with wiping, the character traits and the formatting
// helpers of the string type.
#include "BaseString.h"

#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Trace.h"
#include "plat/error.h"
#include "plat/resource.h"
#include "testoverrides.h"

// Supplies the memory, formatting, conversion and resource lookup beneath a string type. Two
// traits classes offer the same operations for 8-bit and UTF-16 characters; stored text is
// measured with GetSerializedSize and then converted with SerializeFrom, and both count characters
// with the terminator, not bytes. The formatters answer 1 for success and 0 for a buffer that is
// too small, and FormatMessageStringV relies on that to retry.
TRACE_MODULE("string");

namespace corelib {

void* AllocBlock(size_t bytes) noexcept { return std::malloc(bytes); }

// Wiped with explicit_bzero because a compiler may drop a plain memset on memory about to be
// freed. The test hook runs between wipe and free, so it can still look at the block and finds it
// cleared. Only the given bytes are wiped, so pass the size of the whole block.
void WipeAndFree(void* block, size_t bytes) noexcept {
  if (!block) return;
  explicit_bzero(block, bytes);
  if (TestOverrides* o = ActiveTestOverrides()) {
    if (auto hook = o->freeHook.load(std::memory_order_acquire)) hook(block, bytes);
  }
  std::free(block);
}

// Never returns, so callers need no failure path after it. The abort holds even when the assertion
// lets execution continue.
void AllocationFailed(const char* what, size_t rounded, size_t requested) noexcept {
  TRACE(0, "an attempt to allocate %zu bytes for %s (requested %zu bytes) failed, about to crash now",
        rounded, what, requested);
  TRACE_FORCED_ASSERT();
  std::abort();
}

}  // namespace corelib

namespace {

// Units of a stored UTF-16 text up to its first NUL, never past size bytes;
// the bytes may be unaligned.
std::u16string StoredWide(const void* source, uint32_t sourceSize) {
  const uint8_t* p = static_cast<const uint8_t*>(source);
  std::u16string out;
  // An odd last byte is ignored: 5 bytes yield at most 2 units.
  for (uint32_t i = 0; i + 1 < sourceSize; i += 2) {
    char16_t c = char16_t(p[i] | (p[i + 1] << 8));
    if (!c) break;
    out.push_back(c);
  }
  return out;
}

// Bytes of a stored 8-bit text up to its first NUL, never past size bytes.
size_t StoredNarrowLength(const void* source, uint32_t sourceSize) {
  const void* nul = std::memchr(source, 0, sourceSize);
  return nul ? size_t(static_cast<const char*>(nul) - static_cast<const char*>(source)) : sourceSize;
}

}  // namespace

int SbcsTraits::FormatMessageV(char* buffer, const char* format, size_t size, va_list args) {
  va_list ap;
  // The copy is consumed instead of the caller's list, which FormatMessageStringV passes again on
  // each retry.
  va_copy(ap, args);
  int r = plat::FormatMessageV(buffer, size, format, ap);
  va_end(ap);
  return r;
}

int SbcsTraits::SystemError(char* buffer, uint32_t code, size_t size) {
  int r = plat::SystemErrorText(buffer, size, code);
  if (r != 1) return r;
  // One line: breaks become blanks, trailing ones go.
  size_t n = std::strlen(buffer);
  while (n && (buffer[n - 1] == '\r' || buffer[n - 1] == '\n' || buffer[n - 1] == ' ')) buffer[--n] = 0;
  for (size_t i = 0; i < n; ++i)
    if (buffer[i] == '\r' || buffer[i] == '\n') buffer[i] = ' ';
  return 1;
}

// Characters needed including the terminator: 1 for empty text, 0 when the conversion fails. An
// 8-bit source is copied as it is, so the destination code page has no effect on it.
uint32_t SbcsTraits::GetSerializedSize(const void* source, uint32_t sourceCodePage, uint32_t destCodePage,
                                       uint32_t sourceSize) {
  if (sourceCodePage == plat::CP_UTF16LE) {
    std::u16string wide = StoredWide(source, sourceSize);
    if (wide.empty()) return 1;
    int n = plat::WideCharToMultiByte(destCodePage, wide.data(), int(wide.size()), nullptr, 0);
    TRACE_ASSERT(n > 0);
    return n > 0 ? uint32_t(n) + 1 : 0;
  }
  return uint32_t(StoredNarrowLength(source, sourceSize)) + 1;
}

bool SbcsTraits::SerializeFrom(char* dest, const void* source, uint32_t sourceSize, uint32_t sourceCodePage,
                               uint32_t destCodePage, uint32_t destSize) {
  if (!destSize) return false;
  if (sourceCodePage == plat::CP_UTF16LE) {
    std::u16string wide = StoredWide(source, sourceSize);
    int n = 0;
    // Empty text skips the conversion, since a result of 0 counts as failure below.
    if (!wide.empty()) {
      n = plat::WideCharToMultiByte(destCodePage, wide.data(), int(wide.size()), dest, int(destSize - 1));
      TRACE_ASSERT(n > 0);
      if (n <= 0) return false;
    }
    dest[n] = 0;
    return true;
  }
  size_t n = StoredNarrowLength(source, sourceSize);
  // Text that does not fit is cut, not refused: 10 bytes into a destSize of 8 leave 7 and the
  // terminator.
  if (n > destSize - 1) n = destSize - 1;
  std::memcpy(dest, source, n);
  dest[n] = 0;
  return true;
}

int WcsTraits::FormatMessageV(char16_t* buffer, const char16_t* format, size_t size, va_list args) {
  va_list ap;
  va_copy(ap, args);
  int r = plat::FormatMessageVW(buffer, size / 2, format, ap);
  va_end(ap);
  return r;
}

// Fetches the 8-bit text, already made into one line, and widens it. Returns 0 when the text and
// its terminator exceed the buffer, whose size is in bytes, and -1 when widening fails.
int WcsTraits::SystemError(char16_t* buffer, uint32_t code, size_t size) {
  size_t chars = size / 2;
  if (!chars) return 0;
  std::string text(1024, '\0');
  int r = SbcsTraits::SystemError(text.data(), code, text.size());
  if (r != 1) return r;
  text.resize(std::strlen(text.c_str()));
  std::u16string wide;
  if (!plat::ToWide(plat::CP_ACP, text, wide)) return -1;
  if (wide.size() + 1 > chars) return 0;
  std::memcpy(buffer, wide.c_str(), (wide.size() + 1) * 2);
  return 1;
}

// Counted in UTF-16 units, not bytes: a stored "abc" gives 4. The destination code page is unused
// because the result is UTF-16 in either case.
uint32_t WcsTraits::GetSerializedSize(const void* source, uint32_t sourceCodePage, uint32_t,
                                      uint32_t sourceSize) {
  if (sourceCodePage == plat::CP_UTF16LE) return uint32_t(StoredWide(source, sourceSize).size()) + 1;
  size_t n = StoredNarrowLength(source, sourceSize);
  if (!n) return 1;
  int units = plat::MultiByteToWideChar(sourceCodePage, static_cast<const char*>(source), int(n), nullptr, 0);
  TRACE_ASSERT(units > 0);
  return units > 0 ? uint32_t(units) + 1 : 0;
}

bool WcsTraits::SerializeFrom(char16_t* dest, const void* source, uint32_t sourceSize,
                              uint32_t sourceCodePage, uint32_t, uint32_t destSize) {
  if (!destSize) return false;
  if (sourceCodePage == plat::CP_UTF16LE) {
    std::u16string wide = StoredWide(source, sourceSize);
    size_t n = wide.size() < destSize - 1 ? wide.size() : destSize - 1;
    std::memcpy(dest, wide.data(), n * 2);
    dest[n] = 0;
    return true;
  }
  size_t n = StoredNarrowLength(source, sourceSize);
  int units = 0;
  if (n) {
    units = plat::MultiByteToWideChar(sourceCodePage, static_cast<const char*>(source), int(n), dest,
                                      int(destSize - 1));
    TRACE_ASSERT(units > 0);
    if (units <= 0) return false;
  }
  dest[units] = 0;
  return true;
}

// The largest formatted message.
constexpr uint32_t kMaxFormattedBytes = 1u << 24;

// Formats into the result's own buffer and tries again with a larger one as long as the answer is
// 0. Any other failure, or a text beyond the size limit, gives an empty string; only -1 also trips
// the assertion.
BaseString FormatMessageStringV(const char* format, va_list args) {
  BaseString result;
  if (!format || !*format) return result;
  uint32_t room = BaseString::RoundCapacity(uint32_t(std::strlen(format) + 1));
  for (;;) {
    char* buf = result.PrepareWriting(room, false);
    uint32_t cap = result.GetCapacity();
    int r = SbcsTraits::FormatMessageV(buf, format, cap, args);
    if (r == 1) return result;
    if (r != 0 || cap >= kMaxFormattedBytes) {
      TRACE_ASSERT(r != -1);
      result.Clear();
      return result;
    }
    // Doubled, so that the tries cost time linear in the result.
    room = cap > kMaxFormattedBytes / 2 ? kMaxFormattedBytes : cap * 2;
  }
}

BaseString FormatMessageString(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  BaseString s = FormatMessageStringV(format, ap);
  va_end(ap);
  return s;
}

BaseString GetSystemErrorText(uint32_t code, const char* prefix) {
  BaseString s;
  s.FormatSystemError(code, prefix);
  return s;
}

// Strings are stored in blocks of 16, each entry a length in UTF-16 units followed by the text: id
// 37 is entry 5 of block 3. The returned text points into the resource data, so use it with its
// length and do not expect a terminator. An empty entry succeeds with length 0.
bool LoadResString(void* module, uint32_t id, uint32_t* length, const char16_t** text) {
  const void* data = nullptr;
  uint32_t size = 0;
  if (id > 0xFFFF || !plat::FindResourceData(module, plat::RT_STRING, id / 16 + 1, &data, &size)) {
    if (id > 0xFFFF) plat::SetLastError(plat::ERROR_RESOURCE_NAME_NOT_FOUND);
    // Saved because tracing and the assertion may change the last error, which is set again before
    // the return.
    uint32_t error = plat::GetLastError();
    TRACE(0, "unable to load string id %d from HMODULE 0x%08" PRIxPTR ", error %d", int(id),
          reinterpret_cast<uintptr_t>(module), int(error));
    // The assertion holds whatever the trace settings of the module are.
    const bool blockFound = false;
    TRACE_ASSERT(blockFound);
    plat::SetLastError(error);
    return false;
  }
  // Every length is checked against the block before it is used.
  auto* p = static_cast<const uint8_t*>(data);
  uint32_t pos = 0;
  for (uint32_t i = 0;; ++i) {
    if (size - pos < 2) break;
    uint32_t n = p[pos] | uint32_t(p[pos + 1]) << 8;
    pos += 2;
    // This check keeps pos at or below size, so the unsigned subtraction at the top of the loop
    // cannot wrap.
    if (n > (size - pos) / 2) break;
    if (i == id % 16) {
      if (length) *length = n;
      if (text) *text = reinterpret_cast<const char16_t*>(p + pos);
      return true;
    }
    pos += 2 * n;
  }
  plat::SetLastError(plat::ERROR_INVALID_DATA);
  return false;
}
