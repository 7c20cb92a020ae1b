#pragma once
// The dialogs of a user process of the trust boundary's tests (root's test
// and the other account's probe): the scripted sensor and common dialogs,
// and the client side of the service's caption window, which runs the
// scripted match dialog the device hands it. The real service's caption
// window asks the calling process for that client side.
#include "ClassManager.h"
#include "CountedObject.h"
#include "ScriptedDialogs.h"
#include "dlgkit/DlgFaces.h"

namespace trustdlg {

class ClientCaption : public CaptionDialog2 {
 public:
  using Faces = FaceList<CaptionDialog2>;
  int DoModal(const FacePtr<ContentsDialog>& contents, bool) override {
    return FacePtr<scripted::MatchRun>(contents)->Run();
  }
  void SetCanceler(const FacePtr<CaptionCanceler>&) override {}
  uint32_t GetParent(bool) override { return 0; }
  void SetParent(uint32_t) override {}
  bool Show(bool) override { return true; }
  void Refresh() override {}
  void GetConfig(Properties&) override {}
  void SetConfig(const Properties&) override {}
  BaseString GetInterruptEvent() override { return BaseString(""); }
  void SetInterruptEvent(const BaseString&) override {}
};

class Factory : public ClassFactory {
 public:
  using Faces = FaceList<ClassFactory>;
  void CreateInstance(const BaseString& cid, FacePtr<BaseFace>& out) override {
    if (std::string(cid.c_str()) == "CID_CommonCaptionDialog")
      out = ModuleObject<ClientCaption>::CreateFace();
  }
  void EnumClasses(std::vector<ClassEntry>& classes) override {
    classes.push_back(
        ClassEntry{BaseString("CID_CommonCaptionDialog"), Binary(), FaceIdsOf<ClientCaption>()});
  }
};

// withCommon false leaves the common dialogs (messages, errors) to dlgkit's
// real windows.
inline void Register(bool withCommon = true) {
  scripted::RegisterDialogs(withCommon, true);
  GetClassMgr()->Register(FacePtr<ClassFactory>(ModuleObject<Factory>::CreateObject()));
}

}  // namespace trustdlg
