// Proxies and stubs of the dialog interfaces, from one table per interface.
// Method numbers are the slot less two, except the interrupt-event pair of
// the caption (8 get, 7 set) and the caption's DoModal (11) and SetCanceler
// (12); 9 and 10 are not used.
#include "Proxies.h"
#include "RemoteMethods.h"
#include "dlgkit/DlgFaces.h"

namespace dlg {

namespace {

using remote::Extend;
using remote::M;
using remote::Methods;

// ---- caption ----

using ClientCaptionMethods = Methods<M<1, &ClientCaptionDialog::GetParent>,          //
                                     M<2, &ClientCaptionDialog::SetParent>,          //
                                     M<3, &ClientCaptionDialog::Show>,               //
                                     M<4, &ClientCaptionDialog::Refresh>,            //
                                     M<5, &ClientCaptionDialog::GetConfig>,          //
                                     M<6, &ClientCaptionDialog::SetConfig>,          //
                                     M<7, &ClientCaptionDialog::SetInterruptEvent>,  //
                                     M<8, &ClientCaptionDialog::GetInterruptEvent>>;
// NOLINTBEGIN(readability-magic-numbers): the wire's method numbers
using CaptionMethods = Extend<ClientCaptionMethods, M<11, &CaptionDialog::DoModal>>;
using Caption2Methods = Extend<CaptionMethods, M<12, &CaptionDialog2::SetCanceler>>;
// NOLINTEND(readability-magic-numbers)

template <class X, class T>
class ClientCaptionProxyT : public RemoteProxy<X, T> {
 public:
  // X is the interface the proxy serves, and its method list turns the member pointer into a
  // method number. For an inherited method, &X::GetParent names the base interface's member, so
  // the entries written for ClientCaptionDialog also match when X is CaptionDialog or
  // CaptionDialog2. The base class depends on template parameters, so Call needs this->template.
  uint32_t GetParent(bool create) override { return this->template Call<&X::GetParent>(create); }
  void SetParent(uint32_t window) override { this->template Call<&X::SetParent>(window); }
  bool Show(bool show) override { return this->template Call<&X::Show>(show); }
  void Refresh() override { this->template Call<&X::Refresh>(); }
  void GetConfig(Properties& out) override { this->template Call<&X::GetConfig>(out); }
  void SetConfig(const Properties& config) override { this->template Call<&X::SetConfig>(config); }
  BaseString GetInterruptEvent() override { return this->template Call<&X::GetInterruptEvent>(); }
  void SetInterruptEvent(const BaseString& name) override {
    this->template Call<&X::SetInterruptEvent>(name);
  }
};

// DoModal sits in its own layer because two proxies share it and ClientCaptionProxy does without
// it. T must list it, as CaptionMethods and Caption2Methods do through Extend.
template <class X, class T>
class CaptionProxyT : public ClientCaptionProxyT<X, T> {
 public:
  int DoModal(const FacePtr<ContentsDialog>& contents, bool autoHide) override {
    return this->template Call<&X::DoModal>(contents, autoHide);
  }
};

class ClientCaptionProxy : public ClientCaptionProxyT<ClientCaptionDialog, ClientCaptionMethods> {};
class CaptionProxy : public CaptionProxyT<CaptionDialog, CaptionMethods> {};
// Inherits the eight basic methods and DoModal, and adds number 12. Here the base is a concrete
// type, so Call is found without this->template.
class Caption2Proxy : public CaptionProxyT<CaptionDialog2, Caption2Methods> {
 public:
  // Null is a meaningful argument: ServerCaptionDialog passes it to take its canceler off the
  // window.
  void SetCanceler(const FacePtr<CaptionCanceler>& canceler) override {
    Call<&CaptionDialog2::SetCanceler>(canceler);
  }
};

// The caption window polls the service's canceler through this interface.
// ServerCaptionDialog::IsCanceled takes an Error thrown by such a call as cancelled, so a canceler
// that can no longer be reached counts as a yes.
class CancelerProxy : public RemoteProxy<CaptionCanceler, Methods<M<1, &CaptionCanceler::IsCanceled>>> {
 public:
  bool IsCanceled() override { return Call<&CaptionCanceler::IsCanceled>(); }
};

// The interface's method shares its name with a member of Proxy. Declaring Get here would hide
// that member, so the using-declaration keeps it visible beside the override.
class GetterProxy
    : public RemoteProxy<ClientCaptionDialogGetter, Methods<M<1, &ClientCaptionDialogGetter::Get>>> {
 public:
  using Proxy::Get;
  FacePtr<ClientCaptionDialog> Get() override { return Call<&ClientCaptionDialogGetter::Get>(); }
};

// The empty list means no method can be called through this proxy. The interface still has its
// entry in kProxyStubs, since DoModal passes a ContentsDialog as an argument.
class ContentsProxy : public RemoteProxy<ContentsDialog, Methods<>> {};

// ---- contents dialogs and callbacks ----

class PasswordCallbackProxy
    : public RemoteProxy<CdPasswordCallback, Methods<M<1, &CdPasswordCallback::OnCommand>>> {
 public:
  // message is the one argument passed by non-const reference, so the callback can write text back
  // beside its bool result.
  bool OnCommand(uint32_t cancelled, const BaseString& password, BaseString& message) override {
    return Call<&CdPasswordCallback::OnCommand>(cancelled, password, message);
  }
};

class UserIdCallbackProxy
    : public RemoteProxy<CdUserIdCallback, Methods<M<1, &CdUserIdCallback::OnCommand>>> {
 public:
  bool OnCommand(uint32_t cancelled, const BaseString& userId, BaseString& message) override {
    return Call<&CdUserIdCallback::OnCommand>(cancelled, userId, message);
  }
};

class UserIdPasswordCallbackProxy
    : public RemoteProxy<CdUserIdPasswordCallback, Methods<M<1, &CdUserIdPasswordCallback::OnCommand>>> {
 public:
  // userId and password have the same type, so exchanging them here would compile and deliver the
  // password as the user name. They must stay in the interface's order.
  bool OnCommand(uint32_t cancelled, const BaseString& userId, const BaseString& password,
                 BaseString& message) override {
    return Call<&CdUserIdPasswordCallback::OnCommand>(cancelled, userId, password, message);
  }
};

class ParamCallbackProxy : public RemoteProxy<CdParamCallback, Methods<M<1, &CdParamCallback::OnCommand>>> {
 public:
  bool OnCommand(uint32_t cancelled, const std::vector<BaseString>& values, BaseString& message) override {
    return Call<&CdParamCallback::OnCommand>(cancelled, values, message);
  }
};

using PasswordMethods = Methods<M<1, &CdPassword::SetCallback>, M<2, &CdPassword::SetAddText>>;

// Numbers count within one interface: SetAddText is 2 here but 3 in CdUserId and CdUserIdPassword,
// so these dialogs cannot share one list.
class PasswordProxy : public RemoteProxy<CdPassword, PasswordMethods> {
 public:
  void SetCallback(const FacePtr<CdPasswordCallback>& cb) override { Call<&CdPassword::SetCallback>(cb); }
  void SetAddText(const BaseString& text) override { Call<&CdPassword::SetAddText>(text); }
};

using UserIdMethods =
    Methods<M<1, &CdUserId::SetCallback>, M<2, &CdUserId::SetUserId>, M<3, &CdUserId::SetAddText>>;

class UserIdProxy : public RemoteProxy<CdUserId, UserIdMethods> {
 public:
  void SetCallback(const FacePtr<CdUserIdCallback>& cb) override { Call<&CdUserId::SetCallback>(cb); }
  void SetUserId(const BaseString& user) override { Call<&CdUserId::SetUserId>(user); }
  void SetAddText(const BaseString& text) override { Call<&CdUserId::SetAddText>(text); }
};

using UserIdPasswordMethods =
    Methods<M<1, &CdUserIdPassword::SetCallback>, M<2, &CdUserIdPassword::SetUserId>,
            M<3, &CdUserIdPassword::SetAddText>>;

class UserIdPasswordProxy : public RemoteProxy<CdUserIdPassword, UserIdPasswordMethods> {
 public:
  void SetCallback(const FacePtr<CdUserIdPasswordCallback>& cb) override {
    Call<&CdUserIdPassword::SetCallback>(cb);
  }
  // Unlike CdUserId::SetUserId this one carries an editable flag, so the two interfaces keep
  // separate proxies although their numbers 1 to 3 go to methods of the same names.
  void SetUserId(const BaseString& user, bool editable) override {
    Call<&CdUserIdPassword::SetUserId>(user, editable);
  }
  void SetAddText(const BaseString& text) override { Call<&CdUserIdPassword::SetAddText>(text); }
};

using ParamMethods = Methods<M<1, &CdParam::SetCallback>, M<2, &CdParam::AddEdit>, M<3, &CdParam::SetEdit>,
                             M<4, &CdParam::AddCombo>, M<5, &CdParam::SetCombo>,
                             M<6, &CdParam::SetControlState>, M<7, &CdParam::SetAddText>>;

class ParamProxy : public RemoteProxy<CdParam, ParamMethods> {
 public:
  void SetCallback(const FacePtr<CdParamCallback>& cb) override { Call<&CdParam::SetCallback>(cb); }
  // The two bools at the end are easy to swap unnoticed: AddEdit(label, value, true, false) sets
  // password and leaves readOnly off.
  int AddEdit(const BaseString& label, const BaseString& value, bool password, bool readOnly) override {
    return Call<&CdParam::AddEdit>(label, value, password, readOnly);
  }
  // Addresses a control by index and has no label argument, so this call cannot change the label
  // given in AddEdit.
  void SetEdit(int index, const BaseString& value, bool password, bool readOnly) override {
    Call<&CdParam::SetEdit>(index, value, password, readOnly);
  }
  int AddCombo(const BaseString& label, const BaseString& value, const std::vector<BaseString>& items,
               bool listOnly, bool sorted) override {
    return Call<&CdParam::AddCombo>(label, value, items, listOnly, sorted);
  }
  void SetCombo(int index, const BaseString& value, const std::vector<BaseString>& items, bool listOnly,
                bool sorted) override {
    Call<&CdParam::SetCombo>(index, value, items, listOnly, sorted);
  }
  void SetControlState(int index, bool enabled) override { Call<&CdParam::SetControlState>(index, enabled); }
  void SetAddText(const BaseString& text) override { Call<&CdParam::SetAddText>(text); }
};

// ---- common dialogs ----

using CommonDialogsMethods =
    Methods<M<1, &Gui::CommonDialogs::ShowError>, M<2, &Gui::CommonDialogs::MessageBox>,
            M<3, &Gui::CommonDialogs::MessageBoxEx>>;

class CommonDialogsProxy : public RemoteProxy<Gui::CommonDialogs, CommonDialogsMethods> {
 public:
  // extra, event and okText are all strings and are passed on by position, so their order must
  // follow the interface.
  bool ShowError(const Error& error, uint32_t owner, const BaseString& extra, bool showCancelled,
                 const BaseString& event, uint32_t seconds, const BaseString& okText) override {
    return Call<&Gui::CommonDialogs::ShowError>(error, owner, extra, showCancelled, event, seconds, okText);
  }
  int MessageBox(uint32_t owner, const BaseString& text, const BaseString& caption, uint32_t flags,
                 const BaseString& event, uint32_t idleSeconds) override {
    return Call<&Gui::CommonDialogs::MessageBox>(owner, text, caption, flags, event, idleSeconds);
  }
  // Takes caption before text, whereas MessageBox takes text before caption. Both are strings, so
  // a mix-up compiles and shows the title as the body.
  int MessageBoxEx(uint32_t owner, const BaseString& caption, const BaseString& text, uint32_t icon,
                   const std::list<BaseString>& captions, uint32_t options, const BaseString& event,
                   uint32_t idleSeconds) override {
    return Call<&Gui::CommonDialogs::MessageBoxEx>(owner, caption, text, icon, captions, options, event,
                                                   idleSeconds);
  }
};

}  // namespace

// LibEnumClasses lists these entries, and LibCreateInstance searches them after the class table.
// The size 15 also stands in Proxies.h, so a new interface needs both numbers raised; a missing
// initialiser can go unnoticed and leave a blank entry at the end. The declaration in the header
// gives this const array external linkage, which it would not have by itself.
const ProxyStubEntry kProxyStubs[15] = {
    MakeRemoteEntry<ClientCaptionProxy>(),
    MakeRemoteEntry<CaptionProxy>(),
    MakeRemoteEntry<Caption2Proxy>(),
    MakeRemoteEntry<CancelerProxy>(),
    MakeRemoteEntry<GetterProxy>(),
    MakeRemoteEntry<ContentsProxy>(),
    MakeRemoteEntry<PasswordCallbackProxy>(),
    MakeRemoteEntry<PasswordProxy>(),
    MakeRemoteEntry<UserIdCallbackProxy>(),
    MakeRemoteEntry<UserIdProxy>(),
    MakeRemoteEntry<ParamCallbackProxy>(),
    MakeRemoteEntry<ParamProxy>(),
    MakeRemoteEntry<UserIdPasswordCallbackProxy>(),
    MakeRemoteEntry<UserIdPasswordProxy>(),
    MakeRemoteEntry<CommonDialogsProxy>(),
};

}  // namespace dlg
