/*
 * Keeps a passport object's properties together with access data, which is a set of property names
 * for each number. Property calls and the archive calls run under one lock and fail once the
 * object was deleted. Export and Import must agree on the same layout: the access data first, then
 * the property bag as one binary.
 */
#include "passvault/RawData.h"

#include "Archive.h"
#include "Error.h"
#include "ErrorCodes.h"
#include "Trace.h"

TRACE_MODULE("PassportRawData");

namespace passvault {

namespace {

using Guard = std::lock_guard<std::recursive_mutex>;

// The archive's own plausibility test: count entries of at least one byte
// each must fit in what is left, or the read fails before allocating.
void CheckCount(ReadArchive& archive, uint32_t count) { archive.ReadDataTest(count, nullptr); }

}  // namespace

// Callers hold mLock, so the answer stays true until their operation is done.
void PassportRawData::CheckDeleted() const {
  if (mDeleted.load()) throw Error(ERROR_PASSPORT_OBJECT_DELETED, BaseString("Object was deleted."));
}

// The common frame of the property calls. The lock comes before the check, otherwise a DeleteAll
// could slip in between. It declares a guard, so it has to be the whole function body, and a comma
// outside parentheses in body would split the macro's arguments.
#define RAW_OP(name, body) \
  TRACE(3, name);          \
  Guard guard(mLock);      \
  CheckDeleted();          \
  body

uint32_t PassportRawData::GetNumber(const BaseString& name, uint32_t defaultValue) const {
  RAW_OP("GetNumber", return mProperties.GetNumber(name, defaultValue);)
}
uint32_t PassportRawData::GetNumber(const BaseString& name) const {
  RAW_OP("GetNumber", return mProperties.GetNumber(name);)
}
BaseString PassportRawData::GetString(const BaseString& name, const BaseString& defaultValue) const {
  RAW_OP("GetString", return mProperties.GetString(name, defaultValue);)
}
BaseString PassportRawData::GetString(const BaseString& name) const {
  RAW_OP("GetString", return mProperties.GetString(name);)
}
Binary PassportRawData::GetBinary(const BaseString& name, const Binary& defaultValue) const {
  RAW_OP("GetBinary", return mProperties.GetBinary(name, defaultValue);)
}
Binary PassportRawData::GetBinary(const BaseString& name) const {
  RAW_OP("GetBinary", return mProperties.GetBinary(name);)
}
void PassportRawData::SetNumber(const BaseString& name, uint32_t value) {
  RAW_OP("SetNumber", mProperties.SetNumber(name, value);)
}
void PassportRawData::SetString(const BaseString& name, const BaseString& value) {
  RAW_OP("SetString", mProperties.SetString(name, value);)
}
void PassportRawData::SetBinary(const BaseString& name, const Binary& value) {
  RAW_OP("SetBinary", mProperties.SetBinary(name, value);)
}
std::vector<BaseString> PassportRawData::Enum() const { RAW_OP("Enum", return mProperties.EnumProperties();) }
bool PassportRawData::IsSet(const BaseString& name) const {
  RAW_OP("IsSet", return mProperties.GetType(name) != Properties::TYPE_NONE;)
}
Properties::PropertyType PassportRawData::GetType(const BaseString& name) const {
  RAW_OP("GetType", return mProperties.GetType(name);)
}
void PassportRawData::Delete(const BaseString& name) { RAW_OP("Delete", mProperties.Delete(name);) }
// Marks the object deleted for good: nothing here resets the flag, so later property calls, a
// second DeleteAll included, throw. The access data stay.
void PassportRawData::DeleteAll() { RAW_OP("DeleteAll", mDeleted.store(true); mProperties.Clear();) }

#undef RAW_OP

// Does not check for deletion, so it still answers after DeleteAll; an unknown number gives false.
bool PassportRawData::IsInAccessData(uint32_t number, const BaseString& name) const {
  Guard guard(mLock);
  auto it = mAccess.find(number);
  return it != mAccess.end() && it->second.count(name.c_str()) != 0;
}

// Creates the set for a new number; adding a name twice changes nothing.
void PassportRawData::AddAccessData(uint32_t number, const BaseString& name) {
  Guard guard(mLock);
  mAccess[number].insert(name.c_str());
}

// Number 7 with the names A and B is written as 1, 7, 2, A, B and then the bag. Each count
// precedes its entries because Import needs it to know where they end.
Binary PassportRawData::Export() const {
  TRACE(3, "Export");
  Guard guard(mLock);
  CheckDeleted();
  Binary out;
  WriteArchive archive(out);
  archive << static_cast<uint32_t>(mAccess.size());
  for (const auto& [number, names] : mAccess) {
    archive << number << static_cast<uint32_t>(names.size());
    for (const std::string& n : names) archive << BaseString(n.c_str());
  }
  archive << mProperties.Export();
  return out;
}

void PassportRawData::Import(const Binary& data) {
  TRACE(3, "Import");
  Guard guard(mLock);
  CheckDeleted();
  ReadArchive archive(data);
  mAccess.clear();
  uint32_t entries = 0;
  archive >> entries;
  // Stops a damaged count before the loop: 1000 entries cannot fit in 20 remaining bytes.
  CheckCount(archive, entries);
  for (uint32_t i = 0; i < entries; ++i) {
    uint32_t number = 0;
    uint32_t count = 0;
    archive >> number;
    std::set<std::string>& names = mAccess[number];
    // A number that occurs twice in the archive keeps only its last set: 5 with A, then 5 with B,
    // leaves B.
    names.clear();
    archive >> count;
    CheckCount(archive, count);
    for (uint32_t j = 0; j < count; ++j) {
      BaseString name;
      archive >> name;
      names.insert(name.c_str());
    }
  }
  Binary bag;
  archive >> bag;
  mProperties.Import(bag);
}

}  // namespace passvault
