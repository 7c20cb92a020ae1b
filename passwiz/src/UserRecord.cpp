/*
 * Stores user records as data objects on a passport, each holding a whole property bag in its
 * value attribute. RecordTemplate supplies the attributes that mark such an object, FindRecords
 * searches by a pattern, and ReadRecord and WriteRecord unpack and repack the bag.
 */
#include "passwiz/UserRecord.h"

#include <cstdio>

#include "Archive.h"
#include "Error.h"
#include "ErrorCodes.h"
#include "passvault/ObjectFaces.h"

namespace passwiz {

// Type 0x11 becomes "0x00000011": ten characters and the terminator, which fit the 16 bytes.
BaseString AttributeName(uint32_t type) {
  char name[16];
  std::snprintf(name, sizeof name, "0x%08X", type);
  return BaseString(name);
}

// An unwanted flag is left out, not set to 0, so the template then says nothing about it.
MemoryProperties RecordTemplate(bool withPrivate, bool withToken) {
  MemoryProperties t;
  t.SetNumber(AttributeName(kCkaClass), kCkoData);
  if (withPrivate) t.SetNumber(AttributeName(kCkaPrivate), 1);
  if (withToken) t.SetNumber(AttributeName(kCkaToken), 1);
  t.SetString(AttributeName(kCkaApplication), BaseString(kRecordApplication));
  return t;
}

std::vector<FacePtr<BaseFace>> FindRecords(Passport& passport, const MemoryProperties& pattern) {
  return passport.FindObjects(&pattern);
}

MemoryProperties ReadRecord(const FacePtr<BaseFace>& object) {
  FacePtr<PassportObject> o(object);
  MemoryProperties record;
  record.Import(o->GetBinary(AttributeName(kCkaValue)));
  return record;
}

void WriteRecord(const FacePtr<BaseFace>& object, const MemoryProperties& record) {
  FacePtr<PassportObject> o(object);
  o->SetBinary(AttributeName(kCkaValue), record.Export(), false);
}

// No count is stored; ids are read until the archive ends, in the order WriteKeyIds wrote them.
std::vector<Binary> ReadKeyIds(const Binary& value) {
  std::vector<Binary> ids;
  ReadArchive archive(value);
  while (!archive.IsEof()) {
    Binary id;
    archive.ReadBinary(id);
    ids.push_back(id);
  }
  return ids;
}

Binary WriteKeyIds(const std::vector<Binary>& ids) {
  Binary value;
  WriteArchive archive(value);
  for (const Binary& id : ids) archive.WriteBinary(id);
  return value;
}

}  // namespace passwiz
