#pragma once
// The crypto library's own types: error table, mechanism tables, digests,
// random numbers, RSA and symmetric keys with their operators, DER reader and
// writer, password-based derivation. The plug-in's faces wrap these objects.
#include <cstdint>
#include <memory>
#include <vector>

#include "BaseString.h"
#include "Binary.h"
#include "CryptFaces.h"
#include "Error.h"
#include "Properties.h"

namespace ck {

// ---- errors -----------------------------------------------------------------
// Codes are in ErrorCodes.h (through Error.h).
// The table's text for a code; empty for a code not in the table.
const char* ErrorText(uint32_t code);
Error MakeError(uint32_t code, bool mark = false);
[[noreturn]] void Throw(uint32_t code, bool mark = false);
inline void AddLayer(Error& e, uint32_t code, bool mark = false) { e.AddLayer(code, ErrorText(code), mark); }
// Drops the calling thread's OpenSSL error queue.
void ClearLibraryErrors();
// Loads OpenSSL's default and legacy providers once per process.
bool EnsureProviders();

// ---- mechanisms -------------------------------------------------------------
constexpr uint32_t CAT_SYMMETRIC = 0x01000000;
constexpr uint32_t CAT_RSA = 0x02000000;
constexpr uint32_t CAT_DIGEST = 0x04000000;
constexpr uint32_t CAT_RSA_DIGEST = 0x06000000;

constexpr uint32_t MECH_RSA_GEN = 0x0, MECH_RSA = 0x1, MECH_MD2_RSA = 0x4, MECH_MD5_RSA = 0x5,
                   MECH_SHA1_RSA = 0x6, MECH_SHA_RSA = 0x86000001, MECH_MD4_RSA = 0x86000002;
constexpr uint32_t MECH_DES_GEN = 0x120, MECH_DES_ECB = 0x121, MECH_DES_CBC = 0x122;
constexpr uint32_t MECH_BF_GEN = 0x81000000, MECH_BF_ECB = 0x81000001, MECH_BF_CBC = 0x81000002;
constexpr uint32_t MECH_MD2 = 0x200, MECH_MD4 = 0x84000002, MECH_MD5 = 0x210, MECH_SHA = 0x84000001,
                   MECH_SHA1 = 0x220;
constexpr uint32_t MECH_NULL_PAIR = 0x92000001;
constexpr uint32_t NO_DIGEST = 0xFFFF0000;
constexpr uint32_t DEFAULT_FORMAT = 0xFFFF0000;

using ::HashMechInfo;
using ::KeyInfo;
using ::KeyMechInfo;
using ::KeySizeInfo;
using ::MechInfo;

enum MechList {
  LIST_DIGEST,
  LIST_RSA_OPS,
  LIST_BF_OPS,
  LIST_DES_OPS,
  LIST_SYM_GEN,
  LIST_RSA_GEN,
  LIST_ALL,
  LIST_COUNT
};

void InitMechList();
std::vector<MechInfo> GetMechList(MechList list);
KeyMechInfo GetMechCipherInfo(uint32_t code);
HashMechInfo GetMechHashInfo(uint32_t code);
void InitOsInfo();
bool IsPlatformNT();
// Mixes the system state into the generator; returns the number of seed calls.
int SeedFromSystemState();

// ---- digests ----------------------------------------------------------------
// One running digest of one of the five mechanisms (own MD2 and SHA-0, the
// rest from OpenSSL). Init throws ERROR_CRYPTO_MECH_UNSUPPORTED only (no layer).
class Digest {
 public:
  Digest();
  ~Digest();
  Digest(const Digest&) = delete;
  Digest& operator=(const Digest&) = delete;
  static bool IsDigestMech(uint32_t mech);
  static uint32_t Size(uint32_t mech);
  void Init(uint32_t mech);
  void Update(const uint8_t* data, size_t size);
  Binary Final();
  static Binary Of(uint32_t mech, const uint8_t* data, size_t size);

 private:
  struct State;
  std::unique_ptr<State> mp;
};

// The component behaviour of the message digest (two-layer errors).
class HashImpl {
 public:
  std::vector<MechInfo> GetMechList() const { return ck::GetMechList(LIST_DIGEST); }
  uint32_t GetDefaultMech() const { return MECH_MD5; }
  void Init(uint32_t mech);
  void Update(const Binary& data);
  Binary Final();
  bool IsInitialized() const { return mInit; }

