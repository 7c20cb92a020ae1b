#pragma once
// The user data record of a passport: one private data object of application
// "Kestrune4.1" whose value is an exported bag with the owner's Windows
// identity and, when allowed, password; and the key container, a public data
// object of application "Kestrune4.1Keys" listing the ids of key pairs.
#include <cstdint>
#include <vector>
#include "BaseString.h"
#include "Binary.h"
#include "FacePtr.h"
#include "Properties.h"
#include "passvault/Passport.h"

namespace passwiz {

// Attribute names: the PKCS #11 number written "0x%08X".
BaseString AttributeName(uint32_t type);

constexpr uint32_t kCkaClass = 0x000;
constexpr uint32_t kCkaToken = 0x001;
constexpr uint32_t kCkaPrivate = 0x002;
constexpr uint32_t kCkaLabel = 0x003;
constexpr uint32_t kCkaApplication = 0x010;
constexpr uint32_t kCkaValue = 0x011;
constexpr uint32_t kCkaId = 0x102;
constexpr uint32_t kCkaEncrypt = 0x104;
constexpr uint32_t kCkaDecrypt = 0x105;
constexpr uint32_t kCkaWrap = 0x106;
constexpr uint32_t kCkaUnwrap = 0x107;
constexpr uint32_t kCkaSign = 0x108;
constexpr uint32_t kCkaSignRecover = 0x109;
constexpr uint32_t kCkaVerify = 0x10A;
constexpr uint32_t kCkaVerifyRecover = 0x10B;
constexpr uint32_t kCkaModulusBits = 0x121;
constexpr uint32_t kCkaPublicExponent = 0x122;
constexpr uint32_t kCkoData = 0;

constexpr const char kRecordApplication[] = "Kestrune4.1";
constexpr const char kKeysApplication[] = "Kestrune4.1Keys";
// Keys of the record's bag.
constexpr const char kRecordValid[] = "VALID";
constexpr const char kRecordUser[] = "0x11";
constexpr const char kRecordDomain[] = "0x12";
constexpr const char kRecordPassword[] = "P1";
constexpr const char kRecordOldPassword[] = "P2";
// The password text that keeps the stored one.
constexpr const char kNoChange[] = "__nochange__";

// The template that finds the record: class data, the application, and the
// private and token flags when asked for.
MemoryProperties RecordTemplate(bool withPrivate, bool withToken);
std::vector<FacePtr<BaseFace>> FindRecords(Passport& passport, const MemoryProperties& pattern);
// The bag stored in an object's value; an object that is no passport object
// throws the interface error.
MemoryProperties ReadRecord(const FacePtr<BaseFace>& object);
// Replaces the object's value with the exported bag.
void WriteRecord(const FacePtr<BaseFace>& object, const MemoryProperties& record);
// The ids of the key container's value, in order; refuses a value that is no
// list of ids.
std::vector<Binary> ReadKeyIds(const Binary& value);
Binary WriteKeyIds(const std::vector<Binary>& ids);

}  // namespace passwiz
