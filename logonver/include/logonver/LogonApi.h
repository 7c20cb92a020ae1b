#pragma once
// The exports of logonver.so as its caller (the logon front end) sees them.
// The library and its callers are built by one compiler, so C++ types cross
// the boundary; the names are plain C names, resolved with GetProcAddress.
#include <cstdint>
#include <list>
#include "BaseString.h"

namespace logonver {

// Secure-attention values passed to the callback.
constexpr uint32_t kSasTokenInserted = 5;  // WLX_SAS_TYPE_SC_INSERT
constexpr uint32_t kSasTokenRemoved = 6;   // WLX_SAS_TYPE_SC_REMOVE

using LogonCallback = void (*)(uint32_t sasType);
// Window handles of the window system are 32-bit values.
using WindowHandle = uint32_t;

struct PassportListEntry {
  BaseString text1;
  BaseString text2;
  BaseString key;
};

struct PassportSetInfo {
  bool inNotification = false;
  bool reserved = false;
  bool tokenIn = false;
  BaseString text1;
  BaseString ident;
};

using InitializeFn = bool (*)(LogonCallback callback, bool dialUp, WindowHandle* backWindow);
using DeinitializeFn = void (*)();
using SetStateFn = bool (*)(uint32_t state, const BaseString& applicationText);
using IsRasSelectedFn = bool (*)();
using LogonUserDlgFn = bool (*)(BaseString& user, BaseString& domain, BaseString& password,
                                BaseString& oldPassword, bool* dialUp, const BaseString& interruptEvent,
                                bool enrollFirst, bool keepOpen, bool useCurrent, bool noEnrollOffer);
using EnrollUserFn = bool (*)(const BaseString& interruptEvent);
using SetUserDataFn = bool (*)(const BaseString& user, const BaseString& domain, const BaseString& password,
                               const BaseString& interruptEvent);
using CleanUserDataFn = bool (*)(const BaseString& interruptEvent);
using UserPasswordChangeFn = bool (*)(const BaseString& newPassword, const BaseString& interruptEvent);
using GeneratePasswordFn = BaseString (*)();
using GetPasswordRotationFn = uint32_t (*)();
// The user token is the account's user id (the identity the single-logon
// store is called under).
using StoreUnilogonFn = bool (*)(uintptr_t userToken, uint32_t flag);
using CloseUserFn = void (*)();
using SetPassportFn = bool (*)(const BaseString& key, const BaseString& interruptEvent);
using GetPassportListFn = std::list<PassportListEntry> (*)(const BaseString& interruptEvent);
using GetPassportSetInfoFn = PassportSetInfo (*)();
using GetBrandingFn = BaseString (*)(const BaseString& moduleName);

}  // namespace logonver
