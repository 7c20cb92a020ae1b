#pragma once
// The caption window in which the passport manager in the service asks for
// the owner's finger or password while a wizard opens or fills a passport,
// owned by the wizard's frame.
#include "FacePtr.h"
#include "dlgkit/DlgFaces.h"
#include "plat/ui.h"

namespace passwiz {

// The window with the passport's title and the given text, held for as long
// as the passport's prompts may come. The service keeps a window's title and
// text only while its getter lives: let go at once, the prompts would come
// in a new window of their own, with neither.
class PassportCaption {
 public:
  PassportCaption() = default;
  // keepTitle: a title the window already has stays.
  PassportCaption(plat::HWND frame, const char* text, bool keepTitle = false);
  PassportCaption(PassportCaption&&) noexcept = default;
  PassportCaption& operator=(PassportCaption&& other) noexcept;
  PassportCaption(const PassportCaption&) = delete;
  PassportCaption& operator=(const PassportCaption&) = delete;
  ~PassportCaption() = default;

  void Hide();
  // Lets go of the window; the service then closes it.
  void Release();

 private:
  FacePtr<ClientCaptionDialogGetter> mGetter;
  FacePtr<ClientCaptionDialog> mWindow;
};

}  // namespace passwiz
