// The token-object operations of the server passport against the scripted
// token server: modes, key generation, saving and reloading the objects.
#include <gtest/gtest.h>

#include <thread>

#include "ErrorCodes.h"
#include "PassportSet.h"
#include "ServerPassport.h"
#include "Setup.h"
#include "passvault/ObjectFaces.h"
#include "wizframe/ParamMap.h"

namespace pvtest {
namespace {

// These tests run a passport's object calls against scripted server state reached through W(). A
// test usually enrols a name, opens a user or officer session on it through the fixture, and
// describes objects with bags of numbered attributes. Sessions for the same name taken from one
// set see the same objects; replacing the set forces a load from what was saved. The last test
// uses a passport that never logs on, to show which calls need a session and which do not.
MemoryProperties Bag(std::initializer_list<std::pair<const char*, uint32_t>> numbers) {
  MemoryProperties bag;
  for (auto& [n, v] : numbers) bag.SetNumber(S(n), v);
  return bag;
}

Binary Bytes(const char* s) { return Binary(s, static_cast<uint32_t>(std::strlen(s))); }

// A public template for generation: its size and exponent must be given.
MemoryProperties PublicTemplate() {
  MemoryProperties bag = Bag({{"0x00000121", 512}, {"0x00000001", 1}});
  // The bytes 1, 0, 1 make 1*65536 + 0*256 + 1 = 65537, and read the same in either byte order.
  const uint8_t f4[] = {1, 0, 1};
  bag.SetBinary(S("0x00000122"), Binary(f4, sizeof f4));
  return bag;
}

class TokenObjectsTest : public StoreTest {
 protected:
  // Everything but the PASSPORT parameter comes from kDsn, so names differ while the rest of the
  // identification stays the same. The lookup goes to whichever set mSet holds at the time, which
  // is why NewSet must be called before this and not after.
  FacePtr<Passport> Identify(const char* user) {
    ParamMap map;
    map.Parse(S(kDsn));
    map.Set("PASSPORT", S(user));
    BaseString ident = map.Format();
    return mSet->IdentifyPassport(0, ident);
  }
  // The name must already be enrolled. The captured sample is put in place before Logon, which
  // needs it for the match, and the assignment replaces anything an earlier session left there.
  FacePtr<Passport> UserSession(const char* user) {
    FacePtr<Passport> p = Identify(user);
    W().captured = {"good"};
    p->Logon(nullptr, false);
    return p;
  }
  // The second argument of Logon asks for the officer's session. It goes through with the NTLM
  // entry in the bag, so no captured sample is set up here.
  FacePtr<Passport> OfficerSession(const char* user) {
    FacePtr<Passport> p = Identify(user);
    MemoryProperties ntlm;
    ntlm.SetNumber(S("NTLM"), 1);
    p->Logon(&ntlm, true);
    return p;
  }
  // A new set: the next passport loads its data from the server again.
  void NewSet() { mSet = ModuleObject<passvault::ServerPassportSet>::CreateObject(); }

