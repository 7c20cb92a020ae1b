// Drawing costs that set how fast a dialog paints: one line of text, a
// word-wrapped paragraph, a full-window blit, a transparent badge and a
// 400 x 300 repeated background.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "gui/Bitmap.h"
#include "gui/Font.h"
#include "plat/gfx.h"

using namespace plat;

namespace {

// A memory DC with its own bitmap selected, so the benchmarks draw off screen. It owns both
// handles; a copy would delete them twice.
struct Canvas {
  Canvas(int32_t w, int32_t h) {
    HDC screen = GetScreenDC();
    dc = CreateCompatibleDC(screen);
    // The bitmap takes its format from the screen DC: in GDI a fresh memory DC holds a monochrome
    // bitmap, and one made compatible with it would be monochrome too.
    bitmap = CreateCompatibleBitmap(screen, w, h);
    DeleteDC(screen);
    SelectObject(dc, bitmap);
  }
  ~Canvas() {
    // The DC goes first, because GDI does not delete a bitmap that is still selected into one.
    DeleteDC(dc);
    DeleteObject(bitmap);
  }
  HDC dc;
  HBITMAP bitmap;
};

// A made-up handle, not a loaded module: registering and loading a tile must pass the same value.
HINSTANCE const kModule = reinterpret_cast<HINSTANCE>(0xB0B);

void AddTile(uint32_t id, int32_t w, int32_t h) {
  BITMAPINFOHEADER bh{sizeof(BITMAPINFOHEADER), w, h, 1, 24, BI_RGB, 0, 0, 0, 0, 0};
  // Rows are padded to 4 bytes: a 30 pixel row is 90 bytes and takes 92, so a 30 x 30 tile needs
  // 40 + 92 * 30 = 2800 bytes.
  std::vector<uint8_t> dib(sizeof bh + static_cast<size_t>(DibStride(w, 24)) * h);
  std::memcpy(dib.data(), &bh, sizeof bh);
  for (size_t i = sizeof bh; i < dib.size(); ++i) dib[i] = static_cast<uint8_t>(i * 7);
  RegisterBitmapResource(kModule, id, dib.data(), dib.size());
}

void BM_DrawTextLine(benchmark::State& state) {
  Canvas c(400, 40);
  Font f;
  f.Create("MS Shell Dlg;8");
  RECT r{0, 0, 400, 40};
  for (auto _ : state) f.Draw(c.dc, r, "Place your finger on the sensor", DT_SINGLELINE | DT_VCENTER);
}
BENCHMARK(BM_DrawTextLine);

void BM_DrawTextWrapped(benchmark::State& state) {
  Canvas c(200, 200);
  Font f;
  f.Create("Tahoma;9;0;400;0;1:1,1,808080");
  RECT r{0, 0, 200, 200};
  for (auto _ : state) {
    f.Draw(c.dc, r,
           "The fingerprint could not be read. Lift your finger, wait a moment and place it on the "
           "sensor again, flat and still.",
           DT_WORDBREAK | DT_CENTER);
  }
}
BENCHMARK(BM_DrawTextWrapped);

void BM_BitBlt400x300(benchmark::State& state) {
  Canvas a(400, 300), b(400, 300);
  for (auto _ : state) BitBlt(a.dc, 0, 0, 400, 300, b.dc, 0, 0, SRCCOPY);
  // Counts pixels, 120000 per blit, so the report gives pixels per second.
  state.SetItemsProcessed(state.iterations() * 400 * 300);
}
BENCHMARK(BM_BitBlt400x300);

void BM_DrawTransparent32(benchmark::State& state) {
  AddTile(2, 32, 32);
  Bitmap badge;
  badge.Load(2, kModule, StretchInfo::GetNotChanging());
  Canvas c(100, 100);
  for (auto _ : state) badge.DrawTransparent(c.dc, {10, 10});
}
BENCHMARK(BM_DrawTransparent32);

void BM_DrawRepeatBackground400x300(benchmark::State& state) {
  AddTile(1, 30, 30);
  Bitmap tile;
  tile.Load(1, kModule, StretchInfo::GetNotChanging());
  Bitmap::RepeatInfo ri;
  ri.Parse("4,22,1,0;4,22,1,0");
  Canvas c(400, 300);
  for (auto _ : state) tile.DrawRepeat(c.dc, {0, 0}, {400, 300}, ri);
}
BENCHMARK(BM_DrawRepeatBackground400x300);

void BM_LoadStretched96To120(benchmark::State& state) {
  AddTile(3, 96, 48);
  // The Bitmap is made inside the loop, so its load and destruction are timed; the drawing
  // benchmarks load once beforehand.
  for (auto _ : state) {
    Bitmap b;
    b.Load(3, kModule, StretchInfo(120, 96, 120, 96));
  }
}
BENCHMARK(BM_LoadStretched96To120);

}  // namespace
BENCHMARK_MAIN();
