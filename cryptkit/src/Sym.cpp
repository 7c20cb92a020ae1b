// DES and Blowfish keys (56 bits), their encrypt and decrypt operators, and
// the symmetric key factory.
#include <climits>
#include <cstring>

#include <openssl/crypto.h>
#include <openssl/des.h>
#include <openssl/evp.h>

#include "CryptCore.h"
#include "Trace.h"

// Puts DES and 56-bit Blowfish keys behind one interface and runs their encryption through
// OpenSSL's EVP layer. The factory picks the kind of key from a mechanism or a format number, then
// lets that key generate, derive or import its bytes; each of these paths ends in InitInfo, which
// refuses a length other than 56 bits. A filled key either converts a whole buffer in one call or
// hands out a CipherOp, which is fed by Update and closed by Final. Errors gather layers on the
// way out: the specific code is thrown first, and the public entry points add their general code
// on top.
TRACE_MODULE("SymImpl");

namespace ck {

namespace {

const char* const kExportType = "_ATTR_KEY_EXPORT_TYPE";
const char* const kKeyData = "ATTR_SYMMETRIC_KEY_DATA";

// Lets a unique_ptr own a fetched cipher, so that each exit from Run and Init, thrown or returned,
// gives the reference back.
struct CipherFree {
  void operator()(EVP_CIPHER* c) const { EVP_CIPHER_free(c); }
};
// Ciphers come from the legacy provider; null when it is missing.
EVP_CIPHER* FetchCipher(const char* name) {
  // Providers must be in place before the fetch, since OpenSSL does not load the legacy provider,
  // home of these ciphers, by default.
  EnsureProviders();
  EVP_CIPHER* c = EVP_CIPHER_fetch(nullptr, name, nullptr);
  if (!c) ClearLibraryErrors();
  return c;
}

// Bit 0 of each byte is the parity bit; the upper seven carry the key. It is set so that the count
// of ones is odd: 0x03 keeps 0x02, which has one set bit, and becomes 0x02, while 0x07 keeps 0x06,
// which has two, and stays 0x07.
void SetOddParity(uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    uint8_t b = p[i] & 0xFE;
    p[i] = uint8_t(b | ((__builtin_popcount(b) & 1) ? 0 : 1));
  }
}

// Takes the error by value, so the layer goes onto a copy and the caller must throw the result.
// The new code becomes the outermost layer; the codes already there stay beneath it.
Error Wrapped(Error e, uint32_t code) {
  AddLayer(e, code);
  return e;
}

// One class serves both kinds of key. The flag mDes, fixed at construction, decides cipher names,
// lengths and format numbers, and mData holds the raw key bytes: 8 for DES with its parity bits, 7
// for Blowfish.
class SymKeyImpl final : public SymKey {
 public:
  explicit SymKeyImpl(bool des) : mDes(des) { mList = des ? LIST_DES_OPS : LIST_BF_OPS; }
  ~SymKeyImpl() override = default;

  bool IsDes() const override { return mDes; }
  uint32_t GetDefaultMech() const override { return mDes ? MECH_DES_ECB : MECH_BF_ECB; }
  uint32_t GetDefaultExportFormat() const override { return mDes ? 201 : 210; }

  // Reports strength rather than storage: a DES key of 8 bytes gives 56 because the parity bits do
  // not count, and a Blowfish key of 7 bytes gives 8 * 7 = 56. It throws with two layers when
  // there is no key, so callers such as Run need no check of their own for an empty key.
  uint32_t GetKeyLength() const override {
    if (mDes ? mData.GetSize() == 8 : !mData.IsEmpty()) return mDes ? 56 : 8 * mData.GetSize();
    Error e = MakeError(ERROR_CRYPTO_KEY_UNINITIALIZED);
    AddLayer(e, ERROR_CRYPTO_KEY_LENGTH);
    throw e;
  }

