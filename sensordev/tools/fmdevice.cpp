// fmdevice: enrols a finger through the biometric device into a template set
// file, and verifies a finger against it, with the simulated sensor of the
// data root ($FENMARK_ROOT). It answers the device's dialogs itself, without
// a screen: what lies on the sensor is taken, as a person at a real sensor
// would put the finger on and wait.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "ClassManager.h"
#include "CountedObject.h"
#include "EnrollRuns.h"
#include "SuitePlugins.h"
#include "cli.h"
#include "plat/module.h"
#include "plat/time.h"
#include "sensordev/SensorDevFaces.h"

namespace {

// The text repeats values held in the code: the 10 captures are kCaptures, the range 1 to 10 is in
// Parse and the default index in Args. Change them together.
constexpr fmcli::Program kProgram{
    "fmdevice",
    "usage: fmdevice COMMAND --set FILE [--index F]\n"
    "Enrols and verifies fingers through the biometric device with the simulated sensor\n"
    "of the data root ($FENMARK_ROOT); put the impressions on it first (fmsensor touch\n"
    "for an enrolment, fmsensor put for a verification).\n"
    "  enrol --set FILE [--index F]\n"
    "                    takes three impressions, adds their template as finger index F\n"
    "                    (1 to 10, default 1) to the template set FILE (made when missing);\n"
    "                    an index the set holds already gets a further template beside\n"
    "                    the one it has (a verification matches either)\n"
    "  verify --set FILE takes one impression and matches it against the set FILE;\n"
    "                    prints the device's result (0: verified)\n"
    "No window opens: fmdevice answers the device's dialogs itself. The enrolment takes\n"
    "three impressions as the enrolment dialog does: after each it waits for the finger\n"
    "to lift (fmsensor touch puts a finger on and lifts it), so a finger left resting\n"
    "on the sensor gives one impression, not three. The verification takes the first\n"
    "usable impression. Both give up after 10 captures in a row that bring nothing\n"
    "they need.\n"
    "Exit status: 0 enrolled or verified, 1 not verified or failed, 2 a bad command line.\n"};

// In an enrolment this limits the captures in a row without progress; in a verification it limits
// all captures together.
constexpr int kCaptures = 10;
constexpr uint32_t kHintUsable = 0;
// What SetCallback reports as MatchResult when the set has no matching template; 0 stands for a
// match.
constexpr uint32_t kNotMatched = 7;
// Dialog end codes as the device reads them.
constexpr int32_t kEndVerified = 1;
constexpr int32_t kEndCancelled = 2;
constexpr auto kResultWait = std::chrono::seconds(60);

struct Args {
  std::string command;
  std::string set;
  // Must not be 0 for an enrolment: SetCallback takes a finger of 0 as a verification.
  uint32_t index = 1;
};

Args Parse(const std::vector<std::string>& args) {
  Args a;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& o = args[i];
    // Moves i on to the value, so the loop does not read it as an option. The word is taken
    // whatever it looks like: in "--set --index" the file is named "--index".
    auto value = [&]() -> const std::string& {
      if (i + 1 >= args.size()) throw fmcli::UsageError(o + " needs a value");
      return args[++i];
    };
    if (fmcli::IsHelp(o)) throw fmcli::HelpRequested{};
    if (o == "--set") {
      a.set = value();
    } else if (o == "--index") {
      a.index =
          static_cast<uint32_t>(fmcli::ParseInteger(o, value(), 1, 10));  // NOLINT(readability-magic-numbers)
    } else if (a.command.empty() && (o == "enrol" || o == "verify")) {
      a.command = o;
    } else {
      throw fmcli::UnknownArgument(o);
    }
  }
  // Checked after the loop, so the command and the options may come in any order.
  if (a.command.empty()) throw fmcli::UsageError("give a command: enrol or verify");
  if (a.set.empty()) throw fmcli::UsageError(a.command + " needs --set FILE");
  return a;
}

// What the dialogs and the callback saw.
struct Outcome {
  // Both stay at kNoResult when the dialog gave up before it asked for a result; Main picks its
  // message by that.
  uint32_t enrollResult = kNoResult;
  uint32_t matchResult = kNoResult;
};
// The class manager creates the dialogs by class name, so Main has no pointer to them and reads
// their results from here.
Outcome gOutcome;  // NOLINT(cppcoreguidelines-avoid-non-const-global-variables): one run per process

