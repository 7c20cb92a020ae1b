#pragma once
// A small typed value: none, a 32-bit number, a string, a byte string or a
// point in time.
//
// Archive form: u32 type 0-4; payload: none / u32 / string record / binary /
// u64 ticks as two u32, low word first.
#include <cstdint>
#include "BaseString.h"
#include "Binary.h"
#include "CoreApi.h"
#include "Date.h"
#include "ErrorCodes.h"

class WriteArchive;
class ReadArchive;

class CORELIB_API Value {
 public:
  enum Type : uint32_t {
    TYPE_NONE = 0,
    TYPE_NUMBER = 1,
    TYPE_STRING = 2,
    TYPE_BINARY = 3,
    TYPE_TIME = 4,
  };

  Value() : mType(TYPE_NONE), mNumber(0) {}
  explicit Value(uint32_t number) : mType(TYPE_NUMBER), mNumber(number) {}
  explicit Value(const BaseString& text) : mType(TYPE_STRING), mNumber(0), mString(text) {}
  explicit Value(const Binary& data) : mType(TYPE_BINARY), mNumber(0), mBinary(data) {}
  explicit Value(const UtcTime& time) : mType(TYPE_TIME), mNumber(0), mTime(time) {}

  Type GetType() const { return mType; }
  uint32_t GetNumber() const {
    if (mType != TYPE_NUMBER) ThrowBadTypeError(TYPE_NUMBER);
    return mNumber;
  }
  BaseString GetString() const {
    if (mType != TYPE_STRING) ThrowBadTypeError(TYPE_STRING);
    return mString;
  }
  Binary GetBinary() const {
    if (mType != TYPE_BINARY) ThrowBadTypeError(TYPE_BINARY);
    return mBinary;
  }
  UtcTime GetTime() const {
    if (mType != TYPE_TIME) ThrowBadTypeError(TYPE_TIME);
    return mTime;
  }

  // 0xE7400001 naming the required type.
  [[noreturn]] static void ThrowBadTypeError(uint32_t type);

 private:
  friend CORELIB_API WriteArchive& operator<<(WriteArchive& archive, const Value& value);
  friend CORELIB_API ReadArchive& operator>>(ReadArchive& archive, Value& value);

  Type mType;
  uint32_t mNumber;
  BaseString mString;
  Binary mBinary;
  UtcTime mTime;
};

CORELIB_API WriteArchive& operator<<(WriteArchive& archive, const Value& value);
// An unknown type word throws 0xE7400001 and leaves the value unchanged.
CORELIB_API ReadArchive& operator>>(ReadArchive& archive, Value& value);
