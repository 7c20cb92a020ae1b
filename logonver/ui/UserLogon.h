#pragma once
// The user logon dialog: asks for the Windows password of the account the
// logon will use. The caller may name an event that cancels it from outside;
// the dialog looks at it every 300 ms.
#include <cstdint>
#include "BaseString.h"
#include "plat/ui.h"

namespace logonver {

constexpr uint32_t kCancelPollMs = 300;
constexpr int kUserLogonDialog9x = 160;
constexpr int kUserLogonDialogNt = 161;
constexpr int kIdUserField = 1022;
constexpr int kIdPasswordField = 1005;
constexpr int kIdDomainField = 1023;
constexpr int kIdDomainLabelField = 1002;
constexpr int kIdKeyboardFrame = 1003;

// Returns when the user confirmed: domain, user and password then hold the
// fields. Else throws the cancel error and leaves the strings as they were.
void UserLogon(plat::HWND parent, plat::HINSTANCE module, BaseString& user, BaseString& domain,
               BaseString& password, const BaseString& cancelEventName);

}  // namespace logonver
