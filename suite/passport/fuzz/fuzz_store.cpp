// libFuzzer target over local passport files, which the store reads back on
// every open: the file as it lies on disk, and a record sealed with the
// store's key as a writer who holds it could make one. The first byte of an
// input picks which; the rest is the file or the record. A file must be
// refused with an Error or read as a passport whose saved objects load;
// what was sealed must open as itself. FM_FUZZ_WRITE_SEEDS=<folder> writes
// the seed inputs, made by the store's own writers, and exits.
#include <dlfcn.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "ClassManager.h"
#include "CountedObject.h"
#include "Error.h"
#include "LocalPassport.h"
#include "LocalStore.h"
#include "fmpaths.h"
#include "passvault/Objects.h"
#include "plat/process.h"

namespace {

namespace local = passport::local;
BaseString S(const char* s) { return BaseString(s); }

enum Target : uint8_t { kFile = 0, kRecord, kTargets };
const char kName[] = "fuzz user";

void Put(const std::string& path, const void* data, size_t size) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f || std::fwrite(data, 1, size, f) != size) {
    std::perror(path.c_str());
    std::abort();
  }
  std::fclose(f);
}

std::string Slurp(const std::string& path) {
  std::string out;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    char b[4096];
    for (size_t n; (n = std::fread(b, 1, sizeof b, f)) > 0;) out.append(b, n);
    std::fclose(f);
  }
  return out;
}

MemoryProperties SampleRecord() {
  MemoryProperties record;
  record.SetString(S("NM"), S(kName));
  record.SetString(S("FN"), S("Fuzz User"));
  record.SetString(S("UN"), S("fuzz"));
  record.SetNumber(S("ST"), 1);
  record.SetBinary(S("BI"), Binary("\x01\x02\x03\x04", 4));
  passvault::ObjectList list;
  MemoryProperties object;
  object.SetNumber(S(passvault::attr::kClass), 0);
  object.SetNumber(S(passvault::attr::kToken), 1);
  object.SetBinary(S(passvault::attr::kValue), Binary("value", 5));
  list.PublishObject(list.CreateObject(object));
  object.SetNumber(S(passvault::attr::kPrivate), 1);
  list.PublishObject(list.CreateObject(object));
  MemoryProperties pub, priv;
  list.Save(pub, priv);
  record.SetBinary(S("PB"), pub.Export());
  record.SetBinary(S("PR"), priv.Export());
  return record;
}

void WriteSeeds(const std::string& dir) {
  const MemoryProperties record = SampleRecord();
  local::Write(S(kName), record);
  const std::string file = std::string(1, char(kFile)) + Slurp(local::FileOf(S(kName)));
  Put(dir + "/file", file.data(), file.size());
  const Binary plain = record.Export();
  const std::string sealed = std::string(1, char(kRecord)) +
                             std::string(reinterpret_cast<const char*>(plain.GetData()), plain.GetSize());
  Put(dir + "/record", sealed.data(), sealed.size());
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
  static const std::string path = local::FileOf(S(kName));
  const Binary content(data + 1, uint32_t(size - 1));
  try {
    if (data[0] % kTargets == kRecord) {
      const Binary sealed = local::Seal(content);
      if (!(local::Open(sealed) == content)) __builtin_trap();
      Put(path, sealed.GetData(), sealed.GetSize());
    } else {
      Put(path, content.GetData(), content.GetSize());
    }
    MemoryProperties record;
    if (!local::Read(S(kName), record)) __builtin_trap();
    (void)local::List();
    // The manager's open: the passport over the record, its objects loaded.
    auto passport = ModuleObject<passport::LocalPassport>::CreateObject(S("PASSTYPE=LocalPassport"), S(kName),
                                                                        record, true);
    (void)passport;
  } catch (const Error&) {
  }
  return 0;
}