  // The cipher name for a mechanism after the vector check; throws for a
  // mechanism of the other kind or a CBC vector that is not 8 bytes.
  const char* CipherFor(uint32_t mech, const Binary& iv) const {
    uint32_t ecb = mDes ? MECH_DES_ECB : MECH_BF_ECB;
    uint32_t cbc = mDes ? MECH_DES_CBC : MECH_BF_CBC;
    if (mech == ecb) return mDes ? "DES-ECB" : "BF-ECB";
    if (mech == cbc) {
      if (iv.GetSize() != 8) Throw(ERROR_CRYPTO_BAD_IV);
      return mDes ? "DES-CBC" : "BF-CBC";
    }
    Throw(ERROR_CRYPTO_MECH_UNSUPPORTED);
  }

  // Converts a complete message in one go with a context of its own, so calls leave no cipher
  // state behind in the key. The key length and the mechanism are checked before OpenSSL is
  // touched. Padding stays at the EVP default, which is on, so encryption adds 1 to 8 bytes: 8
  // bytes in give 16 out, and empty input gives 8.
  Binary Run(bool encrypt, const Binary& data, uint32_t mech, const Binary& iv) {
    if (!mDes && GetKeyLength() > 56) Throw(ERROR_CRYPTO_UNSUPPORTED_KEY_LENGTH, true);
    // Only the Blowfish branch uses this count. For DES it would be 7, while the cipher reads all
    // 8 bytes of mData.
    uint32_t keyBytes = GetKeyLength() / 8;
    const char* name = CipherFor(mech, iv);
    std::unique_ptr<EVP_CIPHER, CipherFree> cipher(FetchCipher(name));
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    // Frees the context on each way out, including the throws below. Freeing a null context is
    // allowed, so a failed allocation needs no special case.
    struct CtxGuard {
      EVP_CIPHER_CTX* c;
      ~CtxGuard() { EVP_CIPHER_CTX_free(c); }
    } guard{ctx};
    // CipherFor has already insisted on 8 bytes for CBC, so null can only reach ECB, which uses no
    // vector.
    const uint8_t* ivp = (iv.GetSize() == 8) ? iv.GetBegin() : nullptr;
    int enc = encrypt ? 1 : 0;
    bool ok = cipher && ctx;
    // DES has a fixed key length of 8 bytes, so cipher, key and vector can be set in a single
    // call.
    if (ok && mDes) {
      ok = EVP_CipherInit_ex(ctx, cipher.get(), nullptr, mData.GetBegin(), ivp, enc) == 1;
    } else if (ok) {
      // Blowfish takes keys of variable length and EVP assumes 16 bytes unless told otherwise. The
      // cipher is therefore set first, then the length, and the key last; passing the key in the
      // first call would make OpenSSL read 16 bytes from a 7-byte buffer.
      ok = EVP_CipherInit_ex(ctx, cipher.get(), nullptr, nullptr, nullptr, enc) == 1 &&
           EVP_CIPHER_CTX_set_key_length(ctx, int(keyBytes)) == 1 &&
           EVP_CipherInit_ex(ctx, nullptr, nullptr, mData.GetBegin(), ivp, enc) == 1;
    }
    if (!ok) {
      TRACE(2, encrypt ? "Error in EVP_EncryptInit" : "Error in EVP_DecryptInit");
      Throw(ERROR_CRYPTO_BAD_KEY_FORMAT);
    }
    // EVP counts in int. The limit keeps the cast below from turning negative and leaves room for
    // the padding block in the output count.
    if (data.GetSize() > uint32_t(INT_MAX) - 32)
      Throw(encrypt ? ERROR_CRYPTO_LIB_ENC_STEP : ERROR_CRYPTO_LIB_DEC_STEP);
    Binary out;
    // The margin of 16 covers the one extra block of 8 bytes that padding can add. The size is cut
    // to the real count at the end.
    out.SetSize(data.GetSize() + 16, false);
    int n1 = 0, n2 = 0;
    // Gives OpenSSL a valid address to go with a length of zero when the input has no buffer.
    static const uint8_t kNone = 0;
    if (EVP_CipherUpdate(ctx, out.GetWritable(), &n1, data.GetBegin() ? data.GetBegin() : &kNone,
                         int(data.GetSize())) != 1) {
      TRACE(2, encrypt ? "Error in EVP_EncryptUpdate" : "Error in EVP_DecryptUpdate");
      Throw(encrypt ? ERROR_CRYPTO_LIB_ENC_STEP : ERROR_CRYPTO_LIB_DEC_STEP);
    }
    // Final writes directly behind the n1 bytes from Update. When decrypting, this is where the
    // padding is checked, so a wrong key or a cut message usually shows up here and not in Update.
    if (EVP_CipherFinal_ex(ctx, out.GetWritable() + n1, &n2) != 1) {
      TRACE(2, encrypt ? "Error in EVP_EncryptFinal" : "Error in EVP_DecryptFinal");
      Throw(encrypt ? ERROR_CRYPTO_LIB_ENC_FINAL : ERROR_CRYPTO_LIB_DEC_FINAL);
    }
    out.SetSize(uint32_t(n1 + n2), true);
    return out;
  }