  FacePtr<PassportSetFace> mSet{ModuleObject<passvault::ServerPassportSet>::CreateObject()};
};

uint32_t Number(const FacePtr<BaseFace>& object, const char* name) {
  return FacePtr<PassportObject>(object)->GetNumber(S(name));
}

TEST_F(TokenObjectsTest, CreateAndCopyFollowTheSessionMode) {
  Enrolled("ann");
  FacePtr<Passport> officer = OfficerSession("ann");
  const MemoryProperties privateData = Bag({{"0x00000000", 0}, {"0x00000002", 1}});
  std::string text;
  // An officer may not create a private object as such. The same bag is accepted below once
  // 0x83420009 is set to 1, and the object is then visible to the officer too.
  EXPECT_EQ(ERROR_PASSPORT_MODE, CodeOf([&] { officer->CreateObject(&privateData); }, &text));
  EXPECT_NE(std::string::npos, text.find("Cannot create data object.")) << text;
  MemoryProperties officerData = privateData;
  officerData.SetNumber(S("0x83420009"), 1);
  Dialogs().reset();
  FacePtr<BaseFace> made = officer->CreateObject(&officerData);
  EXPECT_EQ("Creating new object", Dialogs().CaptionText());
  EXPECT_EQ(1u, officer->FindObjects(nullptr).size());  // the officer sees its private object
  // The mark that let the officer create the object does not help here: copying is refused in an
  // officer session even with it.
  EXPECT_EQ(ERROR_PASSPORT_MODE, CodeOf([&] { officer->CopyObject(made, &officerData); }));

  FacePtr<Passport> user = UserSession("ann");
  const MemoryProperties publicKey = Bag({{"0x00000000", 2}, {"0x00000100", 0}, {"0x00000002", 1}});
  MemoryProperties withParts = publicKey;
  withParts.SetBinary(S("0x00000120"), Bytes("n"));
  withParts.SetBinary(S("0x00000122"), Bytes("e"));
  FacePtr<BaseFace> key = user->CreateObject(&withParts);
  // The template asked for 1 and the object reads 0, so the request is overruled without an error.
  EXPECT_EQ(0u, Number(key, "0x00000002"));  // public keys are never private
  EXPECT_EQ(0u, Number(key, "0x00000163"));
  EXPECT_EQ(ERROR_PASSPORT_ATTRIBUTE_REQUIRED, CodeOf([&] { user->CreateObject(&publicKey); }, &text));
  EXPECT_NE(std::string::npos, text.find("0x00000120")) << text;
  const MemoryProperties noClass = Bag({{"0x00000002", 0}});
  // A missing class gives a different code from a missing key part, because without the class it
  // is not known which parts are required.
  EXPECT_EQ(ERROR_PROPERTY_MISSING, CodeOf([&] { user->CreateObject(&noClass); }));

  // A copy gets the overrides; a copy of a foreign face is refused.
  const MemoryProperties token = Bag({{"0x00000001", 1}});
  // The object was made in the officer's session, yet the user can copy it. The override adds
  // 0x00000001, while 0x83420009 is carried over from the original.
  FacePtr<BaseFace> copy = user->CopyObject(made, &token);
  EXPECT_EQ(1u, Number(copy, "0x00000001"));
  EXPECT_EQ(1u, Number(copy, "0x83420009"));
  // The face passed here is the passport itself, which is not a token object.
  EXPECT_EQ(ERROR_FACE_NOT_SUPPORTED, CodeOf([&] { user->CopyObject(FacePtr<BaseFace>(user), &token); }));

  // Both sessions share the data: the user sees all three.
  EXPECT_EQ(3u, user->FindObjects(nullptr).size());
  const MemoryProperties keys = Bag({{"0x00000000", 2}});
  // The bag works as a filter on attribute values: of the three objects only the public key has
  // class 2.
  EXPECT_EQ(1u, user->FindObjects(&keys).size());
}

TEST_F(TokenObjectsTest, KeyGenerationSignsAndEncrypts) {
  Enrolled("bob");
  FacePtr<Passport> p = UserSession("bob");
  const MemoryProperties pubTemplate = PublicTemplate();
  const MemoryProperties privTemplate = Bag({{"0x00000001", 1}, {"0x00000002", 1}});
  FacePtr<BaseFace> pubFace, privFace;
  Dialogs().reset();
  p->GenerateKeyPair(0, &pubTemplate, &privTemplate, pubFace, privFace, 0);
  EXPECT_EQ("Key generation", Dialogs().CaptionText());
  // A generated key reads 1 here, whereas the key created from given parts in the test above reads
  // 0.
  EXPECT_EQ(1u, Number(privFace, "0x00000163"));
  EXPECT_EQ(512u, Number(pubFace, "0x00000121"));
  FacePtr<AsymKey> pub(pubFace), priv(privFace);
  const Binary none;
  const Binary signature = priv->Sign(Bytes("hello"), 5, none);
  EXPECT_TRUE(pub->Verify(Bytes("hello"), signature, 5, none));

  // Starting from the full template and removing only the size makes sure the error comes from
  // that one attribute.
  MemoryProperties missingSize = PublicTemplate();
  missingSize.Delete(S("0x00000121"));
  EXPECT_EQ(ERROR_PASSPORT_ATTRIBUTE_REQUIRED,
            CodeOf([&] { p->GenerateKeyPair(0, &missingSize, &privTemplate, pubFace, privFace, 0); }));

  // Secret keys: the vendor mechanism asks for CKA_VALUE_LEN bits (the
  // library makes 56 only), 56 without it.
  const MemoryProperties sixteen = Bag({{"0x00000161", 16}});
  std::string text;
  EXPECT_NE(0u, CodeOf([&] { p->GenerateKey(0x81000000, &sixteen, 0); }, &text));
  EXPECT_NE(std::string::npos, text.find("Attempt to use unsupported key length.")) << text;
  // Generated vendor keys must say their length.
  EXPECT_EQ(ERROR_PASSPORT_ATTRIBUTE_REQUIRED, CodeOf([&] { p->GenerateKey(0x81000000, nullptr, 0); }));
  const MemoryProperties fiftySix = Bag({{"0x00000161", 56}});
  FacePtr<BaseFace> bf56 = p->GenerateKey(0x81000000, &fiftySix, 0);
  // The template gives the length in bits, but the finished key is compared with the byte count of
  // its value, so the number read back must not be taken for the 56 that was asked for.
  EXPECT_EQ(FacePtr<PassportObject>(bf56)->GetBinary(S("0x00000011")).GetSize(), Number(bf56, "0x00000161"));
  // The key is generated under 0x81000000 but reports 0x81000001, the number that EncryptInit and
  // DecryptInit are given below.
  EXPECT_EQ(0x81000001u, Number(bf56, "0x00000100"));
  FacePtr<CryptOperator> enc = FacePtr<SymKey>(bf56)->EncryptInit(0x81000001, none);
  Binary cipher = enc->Update(Bytes("8 bytes!"));
  cipher = cipher + enc->Final();
  FacePtr<CryptOperator> dec = FacePtr<SymKey>(bf56)->DecryptInit(0x81000001, none);
  Binary plain = dec->Update(cipher);
  EXPECT_TRUE(plain + dec->Final() == Bytes("8 bytes!"));
  EXPECT_NE(0u, CodeOf([&] { p->GenerateKey(0x12345, nullptr, 0); }));

  // A digest from the passport.
  FacePtr<CryptOperator> md5(p->GetDigest(0x210, 0));
  md5->Update(Bytes("abc"));
  // An MD5 digest is 128 bits, that is 16 bytes. Only the length is checked, not the value.
  EXPECT_EQ(16u, md5->Final().GetSize());

  // Mechanism information; an unknown mechanism fails with three layers.
  EXPECT_FALSE(p->GetMechInfo().empty());
  // The error is copied out of the handler so that its layers can be examined after the try block;
  // layer 0 holds the general message.
  Error e;
  try {
    p->GetMechHashInfo(0x7777);
  } catch (const Error& thrown) {
    e = thrown;
  }
  ASSERT_EQ(3u, e.GetLayerCount());
  EXPECT_STREQ("Cannot get key info.", e.GetText(0).c_str());
}

TEST_F(TokenObjectsTest, TokenObjectsSurviveUpdateAndReloadSessionObjectsDoNot) {
  Enrolled("cy");
  {
    // The inner block releases this passport before the set is replaced, so the later session has
    // to work from the saved data.
    FacePtr<Passport> p = UserSession("cy");
    const MemoryProperties pubTemplate = PublicTemplate();
    const MemoryProperties privTemplate = Bag({{"0x00000001", 1}, {"0x00000002", 1}});
    FacePtr<BaseFace> pubFace, privFace;
    p->GenerateKeyPair(0, &pubTemplate, &privTemplate, pubFace, privFace, 0);
    const MemoryProperties session = Bag({{"0x00000000", 0}});
    p->CreateObject(&session);
    const MemoryProperties secret = Bag({{"0x00000001", 1}, {"0x00000002", 1}, {"0x00000161", 56}});
    p->GenerateKey(0x81000000, &secret, 0);
    // Public key, private key, session data object and secret key make four. Only the data object
    // lacks 0x00000001.
    EXPECT_EQ(4u, p->FindObjects(nullptr).size());
    p->Update();
  }
  MemoryProperties publicBag, privateBag;
  publicBag.Import(W().bags["cy"].GetBinary(S("PB")));
  privateBag.Import(W().bags["cy"].GetBinary(S("PR")));
  // The public key alone goes into PB; the private and the secret key go into PR. The session
  // object is in neither, which leaves 1 + 2 = 3 of the four to be found after the reload.
  EXPECT_EQ(1u, publicBag.EnumProperties().size());
  EXPECT_EQ(2u, privateBag.EnumProperties().size());

  NewSet();
  FacePtr<Passport> again = UserSession("cy");
  std::vector<FacePtr<BaseFace>> found = again->FindObjects(nullptr);
  ASSERT_EQ(3u, found.size());
  const MemoryProperties priv = Bag({{"0x00000000", 3}});
  const MemoryProperties pub = Bag({{"0x00000000", 2}});
  const MemoryProperties sec = Bag({{"0x00000000", 4}});
  // at(0) throws when the search finds nothing, where an index with brackets would be undefined
  // behaviour.
  FacePtr<AsymKey> privKey(again->FindObjects(&priv).at(0));
  FacePtr<AsymKey> pubKey(again->FindObjects(&pub).at(0));
  FacePtr<SymKey> secKey(again->FindObjects(&sec).at(0));
  const Binary none;
  // Counting objects would not show damaged key parts; a signature made and verified with the
  // reloaded pair does.
  EXPECT_TRUE(pubKey->Verify(Bytes("reloaded"), privKey->Sign(Bytes("reloaded"), 5, none), 5, none));
  EXPECT_EQ(0u, CodeOf([&] { secKey->EncryptInit(0x81000001, none); }));

  // Logged off, the private objects are out of sight.
  again->Logoff();
  // What remains is the public key. A passport that has been logged off still answers the search,
  // unlike the new one in the next test, which fails with a state error.
  EXPECT_EQ(1u, again->FindObjects(nullptr).size());
}

TEST_F(TokenObjectsTest, StateChecksAndRandomNumbersWithoutSession) {
  BaseString ident = S(kDsn);
  FacePtr<Passport> p = mSet->NewPassport(0, ident);
  EXPECT_EQ(ERROR_PASSPORT_STATE, CodeOf([&] { p->FindObjects(nullptr); }));
  EXPECT_EQ(ERROR_PASSPORT_STATE, CodeOf([&] { p->GetMechInfo(); }));
  // The generator is made once, whichever of two threads comes first.
  Binary a, b;
  // Each thread writes only its own result, and both are read after the joins, so the results need
  // no lock. An exception leaving either lambda would end the whole test program.
  std::thread first([&] { a = p->GenerateRandom(16); });
  std::thread second([&] {
    p->SeedRandom(Bytes("more entropy"));
    b = p->GenerateRandom(16);
  });
  first.join();
  second.join();
  EXPECT_EQ(16u, a.GetSize());
  EXPECT_EQ(16u, b.GetSize());
  // Two independent 16-byte draws would agree with a chance of about 1 in 2^128, so equal values
  // mean the generator repeated itself.
  EXPECT_FALSE(a == b);
}

}  // namespace
}  // namespace pvtest