// The device's worker may still be busy when the servant is asked.
template <class F>
uint32_t WaitForResult(F result) {
  // The servant is asked at least once, and again after each short sleep until the time is up.
  // After 60 seconds kNoResult comes back, the same value as when nothing was ever asked. The
  // steady clock keeps the limit right when the system time is changed.
  const auto end = std::chrono::steady_clock::now() + kResultWait;
  uint32_t r = result();
  while (r == kNoResult && std::chrono::steady_clock::now() < end) {
    plat::Sleep(1);
    r = result();
  }
  return r;
}

// SetServant and SetProperties must come before DoModal, which uses what they stored. DoModal then
// does the whole enrolment in one call and leaves the result in gOutcome.
class EnrollAnswer : public ZerEd::Gui {
 public:
  using Faces = FaceList<ZerEd::Gui>;
  void SetButtons(const std::vector<BaseString>&) override {}
  void SetServant(const FacePtr<BaseFace>& servant) override { mServant = servant; }
  void SetProperties(const Properties& values) override { mRuns.Configure(values); }
  void DoModal() override {
    FacePtr<ZerEd::EnrollServant> servant(mServant);
    // The loop takes turns: false while it waits for an impression, true while it waits for the
    // finger to lift. A finger left on the sensor therefore cannot count twice.
    bool lifting = false;
    // An accepted impression or a lift starts the count of idle captures again.
    for (int idle = 0; !mRuns.AllSwipes() && idle < kCaptures; ++idle) {
      const uint32_t hint = servant->Capture(nullptr, nullptr);
      // The servant is asked to accept only when a good run has just ended. If it refuses, the
      // loop stays in the same turn and the capture counts as idle.
      const bool progress = lifting ? mRuns.Lifted(hint) : mRuns.GoodRunEnds(hint) && servant->Accept();
      if (!progress) continue;
      lifting = !lifting;
      // The loop's ++idle makes this 0, so each step forward allows ten more captures.
      idle = -1;
    }
    // Ended by idle captures: nothing is enrolled and enrollResult stays kNoResult, which Main
    // reports as missing impressions.
    if (!mRuns.AllSwipes()) return;
    servant->Enroll();
    gOutcome.enrollResult = WaitForResult([&] { return servant->GetEnrollResult(); });
  }

 private:
  FacePtr<BaseFace> mServant;
  sensorgui::EnrollRuns mRuns;
};

// The match dialog's run, called by the caption dialog.
struct MatchRun : BaseFace {
  // CaptionAnswer is given only a ContentsDialog. With an id of its own, this face can be queried
  // from that pointer to reach Run.
  FACE_ID(BaseFace, "IID_fmdevice::MatchRun");
  virtual int32_t Run() = 0;
};

// One object with three faces: the servant comes in through Gui, the object is passed to the
// caption dialog as ContentsDialog, and the work is done through MatchRun. DoModal is therefore
// empty.
class MatchAnswer : public ContentsDialog, public ZerEd::Gui, public MatchRun {
 public:
  using Faces = FaceList<ContentsDialog, ZerEd::Gui, MatchRun>;
  void SetButtons(const std::vector<BaseString>&) override {}
  void SetServant(const FacePtr<BaseFace>& servant) override { mServant = servant; }
  void SetProperties(const Properties&) override {}
  void DoModal() override {}
  int32_t Run() override {
    FacePtr<ZerEd::MatchServant> servant(mServant);
    for (int i = 0; i < kCaptures; ++i) {
      // A capture without a usable hint uses up one of the ten tries. The first usable one
      // decides, and there is no second try when it does not match.
      if (servant->Capture(nullptr, nullptr) != kHintUsable) continue;
      servant->Match();
      gOutcome.matchResult = WaitForResult([&] { return servant->GetMatchResult(); });
      // A timeout leaves kNoResult in matchResult and ends as cancelled, like any result other
      // than 0.
      return gOutcome.matchResult == 0 ? kEndVerified : kEndCancelled;
    }
    return kEndCancelled;
  }

