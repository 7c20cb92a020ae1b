// The resource manager and the three resource modules as their callers use
// them: every id the callers read holds a resource of the kind and form they
// parse, the layouts fit the pictures they place things on, the animations
// open in the animation control, failures are Errors, and resview draws
// them in high contrast as the dialogs show them then.
#include <cairo.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "ClassManager.h"
#include "Error.h"
#include "ResourceManager.h"
#include "fmtest.h"
#include "gui/Bitmap.h"
#include "gui/Font.h"
#include "plat/error.h"
#include "plat/resource.h"
#include "plat/uictl.h"
#include "plat/uidlg.h"
#include "plat/uitest.h"
#include "plat/uitesthooks.h"

namespace fs = std::filesystem;

namespace {

FacePtr<ResourceManager> MakeManager() {
  return FacePtr<ResourceManager>(CreateInstance(BaseString(""), BaseString("CID_ResourceManager"),
                                                 BaseString(ResourceManager::FaceId())));
}

void* Module(const char* name) { return MakeManager()->GetModule(BaseString(name), BaseString("")); }

// The code of an Error's newest layer, or 0 when the call did not throw one.
template <typename F>
uint32_t ErrorCode(F call) {
  try {
    call();
  } catch (const Error& e) {
    return e.GetCode();
  }
  return 0;
}

enum class Kind { String, Bitmap, Dialog, Rtf };

// How a string is read: a scan format with its number of fields (the whole
// string must be consumed), or one of the parsers of the core library.
enum class Form { Text, Scan, Font, Repeat };

struct Want {
  const char* module;
  uint32_t id;
  Kind kind;
  Form form = Form::Text;
  const char* scan = nullptr;
  int fields = 0;
  std::vector<uint32_t> controls = {};
};

Want Str(const char* m, uint32_t id) { return {m, id, Kind::String}; }
Want Scan(const char* m, uint32_t id, const char* f, int n) {
  return {m, id, Kind::String, Form::Scan, f, n};
}
Want FontSpec(const char* m, uint32_t id) { return {m, id, Kind::String, Form::Font}; }
Want Repeat(const char* m, uint32_t id) { return {m, id, Kind::String, Form::Repeat}; }
Want Bmp(const char* m, uint32_t id) { return {m, id, Kind::Bitmap}; }
Want Dlg(const char* m, uint32_t id, std::vector<uint32_t> controls) {
  return {m, id, Kind::Dialog, Form::Text, nullptr, 0, std::move(controls)};
}
Want Rtf(const char* m, uint32_t id) { return {m, id, Kind::Rtf}; }

constexpr const char* kSkin = "ResKv.dll";
constexpr const char* kApp = "ResKvApp.dll";
constexpr const char* kSensor = "sensorres.dll";
constexpr const char* kHex = "%x";
constexpr const char* kPoint = "%i,%i";

std::vector<Want> Table() {
  std::vector<Want> t = {
      // Error banner, message box captions, caption-window title.
      Repeat(kSkin, 23500), Str(kSkin, 23502), Str(kSkin, 23503), Str(kSkin, 23504), Bmp(kSkin, 23504),
      // Caption window.
      Repeat(kSkin, 25000), FontSpec(kSkin, 25001), Scan(kSkin, 25002, "%d,%d;%x", 3), FontSpec(kSkin, 25003),
      Scan(kSkin, 25004, "%d,%d;%x", 3), Bmp(kSkin, 25002), Dlg(kSkin, 25003, {1012, 1013}),
      // Contents dialogs and the keyboard-layout indicator.
      Dlg(kSkin, 25004, {1, 2, 1005, 1006, 1008, 1009, 1010, 1014}),
      Dlg(kSkin, 25005, {1, 2, 1014, 1016, 1017, 1018}), Bmp(kSkin, 25007), Repeat(kSkin, 25010),
      FontSpec(kSkin, 25011), FontSpec(kSkin, 25012), Scan(kSkin, 25013, kHex, 1),
      Scan(kSkin, 25014, kHex, 1), Scan(kSkin, 25015, kHex, 1), Scan(kSkin, 25016, "%u", 1),
      FontSpec(kSkin, 25017), FontSpec(kSkin, 25018),
      // Wizard frame.
      Scan(kSkin, 27001, kHex, 1), Scan(kSkin, 27005, "%d,%d;%d,%d,%d,%d;%d,%d", 8), FontSpec(kSkin, 27006),
      FontSpec(kSkin, 27007), Scan(kSkin, 27008, "%d,%d,%d", 3), Scan(kSkin, 27009, "%d,%d,%d", 3),
      Repeat(kSkin, 27017), Repeat(kSkin, 27018), Repeat(kSkin, 27019), Repeat(kSkin, 27020),
      Scan(kSkin, 27021, "%d,%d", 2), Scan(kSkin, 27022, "%d,%d", 2), Bmp(kSkin, 27024), Bmp(kSkin, 27025),
      Bmp(kSkin, 27026), Bmp(kSkin, 27027), Bmp(kSkin, 27028), Bmp(kSkin, 27029),
      // The wizard pages' indicator: text and background colours, border.
      Scan(kSkin, 27024, kHex, 1), Scan(kSkin, 27025, kHex, 1), Scan(kSkin, 27026, "%u", 1),
      // Application skin: titles, Welcome dialog, control centre tabs.
      Str(kApp, 24004), Bmp(kApp, 28001), Bmp(kApp, 28002), Scan(kApp, 28006, "%d,%d,%d,%d", 4),
      Scan(kApp, 28007, "%d,%d", 2), FontSpec(kApp, 28012), Scan(kApp, 28014, "%d,%d", 2),
      Scan(kApp, 28015, "%d,%d", 2), Rtf(kApp, 31002), Rtf(kApp, 31003),
      // Sensor dialogs.
      Dlg(kSensor, 101, {1002}), Dlg(kSensor, 102, {}), Str(kSensor, 501), Str(kSensor, 502),
      Repeat(kSensor, 521), FontSpec(kSensor, 527)};
  for (uint32_t id = 27010; id <= 27014; ++id) t.push_back(Str(kSkin, id));  // Back .. Finish
  for (uint32_t id : {511u, 513u, 514u, 515u, 516u, 517u, 518u, 520u, 524u, 525u, 526u, 528u, 529u})
    t.push_back(Scan(kSensor, id, kPoint, 2));
  for (uint32_t id : {111u, 112u, 114u, 115u, 116u, 161u, 163u, 165u, 174u, 175u, 176u, 177u, 178u, 179u,
                      180u, 181u, 182u, 184u})
    t.push_back(Bmp(kSensor, id));
  return t;
}

std::string LoadStr(void* module, uint32_t id, bool* found) {
  std::string s;
  *found = plat::FindString(module, id, &s);
  return s;
}

class ResourcesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    GetClassMgr()->Register(BaseString(fmtest::BinPath("resmanager.so").c_str()));
  }
};

