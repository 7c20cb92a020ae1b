// Proxies and stubs of the dialog interfaces. Method numbers are the slot
// less two, except the interrupt-event pair of the caption (8 get, 7 set)
// and the caption's DoModal (11) and SetCanceler (12).
#include "Proxies.h"
#include "dlgkit/DlgFaces.h"

namespace dlg {

namespace {

using W = MarshalWriter;
using R = MarshalReader;
auto gsNone = [](W&) {};

// The method numbers of the caption dialogs on the wire; 9 and 10 are not used.
enum CaptionMethod : uint32_t {
  kCapGetParent = 1,
  kCapSetParent = 2,
  kCapShow = 3,
  kCapRefresh = 4,
  kCapGetConfig = 5,
  kCapSetConfig = 6,
  kCapSetInterruptEvent = 7,
  kCapGetInterruptEvent = 8,
  kCapDoModal = 11,
  kCapSetCanceler = 12,
};

// ---- caption ----

template <class X>
class ClientCaptionProxyT : public ProxyBase<X> {
 public:
  uint32_t GetParent(bool create) override {
    uint32_t r = 0;
    this->Invoke(
        kCapGetParent, [&](W& w) { w.WriteBool(create); }, [&](R& rd) { r = rd.ReadU32(); });
    return r;
  }
  void SetParent(uint32_t window) override {
    this->Invoke(kCapSetParent, [&](W& w) { w.WriteU32(window); });
  }
  bool Show(bool show) override {
    bool r = false;
    this->Invoke(
        kCapShow, [&](W& w) { w.WriteBool(show); }, [&](R& rd) { r = rd.ReadBool(); });
    return r;
  }
  void Refresh() override { this->Invoke(kCapRefresh, gsNone); }
  void GetConfig(Properties& out) override {
    this->Invoke(kCapGetConfig, gsNone, [&](R& rd) {
      out.Clear();
      rd.ReadProperties(out);
    });
  }
  void SetConfig(const Properties& config) override {
    this->Invoke(kCapSetConfig, [&](W& w) { w.WriteProperties(config); });
  }
  BaseString GetInterruptEvent() override {
    BaseString r;
    this->Invoke(kCapGetInterruptEvent, gsNone, [&](R& rd) { r = rd.ReadString(); });
    return r;
  }
  void SetInterruptEvent(const BaseString& name) override {
    this->Invoke(kCapSetInterruptEvent, [&](W& w) { w.WriteString(name); });
  }
};

template <class X>
class CaptionProxyT : public ClientCaptionProxyT<X> {
 public:
  int DoModal(const FacePtr<ContentsDialog>& contents, bool autoHide) override {
    int r = 0;
    this->Invoke(
        kCapDoModal,
        [&](W& w) {
          w.WriteFace(contents);
          w.WriteBool(autoHide);
        },
        [&](R& rd) { r = rd.ReadI32(); });
    return r;
  }
};

class ClientCaptionProxy : public ClientCaptionProxyT<ClientCaptionDialog> {};
class CaptionProxy : public CaptionProxyT<CaptionDialog> {};
class Caption2Proxy : public CaptionProxyT<CaptionDialog2> {
 public:
  void SetCanceler(const FacePtr<CaptionCanceler>& canceler) override {
    Invoke(kCapSetCanceler, [&](W& w) { w.WriteFace(canceler); });
  }
};

void DispatchClientCaption(ClientCaptionDialog* t, uint32_t m, R& rq, W& rp) {
  switch (m) {
    case kCapGetParent:
      rp.WriteU32(t->GetParent(rq.ReadBool()));
      return;
    case kCapSetParent:
      t->SetParent(rq.ReadU32());
      return;
    case kCapShow:
      rp.WriteBool(t->Show(rq.ReadBool()));
      return;
    case kCapRefresh:
      t->Refresh();
      return;
    case kCapGetConfig: {
      MemoryProperties out;
      t->GetConfig(out);
      rp.WriteProperties(out);
      return;
    }
    case kCapSetConfig: {
      MemoryProperties in;
      rq.ReadProperties(in);
      t->SetConfig(in);
      return;
    }
    case kCapSetInterruptEvent:
      t->SetInterruptEvent(rq.ReadString());
      return;
    case kCapGetInterruptEvent:
      rp.WriteString(t->GetInterruptEvent());
      return;
    default:
      ThrowUnknownMethod();
  }
}
void DispatchCaption(CaptionDialog* t, uint32_t m, R& rq, W& rp) {
  if (m == kCapDoModal) {
    FacePtr<ContentsDialog> contents = rq.ReadFace<ContentsDialog>();
    const bool autoHide = rq.ReadBool();
    rp.WriteI32(t->DoModal(contents, autoHide));
    return;
  }
  DispatchClientCaption(t, m, rq, rp);
}

class ClientCaptionStub : public StubBase<ClientCaptionDialog> {
  void Dispatch(ClientCaptionDialog* t, uint32_t m, R& rq, W& rp) override {
    DispatchClientCaption(t, m, rq, rp);
  }
};
class CaptionStub : public StubBase<CaptionDialog> {
  void Dispatch(CaptionDialog* t, uint32_t m, R& rq, W& rp) override { DispatchCaption(t, m, rq, rp); }
};
class Caption2Stub : public StubBase<CaptionDialog2> {
  void Dispatch(CaptionDialog2* t, uint32_t m, R& rq, W& rp) override {
    if (m == kCapSetCanceler) {
      t->SetCanceler(rq.ReadFace<CaptionCanceler>());
      return;
    }
    DispatchCaption(t, m, rq, rp);
  }
};

class CancelerProxy : public ProxyBase<CaptionCanceler> {
 public:
  bool IsCanceled() override {
    bool r = false;
    Invoke(1, gsNone, [&](R& rd) { r = rd.ReadBool(); });
    return r;
  }
};
class CancelerStub : public StubBase<CaptionCanceler> {
  void Dispatch(CaptionCanceler* t, uint32_t m, R&, W& rp) override {
    if (m != 1) ThrowUnknownMethod();
    rp.WriteBool(t->IsCanceled());
  }
};

class GetterProxy : public ProxyBase<ClientCaptionDialogGetter> {
 public:
  FacePtr<ClientCaptionDialog> Get() override {
    FacePtr<ClientCaptionDialog> r;
    Invoke(1, gsNone, [&](R& rd) { r = rd.ReadFace<ClientCaptionDialog>(); });
    return r;
  }
};
class GetterStub : public StubBase<ClientCaptionDialogGetter> {
  void Dispatch(ClientCaptionDialogGetter* t, uint32_t m, R&, W& rp) override {
    if (m != 1) ThrowUnknownMethod();
    rp.WriteFace(t->Get());
  }
};

class ContentsProxy : public ProxyBase<ContentsDialog> {};
class ContentsStub : public StubBase<ContentsDialog> {
  void Dispatch(ContentsDialog*, uint32_t, R&, W&) override { ThrowUnknownMethod(); }
};

// ---- contents dialogs and callbacks ----

class PasswordCallbackProxy : public ProxyBase<CdPasswordCallback> {
 public:
  bool OnCommand(uint32_t cancelled, const BaseString& password, BaseString& message) override {
    bool r = false;
    Invoke(
        1,
        [&](W& w) {
          w.WriteU32(cancelled);
          w.WriteString(password);
        },
        [&](R& rd) {
          r = rd.ReadBool();
          message = rd.ReadString();
        });
    return r;
  }
};
class PasswordCallbackStub : public StubBase<CdPasswordCallback> {
  void Dispatch(CdPasswordCallback* t, uint32_t m, R& rq, W& rp) override {
    if (m != 1) ThrowUnknownMethod();
    const uint32_t cancelled = rq.ReadU32();
    const BaseString password = rq.ReadString();
    BaseString message;
    rp.WriteBool(t->OnCommand(cancelled, password, message));
    rp.WriteString(message);
  }
};

class UserIdCallbackProxy : public ProxyBase<CdUserIdCallback> {
 public:
  bool OnCommand(uint32_t cancelled, const BaseString& userId, BaseString& message) override {
    bool r = false;
    Invoke(
        1,
        [&](W& w) {
          w.WriteU32(cancelled);
          w.WriteString(userId);
        },
        [&](R& rd) {
          r = rd.ReadBool();
          message = rd.ReadString();
        });
    return r;
  }
};
class UserIdCallbackStub : public StubBase<CdUserIdCallback> {
  void Dispatch(CdUserIdCallback* t, uint32_t m, R& rq, W& rp) override {
    if (m != 1) ThrowUnknownMethod();
    const uint32_t cancelled = rq.ReadU32();
    const BaseString user = rq.ReadString();
    BaseString message;
    rp.WriteBool(t->OnCommand(cancelled, user, message));
    rp.WriteString(message);
  }
};

class UserIdPasswordCallbackProxy : public ProxyBase<CdUserIdPasswordCallback> {
 public:
  bool OnCommand(uint32_t cancelled, const BaseString& userId, const BaseString& password,
                 BaseString& message) override {
    bool r = false;
    Invoke(
        1,
        [&](W& w) {
          w.WriteU32(cancelled);
          w.WriteString(userId);
          w.WriteString(password);
        },
        [&](R& rd) {
          r = rd.ReadBool();
          message = rd.ReadString();
        });
    return r;
  }
};
class UserIdPasswordCallbackStub : public StubBase<CdUserIdPasswordCallback> {
  void Dispatch(CdUserIdPasswordCallback* t, uint32_t m, R& rq, W& rp) override {
    if (m != 1) ThrowUnknownMethod();
    const uint32_t cancelled = rq.ReadU32();
    const BaseString user = rq.ReadString();
    const BaseString password = rq.ReadString();
    BaseString message;
    rp.WriteBool(t->OnCommand(cancelled, user, password, message));
    rp.WriteString(message);
  }
};

class ParamCallbackProxy : public ProxyBase<CdParamCallback> {
 public:
  bool OnCommand(uint32_t cancelled, const std::vector<BaseString>& values, BaseString& message) override {
    bool r = false;
    Invoke(
        1,
        [&](W& w) {
          w.WriteU32(cancelled);
          w.WriteStringVector(values);
        },
        [&](R& rd) {
          r = rd.ReadBool();
          message = rd.ReadString();
        });
    return r;
  }
};
class ParamCallbackStub : public StubBase<CdParamCallback> {
  void Dispatch(CdParamCallback* t, uint32_t m, R& rq, W& rp) override {
    if (m != 1) ThrowUnknownMethod();
    const uint32_t cancelled = rq.ReadU32();
    std::vector<BaseString> values;
    rq.ReadStringVector(values);
    BaseString message;
    rp.WriteBool(t->OnCommand(cancelled, values, message));
    rp.WriteString(message);
  }
};

class PasswordProxy : public ProxyBase<CdPassword> {
 public:
  void SetCallback(const FacePtr<CdPasswordCallback>& cb) override {
    Invoke(1, [&](W& w) { w.WriteFace(cb); });
  }
  void SetAddText(const BaseString& text) override {
    Invoke(2, [&](W& w) { w.WriteString(text); });
  }
};
class PasswordStub : public StubBase<CdPassword> {
  void Dispatch(CdPassword* t, uint32_t m, R& rq, W&) override {
    switch (m) {
      case 1:
        t->SetCallback(rq.ReadFace<CdPasswordCallback>());
        return;
      case 2:
        t->SetAddText(rq.ReadString());
        return;
      default:
        ThrowUnknownMethod();
    }
  }
};

class UserIdProxy : public ProxyBase<CdUserId> {
 public:
  void SetCallback(const FacePtr<CdUserIdCallback>& cb) override {
    Invoke(1, [&](W& w) { w.WriteFace(cb); });
  }
  void SetUserId(const BaseString& user) override {
    Invoke(2, [&](W& w) { w.WriteString(user); });
  }
  void SetAddText(const BaseString& text) override {
    Invoke(3, [&](W& w) { w.WriteString(text); });
  }
};
class UserIdStub : public StubBase<CdUserId> {
  void Dispatch(CdUserId* t, uint32_t m, R& rq, W&) override {
    switch (m) {
      case 1:
        t->SetCallback(rq.ReadFace<CdUserIdCallback>());
        return;
      case 2:
        t->SetUserId(rq.ReadString());
        return;
      case 3:
        t->SetAddText(rq.ReadString());
        return;
      default:
        ThrowUnknownMethod();
    }
  }
};

class UserIdPasswordProxy : public ProxyBase<CdUserIdPassword> {
 public:
  void SetCallback(const FacePtr<CdUserIdPasswordCallback>& cb) override {
    Invoke(1, [&](W& w) { w.WriteFace(cb); });
  }
  void SetUserId(const BaseString& user, bool editable) override {
    Invoke(2, [&](W& w) {
      w.WriteString(user);
      w.WriteBool(editable);
    });
  }
  void SetAddText(const BaseString& text) override {
    Invoke(3, [&](W& w) { w.WriteString(text); });
  }
};
class UserIdPasswordStub : public StubBase<CdUserIdPassword> {
  void Dispatch(CdUserIdPassword* t, uint32_t m, R& rq, W&) override {
    switch (m) {
      case 1:
        t->SetCallback(rq.ReadFace<CdUserIdPasswordCallback>());
        return;
      case 2: {
        const BaseString user = rq.ReadString();
        t->SetUserId(user, rq.ReadBool());
        return;
      }
      case 3:
        t->SetAddText(rq.ReadString());
        return;
      default:
        ThrowUnknownMethod();
    }
  }
};

class ParamProxy : public ProxyBase<CdParam> {
 public:
  void SetCallback(const FacePtr<CdParamCallback>& cb) override {
    Invoke(1, [&](W& w) { w.WriteFace(cb); });
  }
  int AddEdit(const BaseString& label, const BaseString& value, bool password, bool readOnly) override {
    int r = 0;
    Invoke(
        2,
        [&](W& w) {
          w.WriteString(label);
          w.WriteString(value);
          w.WriteBool(password);
          w.WriteBool(readOnly);
        },
        [&](R& rd) { r = rd.ReadI32(); });
    return r;
  }
  void SetEdit(int index, const BaseString& value, bool password, bool readOnly) override {
    Invoke(3, [&](W& w) {
      w.WriteI32(index);
      w.WriteString(value);
      w.WriteBool(password);
      w.WriteBool(readOnly);
    });
  }
  int AddCombo(const BaseString& label, const BaseString& value, const std::vector<BaseString>& items,
               bool listOnly, bool sorted) override {
    int r = 0;
    Invoke(
        4,
        [&](W& w) {
          w.WriteString(label);
          w.WriteString(value);
          w.WriteStringVector(items);
          w.WriteBool(listOnly);
          w.WriteBool(sorted);
        },
        [&](R& rd) { r = rd.ReadI32(); });
    return r;
  }
  void SetCombo(int index, const BaseString& value, const std::vector<BaseString>& items, bool listOnly,
                bool sorted) override {
    Invoke(5, [&](W& w) {
      w.WriteI32(index);
      w.WriteString(value);
      w.WriteStringVector(items);
      w.WriteBool(listOnly);
      w.WriteBool(sorted);
    });
  }
  void SetControlState(int index, bool enabled) override {
    Invoke(6, [&](W& w) {
      w.WriteI32(index);
      w.WriteBool(enabled);
    });
  }
  void SetAddText(const BaseString& text) override {
    Invoke(7, [&](W& w) { w.WriteString(text); });
  }
};
class ParamStub : public StubBase<CdParam> {
  void Dispatch(CdParam* t, uint32_t m, R& rq, W& rp) override {
    switch (m) {
      case 1:
        t->SetCallback(rq.ReadFace<CdParamCallback>());
        return;
      case 2: {
        const BaseString label = rq.ReadString(), value = rq.ReadString();
        const bool password = rq.ReadBool(), readOnly = rq.ReadBool();
        rp.WriteI32(t->AddEdit(label, value, password, readOnly));
        return;
      }
      case 3: {
        const int index = rq.ReadI32();
        const BaseString value = rq.ReadString();
        const bool password = rq.ReadBool(), readOnly = rq.ReadBool();
        t->SetEdit(index, value, password, readOnly);
        return;
      }
      case 4: {
        const BaseString label = rq.ReadString(), value = rq.ReadString();
        std::vector<BaseString> items;
        rq.ReadStringVector(items);
        const bool listOnly = rq.ReadBool(), sorted = rq.ReadBool();
        rp.WriteI32(t->AddCombo(label, value, items, listOnly, sorted));
        return;
      }
      case 5: {
        const int index = rq.ReadI32();
        const BaseString value = rq.ReadString();
        std::vector<BaseString> items;
        rq.ReadStringVector(items);
        const bool listOnly = rq.ReadBool(), sorted = rq.ReadBool();
        t->SetCombo(index, value, items, listOnly, sorted);
        return;
      }
      case 6: {
        const int index = rq.ReadI32();
        t->SetControlState(index, rq.ReadBool());
        return;
      }
      case 7:
        t->SetAddText(rq.ReadString());
        return;
      default:
        ThrowUnknownMethod();
    }
  }
};

// ---- common dialogs ----

class CommonDialogsProxy : public ProxyBase<Gui::CommonDialogs> {
 public:
  bool ShowError(const Error& error, uint32_t owner, const BaseString& extra, bool showCancelled,
                 const BaseString& event, uint32_t seconds, const BaseString& okText) override {
    bool r = false;
    Invoke(
        1,
        [&](W& w) {
          w.WriteError(error);
          w.WriteU32(owner);
          w.WriteString(extra);
          w.WriteBool(showCancelled);
          w.WriteString(event);
          w.WriteU32(seconds);
          w.WriteString(okText);
        },
        [&](R& rd) { r = rd.ReadBool(); });
    return r;
  }
  int MessageBox(uint32_t owner, const BaseString& text, const BaseString& caption, uint32_t flags,
                 const BaseString& event, uint32_t idleSeconds) override {
    int r = 0;
    Invoke(
        2,
        [&](W& w) {
          w.WriteU32(owner);
          w.WriteString(text);
          w.WriteString(caption);
          w.WriteU32(flags);
          w.WriteString(event);
          w.WriteU32(idleSeconds);
        },
        [&](R& rd) { r = rd.ReadI32(); });
    return r;
  }
  int MessageBoxEx(uint32_t owner, const BaseString& caption, const BaseString& text, uint32_t icon,
                   const std::list<BaseString>& captions, uint32_t options, const BaseString& event,
                   uint32_t idleSeconds) override {
    int r = 0;
    Invoke(
        3,
        [&](W& w) {
          w.WriteU32(owner);
          w.WriteString(caption);
          w.WriteString(text);
          w.WriteU32(icon);
          w.WriteStringList(captions);
          w.WriteU32(options);
          w.WriteString(event);
          w.WriteU32(idleSeconds);
        },
        [&](R& rd) { r = rd.ReadI32(); });
    return r;
  }
};
class CommonDialogsStub : public StubBase<Gui::CommonDialogs> {
  void Dispatch(Gui::CommonDialogs* t, uint32_t m, R& rq, W& rp) override {
    switch (m) {
      case 1: {
        const Error error = rq.ReadError();
        const uint32_t owner = rq.ReadU32();
        const BaseString extra = rq.ReadString();
        const bool showCancelled = rq.ReadBool();
        const BaseString event = rq.ReadString();
        const uint32_t seconds = rq.ReadU32();
        const BaseString ok = rq.ReadString();
        rp.WriteBool(t->ShowError(error, owner, extra, showCancelled, event, seconds, ok));
        return;
      }
      case 2: {
        const uint32_t owner = rq.ReadU32();
        const BaseString text = rq.ReadString(), caption = rq.ReadString();
        const uint32_t flags = rq.ReadU32();
        const BaseString event = rq.ReadString();
        const uint32_t idle = rq.ReadU32();
        rp.WriteI32(t->MessageBox(owner, text, caption, flags, event, idle));
        return;
      }
      case 3: {
        const uint32_t owner = rq.ReadU32();
        const BaseString caption = rq.ReadString(), text = rq.ReadString();
        const uint32_t icon = rq.ReadU32();
        std::list<BaseString> captions;
        rq.ReadStringList(captions);
        const uint32_t options = rq.ReadU32();
        const BaseString event = rq.ReadString();
        const uint32_t idle = rq.ReadU32();
        rp.WriteI32(t->MessageBoxEx(owner, caption, text, icon, captions, options, event, idle));
        return;
      }
      default:
        ThrowUnknownMethod();
    }
  }
};

}  // namespace

const ProxyStubEntry kProxyStubs[15] = {
    MakeProxyStubEntry<ClientCaptionDialog, ClientCaptionProxy, ClientCaptionStub>(),
    MakeProxyStubEntry<CaptionDialog, CaptionProxy, CaptionStub>(),
    MakeProxyStubEntry<CaptionDialog2, Caption2Proxy, Caption2Stub>(),
    MakeProxyStubEntry<CaptionCanceler, CancelerProxy, CancelerStub>(),
    MakeProxyStubEntry<ClientCaptionDialogGetter, GetterProxy, GetterStub>(),
    MakeProxyStubEntry<ContentsDialog, ContentsProxy, ContentsStub>(),
    MakeProxyStubEntry<CdPasswordCallback, PasswordCallbackProxy, PasswordCallbackStub>(),
    MakeProxyStubEntry<CdPassword, PasswordProxy, PasswordStub>(),
    MakeProxyStubEntry<CdUserIdCallback, UserIdCallbackProxy, UserIdCallbackStub>(),
    MakeProxyStubEntry<CdUserId, UserIdProxy, UserIdStub>(),
    MakeProxyStubEntry<CdParamCallback, ParamCallbackProxy, ParamCallbackStub>(),
    MakeProxyStubEntry<CdParam, ParamProxy, ParamStub>(),
    MakeProxyStubEntry<CdUserIdPasswordCallback, UserIdPasswordCallbackProxy, UserIdPasswordCallbackStub>(),
    MakeProxyStubEntry<CdUserIdPassword, UserIdPasswordProxy, UserIdPasswordStub>(),
    MakeProxyStubEntry<Gui::CommonDialogs, CommonDialogsProxy, CommonDialogsStub>(),
};

}  // namespace dlg
