/*
 * Runs a modal dialog that collects user name, domain and password, and hands them back only when
 * the user confirms. UserLogon puts the starting values into a UserLogonParams on its stack, and
 * the dialog procedure keeps a pointer to that record in the dialog's user data, so its messages
 * work on the same state. Initialisation decides whether the domain row is shown and starts a
 * timer that polls the optional cancel event. OK copies the fields into the record before the
 * dialog ends, and UserLogon then passes them on; other endings become an exception.
 */
#include "UserLogon.h"
#include <memory>
#include <string>
#include "Branding.h"
#include "EnumDomains.h"
#include "Error.h"
#include "ErrorCodes.h"
#include "Trace.h"
#include "dlgkit/DialogBase.h"
#include "dlgkit/KbdIndicator.h"
#include "plat/directory.h"
#include "plat/msgbox.h"
#include "plat/named.h"
#include "plat/process.h"
#include "plat/regkey.h"
#include "plat/uidlg.h"

TRACE_MODULE("userlogon");

namespace logonver {
namespace {

constexpr uintptr_t kCancelTimer = 1;
constexpr const char kNetworkLogonKey[] = "Network\\Logon";

// Lives for one DialogBoxParam call. user and domain carry starting values in and the typed text
// out; password only comes out. A null cancelEvent means that no event can end the dialog.
struct UserLogonParams {
  BaseString user;
  BaseString domain;
  BaseString password;
  bool isWindows9x = false;
  bool domainsFilled = false;
  std::unique_ptr<plat::NamedEvent> cancelEvent;
};

// The field's text, cut to what a path-sized buffer holds; the window
// system's copy is wiped (the field may hold a password).
BaseString ReadField(plat::HWND dialog, int id) {
  const BaseString text = dlg::TakeWindowText(plat::GetDlgItem(dialog, id));
  if (text.GetLength() < kMaxPath) return text;
  return BaseString(text.c_str(), text.c_str() + (kMaxPath - 1));
}

// Hiding leaves both controls in the dialog, so OK still reads the text of the domain field.
void HideDomainRow(plat::HWND dialog) {
  plat::ShowWindow(plat::GetDlgItem(dialog, kIdDomainField), plat::SW_HIDE);
  plat::ShowWindow(plat::GetDlgItem(dialog, kIdDomainLabelField), plat::SW_HIDE);
}

// On Windows 9x the domain row is hidden only when the key opens and LMLogon is unreadable or 0; a
// key that cannot be opened leaves it visible. On NT it is hidden on a workgroup computer, and
// otherwise starts with a single entry, which FillDomains extends later.
void InitDomain(plat::HWND dialog, UserLogonParams& params) {
  plat::HWND field = plat::GetDlgItem(dialog, kIdDomainField);
  if (params.isWindows9x) {
    plat::RegKey key;
    if (key.Open(plat::HKEY_LOCAL_MACHINE, kNetworkLogonKey, plat::KEY_READ) != 0) {
      plat::SetWindowText(field, params.domain.c_str());
      return;
    }
    uint32_t lmLogon = 0;
    if (key.ReadDword("LMLogon", &lmLogon) == 0 && lmLogon != 0) {
      plat::SetWindowText(field, params.domain.c_str());
    } else {
      HideDomainRow(dialog);
    }
    return;
  }
  if (IsWorkgroupComputer()) {
    HideDomainRow(dialog);
    return;
  }
  plat::SendMessage(field, plat::CB_RESETCONTENT, 0, 0);
  const std::string shown =
      params.domain.IsEmpty() ? plat::ComputerName() : std::string(params.domain.c_str());
  plat::SendMessage(field, plat::CB_ADDSTRING, 0, reinterpret_cast<plat::LPARAM>(shown.c_str()));
  // Index 0 exists because the list was emptied above and has just received one string.
  plat::SendMessage(field, plat::CB_SETCURSEL, 0, 0);
}

// Puts off the enumeration until the user first opens the list or changes the selection. The flag
// is part of the record, so later notifications in the same dialog return at once.
void FillDomains(plat::HWND dialog, UserLogonParams& params) {
  if (params.domainsFilled) return;
  plat::HWND field = plat::GetDlgItem(dialog, kIdDomainField);
  for (const BaseString& name : EnumerateDomains()) {
    if (plat::SendMessage(field, plat::CB_FINDSTRING, static_cast<plat::WPARAM>(-1),
                          reinterpret_cast<plat::LPARAM>(name.c_str())) == plat::CB_ERR)
      plat::SendMessage(field, plat::CB_ADDSTRING, 0, reinterpret_cast<plat::LPARAM>(name.c_str()));
  }
  params.domainsFilled = true;
}

// The indicator needs the input languages of NT 5 and later; earlier
// systems show no frame at all. It lives in the frame's user data.
void AttachIndicator(plat::HWND dialog) {
  const plat::HWND frame = plat::GetDlgItem(dialog, kIdKeyboardFrame);
  if (!frame) return;
  const plat::OsVersion os = plat::GetOsVersion();
  if (os.platformId != plat::VER_PLATFORM_WIN32_NT || os.major <= 4) {
    plat::ShowWindow(frame, plat::SW_HIDE);
    return;
  }
  auto indicator = std::make_unique<dlg::KbdIndicator>();
  // Create runs before release, so ownership passes to the window only on success. After a failure
  // 0 is stored and the unique_ptr still deletes the object.
  plat::SetWindowLongPtr(frame, plat::GWLP_USERDATA,
                         indicator->Create(frame) ? reinterpret_cast<intptr_t>(indicator.release()) : 0);
}

void DetachIndicator(plat::HWND dialog) {
  const plat::HWND frame = plat::GetDlgItem(dialog, kIdKeyboardFrame);
  if (!frame) return;
  // Takes ownership back from the frame, so the indicator is deleted when this function returns. A
  // frame that was hidden or whose Create failed yields null.
  std::unique_ptr<dlg::KbdIndicator> indicator(
      reinterpret_cast<dlg::KbdIndicator*>(plat::GetWindowLongPtr(frame, plat::GWLP_USERDATA)));
  if (!indicator) return;
  if (indicator->IsAttached()) indicator->Detach();
  plat::SetWindowLongPtr(frame, plat::GWLP_USERDATA, 0);
}

intptr_t UserLogonProc(plat::HWND dialog, uint32_t message, plat::WPARAM wParam, plat::LPARAM lParam) {
  // Null until WM_INITDIALOG has stored it. Windows sends some messages earlier, such as
  // WM_SETFONT, so the cases that may need the record test it first.
  auto* params = reinterpret_cast<UserLogonParams*>(plat::GetWindowLongPtr(dialog, plat::GWLP_USERDATA));
  switch (message) {
    case plat::WM_INITDIALOG: {
      TRACE(3, "WM_INITDIALOG");
      params = reinterpret_cast<UserLogonParams*>(lParam);
      plat::SetWindowLongPtr(dialog, plat::GWLP_USERDATA, lParam);
      AttachIndicator(dialog);
      InitDomain(dialog, *params);
      if (!params->user.IsEmpty()) plat::SetDlgItemText(dialog, kIdUserField, params->user.c_str());
      CenterWindow(dialog, 3);
      AttachBrandingBitmap(dialog);
      plat::SetTimer(dialog, kCancelTimer, kCancelPollMs, nullptr);
      return 1;
    }
    case plat::WM_TIMER:
      TRACE(4, "WM_TIMER");
      if (params && params->cancelEvent) {
        plat::Waitable* objects[1] = {params->cancelEvent.get()};
        // A timeout of 0 only looks at the event, so the dialog stays responsive. Ending with
        // IDCANCEL gives the caller the same error as the Cancel button.
        if (plat::WaitForMultipleObjects(objects, 1, false, 0) == plat::WAIT_OBJECT_0) {
          TRACE(2, "interrpted by time");
          plat::EndDialog(dialog, plat::IDCANCEL);
        }
      }
      return 1;
    case plat::WM_COMMAND: {
      TRACE(3, "WM_COMMAND");
      // The low 16 bits name the control, the next 16 the notification: 0x000703FF gives id 1023
      // and code 7.
      const int id = static_cast<int>(wParam & 0xFFFF);
      const uint32_t code = static_cast<uint32_t>(wParam >> 16) & 0xFFFF;
      if (id == kIdDomainField && (code == plat::CBN_DROPDOWN || code == plat::CBN_SELCHANGE)) {
        if (params) FillDomains(dialog, *params);
      } else if (id == plat::IDCANCEL) {
        plat::EndDialog(dialog, plat::IDCANCEL);
      } else if (id == plat::IDOK && params) {
        // The fields must be read before the dialog ends, because its controls are gone once
        // DialogBoxParam returns.
        params->user = ReadField(dialog, kIdUserField);
        params->password = ReadField(dialog, kIdPasswordField);
        params->domain = ReadField(dialog, kIdDomainField);
        plat::EndDialog(dialog, plat::IDOK);
      }
      return 1;
    }
    case plat::WM_ERASEBKGND:
    case plat::WM_QUERYNEWPALETTE:
    case plat::WM_PALETTECHANGED:
      return BrandingWindowProc(dialog, message, wParam, lParam);
    // The dialog receives WM_DESTROY before its child windows are destroyed, so the keyboard frame
    // and the pointer in its user data can still be reached.
    case plat::WM_DESTROY:
      TRACE(3, "WM_DESTROY");
      plat::KillTimer(dialog, kCancelTimer);
      DetachIndicator(dialog);
      return 0;
    default:
      return 0;
  }
}

}  // namespace

void UserLogon(plat::HWND parent, plat::HINSTANCE module, BaseString& user, BaseString& domain,
               BaseString& password, const BaseString& cancelEventName) {
  TRACE(2, "UserLogon %s", cancelEventName.c_str());
  UserLogonParams params;
  params.user = user;
  params.domain = domain;
  if (!cancelEventName.IsEmpty()) {
    TRACE(3, "Create timeout");
    // A missing event only leaves the dialog without an outside cancel.
    params.cancelEvent = plat::NamedEvent::Open(cancelEventName.c_str());
  }
  params.isWindows9x = plat::GetOsVersion().platformId == plat::VER_PLATFORM_WIN32_WINDOWS;
  // The call returns only after the dialog has ended, so the procedure may keep a pointer to the
  // local params.
  const intptr_t result =
      plat::DialogBoxParam(module, params.isWindows9x ? kUserLogonDialog9x : kUserLogonDialogNt, parent,
                           &UserLogonProc, reinterpret_cast<plat::LPARAM>(&params));
  // A dialog that could not be created returns 0 or -1 and also ends here, before the caller's
  // strings are changed.
  if (result != plat::IDOK) {
    throw Error(ERROR_CANCELLED, BaseString("Operation cancelled by user."));
  }
  domain = params.domain;
  user = params.user;
  password = params.password;
}

}  // namespace logonver
