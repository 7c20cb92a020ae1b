#pragma once
// The passport manager ("CID_PassportManager") in the service: the local
// passport type and the server passport types of the configuration
// ("/Passport/ServerPassport", whose passports passvault's passport set
// serves in this process), the default type, and the token events.
#include <mutex>
#include "PassportManager.h"
#include "wizframe/ParamMap.h"

namespace passport {

class PassportManagerImpl : public PassportManager, public PassportManagerEvents {
 public:
  using Faces = FaceList<PassportManager, PassportManagerEvents>;

  FacePtr<Passport> OpenPassport(const Properties* params, BaseString& ident, uint32_t flag) override;
  FacePtr<Passport> CreatePassport(const Properties* params, const BaseString& ident) override;
  std::vector<BaseString> EnumPassports() override;
  std::vector<PassportDescription> EnumPassportTypes() override;
  PassportDescription GetDefaultPassport() override;
  void SetDefaultPassport(const PassportDescription& type) override;
  FacePtr<PassportNotification> CreateNotification() override;
  MemoryProperties GetPassportTypeInfo(const BaseString& typeName) override;
  std::vector<BaseString> EnumTypePassports(const BaseString& typeName) override;

  void PostEvent(uint32_t code, const BaseString& text) override;
  void RemoveToken(const BaseString& ident) override;

 private:
  // ident with the default type's items under its own, when it names no type.
  ParamMap Resolve(const BaseString& ident);
  PassportSetFace& Set();
  // The type a name stands for: its key or its PASSTYPE; empty, the default.
  PassportDescription FindType(const BaseString& typeName);

  std::mutex mLock;
  FacePtr<BaseFace> mSetObject;
  PassportSetFace* mpSet = nullptr;
};

// Whether an identification string is of the local type.
bool IsLocalType(const ParamMap& ident);

}  // namespace passport
