#pragma once
// Where the built suite and the test artefacts are, for tests and benchmarks
// (header only: benchmarks do not link the test support). The suite's
// programs and libraries are in one folder (FM_BIN_DIR in the environment
// overrides it); the test programs, the children they start and the plug-ins
// they load are in another.
#include <sys/stat.h>

#include <cstdlib>
#include <string>

namespace fmpaths {

#ifdef FM_BUILD_PATHS
// Defined in the build's generated fm_build_paths.cpp (cmake/Fenmark.cmake).
namespace build {
extern const char kBinDir[];
extern const char kTestBinDir[];
}  // namespace build
#endif

// Folder of the suite's built programs and libraries.
inline std::string SuiteDir() {
  if (const char* d = std::getenv("FM_BIN_DIR"); d && *d) return d;
#ifdef FM_BUILD_PATHS
  return build::kBinDir;
#else
  return ".";
#endif
}

// Folder of the test programs, their children and test plug-ins.
inline std::string TestDir() {
#ifdef FM_BUILD_PATHS
  return build::kTestBinDir;
#else
  return ".";
#endif
}

// A test artefact of that name, else the suite's file of that name.
inline std::string Find(const std::string& name) {
  struct stat st;
  const std::string test = TestDir() + "/" + name;
  if (::stat(test.c_str(), &st) == 0) return test;
  return SuiteDir() + "/" + name;
}

}  // namespace fmpaths
