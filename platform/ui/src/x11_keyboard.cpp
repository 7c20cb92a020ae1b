// The X11 back end's keyboard: key symbols to virtual keys and characters,
// the keymap and its state, and the layouts the display names.
#include <cstdlib>

#include "x11.h"

namespace plat::internal {

// The virtual key of an X key symbol (0 when it has none).
// NOLINTBEGIN(readability-magic-numbers): a table of Windows' key codes
uint32_t VirtualKey(xkb_keysym_t s) {
  // Both cases give the capital's code, so c and C are both 'C' (0x43); Shift is not part of a
  // virtual key.
  if (s >= XKB_KEY_a && s <= XKB_KEY_z) return s - XKB_KEY_a + 'A';
  if (s >= XKB_KEY_A && s <= XKB_KEY_Z) return s - XKB_KEY_A + 'A';
  // Only the digit symbols match. A shifted digit such as ! falls through to 0, and Handle then
  // posts it by its character.
  if (s >= XKB_KEY_0 && s <= XKB_KEY_9) return s - XKB_KEY_0 + '0';
  // F1 to F12 are consecutive in both sets, so F5 is VK_F1 + 4.
  if (s >= XKB_KEY_F1 && s <= XKB_KEY_F12) return VK_F1 + (s - XKB_KEY_F1);
  switch (s) {
    case XKB_KEY_Return:
    case XKB_KEY_KP_Enter:
      return VK_RETURN;
    case XKB_KEY_Escape:
      return VK_ESCAPE;
    case XKB_KEY_Tab:
    // Shift+Tab usually arrives as this symbol and must still count as Tab.
    case XKB_KEY_ISO_Left_Tab:
      return VK_TAB;
    case XKB_KEY_BackSpace:
      return VK_BACK;
    case XKB_KEY_space:
      return VK_SPACE;
    case XKB_KEY_Delete:
      return VK_DELETE;
    case XKB_KEY_Home:
      return VK_HOME;
    case XKB_KEY_End:
      return VK_END;
    case XKB_KEY_Left:
      return VK_LEFT;
    case XKB_KEY_Right:
      return VK_RIGHT;
    case XKB_KEY_Up:
      return VK_UP;
    case XKB_KEY_Down:
      return VK_DOWN;
    // Prior and Next are X's names for Page Up and Page Down.
    case XKB_KEY_Prior:
      return 0x21;
    case XKB_KEY_Next:
      return 0x22;
    case XKB_KEY_Insert:
      return 0x2D;
    case XKB_KEY_Shift_L:
    case XKB_KEY_Shift_R:
      return VK_SHIFT;
    case XKB_KEY_Control_L:
    case XKB_KEY_Control_R:
      return VK_CONTROL;
    case XKB_KEY_Alt_L:
    case XKB_KEY_Alt_R:
      return VK_MENU;
    case XKB_KEY_semicolon:
      return 0xBA;
    case XKB_KEY_equal:
    // Two symbols that share one key on a US keyboard give one code.
    case XKB_KEY_plus:
      return 0xBB;
    case XKB_KEY_comma:
      return 0xBC;
    case XKB_KEY_minus:
      return 0xBD;
    case XKB_KEY_period:
      return 0xBE;
    case XKB_KEY_slash:
      return 0xBF;
    case XKB_KEY_grave:
      return 0xC0;
    case XKB_KEY_bracketleft:
      return 0xDB;
    case XKB_KEY_backslash:
      return 0xDC;
    case XKB_KEY_bracketright:
      return 0xDD;
    case XKB_KEY_apostrophe:
      return 0xDE;
    default:
      // Tells Handle to fall back on the character, if the key has one.
      return 0;
  }
}
// NOLINTEND(readability-magic-numbers)

// The first code point of UTF-8 text (0 for none).
// NOLINTBEGIN(readability-magic-numbers): UTF-8's own bit patterns
uint32_t FirstCodePoint(const char* s) {
  // Plain char may be signed, and bytes from 0x80 up would then compare as negative.
  auto u = reinterpret_cast<const unsigned char*>(s);
  if (!u[0]) return 0;
  if (u[0] < 0x80) return u[0];
  // The number of continuation bytes, read from the lead byte.
  int n = u[0] >= 0xF0 ? 3 : u[0] >= 0xE0 ? 2 : 1;
  // The mask keeps the lead byte's payload: 0x1F, 0x0F or 0x07 for one, two or three continuation
  // bytes. For C3 A9, n is 1, C3 leaves 3, and 3 << 6 | 0x29 is 0xE9 (é).
  uint32_t cp = u[0] & (0x3F >> n);
  for (int i = 1; i <= n; ++i) {
    // The terminating NUL fails this test too, so text cut short gives 0 and nothing past its end
    // is read.
    if ((u[i] & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (u[i] & 0x3F);
  }
  return cp;
}
// NOLINTEND(readability-magic-numbers)

void X11Backend::ReadLayouts(std::vector<KeyboardLayout>* all, size_t* current) {
  // The list and the index are copied under one lock, so they belong together even if the event
  // thread reloads the keymap meanwhile.
  std::lock_guard<std::mutex> g(mLock);
  *all = mLayoutsList;
  *current = mLayoutCurrent;
}

// Also fills mXkbEvent, the event code by which Handle recognises keyboard events.
void X11Backend::SetupKeyboard() {
  uint16_t major = 0, minor = 0;
  if (!xkb_x11_setup_xkb_extension(mC, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
                                   XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, &major, &minor, &mXkbEvent,
                                   nullptr)) {
    return;  // no keyboard extension: keys without characters, one US layout
  }
  mKbdDevice = xkb_x11_get_core_keyboard_device_id(mC);
  mXkbCtx = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  // LoadKeymap makes the same test, so later calls do nothing either.
  if (mKbdDevice < 0 || !mXkbCtx) return;
  constexpr uint16_t kEvents = XCB_XKB_EVENT_TYPE_NEW_KEYBOARD_NOTIFY | XCB_XKB_EVENT_TYPE_MAP_NOTIFY |
                               XCB_XKB_EVENT_TYPE_STATE_NOTIFY;
  constexpr uint16_t kMapParts = XCB_XKB_MAP_PART_KEY_TYPES | XCB_XKB_MAP_PART_KEY_SYMS |
                                 XCB_XKB_MAP_PART_MODIFIER_MAP | XCB_XKB_MAP_PART_EXPLICIT_COMPONENTS |
                                 XCB_XKB_MAP_PART_KEY_ACTIONS | XCB_XKB_MAP_PART_VIRTUAL_MODS |
                                 XCB_XKB_MAP_PART_VIRTUAL_MOD_MAP;
  constexpr uint16_t kStateParts = XCB_XKB_STATE_PART_MODIFIER_BASE | XCB_XKB_STATE_PART_MODIFIER_LATCH |
                                   XCB_XKB_STATE_PART_MODIFIER_LOCK | XCB_XKB_STATE_PART_GROUP_BASE |
                                   XCB_XKB_STATE_PART_GROUP_LATCH | XCB_XKB_STATE_PART_GROUP_LOCK;
  // Each pair holds the bits to change and their new values; the same mask in both switches those
  // details on.
  xcb_xkb_select_events_details_t details{};
  details.affectNewKeyboard = XCB_XKB_NKN_DETAIL_KEYCODES;
  details.newKeyboardDetails = XCB_XKB_NKN_DETAIL_KEYCODES;
  details.affectState = kStateParts;
  details.stateDetails = kStateParts;
  // Events are selected before the first read, so a change made in between still brings a notice
  // and a reload.
  xcb_xkb_select_events_aux(mC, static_cast<xcb_xkb_device_spec_t>(mKbdDevice), kEvents, 0, 0, kMapParts,
                            kMapParts, &details);
  LoadKeymap();
}

// Everything is fetched from the server before the lock is taken, so other threads do not wait on
// round trips. If the keymap or its state cannot be read, the previous pair stays in use, and the
// layout list is rebuilt in either case.
void X11Backend::LoadKeymap() {
  if (!mXkbCtx || mKbdDevice < 0) return;
  xkb_keymap* km = xkb_x11_keymap_new_from_device(mXkbCtx, mC, mKbdDevice, XKB_KEYMAP_COMPILE_NO_FLAGS);
  xkb_state* st = km ? xkb_x11_state_new_from_device(km, mC, mKbdDevice) : nullptr;
  std::vector<std::string> codes = RulesLayouts();
  std::lock_guard<std::mutex> g(mLock);
  if (st) {
    // The old pair is released only once a full new pair exists; both are replaced together
    // because a state belongs to its keymap.
    if (mXkbState) xkb_state_unref(mXkbState);
    if (mXkbKeymap) xkb_keymap_unref(mXkbKeymap);
    mXkbKeymap = km;
    mXkbState = st;
  } else if (km) {
    // A keymap without a state is of no use here, and nothing else holds it.
    xkb_keymap_unref(km);
  }
  RebuildLayoutsL(codes);
}

std::vector<std::string> X11Backend::RulesLayouts() {
  std::vector<std::string> out;
  // The length is in 32-bit units, so 1024 reads at most 4096 bytes.
  xcb_get_property_reply_t* r = xcb_get_property_reply(
      mC, xcb_get_property(mC, 0, mScreen->root, mRulesNames, XCB_ATOM_STRING, 0, 1024), nullptr);
  if (!r) return out;
  auto p = static_cast<const char*>(xcb_get_property_value(r));
  int n = xcb_get_property_value_length(r);
  // rules, model, layout, variant, options: NUL-separated.
  std::vector<std::string> fields(1);
  // The value is walked by its length, as the NULs inside it are separators and X adds no
  // terminator of its own.
  for (int i = 0; i < n; ++i) {
    if (p[i]) {
      fields.back().push_back(p[i]);
    } else {
      fields.emplace_back();
    }
  }
  free(r);
  if (fields.size() < 3) return out;
  std::string all = fields[2];
  // With <= an empty last entry is kept, so positions still match the keymap's groups: "us," gives
  // "us" and "". For "us,de", s goes 0, 3, 6 and stops past the length of 5.
  for (size_t s = 0; s <= all.size();) {
    size_t e = all.find(',', s);
    if (e == std::string::npos) e = all.size();
    out.push_back(all.substr(s, e - s));
    s = e + 1;
  }
  return out;
}

// The caller holds mLock. The codes are matched to groups by position, so they are used only when
// there are as many codes as groups; otherwise each group goes by its description.
void X11Backend::RebuildLayoutsL(const std::vector<std::string>& codes) {
  mLayoutsList.clear();
  xkb_layout_index_t n = mXkbKeymap ? xkb_keymap_num_layouts(mXkbKeymap) : 0;
  for (xkb_layout_index_t i = 0; i < n; ++i) {
    const char* desc = xkb_keymap_layout_get_name(mXkbKeymap, i);
    // The short name where the root names one for this group; the keymap's
    // own description otherwise.
    if (codes.size() == n && !codes[i].empty()) {
      mLayoutsList.push_back(KeyboardLayoutOf(codes[i]));
    } else {
      // A group without a name gives null, from which no string may be built.
      KeyboardLayout l = KeyboardLayoutOf(desc ? desc : "");
      mLayoutsList.push_back(l);
    }
  }
  mLayoutCurrent = mXkbState ? xkb_state_serialize_layout(mXkbState, XKB_STATE_LAYOUT_EFFECTIVE) : 0;
  // The index stays within the list, or is 0 when the list is empty; a reader has to check for
  // that before using it.
  if (mLayoutCurrent >= mLayoutsList.size()) mLayoutCurrent = 0;
}

void X11Backend::HandleXkb(xcb_generic_event_t* ev) {
  // The head shared by the keyboard extension's events. They arrive under one event code, so the
  // second byte tells them apart; the fields must keep this order and these sizes to match the
  // wire.
  struct Any {
    uint8_t response_type;  // NOLINT(readability-identifier-naming): the X event layout
    uint8_t xkbType;
    uint16_t sequence;
    xcb_timestamp_t time;
    uint8_t deviceID;
  };
  auto any = reinterpret_cast<Any*>(ev);
  // Other keyboards have notices of their own, which must not disturb the core keyboard's state.
  if (any->deviceID != mKbdDevice) return;
  switch (any->xkbType) {
    case XCB_XKB_NEW_KEYBOARD_NOTIFY: {
      auto e = reinterpret_cast<xcb_xkb_new_keyboard_notify_event_t*>(ev);
      // Other changes to the device leave the key codes, and so the keymap, as they were.
      if (e->changed & XCB_XKB_NKN_DETAIL_KEYCODES) LoadKeymap();
      break;
    }
    case XCB_XKB_MAP_NOTIFY:
      LoadKeymap();
      break;
    case XCB_XKB_STATE_NOTIFY: {
      auto e = reinterpret_cast<xcb_xkb_state_notify_event_t*>(ev);
      std::lock_guard<std::mutex> g(mLock);
      if (!mXkbState) break;
      // Modifiers and groups come as base, latched and locked parts, and xkbcommon works out the
      // effective ones. Key presses handled after this are translated with the new state.
      xkb_state_update_mask(mXkbState, e->baseMods, e->latchedMods, e->lockedMods,
                            static_cast<xkb_layout_index_t>(e->baseGroup),
                            static_cast<xkb_layout_index_t>(e->latchedGroup),
                            static_cast<xkb_layout_index_t>(e->lockedGroup));
      mLayoutCurrent = xkb_state_serialize_layout(mXkbState, XKB_STATE_LAYOUT_EFFECTIVE);
      // The list may be shorter than the group number suggests, for instance empty.
      if (mLayoutCurrent >= mLayoutsList.size()) mLayoutCurrent = 0;
      break;
    }
    default:
      break;
  }
}

// Returns a copy, which the caller can use without a lock while the event thread rebuilds the
// original.
std::vector<KeyboardLayout> X11Layouts::Layouts() {
  std::vector<KeyboardLayout> all;
  size_t cur;
  mB->ReadLayouts(&all, &cur);
  return all;
}

// The index fits the list as it was at this call; a separate Layouts call may see a newer list, so
// check the range when combining the two.
size_t X11Layouts::Current() {
  std::vector<KeyboardLayout> all;
  size_t cur;
  mB->ReadLayouts(&all, &cur);
  return cur;
}

}  // namespace plat::internal
