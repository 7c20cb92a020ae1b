// Operators of multi-part operations over the crypto library's objects.
// Sign, verify and digest operators pass their result through a chained
// operator of a fitting kind.
#include "Error.h"
#include "ErrorCodes.h"
#include "ObjectImpl.h"

namespace passvault {

namespace {

BaseString B(const char* s) { return BaseString(s); }

Error NotHandled() {
  return Error(ERROR_PASSPORT_NOT_PROVIDED, B("Called function is not handled by proxy."));
}

// A null operator counts as kNoFixedValue, which no caller here lists as accepted. Passing null to
// Init therefore throws; it does not take a chained operator away again.
void CheckKind(const FacePtr<CryptOperator>& next, std::initializer_list<uint32_t> accepted) {
  const uint32_t kind = next ? next->GetKind() : kNoFixedValue;
  for (uint32_t a : accepted)
    if (kind == a) return;
  throw Error(ERROR_PASSPORT_WRONG_OPERATOR, B("Wrong operator used."));
}

// The chained operator's output for data: its Update and its Final, joined.
Binary PassOn(const FacePtr<CryptOperator>& next, const Binary& data) {
  // Two statements fix the order: within one sum, C++ may evaluate Final before Update. Both parts
  // are needed, since a KeyOperator returns nothing from Update and its whole result from Final,
  // while a SymKeyOperator hands on whatever its cipher returns from each.
  Binary out = next->Update(data);
  return out + next->Final();
}

// Runs one asymmetric key operation: Update only stores the input and Final does the work. It
// refuses a chained operator of its own, but its kind lets it be the chained one of the operators
// below.
class KeyOperator : public CryptOperator {
 public:
  using Faces = FaceList<CryptOperator>;
  KeyOperator(const FacePtr<IID_AsymmetricKey>& key, uint32_t mechanism, bool decrypt)
      : mKey(key), mMechanism(mechanism), mDecrypt(decrypt) {}
  ~KeyOperator() {
    // The buffer may hold a secret (decrypted data).
    if (!mBuffer.IsEmpty()) mBuffer.Set(0);
  }
  uint32_t GetKind() override { return mDecrypt ? kOperatorDecrypt : kOperatorEncrypt; }
  void Init(const FacePtr<CryptOperator>&) override { throw NotHandled(); }
  Binary Update(const Binary& data) override {
    // Only the last data counts: an RSA block is not a stream.
    if (!mBuffer.IsEmpty()) mBuffer.Set(0);
    mBuffer = Binary(data.GetData(), data.GetSize());
    return Binary();
  }
  // Without an earlier Update this runs on an empty buffer. The buffer is kept afterwards, so a
  // second Final works on the same data until an Update replaces it.
  Binary Final() override {
    return mDecrypt ? mKey->Decrypt(mBuffer, mMechanism) : mKey->Encrypt(mBuffer, mMechanism);
  }

 private:
  FacePtr<IID_AsymmetricKey> mKey;
  uint32_t mMechanism;
  bool mDecrypt;
  Binary mBuffer;
};

// Feeds data to the signature as it comes and returns nothing until Final. Init is optional:
// without it Final returns the bare signature, with it the signature encrypted by the chained
// operator.
class SignOperator : public CryptOperator {
 public:
  using Faces = FaceList<CryptOperator>;
  explicit SignOperator(const FacePtr<SignOpFace>& sign) : mSign(sign) {}
  uint32_t GetKind() override { return kOperatorSign; }
  void Init(const FacePtr<CryptOperator>& next) override {
    // The check precedes the assignment, so a refused operator leaves an earlier chain in place.
    CheckKind(next, {kOperatorEncrypt});
    mNext = next;
  }
  Binary Update(const Binary& data) override {
    mSign->Update(data);
    return Binary();
  }
  Binary Final() override {
    const Binary signature = mSign->Final();
    return mNext ? PassOn(mNext, signature) : signature;
  }

