#pragma once
// The logon process's dialog function as a plug-in running inside it sees it:
// WlxDialogBoxParam runs a dialog of the caller's module modally with the
// window system, and the secure-attention sequence reaches every dialog it
// runs as the message WLX_WM_SAS.
#include <cstddef>
#include <cstdint>
#include "uvmbridge/UvmFaces.h"

namespace uvmhost {

// The pointers the logon process hands its plug-ins: this provider's handle
// and dialog function.
uvm::GinaPtrs MakeGinaPtrs();

// Runs dialog templateName (a resource number) of module hInst with dlgProc
// and param until it ends; answers its result, -1 when it cannot run (a
// handle not from MakeGinaPtrs, a template name that is not a number, a
// template the module lacks).
int WlxDialogBoxParam(void* hWlx, void* hInst, const char* templateName, uint32_t owner, void* dlgProc,
                      intptr_t param);

// The secure-attention sequence: posts WLX_WM_SAS to every dialog that
// WlxDialogBoxParam runs now, on any thread; answers how many it reached.
size_t SecureAttention();

// The secure-attention sequence of a user who presses it as the next dialog
// comes up: WLX_WM_SAS is posted to that dialog once it is initialised.
void SecureAttentionAtNextDialog();

// How many dialogs WlxDialogBoxParam runs now (shown and not yet ended).
size_t RunningDialogs();

}  // namespace uvmhost
