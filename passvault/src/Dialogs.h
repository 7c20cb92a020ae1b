#pragma once
// The dialogs of the store, shown through the common dialogs in the user's
// process. Kept apart from the device faces, whose header has its own view of
// the caption dialog.
#include <cstdint>
#include <vector>
#include "BaseString.h"
#include "FacePtr.h"
#include "Properties.h"

namespace passvault::dialogs {

// The caption level of an operation: what it set lasts while the hold lives,
// and the dialogs that components further down show use it.
using CaptionHold = FacePtr<BaseFace>;
// Opens the operation's level of the calling thread's caption dialog and
// leaves the skin's title and text in it, unless the caller set them first.
[[nodiscard]] CaptionHold PrepareCaption(const char* text);
// The window that owns what the operation shows in the user's process: the
// caption window, made a child of params' "HWND" when the caller gives one.
uint32_t CaptionParent(const Properties* params);
// Shows the caption window at once.
void ShowCaption();
// The name and password dialog: answers the accepted name and password;
// cancel throws ERROR_CANCELLED.
void AskNameAndPassword(const BaseString& addText, const BaseString& name, bool readOnly,
                        const BaseString& database, BaseString& outName, BaseString& outPassword);
// The identification dialog: the remembered name, and a domain list when there
// are two databases or more (else database is taken as given). Cancel throws
// ERROR_CANCELLED.
void AskUser(const BaseString& rememberedUser, const std::vector<BaseString>& databases,
             const BaseString& preselected, BaseString& outUser, BaseString& outDatabase);
// The message that newer server data replace off-line changes.
void ShowNewerDataMessage();

// The checks of the two dialogs (exposed for tests): true accepts values,
// false refuses them with message.
bool CheckNameAndPassword(uint32_t cancelled, const std::vector<BaseString>& values, BaseString& message,
                          BaseString& name, BaseString& password);
bool CheckUserId(uint32_t cancelled, const std::vector<BaseString>& values, BaseString& message,
                 BaseString& user, BaseString& database);

}  // namespace passvault::dialogs
