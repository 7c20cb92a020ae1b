// libFuzzer target over exported template sets: both readers must refuse
// malformed bytes with an Error, never crash or allocate for absurd counts.
#include <cstddef>
#include <cstdint>

#include "Error.h"
#include "ExportFormat.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Binary bytes(data, static_cast<uint32_t>(size));
  try {
    sensordev::CurrentContents current;
    sensordev::ReadCurrent(bytes, current);
  } catch (const Error&) {
  }
  try {
    sensordev::LegacyContents legacy;
    sensordev::ReadLegacy(bytes, legacy);
  } catch (const Error&) {
  }
  return 0;
}
