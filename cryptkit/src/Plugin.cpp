// The plug-in: library entry, class table, and the faces over the crypto
// objects.
#include <cstring>

#include "ClassEntry.h"
#include "CountedObject.h"
#include "CryptCore.h"
#include "Module.h"
#include "PluginExports.h"
#include "Trace.h"

// Makes the crypto objects available to a host as plug-in classes with interface faces.
// LibEnumClasses lists the classes, LibCreateInstance builds one by its id, and LibCanUnload
// passes the unload question to Module. Apart from CryptoObj, each face class holds one
// implementation object and forwards calls to it. Keys are reached through the two factories,
// which wrap them with WrapAsym and WrapSym; a key in turn wraps the operators it starts. When a
// key comes back as a plain BaseFace, the factory has to recover a usable key from it first.
TRACE_MODULE("Main");

namespace {

using namespace ck;

// Builds the tables before any class is created, as the loader's attach does.
struct LibraryEntry {
  // Runs while the library's static objects are constructed. C++ sets no order between static
  // objects of different source files, so static initializers elsewhere must not count on these
  // tables.
  LibraryEntry() {
    TRACE(3, "cryptkit: DLL_PROCESS_ATTACH");
    InitMechList();
    InitOsInfo();
  }
  ~LibraryEntry() { TRACE(3, "cryptkit: DLL_PROCESS_DETACH"); }
} gEntry;

// ---- operators --------------------------------------------------------------
class CipherOpObj : public CipherOpFace {
 public:
  using Faces = FaceList<CipherOpFace>;
  // Serves both directions: EncryptInit and DecryptInit of SymKeyObj each wrap their operator in
  // this class, since the direction was settled when the key made the operator.
  explicit CipherOpObj(CipherOpPtr op) : mOp(std::move(op)) {}
  Binary Update(const Binary& data) override { return mOp->Update(data); }
  Binary Final() override { return mOp->Final(); }

 private:
  CipherOpPtr mOp;
};

class SignOpObj : public SignOpFace {
 public:
  using Faces = FaceList<SignOpFace>;
  explicit SignOpObj(std::shared_ptr<SignOp> op) : mOp(std::move(op)) {}
  void Update(const Binary& data) override { mOp->Update(data); }
  Binary Final() override { return mOp->Final(); }

 private:
  std::shared_ptr<SignOp> mOp;
};

class VerifyOpObj : public VerifyOpFace {
 public:
  using Faces = FaceList<VerifyOpFace>;
  // Unlike the signing operator, Final here takes the signature to compare and returns the verdict
  // as a bool.
  explicit VerifyOpObj(std::shared_ptr<VerifyOp> op) : mOp(std::move(op)) {}
  void Update(const Binary& data) override { mOp->Update(data); }
  bool Final(const Binary& signature) override { return mOp->Final(signature); }

 private:
  std::shared_ptr<VerifyOp> mOp;
};

// ---- keys -------------------------------------------------------------------
class AsymKeyObj : public IID_AsymmetricKey {
 public:
  using Faces = FaceList<IID_AsymmetricKey>;
  // One class covers public and private keys. What a given key can do is decided by the
  // implementation key behind it, not here.
  explicit AsymKeyObj(AsymKeyPtr key) : mKey(std::move(key)) {}
  KeyInfo GetKeyInfo() override { return mKey->GetKeyInfo(); }
  uint32_t GetDefaultMech() override { return mKey->GetDefaultMech(); }
  Binary Encrypt(const Binary& data, uint32_t mech) override { return mKey->Encrypt(data, mech); }
  Binary Decrypt(const Binary& data, uint32_t mech) override { return mKey->Decrypt(data, mech); }
  Binary Sign(const Binary& data, uint32_t mech) override { return mKey->Sign(data, mech); }
  // The running operator gets a counted object of its own. It is returned as a BaseFace, so the
  // caller has to query it for SignOpFace before feeding data.
  FacePtr<BaseFace> SignInit(uint32_t mech) override {
    return ModuleObject<SignOpObj>::CreateFace(mKey->SignInit(mech));
  }
  bool Verify(const Binary& data, const Binary& sig, uint32_t mech) override {
    return mKey->Verify(data, sig, mech);
  }
  FacePtr<BaseFace> VerifyInit(uint32_t mech) override {
    return ModuleObject<VerifyOpObj>::CreateFace(mKey->VerifyInit(mech));
  }
  uint32_t GetDefaultExportFormat() override { return mKey->GetDefaultExportFormat(); }
  uint32_t GetKeyLength() override { return mKey->GetKeyLength(); }
  Binary Export(uint32_t format) override { return mKey->Export(format); }
  MemoryProperties ExportAttr(uint32_t kind) override { return mKey->ExportAttr(kind); }
  // Loads into the key already wrapped by this object, whereas the factory's Import returns a new
  // key face.
  void Import(uint32_t format, const Binary& data) override { mKey->Import(format, data); }
  void ImportAttr(const Properties& bag) override { mKey->ImportAttr(bag); }