  Binary Encrypt(const Binary& data, uint32_t mech, const Binary& iv) override {
    try {
      return Run(true, data, mech, iv);
    } catch (Error& e) {
      ClearLibraryErrors();
      throw Wrapped(e, ERROR_CRYPTO_ENCRYPTION);
    }
  }

  Binary Decrypt(const Binary& data, uint32_t mech, const Binary& iv) override {
    try {
      return Run(false, data, mech, iv);
    } catch (Error& e) {
      ClearLibraryErrors();
      throw Wrapped(e, ERROR_CRYPTO_DECRYPTION);
    }
  }

  // Checks mechanism and vector through CipherFor, then gives the operator its key. A length of 0
  // tells CipherOp::Init to use the cipher's own fixed length, as DES needs; Blowfish passes its
  // byte count, 56 / 8 = 7.
  CipherOpPtr MakeOp(bool encrypt, uint32_t mech, const Binary& iv) {
    auto op = std::make_shared<CipherOp>(encrypt);
    const char* name = CipherFor(mech, iv);
    op->Init(name, mDes ? 0 : GetKeyLength() / 8, mData, iv);
    return op;
  }

  CipherOpPtr EncryptInit(uint32_t mech, const Binary& iv) override {
    try {
      return MakeOp(true, mech, iv);
    } catch (Error& e) {
      ClearLibraryErrors();
      throw Wrapped(e, ERROR_CRYPTO_ENC_INIT);
    }
  }

  CipherOpPtr DecryptInit(uint32_t mech, const Binary& iv) override {
    try {
      return MakeOp(false, mech, iv);
    } catch (Error& e) {
      ClearLibraryErrors();
      throw Wrapped(e, ERROR_CRYPTO_DEC_INIT);
    }
  }

  // Both kinds accept exactly 56 bits, drawn as 8 random bytes for DES and 7 for Blowfish. DES
  // keys are drawn again until one is not on OpenSSL's list of weak and semi-weak keys.
  void Generate(uint32_t, uint32_t bits) override {
    if (bits != 56) Throw(ERROR_CRYPTO_UNSUPPORTED_KEY_LENGTH, true);
    SeedFromSystemState();
    uint8_t key[8];
    uint32_t n = mDes ? 8 : 7;
    for (;;) {
      if (!RandomFill(key, n)) {
        OPENSSL_cleanse(key, sizeof key);
        Throw(ERROR_CRYPTO_RAND_NOT_SEEDED);
      }
      if (!mDes) break;
      // Parity has to be set before the weak-key test, because OpenSSL compares whole bytes
      // against a table of keys with odd parity.
      SetOddParity(key, 8);
      DES_cblock block;
      std::memcpy(block, key, 8);
      bool weak = DES_is_weak_key(&block) != 0;
      OPENSSL_cleanse(block, sizeof block);
      if (!weak) break;
    }
    mData = Binary(key, n);
    OPENSSL_cleanse(key, sizeof key);
    InitInfo();
  }

  // DES ignores the requested bits and derives 8 bytes, then fixes their parity. Blowfish divides
  // the bits by 8 and drops the remainder, so 56 to 63 all yield a 7-byte key and 64 is refused.
  void Derive(uint32_t, const Binary& password, uint32_t bits) override {
    if (mDes) {
      mData = DeriveStep(password, DeriveSalt(), 8);
      SetOddParity(mData.GetWritable(), 8);
    } else {
      // Only 7 bytes can make a key; other lengths are refused as the length
      // check would refuse them, without deriving up to 512 MB first.
      if (bits / 8 != 7) {
        TRACE(2, "SymmetricKeyBlowfishImpl::Import unsupported key length %i", int(bits / 8 * 8));
        Throw(ERROR_CRYPTO_UNSUPPORTED_KEY_LENGTH, true);
      }
      mData = DeriveStep(password, DeriveSalt(), 7);
    }
    InitInfo();
  }

