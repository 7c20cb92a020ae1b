#pragma once
// The property bag kept in the registry: key "SOFTWARE\<bag>" under
// HKEY_LOCAL_MACHINE (default) or HKEY_CURRENT_USER; a number is a REG_DWORD
// value, a string REG_SZ, a byte string REG_BINARY; nested bags are subkeys.
#include "Properties.h"
#include "plat/regkey.h"

class CORELIB_API PersistentProperties : public Properties {
 public:
  PersistentProperties();
  ~PersistentProperties() override;
  PersistentProperties(const PersistentProperties&) = delete;
  PersistentProperties& operator=(const PersistentProperties&) = delete;

  // Selects the bag; touches no registry key.
  void Open(const BaseString& bag, bool perUser);
  // Only "cfg://localhost" / "cfg://localuser" are supported (0xE7220003).
  void SetLocation(const BaseString& systemLocation, const BaseString& userLocation);

  BaseString GetString(const BaseString& name, const BaseString& defaultValue) const override;
  BaseString GetString(const BaseString& name) const override;
  uint32_t GetNumber(const BaseString& name, uint32_t defaultValue) const override;
  uint32_t GetNumber(const BaseString& name) const override;
  Binary GetBinary(const BaseString& name, const Binary& defaultValue) const override;
  Binary GetBinary(const BaseString& name) const override;
  void SetString(const BaseString& name, const BaseString& value) override;
  void SetNumber(const BaseString& name, uint32_t value) override;
  void SetBinary(const BaseString& name, const Binary& value) override;
  void Delete(const BaseString& name) override;
  PropertyType GetType(const BaseString& name) const override;
  std::vector<BaseString> EnumProperties() const override;
  void Clear() override;

  // True when the bag's key cannot be opened for reading; never throws.
  bool IsBagNew() const;
  // Names of the bags nested in this one.
  std::vector<BaseString> EnumBags() const;
  // Deletes the bag's key with every subkey and value; a missing bag is done.
  void DeleteBag();

 private:
  plat::RegKey* OpenKey(bool write, bool fail, bool failWhenMissing) const;
  void CloseKey() const;
  plat::HKEY Root() const;
  BaseString DisplayPath(const BaseString& valueName) const;
  BaseString QueryString(const BaseString& name) const;
  uint32_t QueryNumber(const BaseString& name) const;
  Binary QueryBinary(const BaseString& name) const;

  mutable plat::RegKey mKey;
  mutable bool mWritable;
  bool mMachine;
  BaseString mPath;
};
