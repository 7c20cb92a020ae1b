// libFuzzer target for the readers of outside data in cryptkit.
#include "readers_body.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  cryptfuzz::RunOne(data, size);
  return 0;
}
