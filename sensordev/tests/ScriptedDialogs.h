#pragma once
// Scripted stand-ins of the dialogs the device opens (enrolment and match
// dialogs, caption dialog, common dialogs), driving the servants the way the
// real dialogs do, and the caller's template callback. Usable in the
// device's process and in a user process behind the remote manager.
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <vector>

#include "ClassManager.h"
#include "CountedObject.h"
#include "plat/time.h"
#include "sensordev/SensorDevFaces.h"

namespace scripted {

// What the dialogs do, and what they saw.
struct Script {
  std::mutex lock;
  int captureLimit = 10;           // captures before a dialog gives up
  uint32_t capturePauseMs = 0;     // pause after a capture that gave no usable image, as a prompt polls
  int acceptsBeforeClose = 3;      // the enrolment dialog closes after so many
  int32_t pressButton = -1;        // the match dialog's extra button pressed
  int32_t failEndCode = 2;         // the match dialog's end code when not verified
  int32_t boxAnswer = 6;           // message boxes answer this button
  std::function<void()> inDialog;  // runs inside each dialog before it drives the servant
  // seen
  std::atomic<int> enrollDialogs{0};
  std::atomic<int> matchDialogs{0};
  std::atomic<uint32_t> enrollResult{0};
  std::atomic<uint32_t> matchResult{0};
  uint32_t countGood = 0;
  uint32_t countEmpty = 0;
  std::vector<std::string> buttons;
  bool buttonsSet = false;
  struct Box {
    std::string text;
    std::string caption;
    uint32_t style;
    uint32_t owner;
  };
  std::vector<Box> boxes;
};

inline Script& TheScript() {
  static Script script;
  return script;
}

// The match dialog's run, called by the caption dialog.
struct MatchRun : BaseFace {
  FACE_ID(BaseFace, "IID_Test::MatchRun");
  virtual int32_t Run() = 0;
};

constexpr auto kResultWait = std::chrono::seconds(60);

// Polls done every millisecond until it holds or the limit passes (the dialogs run
// in helper programs too, which have no test support linked).
inline bool PollUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    plat::Sleep(1);
  }
  return true;
}

class EnrollDialog : public ZerEd::Gui {
 public:
  using Faces = FaceList<ZerEd::Gui>;
  void SetButtons(const std::vector<BaseString>&) override {}
  void SetServant(const FacePtr<BaseFace>& servant) override { mServant = servant; }
  void SetProperties(const Properties& values) override {
    Script& s = TheScript();
    s.countGood = values.GetNumber(BaseString("EnrollCountGood"), 0);
    s.countEmpty = values.GetNumber(BaseString("EnrollCountEmpty"), 0);
  }
  void DoModal() override {
    Script& s = TheScript();
    ++s.enrollDialogs;
    if (s.inDialog) s.inDialog();
    FacePtr<ZerEd::EnrollServant> servant(mServant);
    int stored = 0;
    for (int i = 0; i < s.captureLimit && stored < s.acceptsBeforeClose; ++i) {
      uint32_t score = 0;
      uint32_t quality = 0;
      if (servant->Capture(&score, &quality) == 0) {
        if (servant->Accept()) ++stored;
      } else if (s.capturePauseMs != 0) {
        plat::Sleep(s.capturePauseMs);
      }
    }
    if (stored < 3) return;
    servant->Enroll();
    PollUntil([&] { return servant->GetEnrollResult() != kNoResult; }, kResultWait);
    s.enrollResult = servant->GetEnrollResult();
  }

 private:
  FacePtr<BaseFace> mServant;
};

class MatchDialog : public ContentsDialog, public ZerEd::Gui, public MatchRun {
 public:
  using Faces = FaceList<ContentsDialog, ZerEd::Gui, MatchRun>;
  void SetButtons(const std::vector<BaseString>& labels) override {
    Script& s = TheScript();
    s.buttonsSet = true;
    s.buttons.clear();
    for (const BaseString& l : labels) s.buttons.emplace_back(l.c_str());
  }
  void SetServant(const FacePtr<BaseFace>& servant) override { mServant = servant; }
  void SetProperties(const Properties&) override {}
  void DoModal() override {}
  int32_t Run() override {
    Script& s = TheScript();
    ++s.matchDialogs;
    if (s.inDialog) s.inDialog();
    if (s.pressButton >= 0)
      return 20 + s.pressButton;  // NOLINT(readability-magic-numbers): first button's code
    FacePtr<ZerEd::MatchServant> servant(mServant);
    for (int i = 0; i < s.captureLimit; ++i) {
      uint32_t score = 0;
      uint32_t quality = 0;
      if (servant->Capture(&score, &quality) != 0) {
        if (s.capturePauseMs != 0) plat::Sleep(s.capturePauseMs);
        continue;
      }
      servant->Match();
      PollUntil([&] { return servant->GetMatchResult() != kNoResult; }, kResultWait);
      s.matchResult = servant->GetMatchResult();
      return s.matchResult == 0 ? 1 : s.failEndCode;
    }
    return s.failEndCode;
  }

 private:
  FacePtr<BaseFace> mServant;
};

