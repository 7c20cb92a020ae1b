#pragma once
// A page's heading: its static in a bold copy of the page font, sized to its
// text so that nothing beside it is covered.
#include "plat/gfx.h"
#include "plat/ui.h"

class BoldHeading {
 public:
  BoldHeading() = default;
  ~BoldHeading();
  BoldHeading(const BoldHeading&) = delete;
  BoldHeading& operator=(const BoldHeading&) = delete;

  // Once per page window; later calls do nothing.
  void Apply(plat::HWND page, int id);

 private:
  plat::HFONT mhFont = 0;
};
