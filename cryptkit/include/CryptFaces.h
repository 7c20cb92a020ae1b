/*
 * Plain records and pure virtual interfaces through which separately built callers use the
 * library. Factories hand out keys, keys do one-shot work or hand out operators, and an operator
 * takes data in pieces through Update and ends with Final. Objects come back in FacePtr, records
 * and byte strings by value. The order of the virtual functions fixes their slots, so inserting,
 * removing or reordering one breaks callers that were built against the old order.
 */
#pragma once
// The crypto library's records and interfaces, as callers in other
// deliverables see them. Objects whose interface has no name of their own
// (mechanism information, operators) answer only "IID_BaseFace"; callers
// reach their operations through the face types below, at the slots after
// the three face operations.
#include <cstdint>
#include <vector>

#include "BaseFace.h"
#include "BaseString.h"
#include "Binary.h"
#include "FacePtr.h"
#include "Properties.h"

// A code of 0 is a real mechanism (RSA PKCS key generating), so a default-constructed record can't
// be told from "no mechanism" by its code alone.
struct MechInfo {
  uint32_t code = 0;
  uint32_t category = 0;
  BaseString name;
  uint32_t flags = 0;
};
struct KeySizeInfo {
  uint32_t bits = 0;
  BaseString text;
};
struct KeyMechInfo {
  MechInfo mechanism;
  // Symmetric mechanisms carry 56, 56, 0 here, and RSA ones carry 512 in all three.
  uint32_t minBits = 0, maxBits = 0, third = 0;
  std::vector<KeySizeInfo> sizes;
};
struct HashMechInfo {
  MechInfo mechanism;
  // Counted in bits, not bytes: 128 for MD5, so a 16-byte digest.
  uint32_t digestBits = 0;
};
struct KeyInfo {
  std::vector<MechInfo> mechanisms;
  uint32_t bits = 0;
  BaseString text;
};
// An identifier octet of 0x30 (a DER SEQUENCE) is described as cls 0, constructed true, tag 16.
struct Asn1Header {
  uint32_t cls = 0;  // 0 universal, 1 application, 2 context-specific, 3 private
  bool constructed = false;
  uint32_t tag = 0;
};

struct IID_Hash : BaseFace {
  FACE_ID(BaseFace, "IID_Hash");
  virtual std::vector<MechInfo> GetMechList() = 0;
  virtual uint32_t GetDefaultMech() = 0;
  virtual void Init(uint32_t mechanism) = 0;
  virtual void Update(const Binary& data) = 0;
  virtual Binary Final() = 0;
};

struct IID_Rand : BaseFace {
  FACE_ID(BaseFace, "IID_Rand");
  virtual void Seed(const Binary& data) = 0;
  virtual Binary Generate(uint32_t count) = 0;
};

struct IID_AsymmetricKey : BaseFace {
  FACE_ID(BaseFace, "IID_AsymmetricKey");
  virtual KeyInfo GetKeyInfo() = 0;
  virtual uint32_t GetDefaultMech() = 0;
  virtual Binary Encrypt(const Binary& data, uint32_t mechanism) = 0;
  virtual Binary Decrypt(const Binary& data, uint32_t mechanism) = 0;
  virtual Binary Sign(const Binary& data, uint32_t mechanism) = 0;
  // Typed as the bare base because the operator has no interface name; the caller uses it as a
  // SignOpFace. VerifyInit pairs with VerifyOpFace in the same way.
  virtual FacePtr<BaseFace> SignInit(uint32_t mechanism) = 0;
  virtual bool Verify(const Binary& data, const Binary& signature, uint32_t mechanism) = 0;
  virtual FacePtr<BaseFace> VerifyInit(uint32_t mechanism) = 0;
  virtual uint32_t GetDefaultExportFormat() = 0;
  virtual uint32_t GetKeyLength() = 0;
  virtual Binary Export(uint32_t format) = 0;
  virtual MemoryProperties ExportAttr(uint32_t kind) = 0;
  virtual void Import(uint32_t format, const Binary& data) = 0;
  virtual void ImportAttr(const Properties& bag) = 0;
};

struct IID_AsymmetricKeyFactory : BaseFace {
  FACE_ID(BaseFace, "IID_AsymmetricKeyFactory");
  virtual std::vector<MechInfo> GetMechList() = 0;
  virtual void GenerateKey(uint32_t mechanism, uint32_t bits, FacePtr<IID_AsymmetricKey>& publicKey,
                           FacePtr<IID_AsymmetricKey>& privateKey) = 0;
  // The format is a non-const reference, so the caller must pass a variable and should read it
  // again afterwards, as the call can change it.
  virtual Binary Export(uint32_t& format, BaseFace* key) = 0;
  virtual MemoryProperties ExportAttr(BaseFace* key) = 0;
  virtual FacePtr<IID_AsymmetricKey> Import(uint32_t format, const Binary& data) = 0;
  virtual FacePtr<IID_AsymmetricKey> ImportAttr(const Properties& bag) = 0;
};

