/*
 * Runs the store's dialogs inside a shared caption window. The Ask functions fill a parameter
 * dialog with fields and attach a CheckedCallback; its check refuses bad input with a message or
 * stores the accepted values in the callback, from where they are copied out once DoModal returns
 * 1. Any other result throws ERROR_CANCELLED and leaves the outputs untouched. Texts set by
 * PrepareCaption last as long as the hold it returns, so the caller must keep that hold while it
 * uses the other functions.
 */
#include "Dialogs.h"

#include <cstring>
#include "Common.h"
#include "CountedObject.h"
#include "Error.h"
#include "ErrorCodes.h"
#include "FacePtr.h"
#include "Names.h"
#include "Properties.h"
#include "ResourceManager.h"
#include "Trace.h"
#include "dlgkit/DlgFaces.h"
#include "plat/uidlg.h"

TRACE_MODULE("PassportDialogs");

namespace passvault::dialogs {

namespace {

constexpr size_t kMaxNameBytes = 255;      // the name dialogs: bytes without the zero
constexpr size_t kMaxUserIdChars = 256;    // the identification dialog: characters
constexpr uint32_t kCaptionTitle = 23504;  // of the skin module "ResKv.dll"
constexpr const char kNewerData[] =
    "Server contains newer data than the data cached on this computer.\r\nData from the server will be "
    "loaded "
    "and will replace your local data. Any changes of local passport data made off-line will be lost.";

// Trims the name and checks it; false with message when refused.
bool CheckName(const BaseString& value, bool tooLong, BaseString& message, BaseString& name) {
  // name receives the trimmed text even when the check then fails, so callers pass a local and
  // copy it after success. The caller works out tooLong because the two dialogs measure length
  // differently.
  name = value;
  name.Trim(" \t\n");
  if (tooLong) {
    message = S("Username is too long.");
    return false;
  }
  if (name.IsEmpty()) {
    message = S("Username is missing.");
    return false;
  }
  if (!HasNoIllegalChars(name)) {
    message.Format("Username: %s is invalid. Wrong characters were used (Illegal characters: %s).",
                   name.c_str(), kIllegalNameChars);
    return false;
  }
  return true;
}

// Takes its argument by value, so trimming leaves the caller's string as it was.
BaseString Trimmed(BaseString s) {
  s.Trim(" \t\n");
  return s;
}

using Check = bool (*)(uint32_t, const std::vector<BaseString>&, BaseString&, BaseString&, BaseString&);

// The dialog's callback: the check decides, the two accepted values stay here.
class CheckedCallback : public CdParamCallback {
 public:
  using Faces = FaceList<CdParamCallback>;
  explicit CheckedCallback(Check check) : mCheck(check) {}
  // A refused or cancelled command leaves mFirst and mSecond as they were, which lets AskUser
  // preset mSecond.
  bool OnCommand(uint32_t cancelled, const std::vector<BaseString>& values, BaseString& message) override {
    return mCheck(cancelled, values, message, mFirst, mSecond);
  }
  BaseString mFirst;
  BaseString mSecond;

