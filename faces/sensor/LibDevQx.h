#pragma once
// The sensor device library "CID_DevQx::LibDevQxImpl" as its callers see it:
// the device module (grab, latent check, power-on and latent templates, image
// store, housekeeping) and the power-on template servant (capacity, read,
// write). All four faces belong to one object, created in the caller's
// process.
#include <cstdint>
#include <vector>

#include "BaseFace.h"
#include "BaseString.h"
#include "Binary.h"
#include "matchalg/MatchAlgFaces.h"

// One template of the sensor's power-on store.
struct TbxEntry {
  BaseString userId;
  uint32_t finger = 0;  // finger index 1 to 10
  Binary data;          // a stored template
  uint32_t flags = 0;   // attributes, carried unchanged
};

// One change of the power-on store: the entry and what to do with it.
struct TbxUpdateRecord {
  TbxEntry entry;
  uint32_t action = 0;  // kTbxAdd or kTbxRemove
};
using TbxUpdateEntry = TbxUpdateRecord;

constexpr uint32_t kTbxRemove = 0;
constexpr uint32_t kTbxAdd = 1;
// The enabled argument of a write that leaves power-on security as it is.
constexpr uint32_t kTbxKeepEnabled = 0xFFFFFFFF;

// Grab modes.
constexpr uint32_t kGrabPolling = 0;
constexpr uint32_t kGrabCapture = 1;

// USB ids of the two sensor models the library drives: its callers know the
// sensor's device-interface paths and device node ids by them.
constexpr uint16_t kSensorVendorId = 0x1F5E;
constexpr uint16_t kSensorProductIds[2] = {0x0A11, 0x0A12};

// Oldest-layer codes of the library's errors that the device module reacts
// to, as signed numbers (Error codes are their unsigned form).
constexpr int32_t kSensorErrorDischarge = -1078;  // electrostatic discharge: retry
constexpr int32_t kSensorErrorFinger1 = -901;     // finger problems the user can mend
constexpr int32_t kSensorErrorFinger2 = -902;
constexpr int32_t kSensorErrorFinger3 = -903;

struct LibDevQx : BaseFace {
  FACE_ID(BaseFace, "IID_LibDevQx");
  // Slot 3: a new image of what lies on the sensor; an empty one (no pixels)
  // when no finger does.
  virtual void Grab(MatchAlgImage& image, uint32_t mode) = 0;
  // Slot 4: true when the image is a residual print left on the sensor: one
  // the sensor delivered lately as such, pixel for pixel (a copy the
  // algorithms have binarised is no longer recognised).
  virtual bool IsLatentImage(const MatchAlgImage& image) = 0;
  // Slot 5: the sensor's model and firmware version.
  virtual BaseString GetVersion() = 0;
};

struct LibDevQxTbx2 : BaseFace {
  FACE_ID(BaseFace, "IID_LibDevQxTbx2");
  // Slot 3: number of template slots of the power-on store.
  virtual uint32_t GetCapacity() = 0;
  // Slot 4: the template the power-on authentication matched, empty when
  // none; take = 1 uses it up.
  virtual Binary GetPowerOnTemplate(uint32_t take, uint32_t reserved) = 0;
  // Slots 5 and 6: the latent template, kept by the sensor for every process
  // of the data root.
  virtual Binary GetLatentTemplate() = 0;
  virtual void SetLatentTemplate(const Binary& data) = 0;
  // Slot 7: the enabled state and every entry of the store.
  virtual void EnumPowerOnTemplates(uint32_t& enabled, std::vector<TbxEntry>& entries) = 0;
  // Slot 8: applies the changes in one write; mode is the new enabled state
  // (0 switches power-on security off), kTbxKeepEnabled keeps it.
  virtual void UpdatePowerOnTemplates(uint32_t mode, const std::vector<TbxUpdateRecord>& changes,
                                      const BaseString& extraText) = 0;
  // Slots 9 and 10: the same store as the power-on servant reads and writes it.
  virtual void ReadTemplates(uint32_t& enabled, std::vector<TbxEntry>& entries) = 0;
  virtual void WriteTemplates(uint32_t enabled, const std::vector<TbxUpdateEntry>& changes,
                              const BaseString& extraText) = 0;
};

struct ImageStore : BaseFace {
  FACE_ID(BaseFace, "IID_ImageStore");
  // Slot 3: keeps a copy of the image for the next TakeImage.
  virtual void StoreImage(const MatchAlgImage& image) = 0;
  // Slot 4: the kept image, which the store then forgets; empty when it
  // holds none.
  virtual MatchAlgImage TakeImage(uint32_t flags) = 0;
};
