#pragma once
// What the controls share: each control keeps its state in an object of its
// own class whose address is the window's first extra word, made at
// WM_NCCREATE and deleted at WM_NCDESTROY. Not installed.
#include "plat/ui.h"

namespace plat::internal {

// The state of control h; null before WM_NCCREATE and after WM_NCDESTROY.
template <typename State>
State* StateOf(HWND h) {
  return reinterpret_cast<State*>(GetWindowLongPtr(h, 0));
}

// A fresh state for h (at WM_NCCREATE).
template <typename State>
State* MakeState(HWND h) {
  auto* s = new State;
  SetWindowLongPtr(h, 0, reinterpret_cast<intptr_t>(s));
  return s;
}

// Deletes h's state (at WM_NCDESTROY); the word is cleared first, so that
// nothing reaches a deleted state.
template <typename State>
void FreeState(HWND h) {
  State* s = StateOf<State>(h);
  SetWindowLongPtr(h, 0, 0);
  delete s;
}

uint32_t StyleOf(HWND h);

// A system control class with the one extra word its state needs.
void RegisterControlClass(const char* name, WNDPROC proc, uintptr_t background, uint32_t classStyle);

}  // namespace plat::internal
