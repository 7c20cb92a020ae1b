#pragma once
// What both sensor dialogs share: the image-quality hints and their
// pictures, the resources of "sensorres", the button row of the
// verification dialog, the sensor's device ids, the device-notice
// registrations and the skinned static colouring.
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "BaseString.h"
#include "EnrollRuns.h"
#include "FacePtr.h"
#include "dlgkit/DialogBase.h"
#include "gui/Bitmap.h"
#include "gui/Font.h"
#include "plat/devnotify.h"
#include "plat/gfx.h"
#include "plat/ui.h"
#include "plat/uidevnotify.h"

namespace sensorgui {

// Hint codes of Capture that the dialogs act on, beside those of EnrollRuns.h.
constexpr uint32_t kHintMoistenFinger = 3;

// Pictures of sensorres.
constexpr uint32_t kBmpSwipe = 174;
constexpr uint32_t kBmpMoveLeft = 175;
constexpr uint32_t kBmpGood = 176;  // its size is the picture area
constexpr uint32_t kBmpSuccess = 177;
constexpr uint32_t kBmpFailure = 178;
constexpr uint32_t kBmpMoveRight = 179;
constexpr uint32_t kBmpAlign = 181;
constexpr uint32_t kBmpSlowDown = 182;
constexpr uint32_t kBmpRetry = 184;

// Strings of sensorres.
constexpr uint32_t kStrCancel = 501;
constexpr uint32_t kStrFont = 527;
// Layout points "x,y".
constexpr uint32_t kPtMatchPicture = 511;
constexpr uint32_t kPtButtonRow = 513;
constexpr uint32_t kPtPicture = 514;
constexpr uint32_t kPtFingerClip = 515;
constexpr uint32_t kPtMergeClip = 516;
constexpr uint32_t kPtProgress = 518;
constexpr uint32_t kPtCancel = 520;
constexpr uint32_t kPtHint = 524;
constexpr uint32_t kPtMatchHint = 525;
constexpr uint32_t kPtTitle = 526;
constexpr uint32_t kPtInstruction = 528;
constexpr uint32_t kPtInstructionSize = 529;

constexpr int kCancelId = 2;
// Buttons the dialogs make: 75 x 23 at 96 dpi.
constexpr int kButtonWidth = 75;
constexpr int kButtonHeight = 23;
// Delays of the dialogs' steps, in milliseconds.
constexpr uint32_t kStepSoon = 10;
constexpr uint32_t kStepPoll = 100;         // while no finger is on the sensor
constexpr uint32_t kStepResultPoll = 200;   // while the servant works
constexpr uint32_t kStepShowResult = 1000;  // a hint or a result stays up

// Texts compared before a static is rewritten.
constexpr size_t kCompareChars = 250;

BaseString GetQualityMessage(uint32_t code);
uint32_t HintPicture(uint32_t code);
uint32_t EnrollResultPicture(uint32_t result);
uint32_t MatchResultPicture(uint32_t result);
// The verification state's picture: WaitLift (1), Matching (2), any other.
uint32_t MatchStatePicture(int32_t state);

// "x,y", each number read like sscanf's "%i" (decimal, 0 octal, 0x hex);
// false unless both were read (what was read is kept).
bool ParsePoint(const char* text, plat::POINT& point);

// The pictures, strings and layout points both dialogs load from sensorres.
class DialogResources {
 public:
  void Load(plat::HINSTANCE module);
  // Null when the bitmap is missing (nothing is drawn then).
  const Bitmap* Picture(uint32_t id) const;
  plat::POINT Point(uint32_t id) const;
  // The area hint and result pictures are drawn in.
  plat::SIZE PictureSize() const { return mPictureSize; }
  const BaseString& CancelText() const { return mCancel; }