 private:
  AsymKeyPtr mKey;
};

FacePtr<IID_AsymmetricKey> WrapAsym(AsymKeyPtr key) {
  return ModuleObject<AsymKeyObj>::CreateObject(std::move(key));
}

class SymKeyObj : public IID_SymmetricKey {
 public:
  using Faces = FaceList<IID_SymmetricKey>;
  explicit SymKeyObj(SymKeyPtr key) : mKey(std::move(key)) {}
  KeyInfo GetKeyInfo() override { return mKey->GetKeyInfo(); }
  uint32_t GetDefaultMech() override { return mKey->GetDefaultMech(); }
  Binary Encrypt(const Binary& data, uint32_t mech, const Binary& iv) override {
    return mKey->Encrypt(data, mech, iv);
  }
  FacePtr<BaseFace> EncryptInit(uint32_t mech, const Binary& iv) override {
    return ModuleObject<CipherOpObj>::CreateFace(mKey->EncryptInit(mech, iv));
  }
  Binary Decrypt(const Binary& data, uint32_t mech, const Binary& iv) override {
    return mKey->Decrypt(data, mech, iv);
  }
  FacePtr<BaseFace> DecryptInit(uint32_t mech, const Binary& iv) override {
    return ModuleObject<CipherOpObj>::CreateFace(mKey->DecryptInit(mech, iv));
  }
  // Not part of IID_SymmetricKey: it exists for SymFactoryObj::Unwrap, which needs the
  // implementation key. The reference is valid only while this object lives, so Unwrap returns a
  // SymKeyPtr by value.
  const SymKeyPtr& Key() const { return mKey; }