  Binary Export(uint32_t) override { return mData; }

  // The format number is not looked at here, since the factory has already used it to choose the
  // kind of key. A DES key of the wrong size is refused before mData changes; a Blowfish length is
  // judged by InitInfo.
  void Import(uint32_t, const Binary& data) override {
    if (mDes && data.GetSize() != 8) {
      TRACE(2, "Bad key format - length = %i", int(data.GetSize()));
      Throw(ERROR_CRYPTO_BAD_KEY_FORMAT);
    }
    // A private copy: the caller's buffer is not shared with the key.
    mData = Binary(data.GetBegin(), data.GetSize());
    InitInfo();
  }

  MemoryProperties ExportAttr() override {
    MemoryProperties bag;
    // The type number written here is what the factory's ImportAttr reads to pick the class again:
    // 201 leads to DES and 1 to Blowfish.
    bag.SetNumber(kExportType, mDes ? 201 : 1);
    bag.SetBinary(kKeyData, mData);
    return bag;
  }

  void ImportAttr(const Properties& bag) override {
    mData = bag.GetBinary(kKeyData);
    if (mDes && mData.GetSize() != 8) {
      // Drops the bad bytes before throwing, so a later GetKeyLength reports the key as
      // uninitialized.
      mData = Binary();
      Throw(ERROR_CRYPTO_BAD_KEY_FORMAT);
    }
    InitInfo();
  }

 protected:
  // The common gate after mData has been filled, so it must run last. DES counts as 56 bits only
  // with exactly 8 bytes and as 0 otherwise; Blowfish counts 8 per byte, so 7 bytes pass and 16
  // bytes, giving 128, throw.
  void InitInfo() override {
    uint32_t bits = mData.IsEmpty() ? 0 : (mDes ? (mData.GetSize() == 8 ? 56 : 0) : 8 * mData.GetSize());
    if (bits == 56) {
      SetInfo();
      return;
    }
    if (mDes)
      TRACE(2, "SymmetricKeyDesImpl::InitInfo unsupported key length %i", int(bits));
    else
      TRACE(2, "SymmetricKeyBlowfishImpl::Import unsupported key length %i", int(bits));
    Throw(ERROR_CRYPTO_UNSUPPORTED_KEY_LENGTH, true);
  }

 private:
  bool mDes;
};

}  // namespace

KeyInfo SymKey::GetKeyInfo() const {
  KeyInfo k;
  k.mechanisms = GetMechList(mList);
  k.bits = mBits;
  k.text = mText;
  return k;
}

SymKeyPtr MakeDesKey() { return std::make_shared<SymKeyImpl>(true); }
SymKeyPtr MakeBlowfishKey() { return std::make_shared<SymKeyImpl>(false); }

// ---- operators --------------------------------------------------------------
CipherOp::CipherOp(bool encrypt) : mEncrypt(encrypt), mpCtx(EVP_CIPHER_CTX_new()) {}
CipherOp::~CipherOp() { EVP_CIPHER_CTX_free(static_cast<EVP_CIPHER_CTX*>(mpCtx)); }

