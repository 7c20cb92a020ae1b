// Types and constants the window system and the drawing layer share, so that
// a program including both sees one definition of each. The drawing layer
// reaches this file through a copy in its build directory (its own headers
// must not see the window system's), hence the guard rather than
// "#pragma once", which could take the copy for a second header.
#ifndef PLAT_WINTYPES_H
#define PLAT_WINTYPES_H
#include <cstdint>

namespace plat {

using HINSTANCE = void*;

struct POINT {
  int32_t x, y;
};
struct SIZE {
  int32_t cx, cy;
};
struct RECT {
  int32_t left, top, right, bottom;
};

// Palette messages: sent by the window system, answered by drawing code
// (realising a palette is a no-op on this true-colour screen).
constexpr uint32_t WM_QUERYNEWPALETTE = 0x030F;
constexpr uint32_t WM_PALETTECHANGED = 0x0311;

}  // namespace plat

#endif  // PLAT_WINTYPES_H