 private:
  SymKeyPtr mKey;
};

FacePtr<IID_SymmetricKey> WrapSym(SymKeyPtr key) {
  return ModuleObject<SymKeyObj>::CreateObject(std::move(key));
}

// ---- factories --------------------------------------------------------------
// The asymmetric factory works through the key's interface, so any face that
// serves it will do; the kind follows from the key's default format.
class AsymFactoryObj : public IID_AsymmetricKeyFactory {
 public:
  using Faces = FaceList<IID_AsymmetricKeyFactory>;
  std::vector<MechInfo> GetMechList() override {
    TRACE(3, "AsymmetricKeyImpl::GetMechList");
    return mImpl.GetMechList();
  }
  void GenerateKey(uint32_t mech, uint32_t bits, FacePtr<IID_AsymmetricKey>& pub,
                   FacePtr<IID_AsymmetricKey>& priv) override {
    // Generated into locals first, so if generation throws, the caller's pub and priv are
    // untouched.
    AsymKeyPtr p, s;
    mImpl.GenerateKey(mech, bits, p, s);
    pub = WrapAsym(p);
    priv = WrapAsym(s);
  }
  Binary Export(uint32_t& format, BaseFace* key) override {
    // Called outside the try block because Ask adds the layer to its own errors; inside, the same
    // layer would be added twice.
    FacePtr<IID_AsymmetricKey> k = Ask(key, ERROR_CRYPTO_ASYM_EXPORT);
    try {
      // The caller passes DEFAULT_FORMAT to let the key choose and reads the chosen format back
      // from this argument. It has been replaced even if the export then fails.
      if (format == DEFAULT_FORMAT) format = k->GetDefaultExportFormat();
      return k->Export(format);
    } catch (Error& e) {
      AddLayer(e, ERROR_CRYPTO_ASYM_EXPORT);
      throw;
    }
  }
  MemoryProperties ExportAttr(BaseFace* key) override {
    FacePtr<IID_AsymmetricKey> k = Ask(key, ERROR_CRYPTO_ASYM_EXPORT_ATTR);
    try {
      uint32_t f = k->GetDefaultExportFormat();
      // Only these two default formats count as public; any other is exported as private. A new
      // public key format must be added here, or its attributes would be requested with
      // KIND_PRIVATE.
      return k->ExportAttr(f == FMT_RSA_PUB_DER || f == FMT_NULL_PUB ? KIND_PUBLIC : KIND_PRIVATE);
    } catch (Error& e) {
      AddLayer(e, ERROR_CRYPTO_ASYM_EXPORT_ATTR);
      throw;
    }
  }
  FacePtr<IID_AsymmetricKey> Import(uint32_t format, const Binary& data) override {
    return WrapAsym(mImpl.Import(format, data));
  }
  FacePtr<IID_AsymmetricKey> ImportAttr(const Properties& bag) override {
    return WrapAsym(mImpl.ImportAttr(bag));
  }

 private:
  // Turns a caller's BaseFace into a key face. A null pointer raises
  // ERROR_CRYPTO_KEY_UNINITIALIZED, and that error, like any Error thrown by the query, leaves
  // with the calling operation's layer added.
  static FacePtr<IID_AsymmetricKey> Ask(BaseFace* key, uint32_t layer) {
    try {
      if (!key) Throw(ERROR_CRYPTO_KEY_UNINITIALIZED);
      FacePtr<IID_AsymmetricKey> k;
      k.QueryFace(FacePtr<BaseFace>(key));
      return k;
    } catch (Error& e) {
      AddLayer(e, layer);
      throw;
    }
  }
  AsymmetricKeyFactory mImpl;
};

// The symmetric factory needs the key's implementation operations, which only
// this library's own key objects have.
class SymFactoryObj : public IID_SymmetricKeyFactory {
 public:
  using Faces = FaceList<IID_SymmetricKeyFactory>;
  std::vector<MechInfo> GetMechList() override { return mImpl.GetMechList(); }
  FacePtr<IID_SymmetricKey> GenerateKey(uint32_t mech, uint32_t bits) override {
    return WrapSym(mImpl.GenerateKey(mech, bits));
  }
  FacePtr<IID_SymmetricKey> DeriveKey(uint32_t mech, const Binary& pw, uint32_t bits) override {
    return WrapSym(mImpl.DeriveKey(mech, pw, bits));
  }
  Binary Export(uint32_t& format, BaseFace* key) override {
    return mImpl.Export(format, Unwrap(key, ERROR_CRYPTO_SYM_EXPORT));
  }
  MemoryProperties ExportAttr(BaseFace* key) override {
    return mImpl.ExportAttr(Unwrap(key, ERROR_CRYPTO_SYM_EXPORT_ATTR));
  }
  FacePtr<IID_SymmetricKey> Import(uint32_t format, const Binary& data) override {
    return WrapSym(mImpl.Import(format, data));
  }
  FacePtr<IID_SymmetricKey> ImportAttr(const Properties& bag) override {
    return WrapSym(mImpl.ImportAttr(bag));
  }