class Caption : public CaptionDialog {
 public:
  using Faces = FaceList<CaptionDialog>;
  int DoModal(const FacePtr<ContentsDialog>& contents, bool) override {
    return FacePtr<MatchRun>(contents)->Run();
  }
  uint32_t GetParent(bool) override { return 0x1234; }  // NOLINT(readability-magic-numbers)
  void SetParent(uint32_t) override {}
  bool Show(bool) override { return true; }
  void Refresh() override {}
  void GetConfig(Properties&) override {}
  void SetConfig(const Properties&) override {}
  BaseString GetInterruptEvent() override { return BaseString(""); }
  void SetInterruptEvent(const BaseString&) override {}
};

class Common : public Gui::CommonDialogs {
 public:
  using Faces = FaceList<Gui::CommonDialogs>;
  bool ShowError(const Error&, uint32_t, const BaseString&, bool, const BaseString&, uint32_t,
                 const BaseString&) override {
    return false;
  }
  int MessageBox(uint32_t owner, const BaseString& text, const BaseString& caption, uint32_t style,
                 const BaseString&, uint32_t) override {
    Script& s = TheScript();
    std::lock_guard<std::mutex> hold(s.lock);
    s.boxes.push_back(Script::Box{text.c_str(), caption.c_str(), style, owner});
    return s.boxAnswer;
  }
  int MessageBoxEx(uint32_t, const BaseString&, const BaseString&, uint32_t, const std::list<BaseString>&,
                   uint32_t, const BaseString&, uint32_t) override {
    return -1;
  }
};

// Serves the scripted dialogs; withCommon or withCaption false leaves the
// common dialogs or the caption dialog to dlgkit's real ones.
class Factory : public ClassFactory {
 public:
  using Faces = FaceList<ClassFactory>;
  Factory(bool withCommon, bool withCaption) : mWithCommon(withCommon), mWithCaption(withCaption) {}
  void CreateInstance(const BaseString& cid, FacePtr<BaseFace>& out) override {
    const std::string id = cid.c_str();
    if (id == "CID_ZerEd::DlgEnrollQxVerImpl") out = ModuleObject<EnrollDialog>::CreateFace();
    if (id == "CID_ZerEd::DlgMatchQxVerImpl") out = ModuleObject<MatchDialog>::CreateFace();
    if (id == "CID_CaptionDialog" && mWithCaption) out = ModuleObject<Caption>::CreateFace();
    if (id == "CID_Gui::CommonDialogs" && mWithCommon) out = ModuleObject<Common>::CreateFace();
  }
  void EnumClasses(std::vector<ClassEntry>& classes) override {
    classes.push_back(
        ClassEntry{BaseString("CID_ZerEd::DlgEnrollQxVerImpl"), Binary(), FaceIdsOf<EnrollDialog>()});
    classes.push_back(
        ClassEntry{BaseString("CID_ZerEd::DlgMatchQxVerImpl"), Binary(), FaceIdsOf<MatchDialog>()});
    if (mWithCaption)
      classes.push_back(ClassEntry{BaseString("CID_CaptionDialog"), Binary(), FaceIdsOf<Caption>()});
    if (mWithCommon)
      classes.push_back(ClassEntry{BaseString("CID_Gui::CommonDialogs"), Binary(), FaceIdsOf<Common>()});
  }

 private:
  bool mWithCommon;
  bool mWithCaption;
};

inline uint32_t RegisterDialogs(bool withCommon = true, bool withCaption = true) {
  return GetClassMgr()->Register(
      FacePtr<ClassFactory>(ModuleObject<Factory>::CreateObject(withCommon, withCaption)));
}

// The scripted dialogs for the life of the object.
class DialogsInScope {
 public:
  DialogsInScope(bool withCommon, bool withCaption) : mCookie(RegisterDialogs(withCommon, withCaption)) {}
  ~DialogsInScope() { GetClassMgr()->Unregister(mCookie); }
  DialogsInScope(const DialogsInScope&) = delete;
  DialogsInScope& operator=(const DialogsInScope&) = delete;

 private:
  uint32_t mCookie;
};

// The caller's callback: an enrolment adds the template to a set, a
// verification looks for it there.
class Callback : public ZerEd::TemplateOperation {
 public:
  using Faces = FaceList<ZerEd::TemplateOperation>;
  static constexpr uint32_t kNotMatched = 7;
  Callback(FacePtr<ZerEd::TemplateSet> set, bool enroll, bool thread)
      : mSet(std::move(set)), mEnroll(enroll), mThread(thread) {}
  bool NeedsThread() override { return mThread; }
  void Do(MemoryProperties& result, const TemplateRecord& record) override {
    ++calls;
    if (during) during();
    if (mEnroll) {
      TemplateRecord kept = record;
      kept.properties.SetNumber(BaseString("FingerIndex"), finger);
      mSet->Add(kept);
      result.SetNumber(BaseString("EnrollResult"), 0);
      return;
    }
    const MemoryProperties found = mSet->FindMatch(record);
    result.SetNumber(BaseString("MatchResult"),
                     found.GetType(BaseString("TemplateIdent")) == Properties::TYPE_NONE ? kNotMatched : 0);
  }
  std::atomic<int> calls{0};
  uint32_t finger = 1;
  std::function<void()> during;

 private:
  FacePtr<ZerEd::TemplateSet> mSet;
  bool mEnroll;
  bool mThread;
};

}  // namespace scripted
