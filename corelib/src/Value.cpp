// Typed values: the type error and the archive form.
#include "Value.h"

#include "Archive.h"
#include "Error.h"
#include "Trace.h"

// Raises the error for a value of the wrong type and stores values in archives as a type number
// followed by the payload, with no payload for TYPE_NONE. Both operators must keep the same
// numbers and field order, or stored values become unreadable.
TRACE_MODULE("value");

// Takes the required type, not the actual one: 3 names 'BINARY'. 0 has no name and gives the
// general error.
void Value::ThrowBadTypeError(uint32_t type) {
  static const char* const kNames[] = {nullptr, "NUMBER", "STRING", "BINARY", "TIME"};
  if (type < 1 || type > 4) {
    TRACE_FORCED_ASSERT();
    throw Error(ERROR_GENERAL, BaseString());
  }
  throw Error(ERROR_VALUE_TYPE,
              FormatMessageString("The type of the value is not the required type '%1'.", kNames[type]));
}

WriteArchive& operator<<(WriteArchive& archive, const Value& value) {
  archive << uint32_t(value.mType);
  switch (value.mType) {
    case Value::TYPE_NONE:
      break;
    case Value::TYPE_NUMBER:
      archive << value.mNumber;
      break;
    case Value::TYPE_STRING:
      archive << value.mString;
      break;
    case Value::TYPE_BINARY:
      archive << value.mBinary;
      break;
    case Value::TYPE_TIME:
      // The low half goes first: ticks 0x500000007 are written as 7, then 5.
      archive << uint32_t(value.mTime.GetTicks()) << uint32_t(value.mTime.GetTicks() >> 32);
      break;
    default:
      TRACE_ASSERT(value.mType == Value::TYPE_NONE);
      break;
  }
  return archive;
}

ReadArchive& operator>>(ReadArchive& archive, Value& value) {
  uint32_t type = 0;
  archive >> type;
  // Filled first and assigned at the end, so a throw leaves the caller's value unchanged.
  Value read;
  switch (type) {
    case Value::TYPE_NONE:
      break;
    case Value::TYPE_NUMBER: {
      uint32_t n = 0;
      archive >> n;
      read = Value(n);
      break;
    }
    case Value::TYPE_STRING: {
      BaseString s;
      archive >> s;
      read = Value(s);
      break;
    }
    case Value::TYPE_BINARY: {
      Binary b;
      archive >> b;
      read = Value(b);
      break;
    }
    case Value::TYPE_TIME: {
      uint32_t low = 0, high = 0;
      archive >> low >> high;
      // Widened before the shift, as shifting a 32-bit value by 32 is undefined.
      read = Value(UtcTime(uint64_t(high) << 32 | low));
      break;
    }
    default:
      throw Error(ERROR_VALUE_TYPE, "The type of the value is not supported.");
  }
  value = read;
  return archive;
}
