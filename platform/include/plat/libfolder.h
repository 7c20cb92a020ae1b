#pragma once
// Where the suite's programs find corelib and their plug-ins. Every program
// looks in the same folders, in this order:
//   1. the registered library folder: the default value of HKLM
//      "Software\Orvane\LibPaths", which "idhost install" writes;
//   2. the installation's library folder (lib/fenmark), where the program
//      found the platform library (in a build: the build's folder);
//   3. the program's own folder.
#include <string>
#include <vector>

#include "plat/api.h"

namespace plat {

// Those folders that exist, in that order, without a closing '/' and
// without "." or ".." steps; no folder twice.
PLAT_API std::vector<std::string> LibraryFolders();
// The first of them that holds the file `name`. When none does: the
// installation's library folder, so that an error names the place the file
// belonged.
PLAT_API std::string LibraryFolder(const std::string& name);

}  // namespace plat
