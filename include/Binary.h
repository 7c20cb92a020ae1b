/*
 * Holds a byte sequence behind a single pointer to a block whose header is followed directly by
 * the bytes. Copying an object only raises the block's count. Assign, Append and GetWritable get
 * their buffer from PrepareWriting, which may change the block, so pointers taken earlier must not
 * be used after them.
 */
#pragma once
// The system's byte buffer: one pointer to a reference-counted block shared by
// copies until one of them writes (copy on write); a released block is wiped.
//
// Block: [count: AtomicCounter][allocated: u32][size: u32][pad][bytes].
#include <cstdint>
#include <cstring>
#include "AtomicCounter.h"
#include "CoreApi.h"
#include "Trace.h"

class CORELIB_API Binary {
 public:
  struct Data {
    AtomicCounter mCount;
    uint32_t mAllocated;
    uint32_t mSize;
    uint32_t mReserved;
    uint8_t* Bytes() { return reinterpret_cast<uint8_t*>(this + 1); }
  };
  // Bytes() starts at this + 1, so the header size is also the offset of the first byte: 16.
  static_assert(sizeof(Data) == 16);

  Binary() : mpData(nullptr) {}
  Binary(const void* data, uint32_t size) : mpData(nullptr) {
    if (!size) return;
    TRACE_ASSERT(data != 0);
    if (!data) return;
    std::memcpy(CtorPrepareWriting(size), data, size);
  }
  Binary(const Binary& other) : mpData(other.mpData) {
    if (mpData) mpData->mCount.Increment();
  }
  Binary(Binary&& other) noexcept : mpData(other.mpData) { other.mpData = nullptr; }
  ~Binary() { ReleaseData(); }

  Binary& operator=(const Binary& other) {
    // Compares blocks, not objects: self-assignment and two copies sharing a block both leave the
    // count as it is.
    if (other.mpData != mpData) {
      if (other.mpData) other.mpData->mCount.Increment();
      ReleaseData();
      mpData = other.mpData;
    }
    return *this;
  }
  Binary& operator=(Binary&& other) noexcept {
    // Compares objects here: if two objects share a block with count 2, one reference must still
    // be dropped and the source emptied, leaving 1.
    if (this != &other) {
      ReleaseData();
      mpData = other.mpData;
      other.mpData = nullptr;
    }
    return *this;
  }

  void Assign(const void* data, uint32_t size) {
    if (!size) {
      Clear();
      return;
    }
    TRACE_ASSERT(data != 0);
    if (!data) return;
    if (IsInside(data)) {  // own bytes: copy through a temporary
      Binary copy(data, size);
      *this = copy;
      return;
    }
    uint8_t* p = PrepareWriting(size, false, false);
    std::memcpy(p, data, size);
    mpData->mSize = size;
  }
  void Append(const void* data, uint32_t size) {
    if (!size) return;
    TRACE_ASSERT(data != 0);
    if (!data) return;
    // Preparing the buffer could release the very bytes being read, as in b.Append(b.GetBegin(),
    // b.GetSize()). The copy has its own block, so the nested call doesn't come back here.
    if (IsInside(data)) {
      Binary copy(data, size);
      Append(copy.GetBegin(), size);
      return;
    }
    uint32_t old = GetSize();
    // Added in 64 bits: 0xFFFFFFF0 + 0x20 gives 0x100000010 and is refused, where 32 bits would
    // wrap to 0x10 and the copy would overrun the block.
    uint64_t total = uint64_t(old) + size;
    if (total > UINT32_MAX) corelib::AllocationFailed("binary", total, total);
    uint8_t* p = PrepareWriting(uint32_t(total), true, false);
    std::memcpy(p + old, data, size);
  }
  Binary operator+(const Binary& other) const {
    Binary result(*this);
    result.Append(other.GetBegin(), other.GetSize());
    return result;
  }

  uint32_t GetSize() const { return mpData ? mpData->mSize : 0; }
  uint32_t GetAllocated() const { return mpData ? mpData->mAllocated : 0; }
  bool IsEmpty() const { return GetSize() == 0; }
  const uint8_t* GetBegin() const { return mpData ? mpData->Bytes() : nullptr; }
  const uint8_t* GetEnd() const { return mpData ? mpData->Bytes() + mpData->mSize : nullptr; }
  const uint8_t* GetData() const { return GetBegin(); }
  // Share count of the block (0 without a block).
  int32_t GetRefCount() const { return mpData ? mpData->mCount.Get() : 0; }

  uint8_t operator[](uint32_t index) const {
    TRACE_ASSERT(mpData && index < mpData->mSize);
    return mpData->Bytes()[index];
  }
  // The same position in a writable (private) buffer.
  uint8_t* GetWritable(const uint8_t* position) {
    TRACE_ASSERT(position >= GetBegin() && position <= GetEnd());
    // Taken before PrepareWriting, since position points into the old block and only the offset
    // carries over to a new one.
    size_t offset = size_t(position - GetBegin());
    uint8_t* p = PrepareWriting(GetSize(), true, true);
    return p ? p + offset : nullptr;
  }
  uint8_t* GetWritable() { return GetWritable(GetBegin()); }

  int Compare(const Binary& other) const { return RawCompare(other.GetBegin(), other.GetSize()); }
  bool operator==(const Binary& other) const { return Compare(other) == 0; }

  // See the definitions for the rules.
  uint8_t* PrepareWriting(uint32_t size, bool keepContent, bool reserveOnly);
  uint8_t* CtorPrepareWriting(uint32_t size);
  void Clear();
  void SetSize(uint32_t size, bool keepContent = true);
  bool CopyTo(void* dest, uint32_t maxSize, uint32_t offset = 0) const;
  int RawCompare(const void* data, uint32_t length) const;
  int Compare(const Binary& other, uint32_t maxLength) const;
  void Set(uint8_t fill, uint32_t offset = 0, uint32_t count = 0xFFFFFFFF);
  static uint32_t RoundCapacity(uint32_t size);

 private:
  // Tests against the allocated size, not the used size, and only where the source starts.
  // Integers are compared because ordering unrelated pointers is unspecified.
  bool IsInside(const void* p) const {
    auto a = reinterpret_cast<uintptr_t>(p);
    return mpData && a >= reinterpret_cast<uintptr_t>(mpData->Bytes()) &&
           a < reinterpret_cast<uintptr_t>(mpData->Bytes()) + mpData->mAllocated;
  }
  // Also runs on objects without a block, so it must accept a null mpData.
  void ReleaseData();

  // Null when there is no block; otherwise this object owns one count of it.
  Data* mpData;
};
