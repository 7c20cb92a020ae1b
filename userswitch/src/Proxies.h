#pragma once
// The proxy and stub of IID_PrintLogon, from one table. Its numbers start
// at 0; the passport travels under "IID_Passport" though the face hands it
// on untyped; CloseLogonMutex's result stays in the service.
#include "RemoteMethods.h"
#include "passvault/Passport.h"
#include "userswitch/PrintLogonFace.h"

namespace userswitch {

using PrintLogonMethods =
    remote::Methods<remote::M<kIsEmptyPassword, &PrintLogon::IsEmptyPassword>,
                    remote::M<kLogonUser, &PrintLogon::LogonUser>,
                    remote::FacesAs<kStoreUnilogon, &PrintLogon::StoreUnilogon, Passport>,
                    remote::NoResult<kCloseLogonMutex, &PrintLogon::CloseLogonMutex>>;

class PrintLogonProxy : public RemoteProxy<PrintLogon, PrintLogonMethods> {
 public:
  bool IsEmptyPassword(const BaseString& user) override;
  void LogonUser(const BaseString& user, const BaseString& password) override;
  void StoreUnilogon(const FacePtr<BaseFace>& passport, const BaseString& first,
                     const BaseString& second) override;
  int32_t CloseLogonMutex() override;
};

using PrintLogonStub = RemoteStub<PrintLogon, PrintLogonMethods>;

}  // namespace userswitch
