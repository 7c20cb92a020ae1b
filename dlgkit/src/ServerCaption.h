#pragma once
// The service side of the caption window (CID_CaptionDialog): every caption
// dialog a thread creates shares the thread's ServerCaptionDialog, which
// keeps one configuration level per live wrapper and owns at most one
// caption window, created at "back://".
#include <deque>
#include "Properties.h"
#include "dlgkit/DlgFaces.h"

namespace dlg {

class ServerCaptionDialog;

class ServerCaptionWrapper : public CaptionDialog2, public ClientCaptionDialogGetter {
 public:
  using Faces = FaceList<CaptionDialog2, ClientCaptionDialogGetter>;
  ServerCaptionWrapper();
  virtual ~ServerCaptionWrapper();

  uint32_t GetParent(bool create) override;
  void SetParent(uint32_t window) override;
  bool Show(bool show) override;
  void Refresh() override;
  void GetConfig(Properties& out) override;
  void SetConfig(const Properties& config) override;
  BaseString GetInterruptEvent() override;
  void SetInterruptEvent(const BaseString& name) override;
  int DoModal(const FacePtr<ContentsDialog>& contents, bool autoHide) override;
  void SetCanceler(const FacePtr<CaptionCanceler>& canceler) override;
  FacePtr<ClientCaptionDialog> Get() override;

 private:
  void CheckLevel();
  FacePtr<CaptionCanceler> mpServerCaption;  // the thread's dialog, by its canceler face
  ServerCaptionDialog* mpDialog = nullptr;
  uint32_t mQueueLevel = 0;
};

}  // namespace dlg
