#pragma once
// Named-value bags of numbers, strings and byte strings: the abstract bag and
// the in-memory bag (names compared without regard to case; copies share the
// contents until one is written).
//
// Record (inside an archive): u32 marker 0x80000001 (also the version); u32
// count; per entry: string name, u32 type 1/2/3, value (u32 / string /
// binary). Export = archive header + record, or an empty Binary for an empty
// bag.
#include <cstdint>
#include <vector>
#include "BaseString.h"
#include "Binary.h"
#include "CoreApi.h"
#include "ErrorCodes.h"

class WriteArchive;
class ReadArchive;

constexpr uint32_t kPropertiesMarker = 0x80000001;

class CORELIB_API Properties {
 public:
  enum PropertyType : uint32_t {
    TYPE_NONE = 0,
    TYPE_NUMBER = 1,
    TYPE_STRING = 2,
    TYPE_BINARY = 3,
  };

  Properties() {}

  // Default getters never throw; strict ones throw when the property is
  // missing or of another type.
  virtual BaseString GetString(const BaseString& name, const BaseString& defaultValue) const = 0;
  virtual BaseString GetString(const BaseString& name) const = 0;
  virtual uint32_t GetNumber(const BaseString& name, uint32_t defaultValue) const = 0;
  virtual uint32_t GetNumber(const BaseString& name) const = 0;
  virtual Binary GetBinary(const BaseString& name, const Binary& defaultValue) const = 0;
  virtual Binary GetBinary(const BaseString& name) const = 0;
  virtual void SetString(const BaseString& name, const BaseString& value) = 0;
  virtual void SetNumber(const BaseString& name, uint32_t value) = 0;
  virtual void SetBinary(const BaseString& name, const Binary& value) = 0;
  virtual void Delete(const BaseString& name) = 0;
  virtual PropertyType GetType(const BaseString& name) const = 0;
  virtual std::vector<BaseString> EnumProperties() const = 0;
  virtual void Clear() = 0;
  virtual ~Properties();

  // Copies the other bag's properties: with exclude the names list those not
  // to copy, else those to copy (names compared case-sensitively).
  void Merge(const Properties& other, const std::vector<BaseString>& names, bool exclude);
  // Every property of this bag exists in other with the same type and value;
  // strings compared case-sensitively when caseSensitive is set.
  bool IsSubsetOf(const Properties& other, bool caseSensitive) const;
  Binary Export() const;
  // Sets the properties of the record; others stay. Empty data: nothing.
  void Import(const Binary& data);
  // Writes the record; true when at least one entry was written.
  bool WriteRecord(WriteArchive& archive) const;
};

CORELIB_API WriteArchive& operator<<(WriteArchive& archive, const Properties& bag);
CORELIB_API ReadArchive& operator>>(ReadArchive& archive, Properties& bag);

class CORELIB_API MemoryProperties : public Properties {
 public:
  struct Data;

  MemoryProperties() : mpData(nullptr) {}
  MemoryProperties(const MemoryProperties& other) : Properties(), mpData(other.mpData) {
    if (mpData) AddRef(mpData);
  }
  MemoryProperties& operator=(const MemoryProperties& other) {
    if (other.mpData != mpData) {
      if (other.mpData) AddRef(other.mpData);
      Data* old = mpData;
      mpData = other.mpData;
      if (old) Release(old);
    }
    return *this;
  }
  ~MemoryProperties() override {
    if (mpData) Release(mpData);
  }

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

 private:
  static void AddRef(Data* data);
  static void Release(Data* data);
  Data* MakeWritable();

  Data* mpData;
};
