// fmccenter: the control centre stand-in. Shows the passport and
// configuration tabs of the suite's tab controllers, answers their
// administrator question as told and writes their reboot requests down.
#include <cstdio>
#include <string>
#include <vector>

#include "ClassManager.h"
#include "ControlCentre.h"
#include "SuitePlugins.h"
#include "cli.h"
#include "plat/uiauto.h"
#include "plat/uidisplay.h"
#include "plat/uidlg.h"

namespace {

constexpr fmcli::Program kProgram{
    "fmccenter",
    "usage: fmccenter [--administrator yes|no] [--reboot-log FILE] [--plugin LIB]... [--shots DIR]\n"
    "Shows the control centre's tabs (\"CID_AdminTabCtl\", \"CID_ConfigTabCtl\") as buttons;\n"
    "a controller with nothing to offer gives no tab. The controllers' administrator\n"
    "question is answered as --administrator says (default yes); each reboot request\n"
    "adds a line to FILE and is counted on stdout at the end. The plug-ins of the\n"
    "suite's library folder are registered; --plugin registers one more library.\n"
    "Without an X display, or with --shots, each tab is drawn to DIR/ccenter-<tab>.png\n"
    "instead.\n"};

// Reads the options, registers the plug-ins, then either draws the tabs to files and returns or
// runs the window's message loop until it is closed.
int Main(const std::vector<std::string>& args) {
  bool administrator = true;
  std::string rebootLog;
  std::string shots;
  for (size_t i = 0; i < args.size(); ++i) {
    if (fmcli::IsHelp(args[i])) throw fmcli::HelpRequested{};
    // An option that takes a value is recognised only when an argument follows it; a trailing
    // "--shots" therefore ends up as an unknown argument.
    const bool more = i + 1 < args.size();
    if (args[i] == "--administrator" && more) {
      const std::string v = args[++i];
      if (v != "yes" && v != "no")
        throw fmcli::UsageError("--administrator takes yes or no, not '" + v + "'");
      administrator = v == "yes";
    } else if (args[i] == "--reboot-log" && more) {
      rebootLog = args[++i];
    } else if (args[i] == "--plugin" && more) {
      // The library is registered while the arguments are still being read, so it comes before
      // those of the suite's folder. The index has already moved on, so the message names the
      // library, not the option.
      if (GetClassMgr()->Register(BaseString(args[++i].c_str())) == 0)
        throw fmcli::Failure("cannot register '" + args[i] + "'");
    } else if (args[i] == "--shots" && more) {
      shots = args[++i];
    } else {
      throw fmcli::UnknownArgument(args[i]);
    }
  }
  // The tab controllers and everything they open (the passport manager, the
  // common dialogs, the wizards) are plug-ins of the library folder.
  RegisterSuiteFolder("passwiz.so");
  // The centre creates its controllers by class id, so registration has to be finished before
  // Create runs.
  ccenter::ControlCentre centre(administrator, rebootLog);
  const plat::HWND window = centre.Create();
  if (!window) throw fmcli::Failure("no tab controller could be created: is passwiz.so registered?");
  if (!shots.empty() || !plat::OnRealDisplay()) {
    fmcli::MakeFolders(shots.empty() ? "." : shots);
    const std::vector<std::string> names = centre.TabNames();
    for (size_t i = 0; i < names.size(); ++i) {
      centre.ShowTab(i);
      // Lets the work queued by the tab change, painting included, finish before the picture is
      // taken.
      plat::uiauto::Pump();
      // With "--shots out" the first tab goes to out/ccenter-Passport.png; without the option the
      // current folder is used.
      const std::string path = (shots.empty() ? "." : shots) + "/ccenter-" + names[i] + ".png";
      if (!plat::uiauto::RenderPng(window, path)) throw fmcli::Failure("cannot write '" + path + "'");
      std::printf("fmccenter: tab '%s' drawn to %s\n", names[i].c_str(), path.c_str());
    }
    return 0;
  }
  plat::Msg m;
  // The loop ends on the quit message that the dialog posts for its cancel command, and also when
  // GetMessage reports an error with a negative value.
  while (plat::GetMessage(&m, 0, 0, 0) > 0) {
    // Keyboard navigation between the buttons is handled here; a message consumed this way must
    // not be dispatched a second time.
    if (plat::IsDialogMessage(window, &m)) continue;
    plat::TranslateMessage(&m);
    plat::DispatchMessage(&m);
  }
  std::printf("fmccenter: %u reboot request(s)\n", centre.RebootRequests());
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return fmcli::Run(kProgram, argc, argv, Main); }
