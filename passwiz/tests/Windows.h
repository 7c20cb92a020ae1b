#pragma once
// The windows of the enrolment wizard as its tests find them: the frame
// with the identity page, the common error display and message boxes.
#include <cstdlib>
#include <functional>
#include <string>

#include "plat/msgbox.h"
#include "plat/ui.h"
#include "plat/uitest.h"
#include "wizframe/WizardFaces.h"

namespace wiztest {

constexpr int kUser = 29118;
constexpr int kErrorSummary = 1002;
constexpr int kErrorIcon = 1004;
constexpr int kFirstBoxButton = 1024;

inline plat::HWND Shown(const std::function<bool(plat::HWND)>& what) {
  return plat::uitest::FindTopLevelIf([&](plat::HWND h) { return plat::IsWindowVisible(h) && what(h); });
}
inline plat::HWND Frame() {
  return Shown([](plat::HWND h) {
    return plat::uitest::Item(h, kUser) != 0 && plat::uitest::Item(h, kIdcBtnNext) != 0;
  });
}
inline plat::HWND ErrorShown() {
  return Shown([](plat::HWND h) {
    // Its OK button tells it from pages that reuse the two ids.
    return plat::uitest::Item(h, kErrorSummary) != 0 && plat::uitest::Item(h, kErrorIcon) != 0 &&
           plat::uitest::Item(h, plat::IDOK) != 0;
  });
}
// A PNG of the window into PW_SHOT_DIR when that is set.
inline bool Shot(plat::HWND w, const char* name) {
  const char* dir = std::getenv("PW_SHOT_DIR");
  return !dir || !*dir || plat::uitest::RenderPng(w, std::string(dir) + "/" + name);
}

inline plat::HWND BoxShown() {
  return Shown([](plat::HWND h) { return plat::uitest::Item(h, kFirstBoxButton) != 0; });
}

}  // namespace wiztest
