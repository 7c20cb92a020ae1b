/*
 * Declares the set that opens server passports and the notification that waits on a passport's
 * device. The set's passports share their data objects through one list, and a notification passes
 * a cancel's code and text from the cancelling thread to the waiting one.
 */
#pragma once
#include <memory>
#include <mutex>
#include "PassportData.h"
#include "passvault/PassportSet.h"

namespace passvault {

class ServerPassportSet : public PassportSetFace {
 public:
  using Faces = FaceList<PassportSetFace>;
  ServerPassportSet();
  ~ServerPassportSet();
  ServerPassportSet(const ServerPassportSet&) = delete;
  ServerPassportSet& operator=(const ServerPassportSet&) = delete;

  FacePtr<Passport> IdentifyPassport(uint32_t reserved, BaseString& ident) override;
  FacePtr<Passport> NewPassport(uint32_t reserved, BaseString& ident) override;
  std::vector<BaseString> EnumPassports(uint32_t reserved) override;
  std::vector<BaseString> EnumOpennedPassports() override;
  FacePtr<PassportNotification> CreateNotification(const BaseString& ident) override;
  MemoryProperties GetInfo(const BaseString& ident) override;
  std::vector<BaseString> EnumReserved() override;

 private:
  // Asks for the user and writes PASSPORT and DATABASE into ident.
  void GetIdIdentification(BaseString& ident);

  // Shared with the data objects, which get it as their owner, so the list can outlive the set
  // while one of them still has to leave it.
  std::shared_ptr<OpenDataList> mOpen;
};

// The notification of one passport's biometric device.
class Notification : public PassportManagerNotification {
 public:
  using Faces = FaceList<PassportManagerNotification>;
  explicit Notification(const FacePtr<ZerEd::Notification>& device) : mpNotification(device) {}
  void Cancel(uint32_t code, const Binary& message) override;
  uint32_t InternalWaitForEvent(uint32_t reserved) override;
  uint32_t WaitForEvent(BaseString& params) override;

 private:
  FacePtr<ZerEd::Notification> mpNotification;
  // Guards mMessage and mCode; it is not held during the device's wait, or Cancel could not get
  // in.
  std::mutex mLock;
  BaseString mMessage;
  uint32_t mCode = 0;
};

}  // namespace passvault
