// libFuzzer target over the configuration files "CID_FileValueBagFactory"
// reads (the token server's "tokensrv.cfg", which an administrator edits by
// hand). A file must be refused with an Error that names the line, or open
// as a bag in which every section and value it names can be had.
#include <dlfcn.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "ClassManager.h"
#include "Error.h"
#include "ValueBag.h"
#include "fmpaths.h"
#include "plat/ascii.h"
#include "plat/process.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // libFuzzer counts the coverage of every instrumented library loaded when
  // it starts: the plug-in must stay mapped after the class manager lets it go.
  const std::string plugin = fmpaths::SuiteDir() + "/filebag.so";
  if (!dlopen(plugin.c_str(), RTLD_NOW | RTLD_NODELETE)) std::abort();
  GetClassMgr()->Register(BaseString(plugin.c_str()));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = plat::DataRoot() + "/fuzz.cfg";
  static FacePtr<ValueBagFactory>* factory =
      new FacePtr<ValueBagFactory>(BaseString("CID_FileValueBagFactory"), BaseString(""));
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f || std::fwrite(data, 1, size, f) != size) std::abort();
  std::fclose(f);
  FacePtr<ValueBag> bag;
  try {
    bag = (*factory)->Open(BaseString(path.c_str()));
  } catch (const Error&) {
    return 0;
  }
  // Every name the bag lists is there, whatever its letter case.
  for (const BaseString& name : bag->GetNames()) {
    FacePtr<ValueBag> section = bag->GetSection(name);
    for (const BaseString& value : section->GetNames()) {
      (void)section->GetValue(value);
      (void)section->GetValue(BaseString(plat::AsciiUpper(value.c_str()).c_str()));
    }
  }
  return 0;
}