 private:
  std::map<uint32_t, std::unique_ptr<Bitmap>> mBitmaps;
  std::map<uint32_t, plat::POINT> mPoints;
  plat::SIZE mPictureSize{};
  BaseString mCancel;
  BaseString mReader;
};

// The servant face a dialog keeps: an empty face stays empty, a face of
// another interface is refused.
template <class S>
FacePtr<S> ServantOf(const FacePtr<BaseFace>& face) {
  FacePtr<S> servant;
  if (!face) return servant;
  servant.QueryFaceOrNull(face);
  if (!servant) ThrowFaceNotSupportedError(S::FaceId());
  return servant;
}
// A dialog class's text font: one per class and process, made by the
// first dialog from sensorres's description, gone when the library unloads.
template <class Dialog>
Font& SharedFont(plat::HINSTANCE module) {
  static Font font;
  if (!font.GetHandle()) font.Create(dlg::LoadString(module, kStrFont).c_str());
  return font;
}

// sensorres through the resource manager of this process, and the full
// path of a file beside it (the clips).
plat::HINSTANCE SensorResModule();
BaseString SensorResPath(const char* name);

// The verification dialog's button row: the extra buttons in list order,
// then Cancel, each size its own before the layout; the rectangles in the
// same order for a background width and row top y.
std::vector<plat::RECT> LayoutButtonRow(const std::vector<plat::SIZE>& sizes, int width, int y);

// Whether an interface path ("\\?\USB#VID_vvvv&PID_pppp...") or a device
// instance id ("USB\VID_vvvv&PID_pppp...") names one of the sensor models;
// letter case does not matter.
bool IsSensorInterfacePath(const char* path);
bool IsSensorDeviceId(const char* id);

// The device-interface notices of the still-image class and of the sensor
// driver's class for one window: both or none.
class DeviceNotifications {
 public:
  DeviceNotifications() = default;
  DeviceNotifications(const DeviceNotifications&) = delete;
  DeviceNotifications& operator=(const DeviceNotifications&) = delete;
  ~DeviceNotifications() { Unregister(); }
  void Register(plat::HWND hwnd);
  void Unregister();
  bool Registered() const { return mImaging != 0 && mDriver != 0; }

 private:
  plat::HDEVNOTIFY mImaging = 0;
  plat::HDEVNOTIFY mDriver = 0;
};

// Skinned statics: transparent text on a white brush made on first use.
class StaticColours {
 public:
  StaticColours() = default;
  StaticColours(const StaticColours&) = delete;
  StaticColours& operator=(const StaticColours&) = delete;
  ~StaticColours();
  plat::LRESULT Colour(plat::HDC dc);

 private:
  plat::HBRUSH mhBrush = 0;
};

// Writes text to a static only when it differs from what the static shows.
void SetTextIfChanged(plat::HWND hwnd, const BaseString& text);
// Under high contrast the system's dialog colour stands in for the skin.
void FillSystemFace(plat::HDC dc, plat::SIZE size);
// Draws a picture at a point; unskinned (high contrast), its surround (the
// colour of its corner, where it touches the edges) takes the system's
// dialog colour, so no pale square stands on the dialog while the whites
// inside the drawing stay.
void DrawPicture(plat::HDC dc, const Bitmap& picture, plat::POINT at, bool skinned);
// A button of the dialogs' size, scaled to the screen.
plat::SIZE ButtonSize();

// Draws into a memory picture of the client size and copies it in one blit.
class OffscreenPaint {
 public:
  OffscreenPaint(plat::HWND hwnd, plat::HDC target);
  ~OffscreenPaint();
  OffscreenPaint(const OffscreenPaint&) = delete;
  OffscreenPaint& operator=(const OffscreenPaint&) = delete;
  plat::HDC Dc() const { return mhMem ? mhMem : mhTarget; }
  plat::SIZE Size() const { return mSize; }

 private:
  plat::HDC mhTarget;
  plat::HDC mhMem = 0;
  plat::HBITMAP mhBitmap = 0;
  plat::HGDIOBJ mhOld = 0;
  plat::SIZE mSize{};
};

}  // namespace sensorgui