 private:
  bool mInit = false;
  Digest mDigest;
};

// Own digests, exposed for the known-answer tests and benchmarks.
struct Md2Ctx {
  uint8_t state[48];
  uint8_t checksum[16];
  uint8_t buffer[16];
  uint32_t used;
};
void Md2Init(Md2Ctx& c);
void Md2Update(Md2Ctx& c, const uint8_t* data, size_t size);
void Md2Final(Md2Ctx& c, uint8_t out[16]);
struct Sha0Ctx {
  uint32_t h[5];
  uint64_t length;
  uint8_t buffer[64];
  uint32_t used;
};
void Sha0Init(Sha0Ctx& c);
void Sha0Update(Sha0Ctx& c, const uint8_t* data, size_t size);
void Sha0Final(Sha0Ctx& c, uint8_t out[20]);

// ---- random -----------------------------------------------------------------
using RandBytesFn = int (*)(unsigned char* buf, int num);
// Replaces the generator's byte source (nullptr restores RAND_bytes).
void SetRandBytesSource(RandBytesFn fn);
class RandImpl {
 public:
  void Seed(const Binary& data);
  Binary Generate(uint32_t count);
};
// Adds system state to the generator; never fails. Returns the add calls.
int InitRand();
// Fills buf through the generator with the one InitRand retry; false on failure.
bool RandomFill(uint8_t* buf, uint32_t size);

// ---- derivation -------------------------------------------------------------
Binary DeriveStep(const Binary& password, const Binary& salt, int32_t count);
Binary DeriveSalt();

// ---- asymmetric keys --------------------------------------------------------
constexpr uint32_t KIND_EMPTY = 0, KIND_PUBLIC = 1, KIND_PRIVATE = 2;
constexpr uint32_t FMT_RSA_PUB_DER = 111, FMT_RSA_PRIV_DER = 112, FMT_RSA_PUB_BIN = 113,
                   FMT_RSA_PRIV_BIN = 114, FMT_NULL_PUB = 191, FMT_NULL_PRIV = 192;

class SignOp;
class VerifyOp;

class AsymKey : public std::enable_shared_from_this<AsymKey> {
 public:
  virtual ~AsymKey() = default;
  virtual KeyInfo GetKeyInfo() const = 0;
  virtual uint32_t GetDefaultMech() const = 0;
  virtual Binary Encrypt(const Binary& data, uint32_t mech) = 0;
  virtual Binary Decrypt(const Binary& data, uint32_t mech) = 0;
  virtual Binary Sign(const Binary& data, uint32_t mech) = 0;
  virtual std::shared_ptr<SignOp> SignInit(uint32_t mech) = 0;
  virtual bool Verify(const Binary& data, const Binary& sig, uint32_t mech) = 0;
  virtual std::shared_ptr<VerifyOp> VerifyInit(uint32_t mech) = 0;
  virtual uint32_t GetDefaultExportFormat() const = 0;
  virtual uint32_t GetKeyLength() const = 0;
  virtual Binary Export(uint32_t format) = 0;
  virtual MemoryProperties ExportAttr(uint32_t kind) = 0;
  virtual void Import(uint32_t format, const Binary& data) = 0;
  virtual void ImportAttr(const Properties& bag) = 0;
  virtual uint32_t GetKind() const = 0;
};
using AsymKeyPtr = std::shared_ptr<AsymKey>;

AsymKeyPtr MakeRsaKey();
AsymKeyPtr MakeNullKey(uint32_t kind);

class AsymmetricKeyFactory {
 public:
  std::vector<MechInfo> GetMechList() const { return ck::GetMechList(LIST_RSA_GEN); }
  void GenerateKey(uint32_t mech, uint32_t bits, AsymKeyPtr& pub, AsymKeyPtr& priv);
  Binary Export(uint32_t& format, const AsymKeyPtr& key);
  MemoryProperties ExportAttr(const AsymKeyPtr& key);
  AsymKeyPtr Import(uint32_t format, const Binary& data);
  AsymKeyPtr ImportAttr(const Properties& bag);
};

// Sign and verify operators: digest the pieces, then the key's one-shot form.
// What sign and verify operators share: the digest (or the buffered data when
// there is none), the key and the mechanism. Failures get the operator's own
// outer code.
class DigestingOp {
 protected:
  void InitOp(uint32_t digestMech, uint32_t sigMech, AsymKeyPtr key, uint32_t errorCode);
  void UpdateOp(const Binary& data, uint32_t errorCode);
  // The digest or the buffered data; ends the operation.
  Binary TakeInput();

