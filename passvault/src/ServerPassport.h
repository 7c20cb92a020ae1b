#pragma once
// One open server passport ("IID_Passport") over a passport data object that
// the passports of the same user and database share.
#include <memory>
#include <mutex>
#include "PassportData.h"
#include "passvault/Objects.h"
#include "passvault/PassportMethods.h"

namespace passvault {

class ServerPassport : public Passport, public ObjectOwner {
 public:
  using Faces = FaceList<Passport>;

  PASSPORT_FACE_METHODS;

  void SetPassportData(const std::shared_ptr<PassportDataImpl>& data);
  std::shared_ptr<PassportDataImpl> GetPassportData() { return mPassportData; }
  void SetPassword(bool, bool, const BaseString& password);
  void SetVerification(uint32_t mode, const Properties& bag);
  uint32_t GetLogonMode() override;
  void LogonAgain() override;

 private:
  PassportDataImpl& Data();
  void CheckState(uint32_t required, const char* text);
  ObjectContext Context();
  // Refuses a private object without a user session.
  void CheckPrivate(const Properties& bag);
  FacePtr<ZerEd::TemplateSet> EditedTemplateSet(const BaseString& access);
  // Runs the enrolment wizard over the passport's template set and keeps its
  // result; for a new passport, or where setVerification asks for it, the
  // account of params becomes the session's proof (SetAccountProof).
  void EnrollTemplates(const Properties* params, bool setVerification);
  void SetAccountProof(const Properties* params);
  // The first logon of a passport an administrator created.
  void SelfEnroll(const Properties& dsn);
  void CheckAdministrator();

  MemoryProperties mVerifyParams;
  uint32_t mVerifyMode = 0;
  std::shared_ptr<PassportDataImpl> mPassportData;
  uint32_t mLogonMode = 0;
  Binary mChallenge;
  BaseString mPassword;
  bool mPasswordKnown = false;
  std::recursive_mutex mLock;
  // Created once on first use, by whichever thread comes first.
  std::once_flag mRandOnce;
  FacePtr<IID_Rand> mRand;
};

}  // namespace passvault
