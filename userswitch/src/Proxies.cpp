// IID_PrintLogon across processes. Its numbers start at 0, which callers on
// both ends rely on.
#include "Proxies.h"

#include "Trace.h"

TRACE_MODULE("userswitch");

namespace userswitch {

bool PrintLogonProxy::IsEmptyPassword(const BaseString& user) {
  bool empty = false;
  Invoke(
      kIsEmptyPassword, [&](MarshalWriter& w) { w.WriteString(user); },
      [&](MarshalReader& r) { empty = r.ReadBool(); });
  return empty;
}

void PrintLogonProxy::LogonUser(const BaseString& user, const BaseString& password) {
  Invoke(kLogonUser, [&](MarshalWriter& w) {
    w.WriteString(user);
    w.WriteString(password);
  });
}

void PrintLogonProxy::StoreUnilogon(const FacePtr<BaseFace>& passport, const BaseString& first,
                                    const BaseString& second) {
  Invoke(kStoreUnilogon, [&](MarshalWriter& w) {
    w.WriteFace(BaseString("IID_Passport"), passport);
    w.WriteString(first);
    w.WriteString(second);
  });
}

int32_t PrintLogonProxy::CloseLogonMutex() {
  Invoke(kCloseLogonMutex, [](MarshalWriter&) {});
  return 0;
}

void PrintLogonStub::Dispatch(PrintLogon* t, uint32_t m, MarshalReader& rq, MarshalWriter& rp) {
  TRACE_SCOPE(2, "PrintLogonStub::Call(%i)", static_cast<int>(m));
  switch (m) {
    case kIsEmptyPassword:
      rp.WriteBool(t->IsEmptyPassword(rq.ReadString()));
      return;
    case kLogonUser: {
      const BaseString user = rq.ReadString();
      const BaseString password = rq.ReadString();
      t->LogonUser(user, password);
      return;
    }
    case kStoreUnilogon: {
      const FacePtr<BaseFace> passport = rq.ReadFace(BaseString("IID_Passport"));
      const BaseString first = rq.ReadString();
      const BaseString second = rq.ReadString();
      t->StoreUnilogon(passport, first, second);
      return;
    }
    case kCloseLogonMutex:
      t->CloseLogonMutex();
      return;
    default:
      // A number of no operation fails like in every other stub, so the
      // caller is not left reading a reply that never comes.
      ThrowUnknownMethod();
  }
}

}  // namespace userswitch