TEST_F(ResourcesTest, EveryIdHoldsItsKindInTheFormItsCallersRead) {
  for (const Want& w : Table()) {
    SCOPED_TRACE(std::string(w.module) + " " + std::to_string(w.id));
    void* m = Module(w.module);
    ASSERT_NE(m, nullptr);
    switch (w.kind) {
      case Kind::String: {
        bool found = false;
        const std::string s = LoadStr(m, w.id, &found);
        ASSERT_TRUE(found);
        EXPECT_FALSE(s.empty());
        if (w.form == Form::Scan) {
          // Every field read and nothing left over: the %n after the last
          // field writes the length read into the next slot.
          int v[9] = {};
          const std::string format = std::string(w.scan) + "%n";
          v[w.fields] = -1;
          const int n = std::sscanf(s.c_str(), format.c_str(), &v[0], &v[1], &v[2], &v[3], &v[4], &v[5],
                                    &v[6], &v[7], &v[8]);
          EXPECT_EQ(n, w.fields) << s;
          EXPECT_EQ(v[w.fields], static_cast<int>(s.size())) << s;
        } else if (w.form == Form::Font) {
          Font f;
          EXPECT_TRUE(f.Create(s.c_str())) << s;
          EXPECT_NE(f.GetHandle(), 0u) << s;
        } else if (w.form == Form::Repeat) {
          Bitmap::RepeatInfo r;
          EXPECT_TRUE(r.Parse(s.c_str())) << s;
        }
        break;
      }
      case Kind::Bitmap: {
        Bitmap b;
        ASSERT_TRUE(b.Load(w.id, m, StretchInfo::GetNotChanging()));
        EXPECT_GT(b.GetSize().cx, 0);
        EXPECT_GT(b.GetSize().cy, 0);
        break;
      }
      case Kind::Dialog: {
        plat::DlgTemplate t;
        ASSERT_TRUE(plat::LoadDialogTemplate(m, static_cast<int>(w.id), &t));
        std::set<uint32_t> ids;
        for (const plat::DlgItemTemplate& item : t.items) ids.insert(item.id);
        for (uint32_t id : w.controls) EXPECT_TRUE(ids.count(id)) << "control " << id;
        // The window system makes the dialog and every control from it.
        plat::HWND d = plat::CreateDialogParam(
            m, static_cast<int>(w.id), 0,
            [](plat::HWND, uint32_t, plat::WPARAM, plat::LPARAM) -> intptr_t { return 0; }, 0);
        ASSERT_NE(d, 0u);
        for (uint32_t id : w.controls)
          EXPECT_NE(plat::GetDlgItem(d, static_cast<int>(id)), 0u) << "control " << id;
        plat::DestroyWindow(d);
        break;
      }
      case Kind::Rtf: {
        const void* data = nullptr;
        uint32_t size = 0;
        ASSERT_TRUE(plat::FindResourceData(m, plat::RT_RCDATA, w.id, &data, &size));
        const std::string text(static_cast<const char*>(data), size);
        EXPECT_EQ(text.rfind("{\\rtf1", 0), 0u);
        EXPECT_EQ(text.find_last_not_of("\r\n"), text.rfind('}'));
        break;
      }
    }
  }
}

