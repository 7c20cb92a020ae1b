// A host process that only asks: loads the plug-in from the suite's library
// folder and calls IsUserDataRegistered COUNT times for USER. Exit 0 when
// every call returned 0 with the answer EXPECTED (0 or 1), 1 otherwise (each
// call that differed on standard error), 2 on a usage error.
#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Error.h"
#include "SuitePlugins.h"

namespace {

constexpr char kUsage[] =
    "usage: uvm_ask USER COUNT EXPECTED\n"
    "Calls the plug-in's IsUserDataRegistered COUNT times for USER; exit 0 when\n"
    "each call succeeds with the answer EXPECTED (0 or 1).\n";

using RegisteredFn = uint32_t (*)(const char16_t*, int32_t*);

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (argc != 4) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  char* end = nullptr;
  const long count = std::strtol(argv[2], &end, 10);
  const std::string expected = argv[3];
  if (*end || count < 1 || count > 10000 || (expected != "0" && expected != "1")) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  try {
    const std::string folder = RegisterSuiteFolder("uvmbridge.so");
    void* lib = ::dlopen((folder + "/uvmbridge.so").c_str(), RTLD_NOW);
    const auto ask = lib ? reinterpret_cast<RegisteredFn>(::dlsym(lib, "IsUserDataRegistered")) : nullptr;
    if (!ask) {
      std::fprintf(stderr, "uvm_ask: cannot load the plug-in: %s\n", ::dlerror());
      return 1;
    }
    const std::u16string user(argv[1], argv[1] + std::strlen(argv[1]));
    int failed = 0;
    for (long i = 0; i < count; ++i) {
      int32_t answer = 7;
      const uint32_t rc = ask(user.c_str(), &answer);
      if (rc != 0 || answer != expected[0] - '0') {
        std::fprintf(stderr, "uvm_ask: call %ld: result %08x, answer %d\n", i + 1, unsigned(rc), int(answer));
        ++failed;
      }
    }
    return failed ? 1 : 0;
  } catch (const Error& e) {
    std::fprintf(stderr, "uvm_ask: %s\n", e.Format().c_str());
    return 1;
  }
}
