#pragma once
// The raw content of one passport object: a property bag plus an access map
// (number -> set of names). Every operation is atomic under the object's lock;
// once DeleteAll has run, property access, Export and Import are refused.
//
// Export form (archive): u32 map count; per entry in ascending order: u32
// number, u32 name count, names (archive strings, ascending); then one Binary
// holding the bag's export.
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>
#include "Binary.h"
#include "Properties.h"

namespace passvault {

class PassportRawData {
 public:
  uint32_t GetNumber(const BaseString& name, uint32_t defaultValue) const;
  uint32_t GetNumber(const BaseString& name) const;
  BaseString GetString(const BaseString& name, const BaseString& defaultValue) const;
  BaseString GetString(const BaseString& name) const;
  Binary GetBinary(const BaseString& name, const Binary& defaultValue) const;
  Binary GetBinary(const BaseString& name) const;
  void SetNumber(const BaseString& name, uint32_t value);
  void SetString(const BaseString& name, const BaseString& value);
  void SetBinary(const BaseString& name, const Binary& value);
  std::vector<BaseString> Enum() const;
  bool IsSet(const BaseString& name) const;
  Properties::PropertyType GetType(const BaseString& name) const;
  void Delete(const BaseString& name);
  void DeleteAll();
  bool IsInAccessData(uint32_t number, const BaseString& name) const;
  void AddAccessData(uint32_t number, const BaseString& name);
  bool IsDeleted() const { return mDeleted.load(); }

  Binary Export() const;
  void Import(const Binary& data);

 private:
  void CheckDeleted() const;

  std::atomic<bool> mDeleted{false};
  MemoryProperties mProperties;
  std::map<uint32_t, std::set<std::string>> mAccess;
  mutable std::recursive_mutex mLock;
};

using RawDataPtr = std::shared_ptr<PassportRawData>;

}  // namespace passvault