// Points read from sensorres, as the sensor dialogs read them.
plat::POINT Point(void* m, uint32_t id) {
  plat::POINT p{};
  int x = 0, y = 0;
  if (std::sscanf(plat::LoadString(m, id).c_str(), "%i,%i", &x, &y) == 2) p = {x, y};
  return p;
}

plat::SIZE BitmapSize(void* m, uint32_t id) {
  Bitmap b;
  return b.Load(id, m, StretchInfo::GetNotChanging()) ? b.GetSize() : plat::SIZE{0, 0};
}

// What the dialogs place from the layout strings lies on their pictures;
// a mistyped number would put a control or picture off the window.
TEST_F(ResourcesTest, SensorLayoutsFitTheirBackgrounds) {
  void* m = Module(kSensor);
  const plat::SIZE enroll = BitmapSize(m, 112), verify = BitmapSize(m, 111), area = BitmapSize(m, 176);
  const plat::SIZE progress = BitmapSize(m, 161);
  // Every hint and result picture fills the picture area exactly.
  for (uint32_t id : {174u, 175u, 177u, 178u, 179u, 181u, 182u, 184u}) {
    plat::SIZE s = BitmapSize(m, id);
    EXPECT_EQ(s.cx, area.cx) << id;
    EXPECT_EQ(s.cy, area.cy) << id;
  }
  EXPECT_EQ(BitmapSize(m, 163).cx, progress.cx);
  EXPECT_EQ(BitmapSize(m, 165).cx, progress.cx);
  struct Box {
    uint32_t id;
    int w, h;
  };
  const int cancelW = 75, cancelH = 23;
  const plat::POINT cancel = Point(m, 520);
  const int clientH = cancel.y + cancelH + 7;
  EXPECT_LE(clientH, enroll.cy);
  for (const Box& b :
       {Box{514, area.cx, area.cy}, Box{515, 86, 110}, Box{516, 96, 96}, Box{518, progress.cx, progress.cy},
        Box{528, Point(m, 529).x, Point(m, 529).y}, Box{524, enroll.cx - 20, 50}, Box{526, 0, 40}}) {
    const plat::POINT p = Point(m, b.id);
    EXPECT_GE(p.x, 0) << b.id;
    EXPECT_GE(p.y, 0) << b.id;
    EXPECT_LE(p.x + b.w, enroll.cx) << b.id;
    EXPECT_LE(p.y + b.h, clientH) << b.id;
  }
  // The title is centred over the progress picture and stays inside.
  EXPECT_LE(2 * Point(m, 518).x + progress.cx - Point(m, 526).x, enroll.cx);
  EXPECT_GE(enroll.cx + cancel.x - cancelW, 0);
  // Verification: picture, hint line and button row top to bottom.
  const int pictureY = Point(m, 511).y;
  EXPECT_LE((verify.cx - area.cx) / 2 + area.cx, verify.cx);
  EXPECT_LE(pictureY + area.cy, Point(m, 525).y);
  EXPECT_LE(Point(m, 525).y + 20, Point(m, 513).y);
  EXPECT_LE(Point(m, 513).y + cancelH, verify.cy);
}