 private:
  FacePtr<BaseFace> mServant;
};

class CaptionAnswer : public CaptionDialog {
 public:
  using Faces = FaceList<CaptionDialog>;
  int DoModal(const FacePtr<ContentsDialog>& contents, bool) override {
    // The contents must have the MatchRun face, as MatchAnswer does. The end code of the run is
    // returned as that of the dialog.
    return FacePtr<MatchRun>(contents)->Run();
  }
  uint32_t GetParent(bool) override { return 0; }
  void SetParent(uint32_t) override {}
  bool Show(bool) override { return true; }
  void Refresh() override {}
  void GetConfig(Properties&) override {}
  void SetConfig(const Properties&) override {}
  BaseString GetInterruptEvent() override { return BaseString(""); }
  void SetInterruptEvent(const BaseString&) override {}
};

// Serves the answering dialogs. Questions (a message box after a static
// discharge) find no common dialogs here, which the device takes as Cancel.
class AnswerFactory : public ClassFactory {
 public:
  using Faces = FaceList<ClassFactory>;
  // An unknown class id leaves out as it was and throws nothing. The ids are compared as strings,
  // by content.
  void CreateInstance(const BaseString& cid, FacePtr<BaseFace>& out) override {
    const std::string id = cid.c_str();
    if (id == kEnroll) out = ModuleObject<EnrollAnswer>::CreateFace();
    if (id == kMatch) out = ModuleObject<MatchAnswer>::CreateFace();
    if (id == kCaption) out = ModuleObject<CaptionAnswer>::CreateFace();
  }
  // Must name the same three classes as CreateInstance; a dialog added to one has to be added to
  // the other.
  void EnumClasses(std::vector<ClassEntry>& classes) override {
    classes.push_back(ClassEntry{BaseString(kEnroll), Binary(), FaceIdsOf<EnrollAnswer>()});
    classes.push_back(ClassEntry{BaseString(kMatch), Binary(), FaceIdsOf<MatchAnswer>()});
    classes.push_back(ClassEntry{BaseString(kCaption), Binary(), FaceIdsOf<CaptionAnswer>()});
  }

 private:
  static constexpr char kEnroll[] = "CID_ZerEd::DlgEnrollQxVerImpl";
  static constexpr char kMatch[] = "CID_ZerEd::DlgMatchQxVerImpl";
  static constexpr char kCaption[] = "CID_CaptionDialog";
};

// The caller's side: an enrolment adds the template to the set, a
// verification looks for it there.
class SetCallback : public ZerEd::TemplateOperation {
 public:
  using Faces = FaceList<ZerEd::TemplateOperation>;
  SetCallback(FacePtr<ZerEd::TemplateSet> set, uint32_t finger) : mSet(std::move(set)), mFinger(finger) {}
  bool NeedsThread() override { return false; }
  void Do(MemoryProperties& result, const TemplateRecord& record) override {
    if (mFinger != 0) {
      // The record is const, so the finger index goes into a copy. The set in memory changes here;
      // the file is written later by Main.
      TemplateRecord kept = record;
      kept.properties.SetNumber(BaseString("FingerIndex"), mFinger);
      mSet->Add(kept);
      result.SetNumber(BaseString("EnrollResult"), 0);
      return;
    }
    const MemoryProperties found = mSet->FindMatch(record);
    // A match is told by the presence of TemplateIdent, whatever its value: without it the result
    // is 7, with it 0.
    result.SetNumber(BaseString("MatchResult"),
                     found.GetType(BaseString("TemplateIdent")) == Properties::TYPE_NONE ? kNotMatched : 0);
  }

 private:
  FacePtr<ZerEd::TemplateSet> mSet;
  uint32_t mFinger;  // 0 for a verification
};

// The remote manager stays out: in one process "back://" is this process.
void RegisterPlugins() {
  // Must run before the first object is created by class name, as the device and the sets are.
  RegisterSuitePlugins({"sensordev.so", "config.so", "matchalg.so", "sensor.so"});
  // Registered as an object of this program and not as a library, so the dialog classes it lists
  // are created in this process.
  GetClassMgr()->Register(FacePtr<ClassFactory>(ModuleObject<AnswerFactory>::CreateObject()));
}

