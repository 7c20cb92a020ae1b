// IID_PrintLogon across processes. Its numbers start at 0, which callers on
// both ends rely on.
#include "Proxies.h"

namespace userswitch {

bool PrintLogonProxy::IsEmptyPassword(const BaseString& user) {
  return Call<&PrintLogon::IsEmptyPassword>(user);
}

void PrintLogonProxy::LogonUser(const BaseString& user, const BaseString& password) {
  Call<&PrintLogon::LogonUser>(user, password);
}

void PrintLogonProxy::StoreUnilogon(const FacePtr<BaseFace>& passport, const BaseString& first,
                                    const BaseString& second) {
  Call<&PrintLogon::StoreUnilogon>(passport, first, second);
}

int32_t PrintLogonProxy::CloseLogonMutex() { return Call<&PrintLogon::CloseLogonMutex>(); }

}  // namespace userswitch
