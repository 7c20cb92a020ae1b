#pragma once
// What the edit wizard's tests share: the hands page's controls, the
// message box they answer, and pictures of the steps, written to
// FW_SHOT_DIR when that is set (the demo and a person checking the pages
// look at them).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "plat/ui.h"
#include "plat/uitest.h"

constexpr int kFingerList = 27116;
constexpr int kEnrollButton = 27117;

// The common dialogs' message box (its first button is 1024), or 0.
constexpr int kFirstBoxButton = 1024;
inline plat::HWND MessageBoxShown() {
  return plat::uitest::FindTopLevelIf(
      [](plat::HWND h) { return plat::IsWindowVisible(h) && plat::uitest::Item(h, kFirstBoxButton) != 0; });
}

inline void Shot(plat::HWND w, const char* name) {
  const char* dir = std::getenv("FW_SHOT_DIR");
  if (dir && *dir) {
    EXPECT_TRUE(plat::uitest::RenderPng(w, std::string(dir) + "/" + name)) << name;
  }
}