TEST_F(ResourcesTest, WizardSkinLeavesRoomForTheStepsAndTheButtons) {
  void* m = Module(kSkin);
  const plat::SIZE left = BitmapSize(m, 27024), top = BitmapSize(m, 27025), right = BitmapSize(m, 27026);
  const plat::SIZE item = BitmapSize(m, 27028);
  EXPECT_EQ(BitmapSize(m, 27029).cx, item.cx);
  EXPECT_EQ(BitmapSize(m, 27029).cy, item.cy);
  // The steps view stands on the left band, left of the page area.
  EXPECT_GE(left.cx, item.cx);
  int mins = 0, between = 0, side = 0, s01 = 0, s12 = 0, s23 = 0, before = 0, after = 0;
  ASSERT_EQ(8, std::sscanf(plat::LoadString(m, 27005).c_str(), "%d,%d;%d,%d,%d,%d;%d,%d", &mins, &between,
                           &side, &s01, &s12, &s23, &before, &after));
  // The spaced button row fits the first page area, so the first rule of
  // the layout applies.
  const int pageW = top.cx - left.cx - right.cx;
  EXPECT_LE(4 * 75 + s01 + s12 + s23 + 2 * side, pageW);
}

// The Welcome dialog's fields stand inside its background.
TEST_F(ResourcesTest, WelcomeBrandingPlacesFieldsOnTheBackground) {
  void* m = Module(kApp);
  const plat::SIZE bg = BitmapSize(m, 28001);
  EXPECT_EQ(BitmapSize(m, 28002).cx, bg.cx);
  EXPECT_EQ(BitmapSize(m, 28002).cy, bg.cy);
  int top = 0, left = 0, bottom = 0, right = 0;
  ASSERT_EQ(4, std::sscanf(plat::LoadString(m, 28006).c_str(), "%d,%d,%d,%d", &top, &left, &bottom, &right));
  EXPECT_LT(top, bottom);
  EXPECT_LT(left, right);
  EXPECT_LE(right, bg.cx);
  EXPECT_LE(bottom, bg.cy);
  // Boxes (110 dialog units, about 165 pixels) right of their labels.
  for (uint32_t id : {28007u, 28014u, 28015u}) {
    ASSERT_EQ(2, std::sscanf(plat::LoadString(m, id).c_str(), "%d,%d", &top, &left)) << id;
    EXPECT_GE(top, bottom) << id << ": below the text";
    EXPECT_LE(left + 165, bg.cx) << id;
  }
}

