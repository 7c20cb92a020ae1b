#pragma once
// Fingers for the server's finger checks: templates of synthetic
// impressions made by the real matcher, the device module's real template
// set to enrol them in, and finger proofs as the passport store sends them.
#include <cstdint>
#include <vector>

#include "Archive.h"
#include "ClassManager.h"
#include "ConfigManager.h"
#include "FacePtr.h"
#include "hostclient/TokenFaces.h"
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

inline Binary RecordArchive(const Binary& templ) {
  Binary out;
  WriteArchive a(out);
  MemoryProperties props;
  props.SetNumber(BaseString("FingerIndex"), 1);
  a << kTemplateType << props;
  a.WriteBinary(templ);
  return out;
}

constexpr char kNode[] = "/Device/Biometrics/Sim/Driver";

// A passport's data with the template of finger enrolled for kNode.
inline MemoryProperties EnrolledPassport(uint64_t finger) {
  FacePtr<ZerEd::TemplateSet> set = NewTemplateSet();
  TemplateRecord enrolled;
  enrolled.number = kTemplateType;
  enrolled.data = FingerTemplate(finger, 0);
  set->Add(enrolled);
  Binary bio;
  {
    WriteArchive a(bio);
    a << uint32_t(1);
    a.WriteString(BaseString(kNode));
    a.WriteBinary(set->Export());
  }
  MemoryProperties bag;
  bag.SetNumber(BaseString("ST"), 2);
  bag.SetBinary(BaseString("BI"), bio);
  return bag;
}

// A finger proof with a template of the stored form.
inline bool VerifyTemplate(const FacePtr<ServerBioPassport::Data>& data, const Binary& templ,
                           const char* node = kNode) {
  MemoryProperties request;
  MemoryProperties reply;
  request.SetBinary(BaseString("BI"), RecordArchive(templ));
  request.SetString(BaseString("TY"), BaseString(node));
  return data->Verify(request, reply);
}

// A finger proof with the template of an impression of finger (1: another
// one than EnrolledPassport's).
inline bool VerifyFinger(const FacePtr<ServerBioPassport::Data>& data, uint64_t finger,
                         const char* node = kNode, int impression = 1) {
  return VerifyTemplate(data, FingerTemplate(finger, impression), node);
}

}  // namespace tstest
