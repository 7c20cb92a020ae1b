#pragma once
// Faces of the biometric device module (sensordev.so) and of the outside
// components it calls: the caller's template callback, the sensor dialogs
// and the terminal-services information. The caption and common dialogs are
// dlgkit's, declared once in its header. Slot numbers follow the declaration
// order after the three face operations.
#include <cstdint>
#include <map>
#include <vector>

#include "BaseFace.h"
#include "BaseString.h"
#include "Binary.h"
#include "ConfigManager.h"
#include "Error.h"
#include "FacePtr.h"
#include "Properties.h"
#include "dlgkit/DlgFaces.h"
#include "plat/msgbox.h"

// Template type of every template this device makes and every set keeps.
constexpr uint32_t kTemplateType = 11;
// "No result yet" of the enrolment and match results.
constexpr uint32_t kNoResult = 101;
// Match results besides the callback's.
constexpr uint32_t kMatchNoPowerOnTemplate = 1;
constexpr uint32_t kMatchLatent = 2;

// Notification event bits.
constexpr uint32_t EVENT_OBJECT_PRESENT = 0x1;
constexpr uint32_t EVENT_OBJECT_REMOVED = 0x2;
constexpr uint32_t EVENT_POWER_ON = 0x4;
constexpr uint32_t EVENT_POLL_WHILE_LOCKED = 0x100;

// One biometric template as it travels to callbacks and lives in sets.
struct TemplateRecord {
  uint32_t number = 0;
  MemoryProperties properties;
  Binary data;
};
using TemplateMap = std::map<uint32_t, TemplateRecord>;

namespace ZerEd {  // NOLINT(readability-identifier-naming): the name the system gives it

// The caller's callback that takes each finished template.
struct TemplateOperation : BaseFace {
  FACE_ID(BaseFace, "IID_ZerEd::TemplateOperation");
  virtual bool NeedsThread() = 0;  // slot 3
  // Slot 4: sets "EnrollResult" or "MatchResult" (0 = matched) in result.
  virtual void Do(MemoryProperties& result, const TemplateRecord& record) = 0;
};

struct TemplateSet : BaseFace {
  FACE_ID(BaseFace, "IID_ZerEd::TemplateSet");
  virtual uint32_t GetType() = 0;                                           // 3
  virtual std::vector<BaseString> GetDeviceNodes() = 0;                     // 4
  virtual uint32_t GetCount() = 0;                                          // 5
  virtual MemoryProperties GetProperties() = 0;                             // 6
  virtual void SetProperties(const Properties& bag) = 0;                    // 7
  virtual Binary Export() = 0;                                              // 8
  virtual void Import(const Binary& data) = 0;                              // 9
  virtual MemoryProperties FindMatch(const TemplateRecord& candidate) = 0;  // 10
  virtual void Merge(const FacePtr<TemplateSet>& other) = 0;                // 11
  virtual uint32_t Add(const TemplateRecord& record) = 0;                   // 12
  virtual uint32_t Remove(uint32_t id) = 0;                                 // 13
  virtual uint32_t GetFirstId() = 0;                                        // 14
  virtual uint32_t GetNextId() = 0;                                         // 15
  virtual MemoryProperties GetTemplateProperties(uint32_t id) = 0;          // 16
  virtual Binary GetTemplateData(uint32_t id) = 0;                          // 17
};

struct TemplateSetFactory : BaseFace {
  FACE_ID(BaseFace, "IID_ZerEd::TemplateSetFactory");
  virtual FacePtr<TemplateSet> Import(const Binary& data) = 0;  // slot 3
};

struct Notification : BaseFace {
  FACE_ID(BaseFace, "IID_ZerEd::Notification");
  virtual uint32_t Wait(uint32_t events) = 0;        // 3
  virtual void Cancel() = 0;                         // 4
  virtual BaseString GetPrompt(uint32_t event) = 0;  // 5
};

struct Device : BaseFace {
  FACE_ID(BaseFace, "IID_ZerEd::Device");
  virtual BaseString GetName() = 0;                        // 3
  virtual std::vector<BaseString> GetDriverEntries() = 0;  // 4
  virtual FacePtr<Notification> CreateNotification() = 0;  // 5
  // Slot 6: always 0 when it returns; buttons is not read.
  virtual uint32_t Enroll(const FacePtr<TemplateOperation>& callback,
                          const std::vector<BaseString>& buttons) = 0;
  // Slot 7: 0 verified, k the k-th extra button, otherwise a dialog code.
  virtual uint32_t Match(const FacePtr<TemplateOperation>& callback,
                         const std::vector<BaseString>& buttons) = 0;
};

struct DeviceTbx : BaseFace {
  FACE_ID(BaseFace, "IID_ZerEd::DeviceTbx");
  virtual void DeleteTemplates(const BaseString& userId, const FacePtr<TemplateSet>& set) = 0;  // 3
};

struct CaptureServant : BaseFace {
  FACE_ID(BaseFace, "IID_ZerEd::CaptureServant");
  // Slot 3: the hint for the image now on the sensor (0 usable).
  virtual uint32_t Capture(uint32_t* score, uint32_t* quality) = 0;
};

struct MatchServant : CaptureServant {
  FACE_ID(CaptureServant, "IID_ZerEd::MatchServant");
  virtual void Match() = 0;               // 4
  virtual uint32_t GetMatchResult() = 0;  // 5
};

struct EnrollServant : CaptureServant {
  FACE_ID(CaptureServant, "IID_ZerEd::EnrollServant");
  virtual bool Accept() = 0;               // 4
  virtual void Enroll() = 0;               // 5
  virtual uint32_t GetEnrollResult() = 0;  // 6
};

// The sensor dialogs' face, served in the user's process.
struct Gui : BaseFace {
  FACE_ID(BaseFace, "IID_ZerEd::Gui");
  virtual void SetButtons(const std::vector<BaseString>& labels) = 0;  // 3, method 2
  virtual void SetServant(const FacePtr<BaseFace>& servant) = 0;       // 4, method 3
  virtual void SetProperties(const Properties& values) = 0;            // 5, method 4
  virtual void DoModal() = 0;                                          // 6, method 1
};

}  // namespace ZerEd

struct TerminalServicesInfo : BaseFace {
  FACE_ID(BaseFace, "IID_TerminalServicesInfo");
  virtual int32_t GetProcessSessionId(uint32_t pid) = 0;  // 3: -1 on failure
  virtual int32_t GetActiveConsoleSessionId() = 0;        // 4
};

// Direct access to a set's templates (between sets of this module).
struct TemplateSetImpl : BaseFace {
  FACE_ID(BaseFace, "IID_TemplateSetImpl");
  virtual TemplateMap& GetTemplates() = 0;   // 3
  virtual TemplateMap& GetTemplates2() = 0;  // 4, the same
};

struct TemplateSetLegacy : BaseFace {
  FACE_ID(BaseFace, "IID_TemplateSetLegacy");
  virtual void ImportLegacy(const Binary& data) = 0;  // 3
};

// Button ids of the message boxes the device shows.
using plat::IDCANCEL;
using plat::IDRETRY;
using plat::IDYES;
