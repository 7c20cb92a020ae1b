/*
 * Declares the two dialogs as implementations of their public faces on top of ContentsDialogImpl,
 * which supplies the background and resource handling they share. Callers hand over a callback,
 * texts and initial values through the faces; the private handlers turn these into controls on
 * WM_INITDIALOG and report back through the callback on OK or Cancel. The rectangles and label
 * texts kept as members carry the layout from initialisation to painting.
 */
#pragma once
// The contents dialogs the caption window hosts: user id and password
// (CID_CdUserId, CID_CdPassword, CID_CdUserIdPassword) and the parameter
// dialog (CID_CdParam), with the keyboard-layout indicator beside their fields.
#include <memory>
#include <vector>
#include "dlgkit/DialogBase.h"
#include "dlgkit/DlgFaces.h"
#include "dlgkit/KbdIndicator.h"
#include "gui/Font.h"

namespace dlg {

// One class serves three faces. The mode given at construction decides which fields are shown and
// which callback is asked, so the caller must set the callback that belongs to that mode.
class CdUserIdImpl : public CdUserId, public CdPassword, public CdUserIdPassword, public ContentsDialogImpl {
 public:
  using Faces = FaceList<CdUserId, CdPassword, CdUserIdPassword, DialogFace>;
  explicit CdUserIdImpl(uint32_t mode);

  void SetCallback(const FacePtr<CdUserIdCallback>& cb) override { mpUserIdCallback = cb; }
  void SetCallback(const FacePtr<CdPasswordCallback>& cb) override { mpPasswordCallback = cb; }
  void SetCallback(const FacePtr<CdUserIdPasswordCallback>& cb) override { mpUserIdPasswordCallback = cb; }
  void SetUserId(const BaseString& userId) override { mUserId = userId; }
  // The editable flag matters only in mode 2: when false, the id is read-only and OK no longer
  // depends on it.
  void SetUserId(const BaseString& userId, bool editable) override {
    mUserId = userId;
    mEditable = editable;
  }
  void SetAddText(const BaseString& text) override { mAddText = text; }

 protected:
  bool ProcessMessage(uint32_t message, plat::WPARAM wParam, plat::LPARAM lParam,
                      plat::LRESULT& result) override;

 private:
  void OnInitDialog();
  void UpdateOk();
  void OnCommand(int id);
  void OnPaint();

  // 0 for user id only, 1 for password only, 2 for both; other values end in a forced assert at
  // initialisation.
  uint32_t mMode;
  FacePtr<CdUserIdCallback> mpUserIdCallback;
  FacePtr<CdPasswordCallback> mpPasswordCallback;
  FacePtr<CdUserIdPasswordCallback> mpUserIdPasswordCallback;
  BaseString mUserId;
  bool mEditable = true;
  BaseString mAddText;
  BaseString mUserLabel, mPasswordLabel;
  Font mLabelFont, mAddTextFont;
  // Client rectangles computed once in OnInitDialog and used by OnPaint. Moving the controls later
  // means moving these too.
  plat::RECT mUserLabelRect{}, mPasswordLabelRect{}, mAddTextRect{};
  KbdIndicator mIndicator;
};

class CdParamImpl : public CdParam, public ContentsDialogImpl {
 public:
  using Faces = FaceList<CdParam, DialogFace>;
  CdParamImpl();
  ~CdParamImpl() override;

  void SetCallback(const FacePtr<CdParamCallback>& cb) override { mpCallback = cb; }
  int AddEdit(const BaseString& label, const BaseString& value, bool password, bool readOnly) override;
  void SetEdit(int index, const BaseString& value, bool password, bool readOnly) override;
  int AddCombo(const BaseString& label, const BaseString& value, const std::vector<BaseString>& items,
               bool listOnly, bool sorted) override;
  void SetCombo(int index, const BaseString& value, const std::vector<BaseString>& items, bool listOnly,
                bool sorted) override;
  void SetControlState(int index, bool enabled) override;
  void SetAddText(const BaseString& text) override { mAddText = text; }

  struct Item;

 protected:
  bool ProcessMessage(uint32_t message, plat::WPARAM wParam, plat::LPARAM lParam,
                      plat::LRESULT& result) override;

 private:
  // Finds a row for the setters and throws an Error instead of returning an unusable reference;
  // kind 0 accepts either kind.
  Item& At(int index, int kind);
  void OnInitDialog();
  void OnCommand(int id);
  void OnPaint();

  FacePtr<CdParamCallback> mpCallback;
  std::vector<std::unique_ptr<Item>> mControls;
  BaseString mAddText;
  Font mAddTextFont;
  // The placeholders' positions, from which every row is offset.
  plat::RECT mRectLabel{}, mRectValue{}, mAddTextRect{};
  // Both are set in OnInitDialog before the first Item::Create, which depends on them.
  int mRowOffset = 0, mRowPitch = 0;
  KbdIndicator mIndicator;
};

// The refusal box of the contents dialogs: the common dialogs' message box,
// or the window system's own when those fail.
int CommonDialogsMessageBox(plat::HWND owner, const BaseString& text, const BaseString& caption,
                            uint32_t flags, const BaseString& event, uint32_t seconds);

}  // namespace dlg
