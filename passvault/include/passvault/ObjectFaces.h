#pragma once
// The faces of a passport's objects (keys, certificates, data objects) and
// of the operators their multi-part operations return. Shared by the stores
// that serve passports and by the callers that use them; all are remotable.
// Method numbers of the proxies are the slots after the three face
// operations, in declaration order.
#include <cstdint>
#include <vector>
#include "BaseFace.h"
#include "BaseString.h"
#include "Binary.h"
#include "CryptFaces.h"
#include "FacePtr.h"

// Attribute access of every passport object. Attribute names are PKCS #11
// attribute types written "0x" + eight upper-case hexadecimal digits.
struct PassportObject : BaseFace {
  FACE_ID(BaseFace, "IID_PassportObject");
  virtual uint32_t GetNumber(const BaseString& name) = 0;                                      // 1
  virtual BaseString GetString(const BaseString& name) = 0;                                    // 2
  virtual Binary GetBinary(const BaseString& name) = 0;                                        // 3
  virtual void SetNumber(const BaseString& name, uint32_t value, bool constant) = 0;           // 4
  virtual void SetString(const BaseString& name, const BaseString& value, bool constant) = 0;  // 5
  virtual void SetBinary(const BaseString& name, const Binary& value, bool constant) = 0;      // 6
  virtual std::vector<BaseString> Enum() = 0;                                                  // 7
  virtual bool IsAttrConstant(const BaseString& name) = 0;                                     // 8
  virtual uint32_t GetAttrType(const BaseString& name) = 0;                                    // 9
  virtual void Delete() = 0;                                                                   // 10
  virtual uint32_t Reserved() = 0;                                                             // 11
};

// A step of a multi-part operation. Init chains a further operator that the
// result passes through.
struct CryptOperator : BaseFace {
  FACE_ID(BaseFace, "IID_CryptOperator");
  virtual uint32_t GetKind() = 0;                             // 1
  virtual void Init(const FacePtr<CryptOperator>& next) = 0;  // 2
  virtual Binary Update(const Binary& data) = 0;              // 3
  virtual Binary Final() = 0;                                 // 4
};

struct VerifyOperator : BaseFace {
  FACE_ID(BaseFace, "IID_VerifyOperator");
  virtual uint32_t GetKind() = 0;                             // 1
  virtual void Init(const FacePtr<CryptOperator>& next) = 0;  // 2
  virtual void Update(const Binary& data) = 0;                // 3
  virtual bool Final(const Binary& signature) = 0;            // 4
};

// Operator kinds, which decide what may be chained.
constexpr uint32_t kOperatorEncrypt = 0;
constexpr uint32_t kOperatorDecrypt = 1;
constexpr uint32_t kOperatorSign = 2;
constexpr uint32_t kOperatorDigest = 3;

// Public and private RSA keys. The parameter is a mechanism parameter that
// RSA keys do not read.
struct AsymKey : BaseFace {
  FACE_ID(BaseFace, "IID_AsymKey");
  virtual KeyInfo GetKeyInfo() = 0;                                                                   // 1
  virtual FacePtr<CryptOperator> EncryptInit(uint32_t mechanism, const Binary& parameter) = 0;        // 2
  virtual FacePtr<CryptOperator> DecryptInit(uint32_t mechanism, const Binary& parameter) = 0;        // 3
  virtual FacePtr<CryptOperator> SignInit(uint32_t mechanism, const Binary& parameter) = 0;           // 4
  virtual FacePtr<VerifyOperator> VerifyInit(uint32_t mechanism, const Binary& parameter) = 0;        // 5
  virtual FacePtr<CryptOperator> VerifyRecoverInit(uint32_t mechanism, const Binary& parameter) = 0;  // 6
  virtual FacePtr<CryptOperator> SignRecoverInit(uint32_t mechanism, const Binary& parameter) = 0;    // 7
  virtual Binary Encrypt(const Binary& data, uint32_t mechanism, const Binary& parameter) = 0;        // 8
  virtual Binary Decrypt(const Binary& data, uint32_t mechanism, const Binary& parameter) = 0;        // 9
  virtual bool Verify(const Binary& data, const Binary& signature, uint32_t mechanism,
                      const Binary& parameter) = 0;                                          // 10
  virtual Binary Sign(const Binary& data, uint32_t mechanism, const Binary& parameter) = 0;  // 11
  virtual void Wrap() = 0;                                                                   // 12
  virtual void Unwrap() = 0;                                                                 // 13
  virtual void Derive() = 0;                                                                 // 14
  virtual void SetKey() = 0;                                                                 // 15
  virtual void SetKeyFrom(const FacePtr<IID_AsymmetricKey>& key, uint32_t format) = 0;       // 16
};

// DES and Blowfish secret keys; the parameter is the initialisation vector.
struct SymKey : BaseFace {
  FACE_ID(BaseFace, "IID_SymKey");
  virtual KeyInfo GetKeyInfo() = 0;                                                             // 1
  virtual FacePtr<CryptOperator> EncryptInit(uint32_t mechanism, const Binary& parameter) = 0;  // 2
  virtual FacePtr<CryptOperator> DecryptInit(uint32_t mechanism, const Binary& parameter) = 0;  // 3
  virtual void Wrap() = 0;                                                                      // 4
  virtual void Unwrap() = 0;                                                                    // 5
  virtual void Derive() = 0;                                                                    // 6
  virtual void SetKey() = 0;                                                                    // 7
  virtual void SetKeyFrom(const FacePtr<IID_SymmetricKey>& key, uint32_t format) = 0;           // 8
};

// A two-word value (a time stamp) of a certificate.
struct CertificateWords {
  uint32_t low = 0;
  uint32_t high = 0;
};

// The certificate face; the passport's certificates answer it with empty
// results and keep their content in attributes.
struct Certificate : BaseFace {
  FACE_ID(BaseFace, "IID_Certificate");
  virtual BaseString GetSubject() = 0;                         // 1
  virtual BaseString GetIssuer() = 0;                          // 2
  virtual BaseString GetSerialNumber() = 0;                    // 3
  virtual CertificateWords GetValidFrom() = 0;                 // 4
  virtual CertificateWords GetValidTo() = 0;                   // 5
  virtual BaseString GetFriendlyName() = 0;                    // 6
  virtual Binary GetEncoded() = 0;                             // 7
  virtual BaseString GetKeyUsage() = 0;                        // 8
  virtual Binary GetPublicKeyData() = 0;                       // 9
  virtual bool MatchesKey(const FacePtr<BaseFace>& key) = 0;   // 10
  virtual bool Check(const Binary& data, uint32_t flags) = 0;  // 11
};
