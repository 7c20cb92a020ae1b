// The plug-in as the class manager sees it: class table, creation by id,
// interfaces answered, unloading, and the crypto reached through faces.
#include <gtest/gtest.h>

#include <thread>

#include "ClassEntry.h"
#include "CryptFaces.h"
#include "ckt.h"
#include "fmtest.h"
#include "plat/module.h"

using ckt::Bytes;
using ckt::Layers;
using Codes = std::vector<uint32_t>;

namespace {

// Holds the loaded plug-in and its three exported entry points. If the library does not load, all
// pointers stay null; ClassTable asserts on them, while Create calls through without a check.
struct Plugin {
  plat::HMODULE module = nullptr;
  LibEnumClassesFn enumClasses = nullptr;
  LibCreateInstanceFn create = nullptr;
  bool (*canUnload)(bool) = nullptr;
  Plugin() {
    module = plat::LoadLibrary(fmtest::BinPath("cryptkit.so").c_str());
    if (!module) return;
    enumClasses = reinterpret_cast<LibEnumClassesFn>(plat::GetProcAddress(module, kLibEnumClasses));
    create = reinterpret_cast<LibCreateInstanceFn>(plat::GetProcAddress(module, kLibCreateInstance));
    canUnload = reinterpret_cast<bool (*)(bool)>(plat::GetProcAddress(module, kLibCanUnload));
  }
  ~Plugin() {
    if (module) plat::FreeLibrary(module);
  }
  // The entry point fills the face passed to it. For an id it will not create, the face comes back
  // null, which CreationAndInterfaces relies on.
  FacePtr<BaseFace> Create(const char* cid) {
    FacePtr<BaseFace> out;
    create(BaseString(cid), out);
    return out;
  }
  // Creates the object as a BaseFace and lets QueryFace turn it into the wanted interface. The
  // result is not checked here, so callers use it only with ids whose class answers T.
  template <class T>
  FacePtr<T> Make(const char* cid) {
    FacePtr<T> f;
    f.QueryFace(Create(cid));
    return f;
  }
};

// The static loads the library on first use and frees it at process exit. All tests share it, so a
// face must be released before then: its code lives in the module.
Plugin& P() {
  static Plugin p;
  return p;
}

TEST(CryptPlugin, ClassTable) {
  ASSERT_TRUE(P().module && P().enumClasses && P().create && P().canUnload);
  std::vector<ClassEntry> classes;
  P().enumClasses(classes);
  ASSERT_EQ(classes.size(), 10u);
  const char* ids[] = {"CID_SymmetricKeyFactoryImpl",
                       "CID_AsymmetricKeyFactoryImpl",
                       "CID_SymmetricKeyImpl",
                       "CID_PublicKeyImpl",
                       "CID_PrivateKeyImpl",
                       "CID_HashImpl",
                       "CID_RandImpl",
                       "CID_CryptoImpl",
                       "CID_Asn1ReadDer",
                       "CID_Asn1WriteDer"};
  // The table is compared by position, so the order of registration counts as well as the names.
  // Each class must list IID_BaseFace last.
  for (size_t i = 0; i < 10; ++i) {
    EXPECT_STREQ(classes[i].classId.c_str(), ids[i]);
    EXPECT_TRUE(classes[i].classData.IsEmpty());
    // An assertion rather than an expectation, because back() on an empty vector is undefined.
    ASSERT_FALSE(classes[i].interfaces.empty());
    EXPECT_STREQ(classes[i].interfaces.back().interfaceId.c_str(), "IID_BaseFace");
  }
  // Entry 7 is CID_CryptoImpl, which lists nothing but IID_BaseFace. Entry 5 is CID_HashImpl, with
  // IID_Hash ahead of the base.
  EXPECT_EQ(classes[7].interfaces.size(), 1u);
  EXPECT_EQ(classes[5].interfaces.size(), 2u);
  EXPECT_STREQ(classes[5].interfaces[0].interfaceId.c_str(), "IID_Hash");
}

TEST(CryptPlugin, CreationAndInterfaces) {
  // A null iid marks a class with no interface of its own to ask for; the loop then checks just
  // the base and the refusals.
  struct Case {
    const char* cid;
    const char* iid;
  } cases[] = {{"CID_AsymmetricKeyFactoryImpl", "IID_AsymmetricKeyFactory"},
               {"CID_HashImpl", "IID_Hash"},
               {"CID_RandImpl", "IID_Rand"},
               {"CID_SymmetricKeyFactoryImpl", "IID_SymmetricKeyFactory"},
               {"CID_CryptoImpl", nullptr},
               {"CID_Asn1ReadDer", "IID_Asn1Read"},
               {"CID_Asn1WriteDer", "IID_Asn1Write"}};
  for (const Case& c : cases) {
    FacePtr<BaseFace> f = P().Create(c.cid);
    ASSERT_TRUE(f != nullptr) << c.cid;
    BaseFace* base = f->QueryInterface("IID_BaseFace");
    ASSERT_TRUE(base);
    // A successful query hands over a reference that has to be released. A leaked one would keep
    // the object alive, and UnloadRule expects the module to refuse unloading while an object
    // lives.
    base->Release();
    if (c.iid) {
      BaseFace* own = f->QueryInterface(c.iid);
      EXPECT_TRUE(own) << c.cid;
      if (own) own->Release();
    }
    // Asks for interfaces the class does not have and expects null. The class's own interface is
    // skipped, for example IID_Hash for CID_HashImpl.
    for (const char* other : {"IID_Hash", "IID_Rand", "IID_SymmetricKey", "IID_Nothing"}) {
      if (c.iid && !strcmp(other, c.iid)) continue;
      EXPECT_EQ(f->QueryInterface(other), nullptr) << c.cid << " " << other;
    }
  }
  // Key classes are listed but made only by the factories; ids are exact.
  for (const char* cid :
       {"CID_PublicKeyImpl", "CID_PrivateKeyImpl", "CID_SymmetricKeyImpl", "cid_hashimpl", "CID_Unknown"})
    EXPECT_TRUE(P().Create(cid) == nullptr) << cid;
}

TEST(CryptPlugin, CryptoThroughFaces) {
  auto info = P().Create("CID_CryptoImpl");
  // CID_CryptoImpl lists no interface id of its own, so there is nothing to query for and the face
  // is reached by a cast. The cast is unchecked and holds only for objects of this class.
  auto* crypto = static_cast<CryptoInfoFace*>(info.operator->());
  EXPECT_EQ(crypto->GetMechInfo().size(), 16u);
  EXPECT_STREQ(crypto->GetMechHashInfo(0x220).mechanism.name.c_str(), "Hash SHA1");
  // Layers gives the codes of an error from the cause outwards: first the unsupported mechanism,
  // then the call that wrapped it.
  EXPECT_EQ(Layers([&] { crypto->GetMechCipherInfo(0x210); }),
            (Codes{ERROR_CRYPTO_MECH_UNSUPPORTED, ERROR_CRYPTO_MECH_INFO}));

  auto factory = P().Make<IID_AsymmetricKeyFactory>("CID_AsymmetricKeyFactoryImpl");
  FacePtr<IID_AsymmetricKey> pub, priv;
  factory->GenerateKey(0x0, 512, pub, priv);
  Binary data = Bytes("through faces");
  Binary sig = priv->Sign(data, 0x5);
  FacePtr<BaseFace> signer = priv->SignInit(0x5);
  EXPECT_EQ(signer->QueryInterface("IID_Hash"), nullptr);
  // The operator does not answer IID_Hash, so it too is cast to its face by hand.
  auto* sop = static_cast<SignOpFace*>(signer.operator->());
  sop->Update(data);
  EXPECT_EQ(sop->Final(), sig);
  // The format is passed in and out: this value asks for the key's default, and Export writes back
  // the one it used, 112 for a private key.
  uint32_t fmt = 0xFFFF0000;
  Binary der = factory->Export(fmt, priv.operator->());
  EXPECT_EQ(fmt, 112u);
  auto back = factory->ImportAttr(factory->ExportAttr(priv.operator->()));
  // RSA signing here is deterministic, so an equal signature shows that the private key survived
  // the trip through its attributes.
  EXPECT_EQ(back->Sign(data, 0x5), sig);
  EXPECT_TRUE(factory->Import(111, pub->Export(111))->Verify(data, sig, 0x5));
  auto hash = P().Make<IID_Hash>("CID_HashImpl");
  // A hash object is a valid face but not a key, so the cause is the missing interface. A null
  // key, tried further down, gives a different cause.
  EXPECT_EQ(Layers([&] { factory->Export(fmt, hash.operator->()); }),
            (Codes{ERROR_FACE_NOT_SUPPORTED, ERROR_CRYPTO_ASYM_EXPORT}));

  auto sym = P().Make<IID_SymmetricKeyFactory>("CID_SymmetricKeyFactoryImpl");
  auto key = sym->DeriveKey(0x120, Bytes("pw"), 56);
  Binary c = key->Encrypt(Bytes("sixteen bytes!!!"), 0x121, Binary());
  FacePtr<BaseFace> dec = key->DecryptInit(0x121, Binary());
  auto* dop = static_cast<CipherOpFace*>(dec.operator->());
  // Update may hold back the last block, because only Final can tell that it is padding. The plain
  // text is therefore both results joined.
  Binary plain = dop->Update(c);
  Binary last = dop->Final();
  plain.Append(last.GetBegin(), last.GetSize());
  EXPECT_EQ(plain, Bytes("sixteen bytes!!!"));
  // Has to be set again, since the earlier export left 112 in it and that would be taken as the
  // requested format.
  fmt = 0xFFFF0000;
  EXPECT_EQ(sym->Export(fmt, key.operator->()).GetSize(), 8u);
  EXPECT_EQ(fmt, 201u);
  EXPECT_EQ(Layers([&] { sym->Export(fmt, hash.operator->()); }),
            (Codes{ERROR_FACE_NOT_SUPPORTED, ERROR_CRYPTO_SYM_EXPORT}));
  EXPECT_EQ(Layers([&] { sym->Export(fmt, nullptr); }),
            (Codes{ERROR_CRYPTO_KEY_UNINITIALIZED, ERROR_CRYPTO_SYM_EXPORT}));

  auto writer = P().Make<IID_Asn1Write>("CID_Asn1WriteDer");
  writer->WriteOid(0, false, 6, "1.2.840");
  auto reader = P().Make<IID_Asn1Read>("CID_Asn1ReadDer");
  reader->SetData(writer->GetEncoded());
  EXPECT_STREQ(reader->ReadOid().c_str(), "1.2.840");

  auto rand = P().Make<IID_Rand>("CID_RandImpl");
  EXPECT_EQ(rand->Generate(20).GetSize(), 20u);
}

TEST(CryptPlugin, UnloadRule) {
  {
    // The inner scope ends the object's life before the last two checks. While it lives, both
    // forms of the question are answered no.
    FacePtr<BaseFace> alive = P().Create("CID_HashImpl");
    EXPECT_FALSE(P().canUnload(false));
    EXPECT_FALSE(P().canUnload(true));
  }
  // With no object left the answer is still no for false and becomes yes for true, so the argument
  // matters only once everything is released. Faces from earlier tests must be gone by now too.
  EXPECT_FALSE(P().canUnload(false));
  EXPECT_TRUE(P().canUnload(true));
}

}  // namespace
