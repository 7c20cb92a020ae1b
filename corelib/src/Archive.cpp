// Archive writer and reader: header, in-place string records, bounds checks
// before every read.
#include "Archive.h"

#include <cstring>

#include "Error.h"
#include "Trace.h"

// Stores fields one after another in a caller's byte buffer and reads them back in the same order.
// Both directions keep a pointer to that buffer, so it must outlive them, and a position whose
// value 0 means that the header has not been dealt with yet. The writer adds the four-byte header
// with the first field; the reader checks it on first use and learns the byte order from it. Reads
// throw when the header is wrong or too few bytes remain.
TRACE_MODULE("archive");

namespace {

const uint8_t kMagic[3] = {0x13, 0x48, 0x5B};
constexpr uint32_t kHeaderSize = 4;

[[noreturn]] void ThrowInvalid() {
  throw Error(ERROR_ARCHIVE_INVALID, "The data are not valid archive data.");
}
[[noreturn]] void ThrowEnd() {
  throw Error(ERROR_ARCHIVE_END_OF_DATA, "End of data reached during archive operation.");
}

}  // namespace

// ---- WriteArchive ----

void WriteArchive::SetStream(Binary& data, ArchiveFormatType format) {
  TRACE_ASSERT(format != ARCHIVE_FORMAT_UNKNOWN);
  mpData = &data;
  mPos = 0;
  mFormat = format;
  data.SetSize(0, false);
  data.PrepareWriting(512, false, true);
}

void WriteArchive::Reserve(uint32_t n) {
  TRACE_ASSERT(mpData != 0);
  if (!mpData) return;
  // A new archive also needs its header: Reserve(100) at position 0 asks for 104 bytes.
  uint64_t want = uint64_t(mPos ? mPos : kHeaderSize) + n;
  if (want > UINT32_MAX) corelib::AllocationFailed("archive", want, want);
  if (want > mpData->GetAllocated() || mpData->GetRefCount() > 1)
    mpData->PrepareWriting(uint32_t(want), true, true);
}

// Makes room for length bytes at the position (writing the header first when
// the archive is new) and returns where they go; the position moves past them.
uint8_t* WriteArchive::Append(uint32_t length) {
  TRACE_ASSERT(mpData != 0);
  bool first = mPos == 0;
  uint64_t start = first ? kHeaderSize : mPos;
  uint64_t end = start + length;
  if (end > UINT32_MAX - 256) corelib::AllocationFailed("archive", end, end);
  // Geometric growth: a long run of small fields never copies the buffer
  // more than a logarithmic number of times.
  if (end > mpData->GetAllocated() || mpData->GetRefCount() > 1) {
    // With 512 bytes allocated, an end of 520 grows to 1024 and an end of 2000 to exactly 2000.
    uint64_t grow = uint64_t(mpData->GetAllocated()) * 2;
    if (grow < end) grow = end;
    if (grow > UINT32_MAX - 256) grow = end;
    mpData->PrepareWriting(uint32_t(grow), true, true);
  }
  uint8_t* base = mpData->PrepareWriting(uint32_t(end), true, false);
  mpData->SetSize(uint32_t(end), true);
  if (first) {
    // Bit 0x10 stays clear, which tells the reader that no bytes need swapping.
    base[0] = uint8_t(mFormat & 0x0F);
    std::memcpy(base + 1, kMagic, 3);
  }
  mPos = uint32_t(end);
  return base + start;
}

void WriteArchive::WriteData(const void* bytes, uint32_t length) {
  if (!length) return;
  TRACE_ASSERT(bytes != 0);
  std::memcpy(Append(length), bytes, length);
}

void WriteArchive::WriteString(const BaseString& text) {
  // The call with null only yields the size, so that Append can make room for the second call to
  // fill.
  uint32_t size = text.Serialize(nullptr);
  text.Serialize(Append(size));
}

void WriteArchive::WriteBinary(const Binary& data) {
  *this << data.GetSize();
  if (data.GetSize()) WriteData(data.GetBegin(), data.GetSize());
}

// ---- ReadArchive ----

