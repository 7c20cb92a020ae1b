// The plain exports the host suite's logon module calls.
#include <strings.h>

#include <cstring>

#include "ErrorCodes.h"
#include "FacePtr.h"
#include "PassportManager.h"
#include "Trace.h"
#include "UserNames.h"
#include "dlgkit/DlgFaces.h"
#include "plat/error.h"
#include "uvmbridge/UvmFaces.h"
#include "wizframe/ParamMap.h"

TRACE_MODULE("csskv");

namespace uvm {
namespace {

void TraceError(const char* step, const Error& e) {
  TRACE(1, "%s", step);
  for (uint32_t i = 0; i < e.GetLayerCount(); ++i)
    TRACE(1, "[%02u] : %s(%08x)", i, e.GetText(i).c_str(), e.GetCode(i));
}

bool IsDefaultPassportRemote(PassportManager& manager) {
  MemoryProperties info = manager.GetPassportTypeInfo(BaseString(""));
  ParamMap dsn;
  dsn.Parse(info.GetString(BaseString("DSN"), BaseString("")));
  return std::strcmp(dsn.Get("REMOTE").c_str(), "1") == 0;
}

BaseString FindLocalPassportIdent(PassportManager& manager) {
  constexpr size_t kPrefixSize = 13;  // "LocalPassport"
  for (const PassportDescription& type : manager.EnumPassportTypes()) {
    TRACE(2, "passport %s", type.ident.c_str());
    ParamMap map;
    map.Parse(type.ident);
    if (strncasecmp(map.Get("PASSTYPE").c_str(), "LocalPassport", kPrefixSize) == 0) return type.ident;
  }
  return BaseString("");
}

// The identification string of the passport a user name stands for.
BaseString UserPassportIdent(PassportManager& manager, const SplitName& name) {
  ParamMap map;
  if (IsDefaultPassportRemote(manager) && !name.domain.empty()) {
    map.Parse(manager.GetDefaultPassport().ident);
    map.Set("PASSPORT", BaseString(name.user.c_str()));
    map.Set("DATABASE", BaseString(name.domain.c_str()));
  } else {
    map.Parse(FindLocalPassportIdent(manager));
    map.Set("PASSPORT", BaseString(MakeLocalPassportName(name.user, name.domain).c_str()));
  }
  return map.Format();
}

bool SamePassport(const BaseString& a, const BaseString& b) {
  ParamMap ma;
  ParamMap mb;
  ma.Parse(a);
  mb.Parse(b);
  return strcasecmp(ma.Get("PASSPORT").c_str(), mb.Get("PASSPORT").c_str()) == 0;
}

void ShowError(const Error& e, const BaseString& event) {
  try {
    FacePtr<Gui::CommonDialogs> dialogs(BaseString("CID_Gui::CommonDialogs"), BaseString(""));
    dialogs->ShowError(e, 0, BaseString(""), false, event, 0, BaseString(""));
  } catch (const Error& shown) {
    TraceError("Cannot show the error", shown);
  }
}

}  // namespace
}  // namespace uvm

extern "C" __attribute__((visibility("default"))) uint32_t VerifyDataInGINA(uint32_t owner,
                                                                            const char16_t* pwUsername,
                                                                            uvm::GinaPtrs* ginaPtrs,
                                                                            int32_t* bResult) {
  TRACE_ASSERT(pwUsername);
  TRACE_ASSERT(bResult);
  if (!pwUsername || !bResult) return uvm::kVerifyFailedShown;
  TRACE(2, "VerifyDataInGINA %p, %p", static_cast<void*>(ginaPtrs), static_cast<void*>(bResult));
  *bResult = 0;
  try {
    std::string name;
    if (!uvm::NameFromWide(pwUsername, &name))
      throw Error(plat::ERROR_INVALID_PARAMETER, BaseString("User name"));
    FacePtr<PassportManager> manager(BaseString("CID_PassportManager"), BaseString("kvserver"));
    const uvm::SplitName split = uvm::SplitUserName(name, uvm::ComputerName());
    const BaseString requested = uvm::UserPassportIdent(*manager, split);
    FacePtr<ClientCaptionDialogGetter> getter(BaseString("CID_CaptionDialog"), BaseString("kvserver"));
    FacePtr<ClientCaptionDialog> caption = getter->Get();
    caption->SetParent(owner);
    MemoryProperties none;
    BaseString ident = requested;
    manager->OpenPassport(&none, ident, 1);
    TRACE(2, "%s -> %s", ident.c_str(), requested.c_str());
    *bResult = uvm::SamePassport(ident, requested) ? 1 : 0;
    TRACE(2, "Operation result %d", *bResult);
  } catch (const Error& e) {
    uvm::TraceError("Cannot verify", e);
    if (e.HasCode(ERROR_CANCELLED)) return uvm::kVerifyCancelled;
    uvm::ShowError(e, BaseString(""));
    return uvm::kVerifyFailedShown;
  }
  return uvm::kVerifyRan;
}
