#pragma once
// Faces of the biometric wizards (fingerwiz.so): the finger edit servant,
// the power-on template servant with its factory, and the two wizard-process
// faces that take a servant. Slot numbers follow the declaration order after
// the three face operations; the wire's method numbers are in Proxies.h.
#include <cstdint>
#include <set>
#include <vector>

#include "BaseFace.h"
#include "BaseString.h"
#include "ErrorCodes.h"
#include "FacePtr.h"

// The template sets are the device module's (sensordev/SensorDevFaces.h);
// the wizard pages see them only through these faces and must not pull in
// that header's dialog faces beside the dialog kit's.
namespace ZerEd {  // NOLINT(readability-identifier-naming): the name the system gives it
struct TemplateSet;
}

// Finger indexes: 1 left little finger .. 5 left thumb, 6 right thumb .. 10
// right little finger.
constexpr uint32_t kFirstFinger = 1;
constexpr uint32_t kLastFinger = 10;
constexpr uint32_t kLastLeftFinger = 5;

// Flags of a template that has an equivalent on the other side.
constexpr uint32_t TBX_USERID_MATCHING = 1;
constexpr uint32_t TBX_FPRINT_MATCHING = 2;

// Enrolment results handed back through TemplateOperation::Do.
constexpr uint32_t kEnrollStored = 0;
constexpr uint32_t kEnrollAlreadyEnrolled = 3;

// One template as the power-on page sees it.
struct TbxTemplateInfo {
  uint32_t code = 0;  // edit-line code (store) or 1-based position (passport)
  BaseString userId;
  uint32_t finger = 0;
  uint32_t flags = 0;
};

namespace ZerEd {  // NOLINT(readability-identifier-naming): the name the system gives it

struct TemplateSetEditServant : BaseFace {
  FACE_ID(BaseFace, "IID_ZerEd::TemplateSetEditServant");
  virtual void Enroll(uint32_t finger) = 0;                     // 3
  virtual void Delete(uint32_t finger) = 0;                     // 4
  virtual void GetFingers(std::vector<uint32_t>& fingers) = 0;  // 5
};

struct TemplateSetEditProc : BaseFace {
  FACE_ID(BaseFace, "IID_ZerEd::TemplateSetEditProc");
  virtual void SetServant(const FacePtr<TemplateSetEditServant>& servant) = 0;  // 3
};

struct TbxUpdateServant : BaseFace {
  FACE_ID(BaseFace, "IID_ZerEd::TbxUpdateServant");
  virtual uint32_t GetState() = 0;                                          // 3
  virtual void SetState(uint32_t state) = 0;                                // 4
  virtual void EnumTemplates(std::vector<TbxTemplateInfo>& templates) = 0;  // 5
  virtual void AddTemplate(const BaseString& userId, uint32_t finger) = 0;  // 6
  virtual void MarkTemplates(const std::set<uint32_t>& codes) = 0;          // 7
  virtual void SetUserId(const BaseString& text) = 0;                       // 8
  virtual void GetSlotCounts(uint32_t& capacity, uint32_t& used) = 0;       // 9
  virtual void Update(int32_t mode) = 0;                                    // 10
  virtual bool HasPassportTemplates() = 0;                                  // 11
  virtual void EnumPassportTemplates(std::vector<TbxTemplateInfo>& store,
                                     std::vector<TbxTemplateInfo>& passport) = 0;  // 12
  virtual void AddPassportTemplate(uint32_t number) = 0;                           // 13
};

struct TbxUpdateServantFactory : BaseFace {
  FACE_ID(BaseFace, "IID_ZerEd::TbxUpdateServantFactory");
  virtual FacePtr<TbxUpdateServant> CreateForTemplateSet(
      const BaseString& name,
      const FacePtr<TemplateSet>& passportTemplates) = 0;                // 3
  virtual FacePtr<TbxUpdateServant> Create(const BaseString& name) = 0;  // 4
};

struct TbxUpdateWizard : BaseFace {
  FACE_ID(BaseFace, "IID_ZerEd::TbxUpdateWizard");
  virtual void SetServant(const FacePtr<TbxUpdateServant>& servant) = 0;  // 3
};

// Local only: the server passport store's entry point.
struct TemplateSetEditProcFactory : BaseFace {
  FACE_ID(BaseFace, "IID_ZerEd::TemplateSetEditProcFactory");
  virtual FacePtr<BaseFace> Create(const FacePtr<TemplateSet>& editTemplateSet,
                                   const FacePtr<TemplateSet>& identTemplateSet,
                                   const BaseString& passportId) = 0;  // 3
};

}  // namespace ZerEd

namespace Bio {  // NOLINT(readability-identifier-naming): the name the system gives it

struct TbxUpdateServantFriendlyName : BaseFace {
  FACE_ID(BaseFace, "IID_Bio::TbxUpdateServantFriendlyName");
  virtual void SetFriendlyName(const BaseString& name) = 0;  // 3
};

}  // namespace Bio
