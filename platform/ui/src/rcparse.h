#pragma once
// The resource text format: parsed by the resource compiler at build time
// (to refuse bad files early) and by the library when a module's resources
// are first used.
#include <map>
#include <string>
#include "plat/uidlg.h"

namespace plat::internal {

struct Resources {
  std::map<int, DlgTemplate> dialogs;
  std::map<uint32_t, std::string> strings;
};

// False with "line N: what" in *error.
bool ParseResources(const std::string& text, Resources* out, std::string* error);

}  // namespace plat::internal
