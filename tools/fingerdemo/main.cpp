// fingerdemo: the fingerprint core as a person sees it. Three impressions of a
// made-up finger are enrolled into one template through the algorithm
// component (created by class id through the class manager); then a fresh
// impression of the same finger and impressions of other fingers are matched
// against it.
//   fingerdemo [FINGER]   (FINGER: which made-up finger, default 7)
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "BaseString.h"
#include "ClassManager.h"
#include "Error.h"
#include "FacePtr.h"
#include "SuitePlugins.h"
#include "cli.h"
#include "matchalg/MatchAlgFaces.h"
#include "plat/module.h"
#include "synth.h"

namespace {

constexpr fmcli::Program kProgram{
    "fingerdemo",
    "usage: fingerdemo [FINGER]\n"
    "Enrols a made-up finger (FINGER, a whole number, default 7) from three\n"
    "impressions through the algorithm component, then verifies a fresh impression\n"
    "of it and impressions of other fingers against it. Exit status 0 when every\n"
    "decision is right, 2 when one is wrong, 1 when the demo could not run.\n"};

constexpr int kWidth = 300;
constexpr int kHeight = 340;

// The last argument to Render differs for each pair of finger and index as long as the index stays
// below 10: finger 7 with index 3 gives 73. Demo uses indexes 0 to 7.
MatchAlgImage Impression(uint64_t finger, int index) {
  const fpgen::Finger f = fpgen::MakeFinger(finger, kWidth, kHeight, 7.0);
  const std::vector<uint8_t> px =
      fpgen::Render(f, fpgen::MakeImpression(finger, index), finger * 10 + uint64_t(index));
  MatchAlgImage img;
  img.pixels = Binary(px.data(), uint32_t(px.size()));
  img.width = kWidth;
  img.height = kHeight;
  return img;
}

int Demo(const std::vector<std::string>& args) {
  // A dash followed by a digit is let through, so that "-5" reaches ParseUnsigned and is reported
  // as out of range instead of as an unknown option.
  for (const std::string& a : args)
    if (fmcli::IsHelp(a))
      throw fmcli::HelpRequested{};
    else if (a.size() > 1 && a[0] == '-' && !std::isdigit(static_cast<unsigned char>(a[1])))
      throw fmcli::UnknownArgument(a);
  if (args.size() > 1) throw fmcli::UnknownArgument(args[1]);
  // Room above for the other fingers (finger + 3).
  const uint64_t finger = args.empty() ? 7 : fmcli::ParseUnsigned("FINGER", args[0], UINT64_MAX - 3);
  try {
    // The plugin has to be registered before the class manager is asked for a class by its id.
    RegisterSuitePlugins({"matchalg.so"});
    FacePtr<BaseFace> face = GetClassMgr()->CreateInstance(BaseString("CID_MatchAlg::LibMatchAlgImpl"),
                                                           BaseString("IID_MatchAlg::LibMatchAlg"));
    // Detach gives up the pointer and Adopt takes it over, so ownership moves without being held
    // twice. The static_cast is not checked at run time: it relies on the interface id requested
    // just above being that of LibMatchAlg.
    FacePtr<LibMatchAlg> alg = FacePtr<LibMatchAlg>::Adopt(static_cast<LibMatchAlg*>(face.Detach()));

    // As at the sensor: when the three impressions do not agree, the user is
    // asked for three more.
    Binary enrolled;
    bool enrolledOk = false;
    for (int attempt = 0; attempt < 2 && !enrolledOk; ++attempt) {
      std::printf("enrolling finger %llu from three impressions:\n", static_cast<unsigned long long>(finger));
      Binary captures[3];
      for (int i = 0; i < 3; ++i) {
        // The first round uses impressions 0 to 2 and the second 3 to 5, so a retry never repeats
        // a capture. The probes below use 6 and 7 for the same finger, which keeps them apart from
        // everything enrolled.
        MatchAlgImage img = Impression(finger, attempt * 3 + i);
        int32_t score = 0, quality = 0;
        // The hint is only printed. Whether the round succeeds is decided by MultiEnroll, which
        // returns 0 when the three templates agree.
        const int32_t hint = alg->GetQuality(img, score, quality);
        int32_t extraction = 0;
        captures[i] = alg->GetTemplate(img, extraction);
        std::printf("  impression %d: quality hint %d, extraction score %d, template %u bytes\n",
                    attempt * 3 + i, hint, extraction, captures[i].GetSize());
      }
      enrolledOk = alg->MultiEnroll(captures[0], captures[1], captures[2], enrolled) == 0;
      if (!enrolledOk) std::printf("  the impressions do not agree: please place the finger again\n");
    }
    if (!enrolledOk) throw fmcli::Failure("the enrolment failed: the impressions never agreed");
    std::printf("  enrolled template: %u bytes\n", enrolled.GetSize());

    std::printf("verifying against the enrolled finger (security level 3):\n");
    // These count right and wrong decisions, not accepted and rejected fingers: turning away
    // another finger adds to accepted, and letting one in adds to rejected. Five right decisions
    // print "5 of 5".
    int accepted = 0, rejected = 0;
    struct Probe {
      uint64_t finger;
      int index;
    };
    const Probe probes[] = {{finger, 6}, {finger, 7}, {finger + 1, 0}, {finger + 2, 1}, {finger + 3, 2}};
    for (const Probe& p : probes) {
      MatchAlgImage img = Impression(p.finger, p.index);
      const Binary probe = alg->GetTemplate(img);
      // Match returns 0 for a match, so the comparison turns it into a plain yes or no that can be
      // held against same.
      const bool match = alg->Match(probe, {enrolled}, 3) == 0;
      const bool same = p.finger == finger;
      std::printf("  finger %llu impression %d: %s (%s)\n", static_cast<unsigned long long>(p.finger),
                  p.index, match ? "accepted" : "rejected", same ? "same finger" : "another finger");
      (match == same ? accepted : rejected)++;
    }
    std::printf("%d of %d decisions right\n", accepted, accepted + rejected);
    if (rejected == 0) return 0;
    fmcli::PrintError(kProgram.name, std::to_string(rejected) + " of " + std::to_string(accepted + rejected) +
                                         " decisions wrong");
    return 2;
  } catch (const Error& e) {
    // Rethrown as a Failure so that Run prints the text after the program's name and exits with 1.
    // The argument checks stand outside the try block and reach Run as they are.
    throw fmcli::Failure(e.Format().c_str());
  }
}

}  // namespace

int main(int argc, char** argv) { return fmcli::Run(kProgram, argc, argv, Demo); }
