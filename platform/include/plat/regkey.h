#pragma once
// An owned registry key: closes itself, moves but does not copy, and reads
// values into buffers it sizes itself. Calls answer the store's Windows error
// numbers (0 success; see plat/registry.h), so callers keep their own error
// reporting. A typed read of a value of another type answers 1630
// (ERROR_UNSUPPORTED_TYPE) and leaves the output alone.
#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include "plat/api.h"
#include "plat/registry.h"

namespace plat {

constexpr long kRegWrongType = 1630;  // ERROR_UNSUPPORTED_TYPE

// One value as an enumeration gives it.
struct RegValue {
  std::string name;
  uint32_t type = REG_NONE;
  std::vector<uint8_t> data;  // empty when names only were asked for
};

class PLAT_API RegKey {
 public:
  RegKey() noexcept = default;
  // Takes ownership of an open handle.
  explicit RegKey(HKEY handle) noexcept : mKey(handle) {}
  ~RegKey() { Close(); }
  RegKey(RegKey&& other) noexcept : mKey(other.Release()) {}
  RegKey& operator=(RegKey&& other) noexcept;
  RegKey(const RegKey&) = delete;
  RegKey& operator=(const RegKey&) = delete;

  // Open and create close any key held before (after the call, so the
  // parent may be that key); on failure the object holds none.
  [[nodiscard]] long Open(HKEY parent, const char* subKey, uint32_t access);
  [[nodiscard]] long Create(HKEY parent, const char* subKey, uint32_t access, bool openToAll = false,
                            bool* created = nullptr);
  // A machine key that only administrators may read or change
  // (RegProtectKey), made when missing and protected before it is opened
  // with access, so that nothing written through it lies where other
  // accounts read.
  [[nodiscard]] long CreateProtected(HKEY parent, const char* subKey, uint32_t access);
  void Close() noexcept;
  // Gives up ownership; the caller closes the handle.
  [[nodiscard]] HKEY Release() noexcept {
    HKEY h = mKey;
    mKey = nullptr;
    return h;
  }
  HKEY Get() const noexcept { return mKey; }
  bool Valid() const noexcept { return mKey != nullptr; }
  explicit operator bool() const noexcept { return Valid(); }

  // ---- reads ----
  // Type and size in bytes of a value.
  [[nodiscard]] long QueryInfo(const char* name, uint32_t* type, uint32_t* size = nullptr) const;
  // Any type, the stored bytes as they are.
  [[nodiscard]] long ReadValue(const char* name, uint32_t* type, std::vector<uint8_t>* data) const;
  // REG_SZ, REG_EXPAND_SZ (not expanded): the text up to its first
  // terminator, or all the bytes when it lacks one.
  [[nodiscard]] long ReadString(const char* name, std::string* out) const;
  [[nodiscard]] long ReadExpandString(const char* name, std::string* out) const;
  // REG_MULTI_SZ: the strings before the empty one that closes the list.
  [[nodiscard]] long ReadMultiString(const char* name, std::vector<std::string>* out) const;
  // REG_DWORD. As RegQueryValueEx into four bytes: a wider value of any type
  // answers 234, a shorter one reads as zero-extended.
  [[nodiscard]] long ReadDword(const char* name, uint32_t* out) const;
  [[nodiscard]] long ReadBinary(const char* name, std::vector<uint8_t>* out) const;

  // ---- writes ----
  [[nodiscard]] long WriteValue(const char* name, uint32_t type, const void* data, uint32_t size);
  // REG_SZ (or REG_EXPAND_SZ) with its terminator.
  [[nodiscard]] long WriteString(const char* name, const std::string& text, uint32_t type = REG_SZ);
  [[nodiscard]] long WriteMultiString(const char* name, const std::vector<std::string>& list);
  [[nodiscard]] long WriteDword(const char* name, uint32_t value);
  [[nodiscard]] long WriteBinary(const char* name, const void* data, uint32_t size);
  [[nodiscard]] long DeleteValue(const char* name);
  // A subkey without subkeys of its own.
  [[nodiscard]] long DeleteSubKey(const char* subKey);
  // A subkey of parent (a root or an open key) and everything below it; a
  // missing one counts as deleted.
  [[nodiscard]] static long DeleteTree(HKEY parent, const char* subKey);

  // ---- enumeration ----
  // Counts and longest lengths, as RegQueryInfoKey.
  [[nodiscard]] long QueryKeyInfo(uint32_t* subKeys, uint32_t* maxSubKeyLen, uint32_t* values,
                                  uint32_t* maxValueNameLen, uint32_t* maxValueLen) const;
  // The entry at index in the store's order (subkeys sorted, values in
  // insertion order); 259 past the end. Names and data that grew since the
  // last look are read again into larger buffers. Deleting the entry at
  // index 0 each time walks all entries, as the store guarantees.
  [[nodiscard]] long SubKeyAt(uint32_t index, std::string* name) const;
  [[nodiscard]] long ValueAt(uint32_t index, RegValue* value, bool withData = true) const;

  // Range-for over subkey names or values from index 0 up. Ends at the end of
  // the list or at the first error, which Error() then tells (0 at the end).
  // Deleting entries meanwhile skips some: use SubKeyAt/ValueAt(0) for that.
  template <class Entry>
  class Range {
   public:
    class Iterator {
     public:
      using value_type = Entry;
      using difference_type = std::ptrdiff_t;
      const Entry& operator*() const { return mRange->mEntry; }
      const Entry* operator->() const { return &mRange->mEntry; }
      Iterator& operator++() {
        mRange->Step();
        return *this;
      }
      bool operator==(const Iterator& o) const { return Done() == o.Done(); }
      bool operator!=(const Iterator& o) const { return !(*this == o); }

     private:
      friend class Range;
      explicit Iterator(Range* r) : mRange(r) {}
      bool Done() const { return !mRange || mRange->mDone; }
      Range* mRange;
    };
    Iterator begin() {
      if (!mStarted) {
        mStarted = true;
        Step();
      }
      return Iterator(this);
    }
    Iterator end() { return Iterator(nullptr); }
    long Error() const { return mError; }

   private:
    friend class RegKey;
    Range(const RegKey& key, bool withData) : mKey(key), mWithData(withData) {}
    void Step();
    const RegKey& mKey;
    bool mWithData;
    bool mStarted = false;
    bool mDone = false;
    long mError = 0;
    uint32_t mIndex = 0;
    Entry mEntry{};
  };
  Range<std::string> SubKeys() const { return Range<std::string>(*this, false); }
  Range<RegValue> Values(bool withData = true) const { return Range<RegValue>(*this, withData); }

 private:
  HKEY mKey = nullptr;
};

template <class Entry>
void RegKey::Range<Entry>::Step() {
  long rc;
  if constexpr (std::is_same_v<Entry, RegValue>)
    rc = mKey.ValueAt(mIndex, &mEntry, mWithData);
  else
    rc = mKey.SubKeyAt(mIndex, &mEntry);
  ++mIndex;
  if (rc == 0) return;
  mDone = true;
  mError = rc == long(259) ? 0 : rc;  // 259: no more items
}

}  // namespace plat
