// Out-of-line members of the byte buffer: allocation with rounding,
// copy on write, comparison and filling.
#include "Binary.h"

#include <new>

#include "Trace.h"

// Manages a byte buffer whose block, a Data header followed by the bytes, may be shared through a
// reference count. Writers go through PrepareWriting, which reuses the block only when this object
// is its sole owner and it is large enough, and otherwise moves to a fresh one from NewBlock. A
// null mpData stands for the empty buffer, so the readers take their length from GetSize before
// they touch any bytes.
TRACE_MODULE("binary");

namespace {

Binary::Data* NewBlock(uint32_t requested) {
  uint32_t rounded = Binary::RoundCapacity(requested);
  // Catches sizes whose rounded capacity plus header would no longer fit in 32 bits.
  if (rounded < requested || rounded > UINT32_MAX - sizeof(Binary::Data)) {
    corelib::AllocationFailed("binary", rounded, requested);
  }
  void* block = corelib::AllocBlock(sizeof(Binary::Data) + size_t(rounded));
  if (!block) {
    TRACE(0, "an attempt to allocate %d bytes for binary (requested %d bytes) failed, about to crash now",
          int(rounded), int(requested));
    corelib::AllocationFailed("binary", rounded, requested);
  }
  auto* data = ::new (block) Binary::Data;
  data->mCount.Exchange(1);
  data->mAllocated = rounded;
  data->mSize = 0;
  data->mReserved = 0;
  return data;
}

}  // namespace

// Doubles from 8 up to 256, then goes in multiples of 256: 0 gives 8, 9 gives 16, 257 gives 512.
// Close to the 32-bit limit the result saturates instead of wrapping to 0.
uint32_t Binary::RoundCapacity(uint32_t size) {
  uint32_t step = 8;
  while (step < 256 && step < size) step *= 2;
  if (size <= step) return step;
  uint64_t r = (uint64_t(size) + 255) / 256 * 256;
  return r > UINT32_MAX ? UINT32_MAX : uint32_t(r);
}

void Binary::ReleaseData() {
  if (!mpData) return;
  Data* data = mpData;
  mpData = nullptr;
  if (data->mCount.Decrement() == 0) {
    // The capacity is read before the destructor ends the header's lifetime.
    size_t bytes = sizeof(Data) + data->mAllocated;
    data->~Data();
    corelib::WipeAndFree(data, bytes);
  }
}

uint8_t* Binary::PrepareWriting(uint32_t size, bool keepContent, bool reserveOnly) {
  if (!mpData && size == 0) return nullptr;
  TRACE_ASSERT(!reserveOnly || size >= GetSize());
  if (mpData && mpData->mCount.Get() == 1 && mpData->mAllocated >= size) {
    // Reuse in place only ever raises the size; SetSize does the shrinking itself.
    if (!reserveOnly && mpData->mSize < size) mpData->mSize = size;
    return mpData->Bytes();
  }
  Data* fresh = NewBlock(size);
  uint32_t oldSize = GetSize();
  fresh->mSize = reserveOnly ? oldSize : size;
  if (fresh->mSize > fresh->mAllocated) fresh->mSize = fresh->mAllocated;
  if (keepContent && mpData) {
    uint32_t n = oldSize < size ? oldSize : size;
    std::memcpy(fresh->Bytes(), mpData->Bytes(), n);
  }
  // Only now may the old block go, since the copy above reads from it.
  ReleaseData();
  mpData = fresh;
  TRACE_ASSERT(mpData->mSize <= mpData->mAllocated);
  return mpData->Bytes();
}

uint8_t* Binary::CtorPrepareWriting(uint32_t size) {
  mpData = NewBlock(size);
  mpData->mSize = size;
  return mpData->Bytes();
}

void Binary::Clear() {
  if (!mpData) return;
  // A sole owner keeps its capacity for later writes; a shared block must stay intact for the
  // others.
  if (mpData->mCount.Get() == 1) {
    mpData->mSize = 0;
    return;
  }
  ReleaseData();
}

void Binary::SetSize(uint32_t size, bool keepContent) {
  if (!mpData && size == 0) return;
  if (mpData && mpData->mCount.Get() == 1 && mpData->mSize >= size) {
    mpData->mSize = size;
    return;
  }
  PrepareWriting(size, keepContent, false);
  if (mpData) mpData->mSize = size;
  TRACE_ASSERT(!mpData || mpData->mSize <= mpData->mAllocated);
}

// True means that everything from offset on did fit: with 10 bytes, offset 4 and maxSize 4, four
// bytes are copied and the result is false because 6 remained.
bool Binary::CopyTo(void* dest, uint32_t maxSize, uint32_t offset) const {
  uint32_t size = GetSize();
  if (offset >= size) return true;
  uint32_t remaining = size - offset;
  uint32_t n = maxSize < remaining ? maxSize : remaining;
  if (n) {
    TRACE_ASSERT(dest != 0);
    if (!dest) return false;
    std::memcpy(dest, mpData->Bytes() + offset, n);
  }
  return maxSize >= remaining;
}

int Binary::RawCompare(const void* data, uint32_t length) const {
  uint32_t size = GetSize();
  uint32_t common = size < length ? size : length;
  if (common) {
    TRACE_ASSERT(data != 0);
    if (!data) return 1;
    int r = std::memcmp(mpData->Bytes(), data, common);
    if (r) return r;
  }
  if (size == length) return 0;
  return size < length ? -1 : 1;
}

int Binary::Compare(const Binary& other, uint32_t maxLength) const {
  // Capping both lengths first makes buffers that differ only past maxLength compare equal.
  uint32_t a = GetSize() < maxLength ? GetSize() : maxLength;
  uint32_t b = other.GetSize() < maxLength ? other.GetSize() : maxLength;
  uint32_t common = a < b ? a : b;
  if (common) {
    int r = std::memcmp(GetBegin(), other.GetBegin(), common);
    if (r) return r;
  }
  if (a == b) return 0;
  return a < b ? -1 : 1;
}

void Binary::Set(uint8_t fill, uint32_t offset, uint32_t count) {
  uint32_t size = GetSize();
  if (count == 0xFFFFFFFF) {
    TRACE_ASSERT(offset <= GetSize());
    if (offset > size) return;
    count = size - offset;
  }
  // Summed in 64 bits so that an overflowing range is refused rather than wrapped.
  uint64_t end = uint64_t(offset) + count;
  if (end > UINT32_MAX) {
    TRACE_ASSERT(end <= UINT32_MAX);
    return;
  }
  if (end == 0) return;
  uint32_t newSize = uint32_t(end) > size ? uint32_t(end) : size;
  uint8_t* p = PrepareWriting(newSize, true, false);
  // With 4 bytes held, offset 6 and count 2, the buffer grows to 8: bytes 4 and 5 become zero, 6
  // and 7 get the fill.
  if (offset > size) std::memset(p + size, 0, offset - size);  // no undefined gap
  std::memset(p + offset, fill, count);
}
