// Window system: posting and dispatching messages; rendering a dialog.
#include <benchmark/benchmark.h>

#include "plat/uiauto.h"
#include "plat/uidisplay.h"
#include "plat/uidlg.h"
#include "ui_dialog.h"

using namespace plat;

namespace {

// These figures are the off-screen back end's, also where a display is up.
[[maybe_unused]] const bool kOffscreen = UseOffscreenDisplay();

LRESULT CountingProc(HWND h, uint32_t msg, WPARAM w, LPARAM l) {
  static uint64_t count = 0;
  if (msg == WM_USER) return static_cast<LRESULT>(++count);
  return DefWindowProc(h, msg, w, l);
}

HWND BenchWindow() {
  static HWND h = [] {
    WNDCLASS wc;
    wc.lpszClassName = "BenchWindow";
    wc.lpfnWndProc = CountingProc;
    RegisterClass(wc);
    return CreateWindowEx(0, "BenchWindow", "bench", WS_POPUP, 0, 0, 10, 10, 0, 0, nullptr, nullptr);
  }();
  return h;
}

// One message posted, taken by GetMessage and dispatched to its window.
void BM_PostAndDispatch(benchmark::State& state) {
  HWND h = BenchWindow();
  Msg m;
  for (auto _ : state) {
    PostMessage(h, WM_USER, 1, 0);
    GetMessage(&m, 0, 0, 0);
    benchmark::DoNotOptimize(DispatchMessage(&m));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PostAndDispatch);

// Same-thread SendMessage.
void BM_Send(benchmark::State& state) {
  HWND h = BenchWindow();
  for (auto _ : state) benchmark::DoNotOptimize(SendMessage(h, WM_USER, 1, 0));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Send);

// A 400 x 300 pixel dialog with ten controls painted completely.
void BM_RenderDialog(benchmark::State& state) {
  DlgTemplate t = benchui::TenControlDialog();
  HWND dlg = CreateDialogIndirectParam(nullptr, t, 0, nullptr, 0);
  SendMessage(GetDlgItem(dlg, 104), LB_ADDSTRING, 0, reinterpret_cast<LPARAM>("one"));
  uiauto::Pump();
  for (auto _ : state) {
    RedrawWindow(dlg, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_UPDATENOW);
  }
  DestroyWindow(dlg);
}
BENCHMARK(BM_RenderDialog)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
