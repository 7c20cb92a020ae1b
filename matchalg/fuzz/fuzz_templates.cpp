// libFuzzer target over library templates (see templates_body.h).
#include "templates_body.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  templatefuzz::RunOne(data, size);
  return 0;
}
