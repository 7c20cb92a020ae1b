#pragma once
// The finger edit servant (beside the passport's template sets, in the
// service) and the factory that builds it with its wizard process.
#include <mutex>

#include "CountedObject.h"
#include "fingerwiz/FingerWizFaces.h"
#include "sensordev/SensorDevFaces.h"

namespace fingerwiz {

class TemplateSetEditServantImpl : public ZerEd::TemplateSetEditServant, public ZerEd::TemplateOperation {
 public:
  using Faces = FaceList<ZerEd::TemplateSetEditServant, ZerEd::TemplateOperation>;
  TemplateSetEditServantImpl(FacePtr<ZerEd::TemplateSet> editSet, FacePtr<ZerEd::TemplateSet> identSet,
                             BaseString passportId);

  void Enroll(uint32_t finger) override;
  void Delete(uint32_t finger) override;
  void GetFingers(std::vector<uint32_t>& fingers) override;

  bool NeedsThread() override { return true; }
  void Do(MemoryProperties& result, const TemplateRecord& record) override;

 private:
  FacePtr<ZerEd::TemplateSet> mEditSet;
  FacePtr<ZerEd::TemplateSet> mIdentSet;  // may be empty
  BaseString mPassportId;
  uint32_t mFinger = 0;
};

// The device named by the first biometric entry of the configuration, or
// ERROR_NO_BIOMETRIC_DEVICE when none is configured.
FacePtr<ZerEd::Device> OpenConfiguredDevice(const std::vector<BaseString>& entries);

class TemplateSetEditProcFactoryImpl : public ZerEd::TemplateSetEditProcFactory {
 public:
  using Faces = FaceList<ZerEd::TemplateSetEditProcFactory>;
  FacePtr<BaseFace> Create(const FacePtr<ZerEd::TemplateSet>& editTemplateSet,
                           const FacePtr<ZerEd::TemplateSet>& identTemplateSet,
                           const BaseString& passportId) override;
};

}  // namespace fingerwiz
