#pragma once
// The resource text format: parsed by the resource compiler at build time
// (to refuse bad files early) and by the library when a module's resources
// are first used.
#include <map>
#include <string>
#include <utility>
#include <vector>
#include "plat/uidlg.h"

namespace plat::internal {

struct AnimationDef {
  uint16_t width = 0;
  uint16_t height = 0;
  std::vector<std::pair<uint32_t, uint32_t>> frames;  // delay in ms, bitmap id
};

struct Resources {
  std::map<int, DlgTemplate> dialogs;
  std::map<uint32_t, std::string> strings;  // UTF-8
  std::map<uint32_t, std::string> bitmaps;  // file names as written
  std::map<uint32_t, std::string> data;     // RCDATA: file names as written
  std::map<uint32_t, AnimationDef> animations;
};

// Strict UTF-8 to UTF-16; false on malformed input.
bool Utf8ToUtf16(const std::string& in, std::u16string* out);

// False with "line N: what" in *error.
bool ParseResources(const std::string& text, Resources* out, std::string* error);

}  // namespace plat::internal
