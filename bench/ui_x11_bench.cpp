// Window system on an X display (a private Xvfb): a dialog from creation to
// its first complete frame on the server, and a repaint after one control
// changed.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "plat/uiauto.h"
#include "plat/uidisplay.h"
#include "plat/uidlg.h"
#include "ui_dialog.h"
#include "xserver.h"

using namespace plat;

namespace {

// Pumps until the window's latest frame is on the server (that answers a
// round trip after it).
void UntilOnDisplay(HWND dlg) {
  do {
    uiauto::Pump();
  } while (!FrameOnDisplay(dlg));
}

// Creation of the 400 x 300 dialog with ten controls to its first complete
// frame on the X server (mapped, exposed, drawn and copied).
void BM_X11DialogFirstFrame(benchmark::State& state) {
  DlgTemplate t = benchui::TenControlDialog();
  // The first window of a process also loads fonts; that is not the figure.
  HWND warm = CreateDialogIndirectParam(nullptr, t, 0, nullptr, 0);
  UntilOnDisplay(warm);
  DestroyWindow(warm);
  for (auto _ : state) {
    HWND dlg = CreateDialogIndirectParam(nullptr, t, 0, nullptr, 0);
    UntilOnDisplay(dlg);
    state.PauseTiming();
    DestroyWindow(dlg);
    uiauto::Pump();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_X11DialogFirstFrame)->Unit(benchmark::kMillisecond);

// One control's text changes; its repaint to the server.
void BM_X11RepaintOneControl(benchmark::State& state) {
  HWND dlg = CreateDialogIndirectParam(nullptr, benchui::TenControlDialog(), 0, nullptr, 0);
  UntilOnDisplay(dlg);
  HWND label = GetDlgItem(dlg, 100);
  int n = 0;
  for (auto _ : state) {
    SetWindowText(label, (n++ & 1) ? "Control text" : "Changed text");
    UpdateWindow(label);
    UntilOnDisplay(dlg);
  }
  DestroyWindow(dlg);
}
BENCHMARK(BM_X11RepaintOneControl)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  xtest::XServer server;
  std::string why;
  if (!server.Start(&why)) {
    std::printf("ui_x11_bench: skipped: %s\n", why.c_str());
    return 0;
  }
  // As a user meets it: a window manager (openbox) frames and maps the
  // dialogs. --no-window-manager measures the bare server.
  bool manager = true;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--no-window-manager") == 0) {
      manager = false;
      for (int j = i; j + 1 < argc; ++j) argv[j] = argv[j + 1];
      --argc;
      break;
    }
  }
  if (manager) {
    char home[] = "/tmp/ui_x11_bench-XXXXXX";
    if (!mkdtemp(home) || !server.StartWindowManager(home, &why)) {
      std::printf("ui_x11_bench: skipped: %s\n", why.empty() ? "no temporary folder" : why.c_str());
      return 0;
    }
    std::printf("ui_x11_bench: under openbox\n");
  }
  setenv("DISPLAY", server.Display().c_str(), 1);
  setenv("FM_UI_BACKEND", "x11", 1);
  if (!OnRealDisplay()) {
    std::printf("ui_x11_bench: skipped: the display %s does not answer\n", server.Display().c_str());
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
