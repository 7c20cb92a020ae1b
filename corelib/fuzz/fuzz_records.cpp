// libFuzzer target for the readers of external records (corelib). Built with
// clang: -fsanitize=fuzzer,address,undefined, linking corelib and zdbgtrace.
#include "records_body.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  recordfuzz::RunOne(data, size);
  return 0;
}