// Prepares the context for Update and Final. mInit turns true only after every step has succeeded;
// a null cipher name just stores the key and returns before that. The local cipher reference can
// go at the end because the context holds its own.
void CipherOp::Init(const char* cipherName, uint32_t keyLength, const Binary& key, const Binary& iv) {
  mKey = key;
  if (!cipherName) return;
  auto* ctx = static_cast<EVP_CIPHER_CTX*>(mpCtx);
  std::unique_ptr<EVP_CIPHER, CipherFree> cipher(FetchCipher(cipherName));
  int enc = mEncrypt ? 1 : 0;
  const uint8_t* ivp = iv.GetSize() >= 8 ? iv.GetBegin() : nullptr;
  bool ok = ctx && cipher;
  if (ok && !keyLength) {
    // EVP takes a bare pointer and cannot see how long the key is, so the size is compared first
    // to keep it from reading past the buffer.
    ok = int(key.GetSize()) == EVP_CIPHER_get_key_length(cipher.get()) &&
         EVP_CipherInit_ex(ctx, cipher.get(), nullptr, key.GetBegin(), ivp, enc) == 1;
  } else if (ok) {
    ok = key.GetSize() == keyLength &&
         EVP_CipherInit_ex(ctx, cipher.get(), nullptr, nullptr, nullptr, enc) == 1 &&
         EVP_CIPHER_CTX_set_key_length(ctx, int(keyLength)) == 1 &&
         EVP_CipherInit_ex(ctx, nullptr, nullptr, key.GetBegin(), ivp, enc) == 1;
  }
  if (!ok) {
    TRACE(2, mEncrypt ? "Error in EVP_EncryptInit" : "Error in EVP_DecryptInit");
    ClearLibraryErrors();
    Throw(mEncrypt ? ERROR_CRYPTO_LIB_ENC_INIT : ERROR_CRYPTO_LIB_DEC_INIT);
  }
  mInit = true;
}

// Returns only the bytes that are ready, which may be none. Encrypting 5 bytes gives nothing and 5
// more give 8, with 2 held back. Decryption also holds back the last full block, because it may
// contain the padding that Final has to remove.
Binary CipherOp::Update(const Binary& data) {
  uint32_t general = mEncrypt ? ERROR_CRYPTO_ENC_STEP : ERROR_CRYPTO_DEC_STEP;
  try {
    if (!mInit) Throw(ERROR_CRYPTO_OP_NOT_INIT);
    Binary out;
    if (data.IsEmpty()) return out;
    if (data.GetSize() > uint32_t(INT_MAX) - 32)
      Throw(mEncrypt ? ERROR_CRYPTO_LIB_ENC_STEP : ERROR_CRYPTO_LIB_DEC_STEP);
    out.SetSize(data.GetSize() + 15, false);
    int n = 0;
    if (EVP_CipherUpdate(static_cast<EVP_CIPHER_CTX*>(mpCtx), out.GetWritable(), &n, data.GetBegin(),
                         int(data.GetSize())) != 1) {
      TRACE(2, mEncrypt ? "Error in EVP_EncryptUpdate" : "Error in EVP_DecryptUpdate");
      Throw(mEncrypt ? ERROR_CRYPTO_LIB_ENC_STEP : ERROR_CRYPTO_LIB_DEC_STEP);
    }
    out.SetSize(uint32_t(n), true);
    return out;
  } catch (Error& e) {
    ClearLibraryErrors();
    throw Wrapped(e, general);
  }
}

// Flushes the held block and ends the operation. mInit is cleared before the library call, so
// whether this succeeds or fails, another Update or Final throws ERROR_CRYPTO_OP_NOT_INIT until
// Init runs again.
Binary CipherOp::Final() {
  uint32_t general = mEncrypt ? ERROR_CRYPTO_ENC_FINAL : ERROR_CRYPTO_DEC_FINAL;
  try {
    if (!mInit) Throw(ERROR_CRYPTO_OP_NOT_INIT);
    mInit = false;
    uint8_t buf[32];
    int n = 0;
    auto* ctx = static_cast<EVP_CIPHER_CTX*>(mpCtx);
    if (EVP_CipherFinal_ex(ctx, buf, &n) != 1) {
      TRACE(2, mEncrypt ? "Error in EVP_EncryptFinal" : "Error in EVP_DecryptFinal");
      EVP_CIPHER_CTX_reset(ctx);
      Throw(mEncrypt ? ERROR_CRYPTO_LIB_ENC_FINAL : ERROR_CRYPTO_LIB_DEC_FINAL);
    }
    EVP_CIPHER_CTX_reset(ctx);
    Binary out(buf, uint32_t(n));
    // When decrypting, the buffer holds the end of the plaintext, so it is wiped once the result
    // has been built from it.
    OPENSSL_cleanse(buf, sizeof buf);
    return out;
  } catch (Error& e) {
    ClearLibraryErrors();
    throw Wrapped(e, general);
  }
}

