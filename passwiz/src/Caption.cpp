/*
 * Takes the caption window from its getter, writes title and text into its settings and ties it to
 * the wizard's frame. The object owns both getter and window, so its lifetime, a move or Release
 * decides how long the settings last.
 */
#include "Caption.h"

#include "ClassManager.h"
#include "Error.h"
#include "ResourceManager.h"
#include "Trace.h"
#include "dlgkit/DialogBase.h"

TRACE_MODULE("passwiz");

namespace passwiz {
namespace {

constexpr uint32_t kStrPassportTitle = 24004;  // of "ResKvApp.dll"

// The skin's title; the caption works without it.
BaseString PassportTitle() {
  try {
    FacePtr<ResourceManager> resources(BaseString("CID_ResourceManager"), BaseString(""));
    return dlg::LoadString(
        static_cast<plat::HINSTANCE>(resources->GetModule(BaseString("ResKvApp.dll"), BaseString(""))),
        kStrPassportTitle);
  } catch (const Error& e) {
    TRACE(1, "No title for the caption window: %s", e.Format().c_str());
    return BaseString("");
  }
}

}  // namespace

PassportCaption::PassportCaption(plat::HWND frame, const char* text, bool keepTitle)
    : mGetter(BaseString("CID_CaptionDialog"), IdHost::GetBinding()) {
  mWindow = mGetter->Get();
  MemoryProperties config;
  // The present settings are read first and written back changed, so that those other than title
  // and text survive.
  mWindow->GetConfig(config);
  // Even with keepTitle the skin's title is loaded when the window has none yet.
  if (!keepTitle || config.GetType(BaseString(kCcdWindowTitle)) == Properties::TYPE_NONE)
    config.SetString(BaseString(kCcdWindowTitle), PassportTitle());
  config.SetString(BaseString(kCcdText), BaseString(text));
  mWindow->SetConfig(config);
  mWindow->SetParent(static_cast<uint32_t>(frame));
}

PassportCaption& PassportCaption::operator=(PassportCaption&& other) noexcept {
  if (this == &other) return *this;
  // The old one first: the service keeps its windows' settings as a stack.
  Release();
  mGetter = std::move(other.mGetter);
  mWindow = std::move(other.mWindow);
  return *this;
}

void PassportCaption::Hide() {
  if (mWindow) mWindow->Show(false);
}

void PassportCaption::Release() {
  // The window goes before the getter it came from, the reverse of the order in which they were
  // obtained.
  mWindow.Release();
  mGetter.Release();
}

}  // namespace passwiz
