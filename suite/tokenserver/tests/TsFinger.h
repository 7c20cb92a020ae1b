#pragma once
// Fingers for the server's finger checks: templates of synthetic
// impressions made by the real matcher, and the device module's real
// template set to enrol them in.
#include <cstdint>
#include <vector>

#include "ClassManager.h"
#include "ConfigManager.h"
#include "FacePtr.h"
#include "matchalg/MatchAlgFaces.h"
#include "sensordev/SensorDevFaces.h"
#include "synth.h"

namespace tstest {

// The image of a synthetic impression of a finger.
inline MatchAlgImage FingerImage(uint64_t finger, int impression) {
  const fpgen::Finger f =
      fpgen::MakeFinger(finger, fpgen::kTypicalWidth, fpgen::kTypicalHeight, fpgen::kTypicalPeriod);
  const std::vector<uint8_t> pixels =
      fpgen::Render(f, fpgen::MakeImpression(finger, impression), finger * 31 + impression);
  MatchAlgImage image;
  image.pixels = Binary(pixels.data(), uint32_t(pixels.size()));
  image.width = fpgen::kTypicalWidth;
  image.height = fpgen::kTypicalHeight;
  return image;
}

// A finger's template (stored form) from a synthetic impression.
inline Binary FingerTemplate(uint64_t finger, int impression) {
  FacePtr<LibMatchAlg> alg(BaseString("CID_MatchAlg::LibMatchAlgImpl"), BaseString(""));
  MatchAlgImage image = FingerImage(finger, impression);
  return alg->GetTemplate(image);
}

// An empty template set as the device module makes it: from its node of the
// configuration, which its export names (the server imports it from there).
inline FacePtr<ZerEd::TemplateSet> NewTemplateSet() {
  FacePtr<Config::Manager> manager(BaseString("CID_Config::Manager"), BaseString(""));
  FacePtr<ZerEd::TemplateSet> set(BaseString("CID_ZerEd::TemplateSetVerImpl"), BaseString(""));
  const BaseString node = FacePtr<Config::SelfRegister>(set)->Register(manager).back();
  return FacePtr<ZerEd::TemplateSet>(
      manager->CreateNodeObject(node, BaseString("ClassId"), BaseString(""), 0));
}

}  // namespace tstest
