// libFuzzer target over `reg import`: a registry export file of anyone's
// making. The importer must refuse what is malformed with a failure that
// names the line, and write what it accepts; a key it wrote exports and
// imports again. Its stdout is silenced: the importer reports success there.
// FM_FUZZ_WRITE_SEEDS=<folder> writes the seed inputs, exports made by
// `reg export`, and exits.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "Reg.h"
#include "plat/process.h"

namespace {

void Put(const std::string& path, const uint8_t* data, size_t size) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f || std::fwrite(data, 1, size, f) != size) {
    std::perror(path.c_str());
    std::abort();
  }
  std::fclose(f);
}

void WriteSeeds(const std::string& dir) {
  using regtool::Reg;
  Reg({"add", "HKLM\\SOFTWARE\\FuzzSeed\\A", "/v", "Text", "/d", "a \"quoted\" \\ text", "/f"});
  Reg({"add", "HKLM\\SOFTWARE\\FuzzSeed\\A", "/ve", "/d", "default", "/f"});
  Reg({"add", "HKLM\\SOFTWARE\\FuzzSeed\\A\\B", "/v", "Number", "/t", "REG_DWORD", "/d", "0x1234", "/f"});
  Reg({"add", "HKLM\\SOFTWARE\\FuzzSeed\\A\\B", "/v", "Bytes", "/t", "REG_BINARY", "/d", "00ff10", "/f"});
  Reg({"add", "HKLM\\SOFTWARE\\FuzzSeed\\C", "/v", "List", "/t", "REG_MULTI_SZ", "/d", "one\\0two", "/f"});
  Reg({"add", "HKCU\\Software\\FuzzSeed", "/v", "Path", "/t", "REG_EXPAND_SZ", "/d", "%HOME%\\x", "/f"});
  Reg({"export", "HKLM\\SOFTWARE\\FuzzSeed", dir + "/machine"});
  Reg({"export", "HKCU\\Software\\FuzzSeed", dir + "/user"});
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (const char* dir = std::getenv("FM_FUZZ_WRITE_SEEDS")) {
    WriteSeeds(dir);
    std::exit(0);
  }
  if (!std::freopen("/dev/null", "w", stdout)) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string dir = plat::DataRoot();
  static const std::string file = dir + "/fuzz-import.reg";
  static const std::string again = dir + "/fuzz-again.reg";
  Put(file, data, size);
  try {
    regtool::Reg({"import", file});
  } catch (const std::runtime_error&) {
    return 0;
  }
  // Whatever the import wrote below the seeds' key reads back.
  try {
    regtool::Reg({"export", "HKLM\\SOFTWARE\\FuzzSeed", again});
  } catch (const std::runtime_error&) {
    return 0;
  }
  regtool::Reg({"import", again});
  return 0;
}
