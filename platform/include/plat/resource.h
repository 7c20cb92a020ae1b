#pragma once
// Resources of modules: the compiled images the resource compiler (fmrc)
// embeds in the module that owns them, found by module, type and id. The
// data stays inside the image; callers get pointers into it.
//
// Image (little-endian, 4-byte aligned):
//   "FMRS"  u32 version (1)  u32 count
//   count x {u32 type, u32 id, u32 offset, u32 size}, sorted by (type, id)
//   data; every offset a multiple of 4 and every item inside the image
//
// String tables are RT_STRING blocks like Windows': block id/16 + 1 holds
// the 16 strings id & ~15 .. id | 15, each a u16 length in UTF-16 units
// followed by that many units (length 0: no such string).
#include <cstddef>
#include <cstdint>
#include <vector>
#include "plat/api.h"
#include "plat/module.h"

namespace plat {

constexpr uint32_t RT_BITMAP = 2;
constexpr uint32_t RT_DIALOG = 5;
constexpr uint32_t RT_STRING = 6;
constexpr uint32_t RT_RCDATA = 10;
// Animation clips (see AnimationClip below).
constexpr uint32_t RT_ANIMATION = 0x464D4101;
// The resource text itself: dialog templates are parsed from it on first use.
constexpr uint32_t RT_RESOURCETEXT = 0x464D5401;

constexpr uint32_t kResourceImageVersion = 1;
// The layout above: where the count sits, the directory, and the fields of
// one entry after its type.
constexpr size_t kResourceCountAt = 8;
constexpr size_t kResourceHeaderSize = 12;
constexpr size_t kResourceEntrySize = 16;
constexpr size_t kResourceEntryId = 4, kResourceEntryOffset = 8, kResourceEntryLength = 12;

// Checks an image and registers it for the module that contains it (the
// image must stay valid until it is unregistered). False with last error 13
// when damaged (then nothing of it is registered), 126 when no module holds it.
PLAT_API bool RegisterResourceImage(const void* image, size_t size);
PLAT_API void UnregisterResourceImage(const void* image);
// Only the checks of RegisterResourceImage.
PLAT_API bool CheckResourceImage(const void* image, size_t size);

// The module an image belongs to, as the resource functions name it.
PLAT_API HMODULE ResourceModuleOf(const void* image);
// The program's own module handle (what ModuleOfAddress gives for an
// address in the program).
PLAT_API HMODULE ProgramModule();

// The data of one resource: module null means the program. False with last
// error 1812 (the module has no resources), 1813 (no resource of that type)
// or 1814 (no resource of that id). The pointer stays valid while the
// module is loaded.
[[nodiscard]] PLAT_API bool FindResourceData(HMODULE module, uint32_t type, uint32_t id, const void** data,
                                             uint32_t* size);

// Animation clip: "FMAN", u16 width, u16 height, u32 frame count, then per
// frame {u32 delay in ms, u32 bitmap id} (bitmaps of the same module).
struct AnimationFrame {
  uint32_t delayMs;
  uint32_t bitmapId;
};
constexpr uint32_t kAnimationHeaderSize = 12;
struct Animation {
  uint16_t width = 0;
  uint16_t height = 0;
  std::vector<AnimationFrame> frames;
};
// Reads a clip; false with last error 13 when damaged.
[[nodiscard]] PLAT_API bool ParseAnimation(const void* data, uint32_t size, Animation* out);
// The clip id of a module (null = the program); false with the last error
// of FindResourceData, or 13 when damaged.
[[nodiscard]] PLAT_API bool LoadAnimation(HMODULE module, uint32_t id, Animation* out);

}  // namespace plat