 private:
  Check mCheck;
};

}  // namespace

bool CheckNameAndPassword(uint32_t cancelled, const std::vector<BaseString>& values, BaseString& message,
                          BaseString& name, BaseString& password) {
  // Cancelling is accepted before the values are looked at, so an invalid name cannot hold up a
  // cancel. The outputs are not set in that case.
  if (cancelled == 1 || values.empty()) return true;
  BaseString checked;
  // Length is taken after trimming and in bytes: 200 letters of two bytes each make 400 and are
  // refused, though CheckUserId, counting characters, accepts 200. Exactly 255 bytes pass.
  if (!CheckName(values[0], std::strlen(Trimmed(values[0]).c_str()) > kMaxNameBytes, message, checked))
    return false;
  name = checked;
  // The password is kept exactly as typed, since blanks at its ends may belong to it.
  password = values.size() > 1 ? values[1] : BaseString();
  return true;
}

bool CheckUserId(uint32_t cancelled, const std::vector<BaseString>& values, BaseString& message,
                 BaseString& user, BaseString& database) {
  if (cancelled == 1 || values.empty()) return true;
  BaseString checked;
  if (!CheckName(values[0], Trimmed(values[0]).GetLength() > kMaxUserIdChars, message, checked)) return false;
  user = checked;
  // When the dialog has no domain field, only one value arrives and the database already in the
  // callback must survive.
  if (values.size() > 1) database = values[1];
  return true;
}

namespace {

// The skin's title of the caption window; empty when the skin has none.
BaseString CaptionTitle() {
  try {
    FacePtr<ResourceManager> resources(S("CID_ResourceManager"), S(""));
    const auto module = static_cast<plat::HINSTANCE>(resources->GetModule(S("ResKv.dll"), BaseString()));
    return BaseString(plat::LoadString(module, kCaptionTitle).c_str());
  } catch (const Error& e) {
    // Only the title bar goes without: the dialogs work.
    TraceError("No title for the caption window", e);
  }
  return BaseString();
}

}  // namespace

CaptionHold PrepareCaption(const char* text) {
  FacePtr<CaptionDialog> caption(S("CID_CaptionDialog"), S(""));
  MemoryProperties config;
  caption->GetConfig(config);
  bool changed = false;
  // TYPE_NONE means that the value was never set, so a title or text the caller put there is kept,
  // even an empty one. The configuration is written back only if something was filled in.
  if (config.GetType(S(kCcdWindowTitle)) == Properties::TYPE_NONE) {
    config.SetString(S(kCcdWindowTitle), CaptionTitle());
    changed = true;
  }
  if (config.GetType(S(kCcdText)) == Properties::TYPE_NONE) {
    config.SetString(S(kCcdText), S(text));
    changed = true;
  }
  if (changed) caption->SetConfig(config);
  // The returned pointer keeps the caption object referenced after the local one is gone; dropping
  // it at once would end the level before any dialog used it.
  return CaptionHold(caption);
}

uint32_t CaptionParent(const Properties* params) {
  FacePtr<CaptionDialog> caption(S("CID_CaptionDialog"), S(""));
  // Null params, or a bag without "HWND", leave the current parent alone. The parent is set before
  // the window is asked for below.
  if (params && params->GetType(S("HWND")) != Properties::TYPE_NONE)
    caption->SetParent(params->GetNumber(S("HWND")));
  return caption->GetParent(true);
}

void ShowCaption() {
  FacePtr<CaptionDialog> caption(S("CID_CaptionDialog"), S(""));
  caption->Show(true);
}

void AskNameAndPassword(const BaseString& addText, const BaseString& name, bool readOnly,
                        const BaseString& database, BaseString& outName, BaseString& outPassword) {
  FacePtr<CaptionDialog> caption(S("CID_CaptionDialog"), S(""));
  auto callback = ModuleObject<CheckedCallback>::CreateObject(&CheckNameAndPassword);
  FacePtr<CdParam> params(S("CID_CdParam"), S("back://"));
  params->SetCallback(FacePtr<CdParamCallback>(callback));
  params->SetAddText(addText);
  // CheckNameAndPassword reads the values by position, so the name must be added first and the
  // password second. The domain is for display: it is read-only and the check ignores its value.
  params->AddEdit(S("Name:"), name, false, readOnly);
  params->AddEdit(S("Password:"), BaseString(), true, false);
  params->AddEdit(S("Domain:"), database, false, true);
  if (caption->DoModal(FacePtr<ContentsDialog>(params), true) != 1)
    throw Error(ERROR_CANCELLED, BaseString());
  outName = callback->mFirst;
  outPassword = callback->mSecond;
}

void AskUser(const BaseString& rememberedUser, const std::vector<BaseString>& databases,
             const BaseString& preselected, BaseString& outUser, BaseString& outDatabase) {
  FacePtr<CaptionDialog> caption(S("CID_CaptionDialog"), S(""));
  auto callback = ModuleObject<CheckedCallback>::CreateObject(&CheckUserId);
  FacePtr<CdParam> params(S("CID_CdParam"), S("back://"));
  params->SetCallback(FacePtr<CdParamCallback>(callback));
  params->AddEdit(S("Name:"), rememberedUser, false, false);
  // With fewer than two databases there is nothing to choose, so no domain field is added and the
  // preselected value goes straight into the callback. For one database "A" the check gets a
  // single value and mSecond stays "A"; with a list, the second value replaces it.
  if (databases.size() >= 2)
    params->AddCombo(S("Domain:"), preselected, databases, true, true);
  else
    callback->mSecond = preselected;
  if (caption->DoModal(FacePtr<ContentsDialog>(params), true) != 1)
    throw Error(ERROR_CANCELLED, BaseString());
  outUser = callback->mFirst;
  outDatabase = callback->mSecond;
}

void ShowNewerDataMessage() {
  try {
    FacePtr<CaptionDialog> caption(S("CID_CaptionDialog"), S(""));
    FacePtr<Gui::CommonDialogs> dialogs(S("CID_Gui::CommonDialogs"), S("back://"));
    // The answer is ignored because the user has no choice to make here.
    dialogs->MessageBox(caption->GetParent(true), S(kNewerData), S("Server Passport"), 0,
                        caption->GetInterruptEvent(), 0);
  } catch (const Error& e) {
    // The message only informs; the server's data are taken either way.
    TRACE(1, "Cannot show the newer-data message: %s", e.Format().c_str());
  }
}

}  // namespace passvault::dialogs