 private:
  static SymKeyPtr Unwrap(BaseFace* key, uint32_t layer) {
    try {
      if (!key) Throw(ERROR_CRYPTO_KEY_UNINITIALIZED);
      FacePtr<IID_SymmetricKey> k;
      k.QueryFace(FacePtr<BaseFace>(key));
      // A foreign object may serve IID_SymmetricKey and pass the query above, yet have no
      // implementation key to hand over. The cast singles out this library's SymKeyObj and refuses
      // the rest as an unsupported face.
      auto* own = dynamic_cast<SymKeyObj*>(k.operator->());
      if (!own) ThrowFaceNotSupportedError(IID_SymmetricKey::FaceId());
      return own->Key();
    } catch (Error& e) {
      AddLayer(e, layer);
      throw;
    }
  }
  SymmetricKeyFactory mImpl;
};

// ---- the other classes ------------------------------------------------------
class HashObj : public IID_Hash {
 public:
  using Faces = FaceList<IID_Hash>;
  std::vector<MechInfo> GetMechList() override { return mImpl.GetMechList(); }
  uint32_t GetDefaultMech() override { return mImpl.GetDefaultMech(); }
  // One object carries one digest at a time. Calling Update or Final without a successful Init
  // makes HashImpl throw, and Final ends the digest, so the next one needs Init again.
  void Init(uint32_t mech) override { mImpl.Init(mech); }
  void Update(const Binary& data) override { mImpl.Update(data); }
  Binary Final() override { return mImpl.Final(); }

 private:
  HashImpl mImpl;
};

class RandObj : public IID_Rand {
 public:
  using Faces = FaceList<IID_Rand>;
  void Seed(const Binary& data) override { mImpl.Seed(data); }
  Binary Generate(uint32_t count) override { return mImpl.Generate(count); }

 private:
  RandImpl mImpl;
};

class CryptoObj : public CryptoInfoFace {
 public:
  using Faces = FaceList<CryptoInfoFace>;
  std::vector<MechInfo> GetMechInfo() override { return ck::GetMechList(LIST_ALL); }
  // The ck:: prefix is required: without it the name would find this member function, which would
  // call itself.
  KeyMechInfo GetMechCipherInfo(uint32_t mech) override { return ck::GetMechCipherInfo(mech); }
  HashMechInfo GetMechHashInfo(uint32_t mech) override { return ck::GetMechHashInfo(mech); }
};

class ReaderObj : public IID_Asn1Read {
 public:
  using Faces = FaceList<IID_Asn1Read>;
  void SetData(const Binary& data) override { mImpl.SetData(data); }
  bool IsEnd() override { return mImpl.IsEnd(); }
  Asn1Header PeekHeader(uint32_t& length) override { return mImpl.PeekHeader(length); }
  BaseString ReadString(uint32_t type, Asn1Header* h) override { return mImpl.ReadString(type, h); }
  BaseString ReadOid(Asn1Header* h) override { return mImpl.ReadOid(h); }
  Binary ReadOctets(Asn1Header* h) override { return mImpl.ReadOctets(h); }
  // Reads the content itself instead of using the implementation's ReadNested, which returns a
  // bare Asn1Reader with no face. The outer reader has moved past the whole element by then, so
  // the two readers advance independently.
  FacePtr<IID_Asn1Read> ReadNested(Asn1Header* h) override {
    Binary content = mImpl.ReadOctets(h);
    FacePtr<IID_Asn1Read> r = ModuleObject<ReaderObj>::CreateObject();
    r->SetData(content);
    return r;
  }
  uint32_t Skip(Asn1Header* h) override { return mImpl.Skip(h); }

 private:
  Asn1Reader mImpl;
};

class WriterObj : public IID_Asn1Write {
 public:
  using Faces = FaceList<IID_Asn1Write>;
  Binary GetEncoded() override { return mImpl.GetEncoded(); }
  void WriteString(uint32_t c, bool k, uint32_t tag, uint32_t type, const BaseString& t) override {
    mImpl.WriteString(c, k, tag, type, t);
  }
  void WriteOid(uint32_t c, bool k, uint32_t tag, const BaseString& oid) override {
    mImpl.WriteOid(c, k, tag, oid);
  }
  // Accepts content that is already encoded, so a nested structure can be built by filling a
  // second writer and passing its GetEncoded result here with the constructed flag set.
  void WriteObject(uint32_t c, bool k, uint32_t tag, const Binary& content) override {
    mImpl.WriteObject(c, k, tag, content);
  }