struct IID_SymmetricKey : BaseFace {
  FACE_ID(BaseFace, "IID_SymmetricKey");
  virtual KeyInfo GetKeyInfo() = 0;
  virtual uint32_t GetDefaultMech() = 0;
  virtual Binary Encrypt(const Binary& data, uint32_t mechanism, const Binary& iv) = 0;
  virtual FacePtr<BaseFace> EncryptInit(uint32_t mechanism, const Binary& iv) = 0;
  virtual Binary Decrypt(const Binary& data, uint32_t mechanism, const Binary& iv) = 0;
  virtual FacePtr<BaseFace> DecryptInit(uint32_t mechanism, const Binary& iv) = 0;
};

struct IID_SymmetricKeyFactory : BaseFace {
  FACE_ID(BaseFace, "IID_SymmetricKeyFactory");
  virtual std::vector<MechInfo> GetMechList() = 0;
  virtual FacePtr<IID_SymmetricKey> GenerateKey(uint32_t mechanism, uint32_t bits) = 0;
  virtual FacePtr<IID_SymmetricKey> DeriveKey(uint32_t mechanism, const Binary& password, uint32_t bits) = 0;
  virtual Binary Export(uint32_t& format, BaseFace* key) = 0;
  virtual MemoryProperties ExportAttr(BaseFace* key) = 0;
  virtual FacePtr<IID_SymmetricKey> Import(uint32_t format, const Binary& data) = 0;
  virtual FacePtr<IID_SymmetricKey> ImportAttr(const Properties& bag) = 0;
};

// A cursor over one block of data: SetData comes first, then reads until IsEnd. The header
// argument is optional and gives the caller the element's header along with its content.
struct IID_Asn1Read : BaseFace {
  FACE_ID(BaseFace, "IID_Asn1Read");
  virtual void SetData(const Binary& data) = 0;
  virtual bool IsEnd() = 0;
  virtual Asn1Header PeekHeader(uint32_t& length) = 0;
  virtual BaseString ReadString(uint32_t type, Asn1Header* header = nullptr) = 0;
  virtual BaseString ReadOid(Asn1Header* header = nullptr) = 0;
  virtual Binary ReadOctets(Asn1Header* header = nullptr) = 0;
  virtual FacePtr<IID_Asn1Read> ReadNested(Asn1Header* header = nullptr) = 0;
  virtual uint32_t Skip(Asn1Header* header = nullptr) = 0;
};

struct IID_Asn1Write : BaseFace {
  FACE_ID(BaseFace, "IID_Asn1Write");
  virtual Binary GetEncoded() = 0;
  virtual void WriteString(uint32_t classBits, bool constructed, uint32_t tag, uint32_t type,
                           const BaseString& text) = 0;
  virtual void WriteOid(uint32_t classBits, bool constructed, uint32_t tag, const BaseString& identifier) = 0;
  virtual void WriteObject(uint32_t classBits, bool constructed, uint32_t tag, const Binary& content) = 0;
};

// Faces reached through "IID_BaseFace" only.
struct CryptoInfoFace : BaseFace {
  // The four faces from here on share this one identifier, so asking an object for it can't tell
  // them apart. The caller must know which call produced the object, because the wrong face type
  // would call through the wrong slots.
  FACE_ID(BaseFace, "IID_BaseFace");
  virtual std::vector<MechInfo> GetMechInfo() = 0;
  virtual KeyMechInfo GetMechCipherInfo(uint32_t mechanism) = 0;
  virtual HashMechInfo GetMechHashInfo(uint32_t mechanism) = 0;
};
struct CipherOpFace : BaseFace {
  FACE_ID(BaseFace, "IID_BaseFace");
  // Returns the output ready so far, which for a block cipher can be shorter than the input. The
  // full result is the Update outputs in order, followed by Final's.
  virtual Binary Update(const Binary& data) = 0;
  virtual Binary Final() = 0;
};
struct SignOpFace : BaseFace {
  FACE_ID(BaseFace, "IID_BaseFace");
  virtual void Update(const Binary& data) = 0;
  virtual Binary Final() = 0;
};
struct VerifyOpFace : BaseFace {
  FACE_ID(BaseFace, "IID_BaseFace");
  virtual void Update(const Binary& data) = 0;
  // The signature is needed only here, so data can be digested before its signature has arrived.
  virtual bool Final(const Binary& signature) = 0;
};
