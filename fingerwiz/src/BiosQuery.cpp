/*
 * Decides whether power-on templates may be offered, from a stored override or from one SMI call
 * through a replaceable back end. CheckFingeprintSensor reads the override and passes it to
 * CheckPowerOnSupport, which asks GetSMIInfo only when there is none. The answer is given by
 * returning or throwing. The back end is shared by the whole process under a mutex, and a call
 * works on its own shared pointer, so replacing the back end midway does not destroy the one in
 * use.
 */
#include "BiosQuery.h"

#include <cstring>
#include <mutex>

#include "Error.h"
#include "PersistentProperties.h"
#include "Trace.h"
#include "fingerwiz/FingerWizFaces.h"

TRACE_MODULE("Smihlp");

namespace fingerwiz {
namespace {

class AbsentDevice : public SmiBackend {
 public:
  bool Open() override { return false; }
  bool Control(uint32_t, uint8_t*, uint32_t, uint32_t, uint32_t&) override { return false; }
  void Close() override {}
};

std::mutex gBackendLock;
std::shared_ptr<SmiBackend> gBackend;

std::shared_ptr<SmiBackend> Backend() {
  std::lock_guard<std::mutex> hold(gBackendLock);
  if (!gBackend) gBackend = std::make_shared<AbsentDevice>();
  return gBackend;
}

// Reads little-endian whatever the host's byte order or the alignment: 01 00 00 00 gives 1. Each
// byte is widened before its shift, so the top one cannot run into the sign bit of an int.
uint32_t U32At(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

constexpr uint32_t kFrameSize = 16;
// Where the answer frame holds EAX and the two registers after it.
constexpr uint32_t kEaxAt = 4;
constexpr uint32_t kReg2At = 8;
constexpr uint32_t kReg3At = 12;

}  // namespace

void SetSmiBackend(std::shared_ptr<SmiBackend> backend) {
  std::lock_guard<std::mutex> hold(gBackendLock);
  gBackend = std::move(backend);
}

bool GetSMIInfo(uint8_t function, SmiRegisters& out) {
  TRACE(3, "GetSMIInfo %x", function);
  std::shared_ptr<SmiBackend> device = Backend();
  if (!device->Open()) {
    TRACE(1, "Cannot open the SMI Helper %d", 2);
    return false;
  }
  // Declared only after Open succeeded, so a failed open is not closed, while each later return
  // closes the device.
  struct Closer {
    SmiBackend& d;
    ~Closer() { d.Close(); }
  } closer{*device};

  uint8_t version[4] = {1, 0, 0, 0};
  uint32_t returned = 0;
  if (!device->Control(kSmiVersionRequest, version, sizeof version, sizeof version, returned)) {
    TRACE(1, "cannot get SmiHlp driver version: %d", 31);
    return false;
  }
  if (returned != sizeof version) {
    TRACE(1, "Returned size is wrong (%d != %d)", static_cast<int>(returned), 4);
    return false;
  }
  TRACE(3, "SmiHlp driver version: %d", static_cast<int>(U32At(version)));
  if (U32At(version) != 1) {
    TRACE(1, "Wrong SmiHlp driver version: %d (expexted %d)", static_cast<int>(U32At(version)), 1);
    return false;
  }

  uint8_t frame[kFrameSize] = {};
  frame[0] = function;
  if (!device->Control(kSmiCallRequest, frame, kFrameSize, kFrameSize, returned)) {
    TRACE(1, "Get SMI data IOCTL %d", 31);
    return false;
  }
  if (returned != kFrameSize) {
    TRACE(1, "Returned size is wrong (%d != %d)", static_cast<int>(returned), static_cast<int>(kFrameSize));
    return false;
  }
  // The first four bytes carry the function number on the way in and the status on the way back.
  if (U32At(frame) != 0) {
    TRACE(1, "Status (exception code) %x trying to read SMI data", U32At(frame));
    return false;
  }
  // Cleared only now: earlier failures leave the caller's values alone, while an absent value
  // leaves zeros.
  out = SmiRegisters{};
  if (U32At(frame + kEaxAt) == kSmiValueNotPresent) {
    TRACE(3, "Value not present");
    return false;
  }
  TRACE(3, "Smi EAX %X", U32At(frame + kEaxAt));
  out.eax = U32At(frame + kEaxAt);
  out.reg2 = U32At(frame + kReg2At);
  out.reg3 = U32At(frame + kReg3At);
  return true;
}

void CheckPowerOnSupport(std::optional<uint32_t> biosFeatures) {
  TRACE_SCOPE(3, "TbxUpdateServantImpl::CheckFingeprintSensor");
  const Error notSupported(ERROR_NO_BIOMETRIC_DEVICE, BaseString("No biometric device is configured."));
  if (biosFeatures) {
    TRACE(3, "TbxUpdateServantImpl::CheckFingeprintSensor: Sensor checking skipped, registry override used");
    if (*biosFeatures == 0) {
      TRACE(3, "Registry override: Biometrics not supported by BIOS");
      throw notSupported;
    }
    TRACE(3, "Registry override: TBX allowed");
    return;
  }
  SmiRegisters regs;
  // Every driver problem counts as supported: a missing helper must not
  // take power-on security away from a machine that has it.
  if (!GetSMIInfo(kSmiPowerOnFunction, regs)) return;
  TRACE(3, "Get SMI data %X", regs.eax);
  if (regs.eax & kSmiNotSupportedBit) {
    TRACE(3, "Biometrics not supported by BIOS");
    throw notSupported;
  }
  TRACE(3, "TBX allowed");
}

void CheckFingeprintSensor() {
  PersistentProperties bag;
  bag.Open(BaseString("Orvane"), false);
  const BaseString name("BiosFeatures");
  std::optional<uint32_t> value;
  // The type is asked first because a missing entry must stay apart from a stored 0, which means
  // "not supported".
  if (bag.GetType(name) != Properties::TYPE_NONE) value = bag.GetNumber(name, 0);
  CheckPowerOnSupport(value);
}

}  // namespace fingerwiz
