/*
 * Turns the sensor's numeric codes into texts and pictures, recognises the sensor models by the
 * start of their ids, and wraps the window-system handles that the sensor dialogs paint and listen
 * with. Unknown codes and missing resources fall back to defaults instead of failing: a retry
 * picture, a null bitmap, the point 0,0. DialogResources has to be loaded before its lookups give
 * anything else. The handle-owning classes free in their destructors what they still hold, so
 * their objects must live as long as the window or the paint step that uses them.
 */
#include "SensorGui.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

#include "FacePtr.h"
#include "LibDevQx.h"
#include "ResourceManager.h"
#include "Trace.h"
#include "dlgkit/DialogBase.h"
#include "plat/ascii.h"
#include "plat/error.h"

TRACE_MODULE("sensorgui");

namespace sensorgui {
namespace {

// Still-image devices, and the sensor driver's own interface class.
constexpr plat::GUID kImagingClass = {
    0x6BDD1FC6, 0x810F, 0x11D0, {0xBE, 0xC7, 0x08, 0x00, 0x2B, 0xE2, 0x09, 0x2F}};
constexpr plat::GUID kDriverClass = {
    0x3C1E5A2B, 0x7D40, 0x4F61, {0x9A, 0x2E, 0x51, 0x0B, 0x6E, 0x9C, 0x14, 0x7D}};

constexpr plat::COLORREF kWhite = 0xFFFFFF;

// One row ties a code to both its text and its picture, so the two lookups cannot disagree. The
// codes have gaps: 5, for instance, has no row and gives "Try again." with kBmpRetry.
struct Hint {
  uint32_t code;
  const char* text;
  uint32_t picture;
};
// clang-format off
constexpr Hint kHints[] = {
    {0, "Good image.", kBmpGood},
    {1, "Swipe finger over the fingerprint reader.", kBmpSwipe},
    {2, "Press harder.", kBmpRetry},
    {3, "Moisten finger.", kBmpRetry},
    {4, "Press less.", kBmpRetry},
    {7, "Move right.", kBmpMoveRight},
    {8, "Move left.", kBmpMoveLeft},
    {11, "Slow down.", kBmpSlowDown},     // NOLINT(readability-magic-numbers): hint code
    {12, "Align finger.", kBmpAlign},     // NOLINT(readability-magic-numbers): hint code
};
// clang-format on
constexpr const char kTryAgain[] = "Try again.";

// Bitmaps loaded in their own size, and those scaled to the screen.
constexpr uint32_t kPlainBitmaps[] = {174, 175, 176, 177, 178, 179, 180, 181, 182, 184};
constexpr uint32_t kScaledBitmaps[] = {114, 115, 116};
constexpr uint32_t kStrReader = 502;
// Load asserts on an id here whose string does not parse as "x,y"; an id left out of this list
// reads as 0,0 from Point.
constexpr uint32_t kPointIds[] = {511, 513, 514, 515, 516, 517, 518, 520, 524, 525, 526, 528, 529};

const Hint* FindHint(uint32_t code) {
  for (const Hint& h : kHints) {
    if (h.code == code) return &h;
  }
  return nullptr;
}

// Builds the id prefix of each known model from form, which must take the vendor and product
// numbers as two unsigned values. Only the head of text is compared, so whatever follows the
// product id is ignored; a null or shorter text never matches.
bool StartsWithAnyModel(const char* text, const char* form) {
  if (!text) return false;
  for (uint16_t pid : kSensorProductIds) {
    // Sized by the longer of the two forms, the interface path: 25 characters and the terminator.
    // A longer form would be cut off by snprintf and then match too much.
    char prefix[sizeof "\\\\?\\USB#VID_XXXX&PID_XXXX"];
    std::snprintf(prefix, sizeof prefix, form, unsigned(kSensorVendorId), unsigned(pid));
    TRACE(4, "Comparing to: %s", prefix);
    const std::string_view head(prefix);
    const std::string_view t(text);
    if (t.size() >= head.size() && plat::AsciiEqualNoCase(t.substr(0, head.size()), head)) return true;
  }
  return false;
}

// The caller owns the returned handle and has to unregister it; 0 means the registration failed.
plat::HDEVNOTIFY RegisterFor(plat::HWND hwnd, const plat::GUID& cls) {
  plat::DEV_BROADCAST_DEVICEINTERFACE filter{};
  filter.dbcc_size = sizeof filter;
  filter.dbcc_devicetype = plat::DBT_DEVTYP_DEVICEINTERFACE;
  filter.dbcc_classguid = cls;
  return plat::RegisterDeviceNotification(hwnd, &filter, plat::DEVICE_NOTIFY_WINDOW_HANDLE);
}

FacePtr<ResourceManager> TheResourceManager() {
  return FacePtr<ResourceManager>(BaseString("CID_ResourceManager"), BaseString(""));
}

}  // namespace

BaseString GetQualityMessage(uint32_t code) {
  const Hint* h = FindHint(code);
  return BaseString(h ? h->text : kTryAgain);
}

uint32_t HintPicture(uint32_t code) {
  const Hint* h = FindHint(code);
  return h ? h->picture : kBmpRetry;
}

// 0 is success, 1 to 3 show the failure picture, and anything above asks for another try.
// MatchResultPicture draws that line one lower, after 2.
uint32_t EnrollResultPicture(uint32_t result) {
  if (result == 0) return kBmpSuccess;
  return result <= 3 ? kBmpFailure : kBmpRetry;
}

uint32_t MatchResultPicture(uint32_t result) {
  if (result == 0) return kBmpSuccess;
  return result <= 2 ? kBmpFailure : kBmpRetry;
}

uint32_t MatchStatePicture(int32_t state) {
  if (state == 1) return kBmpSwipe;
  return state == 2 ? kBmpGood : kBmpRetry;
}

bool ParsePoint(const char* text, plat::POINT& point) {
  // Starting from the point's present values means a number that is not read leaves its coordinate
  // alone: "12" on 0,0 gives 12,0 and false.
  int x = point.x;
  int y = point.y;
  const int read = text ? std::sscanf(text, "%i,%i", &x, &y) : 0;
  if (read >= 1) point.x = x;
  if (read >= 2) point.y = y;
  return read == 2;
}

void DialogResources::Load(plat::HINSTANCE module) {
  for (uint32_t id : kPlainBitmaps) {
    auto b = std::make_unique<Bitmap>();
    if (b->Load(id, module, StretchInfo::GetNotChanging())) mBitmaps[id] = std::move(b);
  }
  for (uint32_t id : kScaledBitmaps) {
    auto b = std::make_unique<Bitmap>();
    if (b->Load(id, module, StretchInfo::GetDefault())) mBitmaps[id] = std::move(b);
  }
  // Needs the first loop to have run, as kBmpGood is one of the plain bitmaps; if it failed to
  // load, the picture area stays 0 by 0.
  if (const Bitmap* good = Picture(kBmpGood)) mPictureSize = good->GetSize();
  mCancel = dlg::LoadString(module, kStrCancel);
  mReader = dlg::LoadString(module, kStrReader);
  for (uint32_t id : kPointIds) {
    plat::POINT p{0, 0};
    if (!ParsePoint(dlg::LoadString(module, id).c_str(), p)) TRACE_ASSERT(!"sscanf( \"%i,%i\" ) == 2");
    // Points take the same stretch as the plain bitmaps, so positions and picture sizes stay in
    // one measure.
    StretchInfo::GetNotChanging().Apply(p);
    mPoints[id] = p;
  }
}

// The map keeps ownership; the pointer is good only while this object lives and Load is not run
// again.
const Bitmap* DialogResources::Picture(uint32_t id) const {
  auto it = mBitmaps.find(id);
  return it == mBitmaps.end() ? nullptr : it->second.get();
}

plat::POINT DialogResources::Point(uint32_t id) const {
  auto it = mPoints.find(id);
  return it == mPoints.end() ? plat::POINT{0, 0} : it->second;
}

plat::HINSTANCE SensorResModule() {
  return static_cast<plat::HINSTANCE>(
      TheResourceManager()->GetModule(BaseString("sensorres.dll"), BaseString("")));
}

BaseString SensorResPath(const char* name) {
  return TheResourceManager()->GetPath(BaseString(name), BaseString(""));
}

std::vector<plat::RECT> LayoutButtonRow(const std::vector<plat::SIZE>& sizes, int width, int y) {
  const int count = static_cast<int>(sizes.size());  // the extra buttons and Cancel
  const int n = count - 1;
  int maxW = 0;
  int maxH = 0;
  int sum = 0;
  for (const plat::SIZE& s : sizes) {
    maxW = std::max(maxW, s.cx);
    maxH = std::max(maxH, s.cy);
    sum += s.cx;
  }
  // All buttons get the widest one's width if that fits; otherwise each keeps its own and free is
  // what those leave, which may be negative.
  int free = width - count * maxW;
  const bool equal = free >= 0;
  if (!equal) free = width - sum;
  // Shares the free space as n gaps between buttons and at least two at either end, capped at half
  // the button height. Three 75 x 23 buttons in 400 leave 175: 175 / 6 is 29, capped to 11.
  int gap = free > 0 ? free / (n + 4) : 0;
  gap = std::min(gap, maxH / 2);
  // Pushes the row right, leaving two gaps after Cancel: in that example x is 175 - 4 * 11 = 131
  // and the row ends at 378. With too little room the row starts at 0 and runs past the edge.
  int x = std::max(0, free - (n + 2) * gap);
  std::vector<plat::RECT> rects;
  for (const plat::SIZE& s : sizes) {
    const int w = equal ? maxW : s.cx;
    rects.push_back(plat::RECT{x, y, x + w, y + maxH});
    x += w + gap;
  }
  return rects;
}

bool IsSensorInterfacePath(const char* path) {
  return StartsWithAnyModel(path, "\\\\?\\USB#VID_%04X&PID_%04X");
}

bool IsSensorDeviceId(const char* id) { return StartsWithAnyModel(id, "USB\\VID_%04X&PID_%04X"); }

// Overwrites both handles, so an earlier registration must be given back through Unregister first.
void DeviceNotifications::Register(plat::HWND hwnd) {
  mImaging = RegisterFor(hwnd, kImagingClass);
  if (!mImaging) TRACE(3, "RegisterDeviceNotification error %i", int(plat::GetLastError()));
  mDriver = RegisterFor(hwnd, kDriverClass);
  if (!mDriver) {
    TRACE(3, "RegisterDeviceNotification error %i", int(plat::GetLastError()));
    // The handle is cleared only once it is really given back, so after a failure Unregister can
    // try again.
    if (mImaging && plat::UnregisterDeviceNotification(mImaging)) mImaging = 0;
  }
}

void DeviceNotifications::Unregister() {
  for (plat::HDEVNOTIFY* h : {&mImaging, &mDriver}) {
    if (!*h) continue;
    if (plat::UnregisterDeviceNotification(*h)) {
      *h = 0;
    } else {
      TRACE(3, "UnregisterDeviceNotification error %i", int(plat::GetLastError()));
    }
  }
}

StaticColours::~StaticColours() {
  if (mhBrush) plat::DeleteObject(mhBrush);
}

// The brush goes out as the message's answer but stays owned here and is reused for each static,
// so receivers must not delete it.
plat::LRESULT StaticColours::Colour(plat::HDC dc) {
  if (!mhBrush) mhBrush = plat::CreateSolidBrush(kWhite);
  plat::SetBkMode(dc, plat::TRANSPARENT);
  return static_cast<plat::LRESULT>(mhBrush);
}

void SetTextIfChanged(plat::HWND hwnd, const BaseString& text) {
  if (!hwnd) return;
  const std::string now = plat::GetWindowText(hwnd);
  // Only the first kCompareChars characters count; texts that differ later are taken as equal and
  // the static is left as it is.
  if (std::strncmp(now.c_str(), text.c_str(), kCompareChars) != 0) plat::SetWindowText(hwnd, text.c_str());
}

void FillSystemFace(plat::HDC dc, plat::SIZE size) {
  const plat::RECT all{0, 0, size.cx, size.cy};
  const plat::HBRUSH face = plat::CreateSolidBrush(plat::GetSysColor(plat::COLOR_BTNFACE));
  plat::FillRect(dc, &all, face);
  plat::DeleteObject(face);
}

void DrawPicture(plat::HDC dc, const Bitmap& picture, plat::POINT at, bool skinned) {
  picture.Draw(dc, at);
  if (skinned) return;
  const plat::SIZE size = picture.GetSize();
  const plat::RECT area{at.x, at.y, at.x + size.cx, at.y + size.cy};
  // Has to follow Draw, since it recolours pixels already on the dc.
  plat::FillSurround(dc, &area, plat::GetSysColor(plat::COLOR_BTNFACE));
}

plat::SIZE ButtonSize() {
  plat::SIZE s{kButtonWidth, kButtonHeight};
  StretchInfo::GetDefault().Apply(s);
  return s;
}

OffscreenPaint::OffscreenPaint(plat::HWND hwnd, plat::HDC target) : mhTarget(target) {
  plat::RECT cr{};
  plat::GetClientRect(hwnd, &cr);
  mSize = plat::SIZE{cr.right, cr.bottom};
  mhMem = plat::CreateCompatibleDC(target);
  // Made from target, not from the new memory dc, which starts with a monochrome bitmap and would
  // yield another one.
  if (mhMem) mhBitmap = plat::CreateCompatibleBitmap(target, mSize.cx, mSize.cy);
  if (!mhBitmap) {
    // Without a memory picture the painting goes straight to the window.
    if (mhMem) plat::DeleteDC(mhMem);
    // A null mhMem marks direct painting: Dc() then hands out the target and the destructor has
    // nothing to copy or free.
    mhMem = 0;
    return;
  }
  mhOld = plat::SelectObject(mhMem, mhBitmap);
}

// The copy happens here, so the object must go out of scope while the target dc is still valid.
// The old bitmap is selected back before the deletes, because a bitmap still selected into a dc
// cannot be deleted properly.
OffscreenPaint::~OffscreenPaint() {
  if (!mhMem) return;
  plat::BitBlt(mhTarget, 0, 0, mSize.cx, mSize.cy, mhMem, 0, 0, plat::SRCCOPY);
  plat::SelectObject(mhMem, mhOld);
  plat::DeleteObject(mhBitmap);
  plat::DeleteDC(mhMem);
}

}  // namespace sensorgui
