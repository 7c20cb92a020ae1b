#pragma once
// Whether the BIOS can authenticate with the sensor's power-on templates:
// the registry override "BiosFeatures" first, then the SMI helper driver.
//
// No such driver exists on Linux; the back end below is the seam where one
// would plug in. The default back end reports the device as absent, which
// counts as "supported", so the registry override is the practical switch.
#include <cstdint>
#include <memory>
#include <optional>

namespace fingerwiz {

constexpr uint32_t kSmiVersionRequest = 0x81B973C0;
constexpr uint32_t kSmiCallRequest = 0x81B973C4;
constexpr uint32_t kSmiValueNotPresent = 0x534D8420;
constexpr uint8_t kSmiPowerOnFunction = 0x84;
constexpr uint32_t kSmiNotSupportedBit = 0x80000000;

// The SMI helper device as an ioctl-style channel.
class SmiBackend {
 public:
  virtual ~SmiBackend() = default;
  // False when the device cannot be opened.
  virtual bool Open() = 0;
  // One request on the same buffer for input and output; false when the
  // request failed, else returned = the bytes that came back.
  virtual bool Control(uint32_t code, uint8_t* buffer, uint32_t inSize, uint32_t outSize,
                       uint32_t& returned) = 0;
  virtual void Close() = 0;
};

// Replaces the process's back end (null restores the default absent device).
void SetSmiBackend(std::shared_ptr<SmiBackend> backend);

struct SmiRegisters {
  uint32_t eax = 0;
  uint32_t reg2 = 0;
  uint32_t reg3 = 0;
};

// One SMI call through the helper; false for every driver problem and for a
// value the BIOS did not provide.
bool GetSMIInfo(uint8_t function, SmiRegisters& out);

// The decision: override 0 or a BIOS saying "not supported" throws
// ERROR_NO_BIOMETRIC_DEVICE; everything else passes.
void CheckPowerOnSupport(std::optional<uint32_t> biosFeatures);
// The same with the override read from HKLM "Orvane" "BiosFeatures".
void CheckFingeprintSensor();

}  // namespace fingerwiz
