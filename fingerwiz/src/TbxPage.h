#pragma once
// The power-on page (on the edit wizard and alone in its own wizard
// "CID_Bio::TbxUpdateWizardImpl"): the templates of the sensor's power-on
// store through a power-on servant, added, removed and switched on or off,
// written on Next.
#include <vector>

#include "CountedObject.h"
#include "PluginExports.h"
#include "fingerwiz/FingerWizFaces.h"
#include "plat/gfx.h"
#include "plat/uictl.h"
#include "wizframe/WizardImpl.h"

namespace fingerwiz {

class PageTbx : public WizardPageImpl {
 public:
  PageTbx();
  ~PageTbx() override;
  PageTbx(const PageTbx&) = delete;
  PageTbx& operator=(const PageTbx&) = delete;

  void SetServant(const FacePtr<ZerEd::TbxUpdateServant>& servant) { mServant = servant; }

  void Initialize() override;
  void OnEnter(int direction, bool& autoAdvance) override;
  bool OnNext() override;
  bool QueryCancel() override;
  bool OnHelp() override;
  uint32_t GetDialogId() override;

 protected:
  bool OnPageMessage(uint32_t message, plat::WPARAM wParam, plat::LPARAM lParam,
                     plat::LRESULT& result) override;

 private:
  void ListFill();
  void UpdateControls(bool moveFocus);
  void Add();
  void Remove();
  void OnCheck();
  void ShowInfoDialog(int id);
  void MakeBold(int id);
  void SizeToText(int id);
  BaseString FingerName(uint32_t finger) const;

  FacePtr<ZerEd::TbxUpdateServant> mServant;
  bool mPassportMode = false;
  bool mSecure = false;
  bool mChanged = false;
  std::vector<TbxTemplateInfo> mStore;
  std::vector<TbxTemplateInfo> mPassport;
  uint32_t mEmptySlots = 0;
  std::vector<BaseString> mFingerNames;
  plat::HFONT mhBold = 0;
  plat::HIMAGELIST mhImages = 0;
  void* mpLink = nullptr;  // the "Learn more." link control
};

// "BioTbx.hlp" in the folder of this deliverable.
BaseString TbxHelpFile();

}  // namespace fingerwiz