// ---- factory ----------------------------------------------------------------
SymKeyPtr SymmetricKeyFactory::GenerateKey(uint32_t mech, uint32_t bits) {
  TRACE_SCOPE(3, "SymmetricKeyFactoryImpl::GenerateKey");
  try {
    SymKeyPtr key;
    if (mech == MECH_BF_GEN)
      key = MakeBlowfishKey();
    else if (mech == MECH_DES_GEN)
      key = MakeDesKey();
    else
      Throw(ERROR_CRYPTO_MECH_UNSUPPORTED);
    key->Generate(mech, bits);
    return key;
  } catch (Error& e) {
    ClearLibraryErrors();
    throw Wrapped(e, ERROR_CRYPTO_SYM_GENERATE);
  }
}

SymKeyPtr SymmetricKeyFactory::DeriveKey(uint32_t mech, const Binary& password, uint32_t bits) {
  TRACE_SCOPE(3, "SymmetricKeyFactoryImpl::DeriveKey");
  try {
    SymKeyPtr key;
    if (mech == MECH_BF_GEN)
      key = MakeBlowfishKey();
    else if (mech == MECH_DES_GEN)
      key = MakeDesKey();
    else
      Throw(ERROR_CRYPTO_MECH_UNSUPPORTED);
    key->Derive(mech, password, bits);
    return key;
  } catch (Error& e) {
    ClearLibraryErrors();
    throw Wrapped(e, ERROR_CRYPTO_SYM_DERIVE);
  }
}

// The format goes both ways: DEFAULT_FORMAT is replaced by the number the key prefers, 201 for DES
// or 210 for Blowfish, so the caller can hand it to Import later.
Binary SymmetricKeyFactory::Export(uint32_t& format, const SymKeyPtr& key) {
  TRACE_SCOPE(3, "SymmetricKeyFactoryImpl::Export");
  try {
    if (!key) Throw(ERROR_CRYPTO_KEY_UNINITIALIZED);
    if (format == DEFAULT_FORMAT) format = key->GetDefaultExportFormat();
    return key->Export(format);
  } catch (Error& e) {
    throw Wrapped(e, ERROR_CRYPTO_SYM_EXPORT);
  }
}

MemoryProperties SymmetricKeyFactory::ExportAttr(const SymKeyPtr& key) {
  TRACE_SCOPE(3, "SymmetricKeyFactoryImpl::ExportAttr");
  try {
    if (!key) Throw(ERROR_CRYPTO_KEY_UNINITIALIZED);
    return key->ExportAttr();
  } catch (Error& e) {
    throw Wrapped(e, ERROR_CRYPTO_SYM_EXPORT_ATTR);
  }
}

SymKeyPtr SymmetricKeyFactory::Import(uint32_t format, const Binary& data) {
  TRACE_SCOPE(3, "SymmetricKeyFactoryImpl::Import");
  try {
    SymKeyPtr key;
    // Two numbers mean Blowfish: 210 is its default export format, and 1 is the type that its
    // attribute export writes.
    if (format == 1 || format == 210)
      key = MakeBlowfishKey();
    else if (format == 201)
      key = MakeDesKey();
    else {
      TRACE(2, "Bad key format %i (0x%X)", int(format), format);
      Throw(ERROR_CRYPTO_BAD_KEY_FORMAT);
    }
    key->Import(format, data);
    return key;
  } catch (Error& e) {
    throw Wrapped(e, ERROR_CRYPTO_SYM_IMPORT);
  }
}

SymKeyPtr SymmetricKeyFactory::ImportAttr(const Properties& bag) {
  TRACE_SCOPE(3, "SymmetricKeyFactoryImpl::ImportAttr");
  try {
    uint32_t type = bag.GetNumber(kExportType);
    SymKeyPtr key;
    if (type == 1 || type == 210)
      key = MakeBlowfishKey();
    else if (type == 201)
      key = MakeDesKey();
    else {
      TRACE(2, "SymmetricKeyFactoryImpl::ImportAttr bad key export format");
      Throw(ERROR_CRYPTO_BAD_KEY_FORMAT);
    }
    key->ImportAttr(bag);
    return key;
  } catch (Error& e) {
    throw Wrapped(e, ERROR_CRYPTO_SYM_IMPORT_ATTR);
  }
}

}  // namespace ck
