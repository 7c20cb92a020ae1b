#pragma once
// Proxies and stubs of the three interfaces that cross between the device
// and its dialogs, from one table per face. The Gui's numbers do not follow
// its slots (DoModal is 1). A capture's score and quality always travel
// back, whether or not the caller keeps them.
#include <vector>

#include "RemoteMethods.h"
#include "sensordev/SensorDevFaces.h"

namespace sensordev {

using remote::M;
using remote::Methods;
using ZerEd::CaptureServant;
using ZerEd::EnrollServant;
using ZerEd::MatchServant;

class EnrollServantProxy
    : public RemoteProxy<EnrollServant,
                         Methods<M<1, &CaptureServant::Capture>, M<2, &EnrollServant::Accept>,
                                 M<3, &EnrollServant::Enroll>, M<4, &EnrollServant::GetEnrollResult>>> {
 public:
  uint32_t Capture(uint32_t* score, uint32_t* quality) override {
    return Call<&CaptureServant::Capture>(score, quality);
  }
  bool Accept() override { return Call<&EnrollServant::Accept>(); }
  void Enroll() override { Call<&EnrollServant::Enroll>(); }
  uint32_t GetEnrollResult() override { return Call<&EnrollServant::GetEnrollResult>(); }
};

class MatchServantProxy
    : public RemoteProxy<MatchServant, Methods<M<1, &CaptureServant::Capture>, M<2, &MatchServant::Match>,
                                               M<3, &MatchServant::GetMatchResult>>> {
 public:
  uint32_t Capture(uint32_t* score, uint32_t* quality) override {
    return Call<&CaptureServant::Capture>(score, quality);
  }
  void Match() override { Call<&MatchServant::Match>(); }
  uint32_t GetMatchResult() override { return Call<&MatchServant::GetMatchResult>(); }
};

using ZerEd::Gui;

class GuiProxy : public RemoteProxy<Gui, Methods<M<2, &Gui::SetButtons>, M<3, &Gui::SetServant>,
                                                 M<4, &Gui::SetProperties>, M<1, &Gui::DoModal>>> {
 public:
  void SetButtons(const std::vector<BaseString>& labels) override { Call<&Gui::SetButtons>(labels); }
  void SetServant(const FacePtr<BaseFace>& servant) override { Call<&Gui::SetServant>(servant); }
  void SetProperties(const Properties& values) override { Call<&Gui::SetProperties>(values); }
  void DoModal() override { Call<&Gui::DoModal>(); }
};

}  // namespace sensordev