  bool mInit = false;
  std::unique_ptr<HashImpl> mpDigest;
  AsymKeyPtr mKey;
  uint32_t mSigMech = 0;
  Binary mBuffer;
};

class SignOp : DigestingOp {
 public:
  void Init(uint32_t digestMech, uint32_t sigMech, AsymKeyPtr key);
  void Update(const Binary& data);
  Binary Final();
};

class VerifyOp : DigestingOp {
 public:
  void Init(uint32_t digestMech, uint32_t sigMech, AsymKeyPtr key);
  void Update(const Binary& data);
  bool Final(const Binary& signature);
};

// ---- symmetric keys ---------------------------------------------------------
class CipherOp;
using CipherOpPtr = std::shared_ptr<CipherOp>;

class SymKey {
 public:
  virtual ~SymKey() = default;
  KeyInfo GetKeyInfo() const;
  virtual uint32_t GetDefaultMech() const = 0;
  virtual Binary Encrypt(const Binary& data, uint32_t mech, const Binary& iv) = 0;
  virtual CipherOpPtr EncryptInit(uint32_t mech, const Binary& iv) = 0;
  virtual Binary Decrypt(const Binary& data, uint32_t mech, const Binary& iv) = 0;
  virtual CipherOpPtr DecryptInit(uint32_t mech, const Binary& iv) = 0;
  // implementation operations for the factory
  virtual void Generate(uint32_t mech, uint32_t bits) = 0;
  virtual void Derive(uint32_t mech, const Binary& password, uint32_t bits) = 0;
  virtual Binary Export(uint32_t format) = 0;
  virtual void Import(uint32_t format, const Binary& data) = 0;
  virtual MemoryProperties ExportAttr() = 0;
  virtual void ImportAttr(const Properties& bag) = 0;
  virtual uint32_t GetKeyLength() const = 0;
  virtual uint32_t GetDefaultExportFormat() const = 0;
  virtual bool IsDes() const = 0;

 protected:
  virtual void InitInfo() = 0;
  void SetInfo() {
    mCategory = CAT_SYMMETRIC;
    mBits = 56;
    mText = "56 bits";
  }
  uint32_t mCategory = 0;
  uint32_t mBits = 0;
  BaseString mText;
  Binary mData;
  MechList mList = LIST_DES_OPS;
};
using SymKeyPtr = std::shared_ptr<SymKey>;
SymKeyPtr MakeDesKey();
SymKeyPtr MakeBlowfishKey();

class SymmetricKeyFactory {
 public:
  std::vector<MechInfo> GetMechList() const { return ck::GetMechList(LIST_SYM_GEN); }
  SymKeyPtr GenerateKey(uint32_t mech, uint32_t bits);
  SymKeyPtr DeriveKey(uint32_t mech, const Binary& password, uint32_t bits);
  Binary Export(uint32_t& format, const SymKeyPtr& key);
  MemoryProperties ExportAttr(const SymKeyPtr& key);
  SymKeyPtr Import(uint32_t format, const Binary& data);
  SymKeyPtr ImportAttr(const Properties& bag);
};

// Encrypt or decrypt operator over OpenSSL's cipher context.
class CipherOp {
 public:
  explicit CipherOp(bool encrypt);
  ~CipherOp();
  CipherOp(const CipherOp&) = delete;
  CipherOp& operator=(const CipherOp&) = delete;
  // keyLength 0: the fixed-length form.
  void Init(const char* cipher, uint32_t keyLength, const Binary& key, const Binary& iv);
  Binary Update(const Binary& data);
  Binary Final();

 private:
  bool mEncrypt;
  bool mInit = false;
  Binary mKey;
  void* mpCtx;
};

// ---- DER --------------------------------------------------------------------
using ::Asn1Header;

class Asn1Reader {
 public:
  void SetData(const Binary& data) {
    mData = data;
    mPos = 0;
  }
  bool IsEnd() const { return mData.IsEmpty() || mPos >= mData.GetSize(); }
  Asn1Header PeekHeader(uint32_t& length) const;
  BaseString ReadString(uint32_t type, Asn1Header* header = nullptr);
  BaseString ReadOid(Asn1Header* header = nullptr);
  Binary ReadOctets(Asn1Header* header = nullptr);
  std::shared_ptr<Asn1Reader> ReadNested(Asn1Header* header = nullptr);
  uint32_t Skip(Asn1Header* header = nullptr);

 private:
  // Parses the header at the position; hdrLen = identifier + length octets.
  Asn1Header ParseHeader(uint32_t& length, uint32_t& hdrLen) const;
  Binary ReadElement(Asn1Header* header);
  Binary mData;
  uint32_t mPos = 0;
};

class Asn1Writer {
 public:
  Binary GetEncoded() const;
  void WriteString(uint32_t classBits, bool constructed, uint32_t tag, uint32_t type, const BaseString& text);
  void WriteOid(uint32_t classBits, bool constructed, uint32_t tag, const BaseString& oid);
  void WriteObject(uint32_t classBits, bool constructed, uint32_t tag, const Binary& content);

 private:
  std::vector<Binary> mParts;
};

// UTF-8 <-> UTF-16 helpers of the DER strings (empty input fails).
WideString Utf8ToUnicodeStr(const Binary& utf8);
Binary UnicodeStrToUtf8(const WideString& text);

}  // namespace ck
