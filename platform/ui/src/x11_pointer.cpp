// The X11 back end's pointer: its place, and the cursor shapes made for it.
#include "x11.h"

namespace plat::internal {

bool X11Backend::PointerPos(POINT* screen) {
  std::lock_guard<std::mutex> g(mLock);
  if (mPointerKnown) *screen = mPointer;
  return mPointerKnown;
}

void X11Backend::SetPointerPos(POINT p) {
  std::lock_guard<std::mutex> g(mLock);
  mPointerKnown = true;
  mPointer = p;
  for (auto& [h, w] : mWins) {
    if (w.shown && p.x >= w.rc.left && p.x < w.rc.right && p.y >= w.rc.top && p.y < w.rc.bottom) {
      xcb_warp_pointer(mC, XCB_NONE, w.id, 0, 0, 0, 0, static_cast<int16_t>(p.x - w.rc.left),
                       static_cast<int16_t>(p.y - w.rc.top));
      xcb_flush(mC);
      return;
    }
  }
  xcb_warp_pointer(mC, XCB_NONE, mScreen->root, 0, 0, 0, 0, static_cast<int16_t>(p.x),
                   static_cast<int16_t>(p.y));
  xcb_flush(mC);
}

void X11Backend::ShowCursorShape(const CursorShape* shape) {
  xcb_cursor_t made = MakeCursor(shape);
  std::lock_guard<std::mutex> g(mLock);
  for (auto& [h, w] : mWins) xcb_change_window_attributes(mC, w.id, XCB_CW_CURSOR, &made);
  if (mCursor) xcb_free_cursor(mC, mCursor);
  mCursor = made;
  xcb_flush(mC);
}

xcb_pixmap_t X11Backend::Bitmap(int w, int h, const std::function<bool(int, int)>& bit) {
  const xcb_setup_t* setup = xcb_get_setup(mC);
  int stride = (w + 31) / 32 * 4;
  std::vector<uint8_t> data(static_cast<size_t>(stride) * h);
  bool lsb = setup->bitmap_format_bit_order == XCB_IMAGE_ORDER_LSB_FIRST;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      if (bit(x, y))
        data[static_cast<size_t>(y) * stride + x / 8] |= lsb ? (1 << (x % 8)) : (0x80 >> (x % 8));
    }
  }
  xcb_pixmap_t p = xcb_generate_id(mC);
  xcb_create_pixmap(mC, 1, p, mScreen->root, static_cast<uint16_t>(w), static_cast<uint16_t>(h));
  xcb_gcontext_t gc = xcb_generate_id(mC);
  // A bitmap's 1 bits take the foreground: 1 (a GC's default is 0).
  uint32_t colours[] = {1, 0};
  xcb_create_gc(mC, gc, p, XCB_GC_FOREGROUND | XCB_GC_BACKGROUND, colours);
  xcb_put_image(mC, XCB_IMAGE_FORMAT_XY_BITMAP, p, gc, static_cast<uint16_t>(w), static_cast<uint16_t>(h), 0,
                0, 0, 1, static_cast<uint32_t>(data.size()), data.data());
  xcb_free_gc(mC, gc);
  return p;
}

xcb_cursor_t X11Backend::MakeCursor(const CursorShape* shape) {
  xcb_cursor_t cur = xcb_generate_id(mC);
  if (shape && shape->systemId) {
    // The system cursors as the X cursor font draws them.
    // NOLINTBEGIN(readability-magic-numbers): cursor ids and font glyphs
    uint16_t glyph = 68;  // left_ptr
    switch (shape->systemId) {
      case 32513:  // IDC_IBEAM
        glyph = 152;
        break;
      case 32514:  // IDC_WAIT
      case 32650:  // IDC_APPSTARTING
        glyph = 150;
        break;
      case 32515:  // IDC_CROSS
        glyph = 34;
        break;
      case 32649:  // IDC_HAND
        glyph = 60;
        break;
      case 32646:  // IDC_SIZEALL
        glyph = 52;
        break;
      default:
        break;
    }
    // NOLINTEND(readability-magic-numbers)
    xcb_font_t font = xcb_generate_id(mC);
    xcb_open_font(mC, font, 6, "cursor");
    xcb_create_glyph_cursor(mC, cur, font, font, glyph, static_cast<uint16_t>(glyph + 1), 0, 0, 0, 0xFFFF,
                            0xFFFF, 0xFFFF);
    xcb_close_font(mC, font);
    return cur;
  }
  // Windows' planes, rows padded to 16 bits, high bit first: AND 1 keeps
  // the screen, XOR gives white (or inverts where AND is 1, shown white).
  int w = shape ? std::max(1, shape->width) : 1, h = shape ? std::max(1, shape->height) : 1;
  int row = (w + 15) / 16 * 2;
  auto planeBit = [&](const std::vector<uint8_t>& plane, int x, int y) {
    size_t i = static_cast<size_t>(y) * row + x / 8;
    return i < plane.size() && (plane[i] & (0x80 >> (x % 8))) != 0;
  };
  // No shape: an empty cursor (nothing shown).
  auto shown = [&](int x, int y) {
    return shape && (!planeBit(shape->andPlane, x, y) || planeBit(shape->xorPlane, x, y));
  };
  auto black = [&](int x, int y) { return shape && !planeBit(shape->xorPlane, x, y); };
  xcb_pixmap_t source = Bitmap(w, h, black), mask = Bitmap(w, h, shown);
  uint16_t hx = shape ? static_cast<uint16_t>(std::clamp(shape->hotSpot.x, 0, w - 1)) : 0;
  uint16_t hy = shape ? static_cast<uint16_t>(std::clamp(shape->hotSpot.y, 0, h - 1)) : 0;
  xcb_create_cursor(mC, cur, source, mask, 0, 0, 0, 0xFFFF, 0xFFFF, 0xFFFF, hx, hy);
  xcb_free_pixmap(mC, source);
  xcb_free_pixmap(mC, mask);
  return cur;
}

}  // namespace plat::internal