 private:
  FacePtr<SignOpFace> mSign;
  FacePtr<CryptOperator> mNext;
};

class VerifyOperatorImpl : public VerifyOperator {
 public:
  using Faces = FaceList<VerifyOperator>;
  explicit VerifyOperatorImpl(const FacePtr<VerifyOpFace>& verify) : mVerify(verify) {}
  uint32_t GetKind() override { return kOperatorEncrypt; }
  void Init(const FacePtr<CryptOperator>& next) override {
    CheckKind(next, {kOperatorDecrypt});
    mNext = next;
  }
  // With a chain, each call runs the decrypting operator through both Update and Final, so each
  // call must carry one complete ciphertext. The plain text of successive calls is then verified
  // as one message.
  void Update(const Binary& data) override { mVerify->Update(mNext ? PassOn(mNext, data) : data); }
  // The signature goes to the verification as it is; the chained operator only ever sees the data.
  bool Final(const Binary& signature) override { return mVerify->Final(signature); }

 private:
  FacePtr<VerifyOpFace> mVerify;
  FacePtr<CryptOperator> mNext;
};

class DigestOperator : public CryptOperator {
 public:
  using Faces = FaceList<CryptOperator>;
  explicit DigestOperator(uint32_t mechanism) : mHash(B("CID_HashImpl"), BaseString()) {
    // The hash is initialised here, so the operator takes data as soon as it exists; no other
    // method starts it again.
    mHash->Init(mechanism);
  }
  uint32_t GetKind() override { return kOperatorDigest; }
  void Init(const FacePtr<CryptOperator>& next) override {
    CheckKind(next, {kOperatorEncrypt, kOperatorDecrypt});
    mNext = next;
  }
  Binary Update(const Binary& data) override {
    mHash->Update(data);
    return Binary();
  }
  Binary Final() override {
    // The chained operator gets the finished digest, not the data, and gets it in one piece.
    const Binary digest = mHash->Final();
    return mNext ? PassOn(mNext, digest) : digest;
  }

 private:
  FacePtr<IID_Hash> mHash;
  FacePtr<CryptOperator> mNext;
};

// Passes each piece straight to the cipher, so unlike KeyOperator it can return output from
// Update, and a caller must join the results of all Update calls and of Final.
class SymKeyOperator : public CryptOperator {
 public:
  using Faces = FaceList<CryptOperator>;
  // The decrypt flag only decides what GetKind reports. The direction of the work lies in the
  // cipher passed in, so the two must agree or CheckKind accepts the operator for the wrong place.
  SymKeyOperator(const FacePtr<CipherOpFace>& cipher, bool decrypt) : mCipher(cipher), mDecrypt(decrypt) {}
  uint32_t GetKind() override { return mDecrypt ? kOperatorDecrypt : kOperatorEncrypt; }
  void Init(const FacePtr<CryptOperator>&) override { throw NotHandled(); }
  Binary Update(const Binary& data) override { return mCipher->Update(data); }
  Binary Final() override { return mCipher->Final(); }

 private:
  FacePtr<CipherOpFace> mCipher;
  bool mDecrypt;
};

}  // namespace

FacePtr<CryptOperator> NewKeyOperator(const FacePtr<IID_AsymmetricKey>& key, uint32_t mechanism,
                                      bool decrypt) {
  return FacePtr<CryptOperator>(ModuleObject<KeyOperator>::CreateObject(key, mechanism, decrypt));
}
FacePtr<CryptOperator> NewSignOperator(const FacePtr<SignOpFace>& sign) {
  return FacePtr<CryptOperator>(ModuleObject<SignOperator>::CreateObject(sign));
}
FacePtr<VerifyOperator> NewVerifyOperator(const FacePtr<VerifyOpFace>& verify) {
  return FacePtr<VerifyOperator>(ModuleObject<VerifyOperatorImpl>::CreateObject(verify));
}
FacePtr<CryptOperator> NewSymKeyOperator(const FacePtr<CipherOpFace>& cipher, bool decrypt) {
  return FacePtr<CryptOperator>(ModuleObject<SymKeyOperator>::CreateObject(cipher, decrypt));
}
FacePtr<CryptOperator> NewDigestOperator(uint32_t mechanism) {
  return FacePtr<CryptOperator>(ModuleObject<DigestOperator>::CreateObject(mechanism));
}

}  // namespace passvault
