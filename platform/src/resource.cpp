// The table of registered resource images, one per compiled resource file of
// a module. Images are checked once when registered, so lookups can hand out
// pointers into them.
#include "plat/resource.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "plat/error.h"

namespace plat {

namespace {

constexpr size_t kHeaderSize = kResourceHeaderSize;
constexpr size_t kEntrySize = kResourceEntrySize;
constexpr size_t kEntryId = kResourceEntryId;
constexpr size_t kEntryOffset = kResourceEntryOffset;
constexpr size_t kEntryLength = kResourceEntryLength;

// Reads a little-endian number byte by byte, so neither the host's byte order nor the alignment of
// p matters.
uint32_t U32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// The table keeps only a pointer to the image, so its bytes must stay mapped until
// UnregisterResourceImage is called. The count is a copy of the one in the header.
struct Image {
  HMODULE module;
  const uint8_t* data;
  uint32_t count;
};

std::mutex gLock;
// Created on first use and never destroyed, so images can be registered from static constructors
// and taken out again during exit, whatever the order of the files. Callers hold gLock.
std::vector<Image>& Images() {
  static auto* v = new std::vector<Image>;
  return *v;
}

bool Fail(uint32_t code) {
  SetLastError(code);
  return false;
}

}  // namespace

// Checks what FindResourceData later relies on without checking again: the directory fits, its
// keys rise strictly, and each entry's data lies inside the image.
bool CheckResourceImage(const void* image, size_t size) {
  auto* p = static_cast<const uint8_t*>(image);
  // An aligned base together with offsets that are multiples of 4 makes the data of each entry
  // 4-byte aligned as well. The size test comes before any header byte is read.
  if (!p || reinterpret_cast<uintptr_t>(p) % 4 != 0 || size < kHeaderSize || size > UINT32_MAX ||
      std::memcmp(p, "FMRS", 4) != 0 || U32(p + 4) != kResourceImageVersion) {
    return Fail(ERROR_INVALID_DATA);
  }
  uint64_t count = U32(p + 8);
  // Dividing the room left after the header avoids a product that could overflow; the subtraction
  // cannot wrap because size was checked above.
  if (count > (size - kHeaderSize) / kEntrySize) return Fail(ERROR_INVALID_DATA);
  const uint64_t dataStart = kHeaderSize + count * kEntrySize;
  uint64_t prevKey = 0;
  for (uint64_t i = 0; i < count; ++i) {
    const uint8_t* e = p + kHeaderSize + i * kEntrySize;
    // The type fills the upper half and the id the lower, so entries sort by type first: type 3,
    // id 5 gives 0x0000000300000005.
    uint64_t key = uint64_t(U32(e)) << 32 | U32(e + kEntryId);
    uint64_t off = U32(e + kEntryOffset), len = U32(e + kEntryLength);
    // Sorted and unique, so lookups can search; data after the directory.
    if ((i > 0 && key <= prevKey) || off % 4 != 0 || off < dataStart || off > size || len > size - off) {
      return Fail(ERROR_INVALID_DATA);
    }
    prevKey = key;
  }
  return true;
}

HMODULE ProgramModule() {
  static HMODULE program = [] {
    // glibc's handle of the program is its link map, which is also what
    // ModuleOfAddress answers for addresses inside it.
    void* h = dlopen(nullptr, RTLD_LAZY);
    // Only gives back the reference that dlopen took; the program itself stays loaded, so the
    // handle remains usable as an identity.
    if (h) dlclose(h);
    return static_cast<HMODULE>(h);
  }();
  return program;
}

HMODULE ResourceModuleOf(const void* image) { return ModuleOfAddress(image); }

// The owning module is found from the image's address, not passed in. Registering the same image
// twice adds two rows, and one call of UnregisterResourceImage removes both.
bool RegisterResourceImage(const void* image, size_t size) {
  if (!CheckResourceImage(image, size)) return false;
  HMODULE module = ModuleOfAddress(image);
  if (!module) return Fail(ERROR_MOD_NOT_FOUND);
  std::lock_guard<std::mutex> g(gLock);
  auto* p = static_cast<const uint8_t*>(image);
  Images().push_back(Image{module, p, U32(p + 8)});
  return true;
}

void UnregisterResourceImage(const void* image) {
  std::lock_guard<std::mutex> g(gLock);
  auto& v = Images();
  v.erase(std::remove_if(v.begin(), v.end(), [&](const Image& i) { return i.data == image; }), v.end());
}

// Searches the module's images in the order they were registered, and the first match wins. The
// pointer handed out leads into the image itself, nothing is copied. A null module means the
// program.
bool FindResourceData(HMODULE module, uint32_t type, uint32_t id, const void** data, uint32_t* size) {
  if (!module) module = ProgramModule();
  std::lock_guard<std::mutex> g(gLock);
  // Collected over all images of the module, so that a failure can name the widest thing missing:
  // the image, then the type, then the id.
  bool anyImage = false, anyType = false;
  for (const Image& im : Images()) {
    if (im.module != module) continue;
    anyImage = true;
    // Binary search over the sorted directory.
    uint64_t key = uint64_t(type) << 32 | id;
    // A match can only lie in [lo, hi). When the loop ends without one, lo is the place where the
    // key would be inserted.
    uint32_t lo = 0, hi = im.count;
    while (lo < hi) {
      uint32_t mid = lo + (hi - lo) / 2;
      const uint8_t* e = im.data + kHeaderSize + size_t(mid) * kEntrySize;
      uint64_t k = uint64_t(U32(e)) << 32 | U32(e + kEntryId);
      if (k == key) {
        if (data) *data = im.data + U32(e + kEntryOffset);
        if (size) *size = U32(e + kEntryLength);
        return true;
      }
      if (k < key) {
        lo = mid + 1;
      } else {
        hi = mid;
      }
    }
    // The entry just past the insertion point, or the one before it, shares
    // the type when the type exists at all.
    for (uint32_t j : {lo, lo - 1}) {
      // With entries (3,1), (3,5), (6,1) and a search for (3,4), lo is 1 and that entry has type
      // 3. When lo is 0, lo - 1 wraps to the largest uint32_t and fails the bound, as does lo when
      // it equals the count.
      if (j < im.count && U32(im.data + kHeaderSize + size_t(j) * kEntrySize) == type) anyType = true;
    }
  }
  return Fail(!anyImage  ? ERROR_RESOURCE_DATA_NOT_FOUND
              : !anyType ? ERROR_RESOURCE_TYPE_NOT_FOUND
                         : ERROR_RESOURCE_NAME_NOT_FOUND);
}

// Fills a local Animation and moves it out at the end, so *out is untouched on failure. A null out
// only checks the data.
bool ParseAnimation(const void* data, uint32_t size, Animation* out) {
  auto* p = static_cast<const uint8_t*>(data);
  if (!p || size < kAnimationHeaderSize || std::memcmp(p, "FMAN", 4) != 0) return Fail(ERROR_INVALID_DATA);
  uint32_t count = U32(p + 8);
  // Each frame takes 8 bytes: with 20 bytes after the header at most 2 frames fit, and a count of
  // 3 is refused. An animation without frames is refused too.
  if (count == 0 || count > (size - kAnimationHeaderSize) / 8) return Fail(ERROR_INVALID_DATA);
  Animation a;
  a.width = uint16_t(p[4] | p[5] << 8);
  a.height = uint16_t(p[6] | p[7] << 8);
  a.frames.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* f = p + kAnimationHeaderSize + size_t(i) * 8;
    a.frames.push_back(AnimationFrame{U32(f), U32(f + 4)});
  }
  if (out) *out = std::move(a);
  return true;
}

bool LoadAnimation(HMODULE module, uint32_t id, Animation* out) {
  const void* data = nullptr;
  uint32_t size = 0;
  if (!FindResourceData(module, RT_ANIMATION, id, &data, &size)) return false;
  return ParseAnimation(data, size, out);
}

}  // namespace plat
