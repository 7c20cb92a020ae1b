/*
 * Declares the local objects that hold a passport object's attributes and serve them through
 * faces. The four concrete classes derive from DataImpl, which keeps the raw attribute record and
 * the context of its owner. An attribute call passes TestAccess first, then the rules of the class
 * GetClass answers, and only then touches the record. SetData has to run before any of this, since
 * without a record access is refused. The key classes also hold a crypto-library key, which SetKey
 * sets up after SetData.
 */
#pragma once
// The object classes behind the faces of passport objects.
#include "Common.h"
#include "CountedObject.h"
#include "passvault/Objects.h"

namespace passvault {

// ACCESS_READ and ACCESS_USE pass the same checks in TestAccess; ACCESS_WRITE adds the constant,
// modifiable and officer-mode ones.
enum AccessKind : uint32_t { ACCESS_READ = 0, ACCESS_WRITE = 1, ACCESS_USE = 2 };

class DataImpl : public PassportObject {
 public:
  DataImpl() = default;
  DataImpl(const DataImpl&) = delete;
  DataImpl& operator=(const DataImpl&) = delete;
  virtual ~DataImpl();

  uint32_t GetNumber(const BaseString& name) override;
  BaseString GetString(const BaseString& name) override;
  Binary GetBinary(const BaseString& name) override;
  void SetNumber(const BaseString& name, uint32_t value, bool constant) override;
  void SetString(const BaseString& name, const BaseString& value, bool constant) override;
  void SetBinary(const BaseString& name, const Binary& value, bool constant) override;
  std::vector<BaseString> Enum() override;
  bool IsAttrConstant(const BaseString& name) override;
  uint32_t GetAttrType(const BaseString& name) override;
  void Delete() override;
  uint32_t Reserved() override { return 0; }

  // Worked out anew at each call. For certificates and keys it depends on the attributes and is
  // null while no record is set.
  virtual const ObjectClass* GetClass() = 0;
  // Refuses the operation on the named attribute (empty: the whole object)
  // by constant flags, mode, visibility and the object's access policy.
  void TestAccess(AccessKind kind, const char* operation, const BaseString& name);
  // The record is shared, not copied, so several objects can stand over one record and see each
  // other's writes.
  void SetData(const RawDataPtr& raw, const ObjectContext& context);
  // Hands out the shared record with no access test; RawDataOf relies on it.
  const RawDataPtr& Raw() const { return mRaw; }

 protected:
  uint32_t LogonMode() const;
  // The class of this kind resolved by the object's attributes.
  const ObjectClass* ResolvedClass(const char* kind) const;

  // Null until SetData; TestAccess refuses every operation while it is.
  RawDataPtr mRaw;
  ObjectContext mContext;

