#pragma once
// The proxy and stub of IID_PrintLogon.
#include "RemoteManager.h"
#include "userswitch/PrintLogonFace.h"

namespace userswitch {

class PrintLogonProxy : public ProxyBase<PrintLogon> {
 public:
  bool IsEmptyPassword(const BaseString& user) override;
  void LogonUser(const BaseString& user, const BaseString& password) override;
  void StoreUnilogon(const FacePtr<BaseFace>& passport, const BaseString& first,
                     const BaseString& second) override;
  int32_t CloseLogonMutex() override;
};

class PrintLogonStub : public StubBase<PrintLogon> {
 protected:
  void Dispatch(PrintLogon* target, uint32_t method, MarshalReader& request, MarshalWriter& reply) override;
};

}  // namespace userswitch
