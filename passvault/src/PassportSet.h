#pragma once
#include <memory>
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
  FacePtr<BaseFace> CreateNotification(const BaseString& ident) override;
  MemoryProperties GetInfo(const BaseString& ident) override;
  std::vector<BaseString> EnumReserved() override;

 private:
  void GetIdIdentification(BaseString& ident);

  std::shared_ptr<OpenDataList> mOpen;
};

}  // namespace passvault