// The enrolment animations open in the animation control by the paths the
// manager gives, at their own sizes, and play to their last frame.
TEST_F(ResourcesTest, AnimationFilesOpenInTheAnimationControl) {
  using namespace plat;
  FacePtr<ResourceManager> rm = MakeManager();
  plat::SetVirtualClock(true);
  HWND host =
      CreateWindowEx(0, "Static", "host", WS_POPUP | WS_VISIBLE, 0, 0, 300, 300, 0, 0, nullptr, nullptr);
  ASSERT_NE(host, 0u);
  struct Clip {
    const char* name;
    int w, h;
  };
  for (const Clip& c : {Clip{"EnrFOn.avi", 86, 110}, Clip{"EnrMerge.avi", 96, 96}}) {
    SCOPED_TRACE(c.name);
    const std::string path = rm->GetPath(BaseString(c.name), BaseString("")).c_str();
    EXPECT_TRUE(fs::is_regular_file(path)) << path;
    HWND a = CreateWindowEx(0, ANIMATE_CLASS, "", WS_CHILD | WS_VISIBLE, 10, 10, 10, 10, host, 1002, nullptr,
                            nullptr);
    ASSERT_NE(a, 0u);
    ASSERT_NE(SendMessage(a, ACM_OPEN, 0, reinterpret_cast<LPARAM>(path.c_str())), 0);
    RECT r{};
    GetClientRect(a, &r);
    EXPECT_EQ(r.right, c.w);
    EXPECT_EQ(r.bottom, c.h);
    ASSERT_NE(SendMessage(a, ACM_PLAY, 1, static_cast<LPARAM>(MakeLong(0, 0xFFFF))), 0);
    EXPECT_TRUE(uitest::AnimationPlaying(a));
    uitest::Advance(10000);
    EXPECT_FALSE(uitest::AnimationPlaying(a));
    EXPECT_GT(uitest::AnimationFrame(a), 4);  // several frames, ended on the last
    DestroyWindow(a);
  }
  DestroyWindow(host);
  uitest::Pump();
  plat::SetVirtualClock(false);
}

TEST_F(ResourcesTest, ModulesStayLoadedAndNamesCompareWithoutCase) {
  void* skin = Module(kSkin);
  EXPECT_EQ(Module("RESKV.DLL"), skin);
  EXPECT_EQ(Module("ResKv.so"), skin);
  EXPECT_NE(Module(kApp), skin);
  // Another manager object gives the same handle.
  EXPECT_EQ(MakeManager()->GetModule(BaseString(kSkin), BaseString("")), skin);
  const std::string path = MakeManager()->GetPath(BaseString(kSkin), BaseString("")).c_str();
  EXPECT_TRUE(fs::is_regular_file(path)) << path;
  EXPECT_EQ(fs::path(path).filename(), "ResKv.so");
  EXPECT_EQ(fs::path(path).parent_path().filename(), "resources");
  // A file that is not there still has its place, for callers that go on
  // without it.
  const std::string missing = MakeManager()->GetPath(BaseString("Nothing.avi"), BaseString("")).c_str();
  EXPECT_EQ(fs::path(missing).parent_path(), fs::path(path).parent_path());
}

TEST_F(ResourcesTest, FailuresAreErrorsWithTheSystemsCodes) {
  FacePtr<ResourceManager> rm = MakeManager();
  struct Case {
    const char* name;
    const char* second;
    uint32_t code;
  };
  for (const Case& c :
       {Case{"NoSuchSkin.dll", "", plat::ERROR_MOD_NOT_FOUND}, Case{"", "", plat::ERROR_INVALID_NAME},
        Case{"../resmanager.so", "", plat::ERROR_INVALID_NAME},
        Case{"resources/ResKv.dll", "", plat::ERROR_INVALID_NAME}, Case{"..", "", plat::ERROR_INVALID_NAME},
        Case{"C:\\ResKv.dll", "", plat::ERROR_INVALID_NAME},
        Case{"ResKv.dll", "blue", plat::ERROR_INVALID_PARAMETER}}) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ErrorCode([&] { (void)rm->GetModule(BaseString(c.name), BaseString(c.second)); }), c.code);
    if (c.code != plat::ERROR_MOD_NOT_FOUND) {
      EXPECT_EQ(ErrorCode([&] { (void)rm->GetPath(BaseString(c.name), BaseString(c.second)); }), c.code);
    }
  }
  // The missing module's Error names it for the person who reads it.
  try {
    rm->GetModule(BaseString("NoSuchSkin.dll"), BaseString(""));
    FAIL();
  } catch (const Error& e) {
    EXPECT_NE(std::string(e.GetText().c_str()).find("NoSuchSkin.dll"), std::string::npos);
    EXPECT_EQ(e.GetCode(e.GetLayerCount() - 1), plat::ERROR_MOD_NOT_FOUND);
  }
}