 private:
  // The read callback gets the attribute's class rule, or null for a free vendor attribute, and
  // takes the default value from it.
  template <class T, class Read>
  T ReadAttribute(const BaseString& name, uint32_t type, Read&& read);
  // The bag holds just the attribute to be written, for the class check; the write callback is
  // what changes the record.
  template <class Write>
  void WriteAttribute(const BaseString& name, const Properties& bag, bool constant, Write&& write);
};

// The fallback of WrapObject: it stands for every record whose class is neither certificate nor
// key.
class DataObjectT : public DataImpl {
 public:
  using Faces = FaceList<PassportObject>;
  const ObjectClass* GetClass() override;
};

// The Certificate face gives the same blank answers for any record; the stored attributes are
// reached through the PassportObject methods of DataImpl.
class CertificateT : public DataImpl, public Certificate {
 public:
  using Faces = FaceList<Certificate, PassportObject>;
  const ObjectClass* GetClass() override;
  BaseString GetSubject() override { return BaseString(); }
  BaseString GetIssuer() override { return BaseString(); }
  BaseString GetSerialNumber() override { return BaseString(); }
  CertificateWords GetValidFrom() override { return {}; }
  CertificateWords GetValidTo() override { return {}; }
  BaseString GetFriendlyName() override { return BaseString(); }
  Binary GetEncoded() override { return Binary(); }
  BaseString GetKeyUsage() override { return BaseString(); }
  Binary GetPublicKeyData() override { return Binary(); }
  bool MatchesKey(const FacePtr<BaseFace>&) override { return false; }
  bool Check(const Binary&, uint32_t) override { return false; }
};

// Serves public and private keys alike; GetClass tells them apart by the record's class attribute.
class RsaKeyT : public DataImpl, public AsymKey {
 public:
  using Faces = FaceList<AsymKey, PassportObject>;
  ~RsaKeyT() override;
  const ObjectClass* GetClass() override;
  KeyInfo GetKeyInfo() override;
  FacePtr<CryptOperator> EncryptInit(uint32_t mechanism, const Binary& parameter) override;
  FacePtr<CryptOperator> DecryptInit(uint32_t mechanism, const Binary& parameter) override;
  FacePtr<CryptOperator> SignInit(uint32_t mechanism, const Binary& parameter) override;
  FacePtr<VerifyOperator> VerifyInit(uint32_t mechanism, const Binary& parameter) override;
  FacePtr<CryptOperator> VerifyRecoverInit(uint32_t mechanism, const Binary& parameter) override;
  FacePtr<CryptOperator> SignRecoverInit(uint32_t mechanism, const Binary& parameter) override;
  Binary Encrypt(const Binary& data, uint32_t mechanism, const Binary& parameter) override;
  Binary Decrypt(const Binary& data, uint32_t mechanism, const Binary& parameter) override;
  bool Verify(const Binary& data, const Binary& signature, uint32_t mechanism,
              const Binary& parameter) override;
  Binary Sign(const Binary& data, uint32_t mechanism, const Binary& parameter) override;
  void Wrap() override;
  void Unwrap() override;
  void Derive() override;
  void SetKey() override;
  // Works in this process only: AsymKeyProxy throws instead of sending the key.
  void SetKeyFrom(const FacePtr<IID_AsymmetricKey>& key, uint32_t format) override;

 private:
  // Tests the usage attribute and the policy; answers the key to use.
  FacePtr<IID_AsymmetricKey> Use(const char* usage, const char* policy, const char* text);
  FacePtr<IID_AsymmetricKey> Key();

  std::mutex mKeyLock;
  // Belongs to this object, not to the record, so each object WrapObject makes needs its own
  // set-up.
  FacePtr<IID_AsymmetricKey> mKey;
};

class SymKeyT : public DataImpl, public SymKey {
 public:
  using Faces = FaceList<SymKey, PassportObject>;
  ~SymKeyT() override;
  const ObjectClass* GetClass() override;
  KeyInfo GetKeyInfo() override;
  FacePtr<CryptOperator> EncryptInit(uint32_t mechanism, const Binary& parameter) override;
  FacePtr<CryptOperator> DecryptInit(uint32_t mechanism, const Binary& parameter) override;
  void Wrap() override;
  void Unwrap() override;
  void Derive() override;
  void SetKey() override;
  // Local only, as with the asymmetric key; SymKeyProxy throws here.
  void SetKeyFrom(const FacePtr<IID_SymmetricKey>& key, uint32_t format) override;

 private:
  FacePtr<IID_SymmetricKey> Key();

  std::mutex mKeyLock;
  FacePtr<IID_SymmetricKey> mKey;
};

// Operators over crypto-library objects.
FacePtr<CryptOperator> NewKeyOperator(const FacePtr<IID_AsymmetricKey>& key, uint32_t mechanism,
                                      bool decrypt);
FacePtr<CryptOperator> NewSignOperator(const FacePtr<SignOpFace>& sign);
FacePtr<VerifyOperator> NewVerifyOperator(const FacePtr<VerifyOpFace>& verify);
FacePtr<CryptOperator> NewSymKeyOperator(const FacePtr<CipherOpFace>& cipher, bool decrypt);

}  // namespace passvault