void ReadArchive::SetStream(const Binary& data) {
  mpData = &data;
  mPos = 0;
  mFormat = ARCHIVE_FORMAT_UNKNOWN;
  mNative = true;
}

// Not a plain getter: the first success moves the position past the header, while a failure leaves
// it at 0 and the next call checks again.
ArchiveFormatType ReadArchive::GetFormat() {
  TRACE_ASSERT(mpData != 0);
  if (!mpData) return ARCHIVE_FORMAT_UNKNOWN;
  if (mPos != 0) return mFormat;
  const uint8_t* p = mpData->GetBegin();
  if (mpData->GetSize() < kHeaderSize || std::memcmp(p + 1, kMagic, 3) != 0 || (p[0] & 0x0F) != 0)
    return ARCHIVE_FORMAT_UNKNOWN;
  mFormat = ARCHIVE_FORMAT_DEFAULT;
  mPos = kHeaderSize;
  mNative = (p[0] & 0x10) == 0;
  return mFormat;
}

void ReadArchive::CheckArchive() {
  if (GetFormat() == ARCHIVE_FORMAT_UNKNOWN) ThrowInvalid();
  TRACE_ASSERT(mPos <= mpData->GetSize());
}

uint32_t ReadArchive::GetRemaining() const {
  if (!mpData || mPos > mpData->GetSize()) return 0;
  return mpData->GetSize() - mPos;
}

// An empty buffer has no header and so throws here instead of reporting the end.
bool ReadArchive::IsEof() {
  CheckArchive();
  return mPos >= mpData->GetSize();
}

// Throws unless size bytes remain, without consuming them. A destination is zeroed first, so that
// a caller who catches the error finds no uninitialised bytes; null is allowed for a bare check.
void ReadArchive::ReadDataTest(uint32_t size, void* dest) {
  if (GetFormat() == ARCHIVE_FORMAT_UNKNOWN) {
    if (dest && size) std::memset(dest, 0, size);
    ThrowInvalid();
  }
  if (size > GetRemaining()) {
    if (dest && size) std::memset(dest, 0, size);
    ThrowEnd();
  }
}

void ReadArchive::ReadData(void* dest, uint32_t size) {
  TRACE_ASSERT(size != 0);
  if (!size) return;
  ReadDataTest(size, dest);
  std::memcpy(dest, mpData->GetBegin() + mPos, size);
  mPos += size;
}

void ReadArchive::ReadDataEx(void* dest, uint32_t size) {
  ReadData(dest, size);
  // Any field of these sizes is taken for a number and reversed, 12 34 becoming 34 12; raw bytes
  // must go through ReadData.
  if (!mNative && (size == 2 || size == 4 || size == 8)) {
    uint8_t* p = static_cast<uint8_t*>(dest);
    for (uint32_t i = 0; i < size / 2; ++i) std::swap(p[i], p[size - 1 - i]);
  }
}

void ReadArchive::ReadString(BaseString& text) {
  CheckArchive();
  uint32_t used = text.Deserialize(mpData->GetBegin() + mPos, GetRemaining());
  if (!used) ThrowInvalid();
  mPos += used;
}

void ReadArchive::ReadBinary(Binary& data) {
  CheckArchive();
  uint32_t start = mPos;
  uint32_t length = 0;
  *this >> length;
  if (length > GetRemaining()) {
    // Back to the length field, so that a failed read consumes nothing of the record.
    mPos = start;
    ThrowEnd();
  }
  if (!length) {
    data.Clear();
    return;
  }
  const uint8_t* from = mpData->GetBegin() + mPos;
  mPos += length;
  // The target may be the buffer being read; its bytes are copied out before it is overwritten.
  if (&data == mpData) {
    Binary copy(from, length);
    data = copy;
  } else {
    data.Assign(from, length);
  }
}

// ---- Archive ----

void Archive::SetStream(Binary& data, int mode) {
  if (mode == MODE_READ) {
    mRead.SetStream(data);
  } else if (mode == MODE_WRITE) {
    mWrite.SetStream(data, ARCHIVE_FORMAT_DEFAULT);
  } else {
    TRACE_FORCED_ASSERT();
  }
}