// Files in the resource folder that are no resource modules: a copy of the
// manager with a folder of its own, in a process of its own.
FMTEST_CHILD_TEST(ResourcesChild, BrokenModules) {
  const char* dir = std::getenv("RESTEST_DIR");
  ASSERT_NE(dir, nullptr);
  GetClassMgr()->Register(BaseString((std::string(dir) + "/resmanager.so").c_str()));
  FacePtr<ResourceManager> rm = MakeManager();
  EXPECT_EQ(ErrorCode([&] { (void)rm->GetModule(BaseString("Junk.dll"), BaseString("")); }),
            plat::ERROR_BAD_EXE_FORMAT);
  EXPECT_EQ(ErrorCode([&] { (void)rm->GetModule(BaseString("NoResources.dll"), BaseString("")); }),
            plat::ERROR_RESOURCE_DATA_NOT_FOUND);
  // A real module beside them still loads.
  EXPECT_NE(rm->GetModule(BaseString("ResKv.dll"), BaseString("")), nullptr);
}

TEST_F(ResourcesTest, FilesThatAreNoResourceModulesAreRefused) {
  const std::string dir = fmtest::MakeTempDir("resmanager");
  fs::copy_file(fmtest::BinPath("resmanager.so"), dir + "/resmanager.so");
  fs::create_directory(dir + "/resources");
  std::ofstream(dir + "/resources/Junk.so") << "this is no library";
  fs::copy_file(fmtest::BinPath("noresources.so"), dir + "/resources/NoResources.so");
  fs::copy_file(fs::path(fmtest::BinPath("resmanager.so")).parent_path() / "resources/ResKv.so",
                dir + "/resources/ResKv.so");
  EXPECT_EQ(0, fmtest::RunChildTest("ResourcesChild.BrokenModules", {"RESTEST_DIR=" + dir}));
}

// A pixel of a PNG file (0x00RRGGBB), or -1 when the file cannot be read.
int64_t PngPixel(const std::string& path, int x, int y) {
  cairo_surface_t* png = cairo_image_surface_create_from_png(path.c_str());
  int64_t c = -1;
  if (cairo_surface_status(png) == CAIRO_STATUS_SUCCESS && x < cairo_image_surface_get_width(png) &&
      y < cairo_image_surface_get_height(png)) {
    cairo_surface_flush(png);
    const unsigned char* p = cairo_image_surface_get_data(png) +
                             ptrdiff_t{y} * cairo_image_surface_get_stride(png) + ptrdiff_t{4} * x;
    c = (int64_t{p[2]} << 16) | (int64_t{p[1]} << 8) | p[0];
  }
  cairo_surface_destroy(png);
  return c;
}

// resview in high contrast: where the skin's pictures stood (the contents
// dialog, the wizard's page and steps column, the verification dialog) the
// scheme's face shows, black, as in the suite's dialogs; without it the skin.
TEST(Resview, InHighContrastTheSchemesFaceStandsWhereTheSkinStood) {
  struct Place {
    const char* file;
    int x, y;
  };
  const Place places[] = {{"reskv-userid-password-25004.png", 20, 120},
                          {"reskv-wizard-skin.png", 400, 200},
                          {"reskv-wizard-skin.png", 100, 300},
                          {"sensorres-verification-102.png", 5, 5}};
  for (const bool contrast : {false, true}) {
    SCOPED_TRACE(contrast ? "high contrast" : "normal");
    const std::string dir = fmtest::MakeTempDir(contrast ? "hc" : "normal");
    ASSERT_EQ(0, fmtest::Run({"/usr/bin/env", std::string("FM_UI_HIGH_CONTRAST=") + (contrast ? "1" : "0"),
                              fmtest::BinPath("resview"), dir}));
    for (const Place& p : places) {
      SCOPED_TRACE(p.file);
      const int64_t pixel = PngPixel(dir + "/" + p.file, p.x, p.y);
      ASSERT_NE(-1, pixel);
      if (contrast) {
        EXPECT_EQ(0, pixel);
      } else {
        EXPECT_NE(0, pixel);
      }
    }
  }
}

}  // namespace