 private:
  Asn1Writer mImpl;
};

// ---- class table ------------------------------------------------------------
struct ClassRow {
  const char* cid;
  const char* iid;  // null: "IID_BaseFace" only
};
// What LibEnumClasses reports. The symmetric, public and private key classes are listed without a
// row in kCreators, because their objects come from the factories. A new class that hosts should
// both see and create needs a row in each table.
const ClassRow kClassTable[] = {
    {"CID_SymmetricKeyFactoryImpl", "IID_SymmetricKeyFactory"},
    {"CID_AsymmetricKeyFactoryImpl", "IID_AsymmetricKeyFactory"},
    {"CID_SymmetricKeyImpl", "IID_SymmetricKey"},
    {"CID_PublicKeyImpl", "IID_AsymmetricKey"},
    {"CID_PrivateKeyImpl", "IID_AsymmetricKey"},
    {"CID_HashImpl", "IID_Hash"},
    {"CID_RandImpl", "IID_Rand"},
    {"CID_CryptoImpl", nullptr},
    {"CID_Asn1ReadDer", "IID_Asn1Read"},
    {"CID_Asn1WriteDer", "IID_Asn1Write"},
};

struct Creator {
  const char* cid;
  // A plain function pointer, so the lambdas in the table must not capture anything.
  FacePtr<BaseFace> (*create)();
};
// The order in which class ids are compared.
const Creator kCreators[] = {
    {"CID_AsymmetricKeyFactoryImpl", [] { return ModuleObject<AsymFactoryObj>::CreateFace(); }},
    {"CID_HashImpl", [] { return ModuleObject<HashObj>::CreateFace(); }},
    {"CID_RandImpl", [] { return ModuleObject<RandObj>::CreateFace(); }},
    {"CID_SymmetricKeyFactoryImpl", [] { return ModuleObject<SymFactoryObj>::CreateFace(); }},
    {"CID_CryptoImpl", [] { return ModuleObject<CryptoObj>::CreateFace(); }},
    {"CID_Asn1ReadDer", [] { return ModuleObject<ReaderObj>::CreateFace(); }},
    {"CID_Asn1WriteDer", [] { return ModuleObject<WriterObj>::CreateFace(); }},
};

constexpr uint32_t kIdleSeconds = 10;

}  // namespace

PLUGIN_EXPORT void LibEnumClasses(std::vector<ClassEntry>& classes) {
  for (const ClassRow& row : kClassTable) {
    // Classes and interfaces are identified by their text names, and the Binary fields are left
    // empty. Entries are appended to whatever the vector already holds. CID_HashImpl, for example,
    // gets IID_Hash followed by IID_BaseFace.
    ClassEntry e{BaseString(row.cid), Binary(), {}};
    if (row.iid) e.interfaces.push_back(InterfaceEntry{BaseString(row.iid), Binary()});
    e.interfaces.push_back(InterfaceEntry{BaseString("IID_BaseFace"), Binary()});
    classes.push_back(e);
  }
}

PLUGIN_EXPORT void LibCreateInstance(const BaseString& cid, FacePtr<BaseFace>& out) {
  for (const Creator& c : kCreators) {
    // The id must match exactly, including case. One with no creator falls out of the loop to the
    // assertion, and this function never writes to out, so a caller should pass an empty pointer
    // and test it afterwards.
    if (std::strcmp(cid.c_str(), c.cid) != 0) continue;
    FacePtr<BaseFace> created = c.create();
    created.Detach(out);
    return;
  }
  TRACE_FORCED_ASSERT();
}

// Forcing replaces the kIdleSeconds argument with 0; Module still makes the decision, so a forced
// call can also return false.
PLUGIN_EXPORT bool LibCanUnload(bool force) { return Module::CanUnload(force ? 0u : kIdleSeconds); }
