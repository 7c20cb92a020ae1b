// The animation control: clips from a module or a file, frames advanced on
// the virtual clock with the parent told of each play's start and end,
// repeat counts, seeks, and the frame painted centred, opaque or see-through.
// The video window plays the same clip files with the same clock: repeat,
// resume, stop, zoom, and a missing file leaving it empty and quiet.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "plat/error.h"
#include "plat/gfx.h"
#include "plat/resource.h"
#include "plat/thread.h"
#include "plat/uictl.h"
#include "plat/uidlg.h"
#include "plat/uitest.h"
#include "plat/uitesthooks.h"

using namespace plat;
namespace ut = plat::uitest;

namespace {

constexpr uint32_t kClip = 300;
constexpr COLORREF kKey = RGB(255, 255, 255);
const COLORREF kFrameColours[] = {RGB(255, 0, 0), RGB(0, 160, 0), RGB(0, 0, 255)};
const uint32_t kDelays[] = {100, 200, 100};
constexpr int kSize = 8;
// A clip of one frame: a ring on a white field with white inside it.
constexpr uint32_t kRingClip = 301;
constexpr uint32_t kRingBitmap = 410;
constexpr COLORREF kRing = RGB(200, 30, 30);

void Put32(std::string* s, uint32_t v) {
  for (int i = 0; i < 4; ++i) s->push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
void Put16(std::string* s, uint32_t v) {
  s->push_back(static_cast<char>(v & 0xFF));
  s->push_back(static_cast<char>((v >> 8) & 0xFF));
}

// An 8 x 8 24-bit BMP, the colour of each pixel from `at`.
template <typename At>
std::string BmpOf(At at) {
  std::string px;
  for (int y = kSize - 1; y >= 0; --y) {  // bottom-up
    for (int x = 0; x < kSize; ++x) {
      COLORREF c = at(x, y);
      px.push_back(static_cast<char>((c >> 16) & 0xFF));
      px.push_back(static_cast<char>((c >> 8) & 0xFF));
      px.push_back(static_cast<char>(c & 0xFF));
    }
  }
  std::string s = "BM";
  Put32(&s, static_cast<uint32_t>(54 + px.size()));
  Put32(&s, 0);
  Put32(&s, 54);
  Put32(&s, 40);
  Put32(&s, kSize);
  Put32(&s, kSize);
  Put16(&s, 1);
  Put16(&s, 24);
  for (int i = 0; i < 6; ++i) Put32(&s, 0);
  return s + px;
}

// One colour with a key-coloured top-left pixel.
std::string Bmp(COLORREF colour) {
  return BmpOf([colour](int x, int y) { return x == 0 && y == 0 ? kKey : colour; });
}

// White, with a ring over [2, 6) x [2, 6) around a white [3, 5) x [3, 5).
std::string RingBmp() {
  return BmpOf([](int x, int y) {
    const auto in = [](int v, int from, int to) { return v >= from && v < to; };
    const bool inside = in(x, 3, 5) && in(y, 3, 5);
    return in(x, 2, 6) && in(y, 2, 6) && !inside ? kRing : kKey;
  });
}

struct Item {
  uint32_t type, id;
  std::string bytes;
};

// A resource image as the resource compiler lays it out.
std::string Image(std::vector<Item> items) {
  std::sort(items.begin(), items.end(),
            [](const Item& a, const Item& b) { return a.type != b.type ? a.type < b.type : a.id < b.id; });
  std::string s = "FMRS";
  Put32(&s, kResourceImageVersion);
  Put32(&s, static_cast<uint32_t>(items.size()));
  size_t off = 12 + items.size() * 16;
  std::string data;
  for (const Item& it : items) {
    Put32(&s, it.type);
    Put32(&s, it.id);
    Put32(&s, static_cast<uint32_t>(off + data.size()));
    Put32(&s, static_cast<uint32_t>(it.bytes.size()));
    data += it.bytes;
    while (data.size() % 4) data.push_back('\0');
  }
  return s + data;
}

std::string Clip(uint16_t w, uint16_t h, const std::vector<std::pair<uint32_t, uint32_t>>& frames) {
  std::string s = "FMAN";
  Put16(&s, w);
  Put16(&s, h);
  Put32(&s, static_cast<uint32_t>(frames.size()));
  for (const auto& [delay, bitmap] : frames) {
    Put32(&s, delay);
    Put32(&s, bitmap);
  }
  return s;
}

std::vector<Item> ClipItems() {
  std::vector<Item> items;
  std::vector<std::pair<uint32_t, uint32_t>> frames;
  for (uint32_t i = 0; i < 3; ++i) {
    items.push_back(Item{RT_BITMAP, 400 + i, Bmp(kFrameColours[i])});
    frames.emplace_back(kDelays[i], 400 + i);
  }
  items.push_back(Item{RT_ANIMATION, kClip, Clip(kSize, kSize, frames)});
  return items;
}

std::vector<Item> RingItems() {
  return {Item{RT_BITMAP, kRingBitmap, RingBmp()},
          Item{RT_ANIMATION, kRingClip, Clip(kSize, kSize, {{kDelays[0], kRingBitmap}})}};
}

// The program's own clip: the image lives in the program (so it is the
// program's resources), the bitmaps go to the drawing layer as the
// resource compiler's registration does.
alignas(16) unsigned char gImage[4096];

void RegisterProgramClip() {
  static bool done = false;
  if (done) return;
  std::vector<Item> items = ClipItems();
  for (Item& it : RingItems()) items.push_back(it);
  std::string img = Image(items);
  ASSERT_LE(img.size(), sizeof gImage);
  std::copy_n(img.data(), img.size(), gImage);
  ASSERT_TRUE(RegisterResourceImage(gImage, img.size())) << GetLastError();
  for (const Item& it : items) {
    if (it.type != RT_BITMAP) continue;
    ASSERT_TRUE(RegisterBitmapResource(nullptr, it.id, it.bytes.data(), it.bytes.size()));
    ASSERT_TRUE(RegisterBitmapResource(ProgramModule(), it.id, it.bytes.data(), it.bytes.size()));
  }
  done = true;
}

struct Notice {
  int id;
  int code;
  HWND from;
};
std::vector<Notice> gNotices;
HBRUSH gBackBrush = 0;

LRESULT HostProc(HWND h, uint32_t m, WPARAM w, LPARAM l) {
  if (m == WM_COMMAND) {
    gNotices.push_back(
        Notice{static_cast<int>(w & 0xFFFF), static_cast<int>((w >> 16) & 0xFFFF), static_cast<HWND>(l)});
    return 0;
  }
  if (m == WM_CTLCOLORSTATIC && gBackBrush) return static_cast<LRESULT>(gBackBrush);
  return DefWindowProc(h, m, w, l);
}

std::string TempPath(const std::string& name) {
  const char* root = getenv("FENMARK_ROOT");
  return std::string(root ? root : "/tmp") + "/" + name;
}

bool WriteFile(const std::string& path, const std::string& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

struct AnimateTest : ::testing::Test {
  HWND host = 0;
  void SetUp() override {
    RegisterProgramClip();
    SetVirtualClock(true);
    WNDCLASS wc;
    wc.lpszClassName = "AnimHost";
    wc.lpfnWndProc = HostProc;
    RegisterClass(wc);
    gNotices.clear();
    gBackBrush = 0;
    host =
        CreateWindowEx(0, "AnimHost", "host", WS_POPUP | WS_VISIBLE, 0, 0, 200, 150, 0, 0, nullptr, nullptr);
  }
  void TearDown() override {
    DestroyWindow(host);
    ut::Pump();
    if (gBackBrush) DeleteObject(gBackBrush);
    SetHighContrast(false);
    SetVirtualClock(false);
  }
  HWND Make(uint32_t styles, int w = 40, int h = 30, const char* name = "") {
    HWND a = CreateWindowEx(0, ANIMATE_CLASS, name, WS_CHILD | WS_VISIBLE | styles, 10, 10, w, h, host, 1002,
                            nullptr, nullptr);
    EXPECT_NE(a, 0u);
    return a;
  }
  static bool Open(HWND a, LPARAM what) { return SendMessage(a, ACM_OPEN, 0, what) != 0; }
  static bool Play(HWND a, int repeat, int from, int to) {
    return SendMessage(
               a, ACM_PLAY, static_cast<WPARAM>(repeat),
               static_cast<LPARAM>(MakeLong(static_cast<uint16_t>(from), static_cast<uint16_t>(to)))) != 0;
  }
  std::vector<int> Codes() const {
    std::vector<int> out;
    for (const Notice& n : gNotices) out.push_back(n.code);
    return out;
  }
  // The colour at a point of the control after painting.
  COLORREF Pixel(HWND a, int x, int y) {
    ut::Pump();
    HDC dc = GetDC(a);
    COLORREF c = GetPixel(dc, x, y);
    ReleaseDC(a, dc);
    return c;
  }
};

TEST_F(AnimateTest, PlaysOnceFrameByFrameAndTellsTheParent) {
  HWND a = Make(ACS_CENTER);
  EXPECT_EQ(ut::AnimationFrame(a), -1) << "no clip";
  EXPECT_FALSE(Play(a, 1, 0, 0xFFFF)) << "nothing to play";
  ASSERT_TRUE(Open(a, kClip)) << GetLastError();
  EXPECT_EQ(ut::AnimationFrame(a), 0);
  EXPECT_FALSE(ut::AnimationPlaying(a));
  EXPECT_TRUE(gNotices.empty());

  ASSERT_TRUE(Play(a, 1, 0, 0xFFFF));
  ASSERT_EQ(gNotices.size(), 1u);
  EXPECT_EQ(gNotices[0].id, 1002);
  EXPECT_EQ(gNotices[0].code, ACN_START);
  EXPECT_EQ(gNotices[0].from, a);
  // Each frame stays for its own delay: 100, 200, 100 ms.
  const struct {
    uint32_t advance;
    int frame;
    bool playing;
  } steps[] = {{99, 0, true}, {1, 1, true}, {199, 1, true}, {1, 2, true}, {99, 2, true}, {1, 2, false}};
  for (const auto& s : steps) {
    ut::Advance(s.advance);
    EXPECT_EQ(ut::AnimationFrame(a), s.frame) << ut::AnimationFrame(a);
    EXPECT_EQ(ut::AnimationPlaying(a), s.playing);
  }
  EXPECT_EQ(Codes(), (std::vector<int>{ACN_START, ACN_STOP}));
  ut::Advance(1000);
  EXPECT_EQ(Codes().size(), 2u) << "no more after the end";
}

TEST_F(AnimateTest, RepeatsRangesSeeksAndStops) {
  HWND a = Make(ACS_CENTER);
  ASSERT_TRUE(Open(a, kClip));

  // Twice over frames 1..2: 300 ms a play.
  ASSERT_TRUE(Play(a, 2, 1, 2));
  EXPECT_EQ(ut::AnimationFrame(a), 1);
  ut::Advance(300);
  EXPECT_EQ(ut::AnimationFrame(a), 1) << "second play from the first frame of the range";
  EXPECT_TRUE(ut::AnimationPlaying(a));
  ut::Advance(300);
  EXPECT_FALSE(ut::AnimationPlaying(a));
  EXPECT_EQ(ut::AnimationFrame(a), 2);
  EXPECT_EQ(Codes(), (std::vector<int>{ACN_START, ACN_STOP}));

  // Endless until stopped; the stop is told once.
  gNotices.clear();
  ASSERT_TRUE(Play(a, -1, 0, 0xFFFF));
  ut::Advance(10000);
  EXPECT_TRUE(ut::AnimationPlaying(a));
  EXPECT_TRUE(SendMessage(a, ACM_STOP, 0, 0));
  EXPECT_TRUE(SendMessage(a, ACM_STOP, 0, 0));
  EXPECT_FALSE(ut::AnimationPlaying(a));
  int stoppedAt = ut::AnimationFrame(a);
  ut::Advance(1000);
  EXPECT_EQ(ut::AnimationFrame(a), stoppedAt);
  EXPECT_EQ(Codes(), (std::vector<int>{ACN_START, ACN_STOP}));

  // One frame is a seek: shown, not played, nothing told.
  gNotices.clear();
  ASSERT_TRUE(Play(a, 1, 2, 2));
  EXPECT_EQ(ut::AnimationFrame(a), 2);
  EXPECT_FALSE(ut::AnimationPlaying(a));
  EXPECT_TRUE(gNotices.empty());

  // Ranges outside the clip or backwards are refused and change nothing.
  const int bad[][2] = {{3, 0xFFFF}, {0, 3}, {2, 1}};
  for (const auto& r : bad) {
    EXPECT_FALSE(Play(a, 1, r[0], r[1])) << r[0] << ".." << r[1];
    EXPECT_EQ(ut::AnimationFrame(a), 2);
  }
  EXPECT_TRUE(gNotices.empty());

  // A new play ends the running one first; closing ends it too.
  ASSERT_TRUE(Play(a, -1, 0, 0xFFFF));
  ASSERT_TRUE(Play(a, 1, 0, 1));
  ASSERT_TRUE(Open(a, 0));
  EXPECT_EQ(ut::AnimationFrame(a), -1);
  EXPECT_EQ(Codes(), (std::vector<int>{ACN_START, ACN_STOP, ACN_START, ACN_STOP}));

  // Destroyed while playing: quiet, and the handle is stale.
  ASSERT_TRUE(Open(a, kClip));
  ASSERT_TRUE(Play(a, -1, 0, 0xFFFF));
  gNotices.clear();
  DestroyWindow(a);
  ut::Advance(500);
  EXPECT_TRUE(gNotices.empty());
  EXPECT_FALSE(ut::AnimationPlaying(a));
  EXPECT_EQ(ut::AnimationFrame(a), -1);
}

TEST_F(AnimateTest, AutoplayStartsOnOpenAndATemplateNameOpensTheClip) {
  HWND a = Make(ACS_CENTER | ACS_AUTOPLAY);
  ASSERT_TRUE(Open(a, kClip));
  EXPECT_TRUE(ut::AnimationPlaying(a));
  ut::Advance(5000);
  EXPECT_TRUE(ut::AnimationPlaying(a)) << "endless";
  EXPECT_EQ(Codes(), (std::vector<int>{ACN_START}));
  DestroyWindow(a);

  // A dialog template's text "#300" names the clip by id.
  HWND b = Make(ACS_CENTER, 40, 30, "#300");
  EXPECT_EQ(ut::AnimationFrame(b), 0);
}

TEST_F(AnimateTest, PaintsTheFrameCentredOrResizedOpaqueOrSeeThrough) {
  gBackBrush = CreateSolidBrush(RGB(10, 20, 30));
  // Centred in a 40 x 30 control: the 8 x 8 frame at (16, 11).
  HWND a = Make(ACS_CENTER);
  ASSERT_TRUE(Open(a, kClip));
  EXPECT_EQ(Pixel(a, 16 + 4, 11 + 4), kFrameColours[0]);
  EXPECT_EQ(Pixel(a, 16, 11), kKey) << "opaque: the key colour is drawn";
  EXPECT_EQ(Pixel(a, 2, 2), RGB(10, 20, 30)) << "the parent's static brush around";
  ASSERT_TRUE(Play(a, 1, 1, 1));
  EXPECT_EQ(Pixel(a, 16 + 4, 11 + 4), kFrameColours[1]);

  // Without ACS_CENTER the control takes the clip's size.
  HWND b = Make(0);
  ASSERT_TRUE(Open(b, kClip));
  RECT r;
  GetClientRect(b, &r);
  EXPECT_EQ(r.right, kSize);
  EXPECT_EQ(r.bottom, kSize);

  // See-through: the top-left colour lets the background show.
  HWND c = Make(ACS_CENTER | ACS_TRANSPARENT);
  ASSERT_TRUE(Open(c, kClip));
  ASSERT_TRUE(Play(c, 1, 2, 2));
  EXPECT_EQ(Pixel(c, 16, 11), RGB(10, 20, 30));
  EXPECT_EQ(Pixel(c, 17, 11), kFrameColours[2]);
  EXPECT_EQ(Pixel(c, 16 + 7, 11 + 7), kFrameColours[2]);
}

TEST_F(AnimateTest, ClipFilesAreCheckedBeforeUse) {
  HWND a = Make(ACS_CENTER);
  std::string good = TempPath("clip.fmres");
  ASSERT_TRUE(WriteFile(good, Image(ClipItems())));
  ASSERT_TRUE(Open(a, reinterpret_cast<LPARAM>(good.c_str()))) << GetLastError();
  ASSERT_TRUE(Play(a, 1, 0, 0xFFFF));
  ut::Advance(400);
  EXPECT_EQ(Codes(), (std::vector<int>{ACN_START, ACN_STOP}));
  EXPECT_EQ(Pixel(a, 16 + 4, 11 + 4), kFrameColours[2]);

  std::string image = Image(ClipItems());
  std::vector<Item> noBitmap = ClipItems();
  noBitmap.erase(noBitmap.begin() + 1);
  std::vector<Item> noClip = ClipItems();
  noClip.pop_back();
  std::vector<Item> huge = ClipItems();
  huge.back().bytes = Clip(0xFFFF, 0xFFFF, {{100, 400}, {100, 401}, {100, 402}});
  std::vector<Item> badBitmap = ClipItems();
  badBitmap[0].bytes = "BM not really";
  const struct {
    const char* name;
    std::string bytes;
    uint32_t error;
  } cases[] = {
      {"truncated", image.substr(0, image.size() - 20), 13},
      {"not an image", "RIFF....AVI LIST", 13},
      {"empty", "", 13},
      {"missing bitmap", Image(noBitmap), 13},
      {"no clip", Image(noClip), 13},
      {"bad bitmap", Image(badBitmap), 13},
      {"too large", Image(huge), 8},
  };
  for (const auto& c : cases) {
    std::string path = TempPath(std::string("bad-") + c.name);
    ASSERT_TRUE(WriteFile(path, c.bytes));
    SetLastError(0);
    EXPECT_FALSE(Open(a, reinterpret_cast<LPARAM>(path.c_str()))) << c.name;
    EXPECT_EQ(GetLastError(), c.error) << c.name;
    EXPECT_EQ(ut::AnimationFrame(a), -1) << c.name;
  }
  SetLastError(0);
  std::string missing = TempPath("no-such-clip");
  EXPECT_FALSE(Open(a, reinterpret_cast<LPARAM>(missing.c_str())));
  EXPECT_EQ(GetLastError(), 2u);
  EXPECT_FALSE(Open(a, 999)) << "no such clip id";
}

// The video window over the clip file: 8 x 8, frames of 100, 200, 100 ms.
struct VideoTest : AnimateTest {
  std::string path = TempPath("video.fmres");
  HWND video = 0;
  void SetUp() override {
    AnimateTest::SetUp();
    ASSERT_TRUE(WriteFile(path, Image(ClipItems())));
    ASSERT_TRUE(MCIWndRegisterClass());
    video = MCIWndCreate(host, nullptr,
                         WS_CHILD | WS_VISIBLE | MCIWNDF_NOPLAYBAR | MCIWNDF_NOMENU | MCIWNDF_NOERRORDLG,
                         nullptr);
    ASSERT_NE(video, 0u);
    EXPECT_EQ(GetParent(video), host);
    EXPECT_EQ(MCIWndGetMode(video), MCI_MODE_NOT_READY);
  }
  // The frames seen after each step of the clock.
  std::vector<long> Frames(const std::vector<uint32_t>& steps) {
    std::vector<long> out;
    for (uint32_t ms : steps) {
      ut::Advance(ms);
      out.push_back(MCIWndGetPosition(video));
    }
    return out;
  }
};

TEST_F(VideoTest, FramesFollowTheClockRepeatWrapsStopHoldsAndPlayResumes) {
  ASSERT_EQ(MCIWndOpen(video, path.c_str()), 0);
  EXPECT_EQ(MCIWndGetLength(video), 3);
  EXPECT_EQ(MCIWndGetMode(video), MCI_MODE_STOP);

  // Once through: stays on the last frame and stops.
  ASSERT_EQ(MCIWndPlay(video), 0);
  EXPECT_EQ(MCIWndGetMode(video), MCI_MODE_PLAY);
  EXPECT_EQ(Frames({99, 1, 200, 100, 1000}), (std::vector<long>{0, 1, 2, 2, 2}));
  EXPECT_EQ(MCIWndGetMode(video), MCI_MODE_STOP);

  // Repeat on: from the end it wraps to the first frame and never stops.
  ASSERT_EQ(MCIWndSetRepeat(video, true), 0);
  ASSERT_EQ(MCIWndPlay(video), 0);
  EXPECT_EQ(Frames({100, 100, 200, 100}), (std::vector<long>{0, 1, 2, 0})) << "on from the last frame";
  ut::Advance(400 * 25);
  EXPECT_EQ(MCIWndGetMode(video), MCI_MODE_PLAY);
  EXPECT_EQ(MCIWndGetPosition(video), 0) << "whole rounds of 400 ms";

  // Stop holds the frame however long the clock runs; play resumes there.
  ASSERT_EQ(MCIWndStop(video), 0);
  EXPECT_EQ(MCIWndGetMode(video), MCI_MODE_STOP);
  EXPECT_EQ(Frames({5000}), (std::vector<long>{0}));
  ut::Pump();
  EXPECT_EQ(Pixel(video, 4, 4), kFrameColours[0]);
  ASSERT_EQ(MCIWndPlay(video), 0);
  EXPECT_EQ(Frames({99, 1, 200}), (std::vector<long>{0, 1, 2})) << "resumed, not restarted";

  // Hidden and shown again it plays on; closed it is empty and play fails.
  ShowWindow(video, SW_HIDE);
  EXPECT_EQ(Frames({100}), (std::vector<long>{0}));
  ShowWindow(video, SW_SHOW);
  EXPECT_TRUE(IsWindowVisible(video));
  ASSERT_EQ(MCIWndClose(video), 0);
  EXPECT_EQ(MCIWndGetMode(video), MCI_MODE_NOT_READY);
  EXPECT_NE(MCIWndPlay(video), 0);
  ut::Advance(1000);
  EXPECT_EQ(MCIWndGetMode(video), MCI_MODE_NOT_READY);
}

TEST_F(VideoTest, ZoomSizesTheWindowAndTheFrame) {
  ASSERT_EQ(MCIWndOpen(video, path.c_str()), 0);
  RECT r;
  GetClientRect(video, &r);
  EXPECT_EQ(r.right, kSize) << "takes the clip's size at 100 %";
  EXPECT_EQ(r.bottom, kSize);
  ASSERT_EQ(MCIWndSetZoom(video, 200), 0);
  GetClientRect(video, &r);
  EXPECT_EQ(r.right, 2 * kSize);
  EXPECT_EQ(Pixel(video, 2 * kSize - 2, 2 * kSize - 2), kFrameColours[0]);
  EXPECT_EQ(Pixel(video, 0, 0), kKey) << "the key pixel doubled, opaque";
  EXPECT_EQ(Pixel(video, 1, 1), kKey);

  // The caller's placement wins; the frame stays at the zoom, top-left.
  ASSERT_EQ(MCIWndSetZoom(video, 100), 0);
  MoveWindow(video, 20, 30, 86, 110, true);
  EXPECT_EQ(Pixel(video, 4, 4), kFrameColours[0]);
  EXPECT_EQ(Pixel(video, 40, 40), GetSysColor(COLOR_BTNFACE));
  for (LPARAM bad : {LPARAM{0}, LPARAM{-5}, LPARAM{100000}})
    EXPECT_EQ(SendMessage(video, MCIWNDM_SETZOOM, 0, bad), MCIERR_OUTOFRANGE) << bad;
  EXPECT_EQ(SendMessage(video, MCIWNDM_GETZOOM, 0, 0), 100);
}

// In high contrast an opaque frame's white field takes the dialog colour
// while the white inside the drawing stays, in the animation control and
// the video window alike, also when only a part away from the frame's corner
// is painted again; the normal scheme draws the frame as it is.
TEST_F(VideoTest, InHighContrastAFramesFieldTakesTheDialogColour) {
  const std::string ringPath = TempPath("ring.fmres");
  ASSERT_TRUE(WriteFile(ringPath, Image(RingItems())));
  ASSERT_EQ(MCIWndOpen(video, ringPath.c_str()), 0);
  HWND anim = Make(0);
  ASSERT_TRUE(Open(anim, kRingClip));
  for (bool hc : {false, true}) {
    SetHighContrast(hc);
    const COLORREF field = hc ? GetSysColor(COLOR_BTNFACE) : kKey;
    ASSERT_NE(field, kRing);
    for (HWND w : {anim, video}) {
      SCOPED_TRACE(std::string(w == anim ? "animation" : "video") + (hc ? ", high contrast" : ", normal"));
      InvalidateRect(w, nullptr, true);
      EXPECT_EQ(Pixel(w, 0, 0), field);
      EXPECT_EQ(Pixel(w, kSize - 1, kSize - 1), field);
      EXPECT_EQ(Pixel(w, 2, 2), kRing);
      EXPECT_EQ(Pixel(w, 3, 4), kKey) << "white inside the drawing";
    }
  }
  constexpr COLORREF kStale = RGB(0, 200, 0);
  for (HWND w : {anim, video}) {
    SCOPED_TRACE(w == anim ? "animation" : "video");
    HDC dc = GetDC(w);
    const RECT all{0, 0, kSize, kSize};
    HBRUSH stale = CreateSolidBrush(kStale);
    FillRect(dc, &all, stale);
    DeleteObject(stale);
    ReleaseDC(w, dc);
    const RECT part{kSize / 2, kSize / 2, kSize, kSize};
    InvalidateRect(w, &part, true);
    EXPECT_EQ(Pixel(w, kSize - 1, kSize - 1), GetSysColor(COLOR_BTNFACE));
    EXPECT_EQ(Pixel(w, kSize / 2, kSize / 2), kKey);
    EXPECT_EQ(Pixel(w, 0, 0), kStale) << "outside the paint";
  }
}

TEST_F(VideoTest, AMissingOrBadFileLeavesItEmptyWithoutADialog) {
  MoveWindow(video, 0, 0, 86, 110, true);
  std::string bad = TempPath("video-bad.fmres");
  ASSERT_TRUE(WriteFile(bad, "RIFF....AVI LIST"));
  const struct {
    std::string file;
    LRESULT error;
  } cases[] = {{TempPath("EnrFOn-missing.avi"), MCIERR_FILE_NOT_FOUND}, {bad, MCIERR_INVALID_FILE}};
  for (const auto& c : cases) {
    ASSERT_EQ(MCIWndOpen(video, path.c_str()), 0);
    MoveWindow(video, 0, 0, 86, 110, true);
    EXPECT_EQ(MCIWndOpen(video, c.file.c_str()), c.error) << c.file;
    EXPECT_EQ(MCIWndSetRepeat(video, true), 0);
    EXPECT_EQ(MCIWndSetZoom(video, 100), 0);
    EXPECT_NE(MCIWndPlay(video), 0);
    ShowWindow(video, SW_SHOW);
    ut::Advance(1000);
    EXPECT_EQ(MCIWndGetMode(video), MCI_MODE_NOT_READY) << c.file;
    EXPECT_EQ(Pixel(video, 4, 4), GetSysColor(COLOR_BTNFACE)) << "the old clip is gone";
    RECT r;
    GetClientRect(video, &r);
    EXPECT_EQ(r.right, 86) << "the size stays";
    EXPECT_EQ(ut::FindTopLevelIf([&](HWND w) { return w != host && IsWindowVisible(w); }), 0u)
        << "no error dialog";
    EXPECT_EQ(MCIWndStop(video), MCIERR_UNSUPPORTED_FUNCTION);
    EXPECT_EQ(MCIWndClose(video), 0);
  }
  // Created with a missing file: made, empty.
  HWND other = MCIWndCreate(host, nullptr, WS_CHILD | MCIWNDF_NOERRORDLG, TempPath("none.avi").c_str());
  ASSERT_NE(other, 0u);
  EXPECT_EQ(MCIWndGetMode(other), MCI_MODE_NOT_READY);
}

}  // namespace
