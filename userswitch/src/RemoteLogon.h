#pragma once
// The object behind "CID_PrintLogon": the interactive-logon library loaded
// from the suite's install directories, and the questions about hidden
// accounts.
#include "CountedObject.h"
#include "plat/module.h"
#include "userswitch/PrintLogonFace.h"

namespace userswitch {

class RemoteLogon : public PrintLogon {
 public:
  using Faces = FaceList<PrintLogon>;
  RemoteLogon();
  virtual ~RemoteLogon();
  RemoteLogon(const RemoteLogon&) = delete;
  RemoteLogon& operator=(const RemoteLogon&) = delete;

  bool IsEmptyPassword(const BaseString& user) override;
  void LogonUser(const BaseString& user, const BaseString& password) override;
  void StoreUnilogon(const FacePtr<BaseFace>& passport, const BaseString& first,
                     const BaseString& second) override;
  int32_t CloseLogonMutex() override;

 private:
  using InitializeFn = void (*)();
  using InitiateFn = int (*)(const char16_t* user, const char16_t* password);
  plat::HMODULE mModule = nullptr;
  InitializeFn mInitialize = nullptr;
  InitiateFn mInitiate = nullptr;
};

// The interactive-logon library's file, found in the directories named by
// the string values of HKLM "Software\Kestrune\InstallDir".
extern const char kPrintLogonLibrary[];

}  // namespace userswitch
