// libFuzzer target over the records of the local passport cache, which the
// logon reads from the machine registry while no token server answers: the
// record as stored (its mechanisms, key length and cipher text all come from
// it), and a payload encrypted as the cache's writer does. Bit 0 of the
// first byte picks which, bit 1 a user whose name lies outside ASCII; the
// rest is the record or the payload. A record must be refused with an Error
// or decrypt to a bag; a payload must come back as itself.
// FM_FUZZ_WRITE_SEEDS=<folder> writes the seed inputs, made by the cache's
// own writer, and exits.
#include <dlfcn.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "ClassManager.h"
#include "Error.h"
#include "LocalCache.h"
#include "Properties.h"
#include "fmpaths.h"

namespace {

namespace cache = passvault::cache;

enum : uint8_t { kPayload = 1, kWideUser = 2 };

BaseString User(uint8_t options) { return BaseString((options & kWideUser) ? "J\xfcrgen" : "alice"); }

void Put(const std::string& path, uint8_t options, const Binary& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f || std::fputc(options, f) == EOF ||
      std::fwrite(bytes.GetData(), 1, bytes.GetSize(), f) != bytes.GetSize()) {
    std::perror(path.c_str());
    std::exit(1);
  }
  std::fclose(f);
}

void WriteSeeds(const std::string& dir) {
  MemoryProperties bag;
  bag.SetString(BaseString("P1"), BaseString("secret"));
  bag.SetNumber(BaseString("ST"), 1);
  bag.SetBinary(BaseString("BI"), Binary("\x01\x02\x03", 3));
  const Binary plain = bag.Export();
  Put(dir + "/record", 0, cache::EncryptData(plain, cache::PassPhrase(User(0))));
  Put(dir + "/record-wide", kWideUser, cache::EncryptData(plain, cache::PassPhrase(User(kWideUser))));
  Put(dir + "/payload", kPayload, plain);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // libFuzzer counts the coverage of every instrumented library loaded when
  // it starts: the plug-in must stay mapped after the class manager lets it go.
  const std::string plugin = fmpaths::SuiteDir() + "/cryptkit.so";
  if (!dlopen(plugin.c_str(), RTLD_NOW | RTLD_NODELETE)) std::abort();
  GetClassMgr()->Register(BaseString(plugin.c_str()));
  if (const char* dir = std::getenv("FM_FUZZ_WRITE_SEEDS")) {
    WriteSeeds(dir);
    std::exit(0);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t options = data[0];
  const Binary content(data + 1, uint32_t(size - 1));
  const BaseString phrase = cache::PassPhrase(User(options));
  try {
    Binary record = content;
    if (options & kPayload) record = cache::EncryptData(content, phrase);
    const Binary plain = cache::DecryptData(record, phrase);
    if ((options & kPayload) && !(plain == content)) __builtin_trap();
    MemoryProperties bag;
    bag.Import(plain);
  } catch (const Error&) {
  }
  return 0;
}
