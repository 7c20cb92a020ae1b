#pragma once
// Driving the server wizards in the wizard frame: the plug-ins they need,
// scripted steps at the idle points of the modal loops, their windows
// found by caption and control id, and the messages the common-dialogs
// stand-in (hcfakedialogs.so) was asked to show.
#include <dlfcn.h>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>
#include "ClassManager.h"
#include "Error.h"
#include "ErrorCodes.h"
#include "fmtest.h"
#include "plat/msgbox.h"
#include "plat/registry.h"
#include "plat/ui.h"
#include "plat/uictl.h"
#include "plat/uidlg.h"
#include "plat/uitest.h"
#include "wizframe/WizardFaces.h"

namespace hctest {

using Lines = std::vector<std::string>;

template <class Fn>
Fn Export(const char* lib, const char* name) {
  return reinterpret_cast<Fn>(::dlsym(::dlopen(fmtest::BinPath(lib).c_str(), RTLD_NOW), name));
}

// The frame, the wizards, the common-dialogs stand-in and the file reader,
// then the configuration manager the test chose.
inline void RegisterWizardLibs(const Lines& more) {
  for (const char* lib : {"resmanager.so", "wizframe.so", "hostclient.so", "hcfakedialogs.so", "filebag.so"})
    GetClassMgr()->Register(BaseString(fmtest::BinPath(lib).c_str()));
  for (const std::string& lib : more) GetClassMgr()->Register(BaseString(fmtest::BinPath(lib).c_str()));
}

// "caption|icon|text" of every message shown since the last call.
inline Lines Messages() { return Export<Lines (*)()>("hcfakedialogs.so", "HcFakeDialogsTake")(); }

// One step per idle point of the modal loops; a step answers false until it
// could do its part.
inline void Script(std::vector<std::function<bool()>> steps) {
  auto shared = std::make_shared<std::vector<std::function<bool()>>>(std::move(steps));
  auto next = std::make_shared<size_t>(0);
  plat::uitest::OnIdle([shared, next] {
    if ((*shared)[*next]()) ++*next;
    return *next == shared->size();
  });
}

// The visible frame and its visible page holding control id.
inline plat::HWND Frame(const char* caption) {
  const plat::HWND frame = plat::uitest::FindTopLevel(caption);
  return frame && plat::IsWindowVisible(frame) ? frame : 0;
}
inline plat::HWND PageWith(const char* caption, int id) {
  const plat::HWND frame = Frame(caption);
  if (!frame) return 0;
  for (plat::HWND child : plat::uitest::Children(frame))
    if (plat::IsWindowVisible(child) && plat::GetDlgItem(child, id)) return child;
  return 0;
}
inline plat::HWND EditDomain() { return Frame("Edit Domain"); }

// Posted, so that a step that opens a modal dialog returns at once.
inline bool Press(plat::HWND window, int id) {
  const plat::WPARAM w = static_cast<plat::WPARAM>(id) | (static_cast<plat::WPARAM>(plat::BN_CLICKED) << 16);
  return window && plat::PostMessage(window, plat::WM_COMMAND, w, 0);
}
inline bool Next(const char* caption) { return Press(Frame(caption), kIdcBtnNext); }
inline bool SetText(plat::HWND dialog, int id, const std::string& text) {
  return plat::SetWindowText(plat::GetDlgItem(dialog, id), text.c_str());
}
inline bool Enabled(plat::HWND page, int id) { return plat::IsWindowEnabled(plat::GetDlgItem(page, id)); }

// The rows of the servers list as "domain=servers".
inline Lines Rows(plat::HWND page) {
  const plat::HWND list = plat::GetDlgItem(page, 1013);
  Lines rows;
  for (int i = 0; i < plat::uitest::ListRowCount(list); ++i)
    rows.push_back(plat::uitest::ListCell(list, i, 0) + "=" + plat::uitest::ListCell(list, i, 1));
  return rows;
}
inline void SelectRow(plat::HWND page, int row) {
  plat::LVITEM item;
  item.stateMask = plat::LVIS_SELECTED | plat::LVIS_FOCUSED;
  item.state = item.stateMask;
  plat::SendMessage(plat::GetDlgItem(page, 1013), plat::LVM_SETITEMSTATE, static_cast<plat::WPARAM>(row),
                    reinterpret_cast<plat::LPARAM>(&item));
}

// Where the pictures go: $HC_SHOTS when set (to look at them), else a
// temporary folder.
inline std::string ShotPath(const char* name) {
  static const std::string dir = [] {
    const char* env = std::getenv("HC_SHOTS");
    return env && *env ? std::string(env) : fmtest::MakeTempDir("hcshots");
  }();
  return dir + "/" + name;
}

// A wizard with "Administrator" set as given.
inline FacePtr<WizardProcess> NewWizard(const char* cid, uint32_t administrator) {
  FacePtr<WizardProcess> wizard(BaseString(cid), BaseString(""));
  MemoryProperties bag;
  bag.SetNumber(BaseString("Administrator"), administrator);
  wizard->SetProperties(bag);
  return wizard;
}
// The error code the wizard ended with (0: finished).
inline uint32_t RunWizard(const FacePtr<WizardProcess>& wizard) {
  try {
    wizard->Run(0);
  } catch (const Error& e) {
    return e.GetCode();
  }
  return 0;
}

}  // namespace hctest
