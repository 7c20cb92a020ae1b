#pragma once
// The two administration wizards of the token-server client: the servers of
// each domain ("CID_TokenServerServers") and the token server's own account
// ("CID_TokenServerAdmins").
#include "CountedObject.h"
#include "wizframe/WizardImpl.h"

namespace hostclient {

constexpr const char* kServersWizardClass = "CID_TokenServerServers";
constexpr const char* kAdminsWizardClass = "CID_TokenServerAdmins";

class InfoPage;
class ServersPage;
class AdminsPage;

// An information page, then the servers of each domain.
class ServersWizard : public WizardProcessImpl {
 public:
  ServersWizard();
  ~ServersWizard() override;
  void Init() override;
  void OnEnter(int direction) override;
  bool Continue(int direction) override;
  bool IsOnBegining() override { return mPos <= 0; }
  bool IsOnEnd() override { return mPos >= 1; }
  BaseString GetHelpFile() override;

 private:
  FacePtr<WizardPage> mPages[2];
  int mPos = -1;
};

// One page: the token server's account and the users' permission.
class AdminsWizard : public WizardProcessImpl {
 public:
  AdminsWizard();
  ~AdminsWizard() override;
  void Init() override;
  void OnEnter(int direction) override;
  bool Continue(int direction) override;
  bool IsOnBegining() override { return true; }
  bool IsOnEnd() override { return true; }
  BaseString GetHelpFile() override;

 private:
  FacePtr<WizardPage> mPage;
  bool mShown = false;
};

}  // namespace hostclient