FacePtr<ZerEd::TemplateSet> ReadSet(const std::string& path, bool mayBeMissing) {
  FacePtr<ZerEd::TemplateSet> set(BaseString("CID_ZerEd::TemplateSetVerImpl"), BaseString(""));
  std::ifstream f(path, std::ios::binary);
  if (!f) {
    if (!mayBeMissing) throw fmcli::Failure("cannot read '" + path + "'");
    // An enrolment into a file that does not exist yet starts with this empty set.
    return set;
  }
  // The extra parentheses around the first iterator keep the line from being read as the
  // declaration of a function.
  const std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  set->Import(Binary(bytes.data(), static_cast<uint32_t>(bytes.size())));
  return set;
}

// Written beside and renamed over, so a failure leaves the old set.
void WriteSet(const std::string& path, const FacePtr<ZerEd::TemplateSet>& set) {
  // Exported before the file is opened, so an error here leaves no new file behind.
  const Binary data = set->Export();
  const std::string temp = path + ".new";
  {
    // The braces close the stream before the rename, so the file is complete when it takes the old
    // one's place.
    std::ofstream f(temp, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(data.GetBegin()), data.GetSize());
    // A stream keeps its failed state, so this one test also catches a failed open or write.
    if (!f.flush()) throw fmcli::Failure("cannot write '" + temp + "'");
  }
  // The new file lies in the same directory as the old one, since a rename does not work across
  // file systems.
  if (std::rename(temp.c_str(), path.c_str()) != 0) throw fmcli::Failure("cannot write '" + path + "'");
}

int Main(const std::vector<std::string>& args) {
  // Parsed first, so a bad command line or a call for help ends before any plug-in is loaded.
  const Args a = Parse(args);
  RegisterPlugins();
  FacePtr<ZerEd::Device> device(BaseString("CID_ZerEd::DeviceQxVerImpl"), BaseString(""));
  if (a.command == "enrol") {
    FacePtr<ZerEd::TemplateSet> set = ReadSet(a.set, true);
    // The callback adds the template during Enroll, so success is judged by the count growing and
    // not by what Enroll returns.
    const uint32_t before = set->GetCount();
    device->Enroll(FacePtr<ZerEd::TemplateOperation>(ModuleObject<SetCallback>::CreateObject(set, a.index)),
                   {});
    if (set->GetCount() == before)
      throw fmcli::Failure(gOutcome.enrollResult == kNoResult
                               ? "no template enrolled (no three usable impressions on the sensor, "
                                 "each lifted before the next)"
                               : "no template enrolled (enrolment result " +
                                     std::to_string(gOutcome.enrollResult) + ")");
    // Reached only with a new template in the set; after a failed enrolment the file is not
    // touched.
    WriteSet(a.set, set);
    std::printf("enrolled finger index %u: the set holds %u template(s)\n", a.index, set->GetCount());
    return 0;
  }
  FacePtr<ZerEd::TemplateSet> set = ReadSet(a.set, false);
  // The 0 makes the callback look the finger up instead of adding it.
  const uint32_t result =
      device->Match(FacePtr<ZerEd::TemplateOperation>(ModuleObject<SetCallback>::CreateObject(set, 0)), {});
  std::string why;
  // These only explain the outcome. The word printed and the exit status depend on the device's
  // result alone.
  if (gOutcome.matchResult == kMatchLatent) why = ", a residual print";
  if (gOutcome.matchResult == kNoResult) why = ", no usable impression";
  std::printf("%s (device result 0x%X, match result %u%s)\n", result == 0 ? "verified" : "not verified",
              result, gOutcome.matchResult, why.c_str());
  return result == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  return fmcli::Run(kProgram, argc, argv, [](const std::vector<std::string>& args) {
    // Errors of the plug-ins become the kind of failure that fmcli::Run is given for everything
    // else. The usage and help exceptions from Parse are not caught here and go on to Run.
    try {
      return Main(args);
    } catch (const Error& e) {
      throw fmcli::Failure(e.Format().c_str());
    }
  });
}
