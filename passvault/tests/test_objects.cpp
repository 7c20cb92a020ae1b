// The passport object model on its own: attribute rules, attribute access,
// RSA and secret keys, operators, the saved form of the object list, and
// the openssl tool reading what the keys make.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "ClassManager.h"
#include "Error.h"
#include "ErrorCodes.h"
#include "Fakes.h"
#include "fmtest.h"
#include "passvault/Objects.h"

namespace {

using namespace passvault;

// Shorthand for the string type that the attribute and class-name calls take, so the tables below
// stay readable.
BaseString S(const char* s) { return BaseString(s); }

using pvtest::CodeOf;

// The session as the objects see it. In the tests below mode 0 is logged off, 1 the user, 2 the
// officer and 3 both. LogonAgain proves nobody here; it counts the requests, so a test can tell
// whether an access asked for a new proof.
struct Owner : ObjectOwner {
  uint32_t mode = 0;
  int logons = 0;
  uint32_t GetLogonMode() override { return mode; }
  void LogonAgain() override { ++logons; }
};

// kMd5Rsa digests the data before the RSA step, while kRsaPkcs takes it as it is. The openssl test
// at the end depends on this difference.
constexpr uint32_t kMd5Rsa = 5;
constexpr uint32_t kRsaPkcs = 1;
constexpr uint32_t kMd5 = 0x210;
constexpr uint32_t kBlowfishGen = 0x81000000;
constexpr uint32_t kBlowfishEcb = 0x81000001;
constexpr uint32_t kBlowfishCbc = 0x81000002;
constexpr uint32_t kDesGen = 0x120;
constexpr uint32_t kDesCbc = 0x122;

class ObjectsTest : public ::testing::Test {
 protected:
  // The tests look up the key and hash factories by class name, so the module that holds them is
  // registered once, before the first test of the suite runs.
  static void SetUpTestSuite() {
    GetClassMgr()->Register(BaseString(fmtest::BinPath("cryptkit.so").c_str()));
  }

  // The context holds a pointer to mOwner, not a copy of its mode. A test can therefore assign
  // mOwner.mode after wrapping an object, and the next access to that object follows the new mode.
  ObjectContext Context() {
    ObjectContext c;
    c.owner = &mOwner;
    return c;
  }
  // A published-like object of the given attributes, wrapped.
  FacePtr<BaseFace> Make(const MemoryProperties& bag, bool setUpKey = false) {
    // The object is created by mList but not published, so it would take no part in a save. With
    // setUpKey left false a key object has no usable key until SetKeyFrom or SetKey is called on
    // it.
    return WrapObject(mList.CreateObject(bag), Context(), setUpKey);
  }
  // A generated RSA pair as key objects.
  void Pair(FacePtr<AsymKey>& pub, FacePtr<AsymKey>& priv, uint32_t bits = 512) {
    // The default of 512 bits gives 64-byte blocks. PKCS #1 padding takes at least 11 of them, so
    // one RSA operation carries at most 53 bytes, and the test messages are kept shorter than
    // that.
    FacePtr<IID_AsymmetricKeyFactory> factory(S("CID_AsymmetricKeyFactoryImpl"), S(""));
    FacePtr<IID_AsymmetricKey> k1, k2;
    factory->GenerateKey(0, bits, k1, k2);
    MemoryProperties p, q;
    // Class 2 is the public key and 3 the private one, both with key type 0. The class has to be
    // in the bag before the object is made, because it decides which key object the wrapping
    // gives.
    p.SetNumber(S("0x00000000"), 2);
    q.SetNumber(S("0x00000000"), 3);
    p.SetNumber(S("0x00000100"), 0);
    q.SetNumber(S("0x00000100"), 0);
    pub = Make(p);
    priv = Make(q);
    // SetKeyFrom sets the working key and also leaves its parts in the object's attributes. Later
    // tests read those parts back and call SetKey to rebuild the key from them.
    pub->SetKeyFrom(k1, 0x71);
    priv->SetKeyFrom(k2, 0x72);
  }

  Owner mOwner;
  ObjectList mList;
};

// Attributes are named by their number as hexadecimal text. The list takes number values only; a
// caller that needs a string or binary attribute adds it to the returned bag.
MemoryProperties Bag(std::initializer_list<std::pair<const char*, uint32_t>> numbers) {
  MemoryProperties bag;
  for (auto& [n, v] : numbers) bag.SetNumber(S(n), v);
  return bag;
}

// The length is passed along, so zero bytes inside the string survive. Der and ReadFile rely on
// this for binary content.
Binary Bytes(const std::string& s) { return Binary(s.data(), static_cast<uint32_t>(s.size())); }

// All an operator gives for data: its Update, then its Final.
Binary Through(const FacePtr<CryptOperator>& op, const Binary& data) {
  // Update gets a statement of its own because C++ does not fix the order in which the operands of
  // + are evaluated, and Final must not run before the data went in.
  Binary out = op->Update(data);
  return out + op->Final();
}

// ---- the rules ----

TEST_F(ObjectsTest, CheckAttributeTemplateTable) {
  // One row is one call of CheckAttributeTemplate: the operation, the object it acts on, the
  // attributes offered or asked for, and the logon mode. A code of 0 means the call must not
  // throw.
  struct Case {
    const char* what;
    const char* cls;
    AttributeOperation op;
    MemoryProperties existing;  // empty: no existing object
    MemoryProperties bag;
    uint32_t mode;
    uint32_t code;
    const char* named;  // the attribute the error names
  };
  // This attribute takes a string, so giving it a number must fail on the type and not on the
  // name.
  MemoryProperties label = Bag({{"0x00000000", 0}});
  label.SetNumber(S("0x00000003"), 1);
  MemoryProperties privKey = Bag({{"0x00000000", 3}, {"0x00000100", 0}});
  // The bag is taken by value, so each row gets its own variant and privKey itself stays without
  // the sensitive and extractable attributes.
  auto with = [](MemoryProperties b, const char* n, uint32_t v) {
    b.SetNumber(S(n), v);
    return b;
  };
  // Many rows come in pairs that differ in one point. A public key needs 0x00000120 when created
  // but 0x00000121 when generated. The sensitive flag may go from 0 to 1 or stay 1, but not back
  // to 0. The token flag may change in a copy, but not on an existing object.
  const Case cases[] = {
      {"data object with its class only", "KVO_DATA", OP_CREATE, {}, Bag({{"0x00000000", 0}}), 0, 0, nullptr},
      {"certificate without its type",
       "KVO_CERTIFICATE",
       OP_CREATE,
       {},
       Bag({{"0x00000000", 1}}),
       0,
       ERROR_PASSPORT_ATTRIBUTE_REQUIRED,
       "0x00000080"},
      {"class comes first",
       "KVO_CERTIFICATE",
       OP_CREATE,
       {},
       MemoryProperties(),
       0,
       ERROR_PASSPORT_ATTRIBUTE_REQUIRED,
       "0x00000000"},
      {"created public key with its size",
       "PKCSRSAPublicKey",
       OP_CREATE,
       {},
       Bag({{"0x00000000", 2}, {"0x00000100", 0}, {"0x00000121", 512}}),
       1,
       ERROR_PASSPORT_ATTRIBUTE_REQUIRED,
       "0x00000120"},
      {"generated public key without size",
       "PKCSRSAPublicKey",
       OP_GENERATE,
       {},
       Bag({{"0x00000000", 2}, {"0x00000100", 0}}),
       1,
       ERROR_PASSPORT_ATTRIBUTE_REQUIRED,
       "0x00000121"},
      {"label as a number", "KVO_DATA", OP_CREATE, {}, label, 0, ERROR_PASSPORT_ATTRIBUTE_TYPE, "0x00000003"},
      {"sensitive 1 to 0", "PKCSRSAPrivateKey", OP_SET_ATTRIBUTE, with(privKey, "0x00000103", 1),
       Bag({{"0x00000103", 0}}), 1, ERROR_PASSPORT_ATTRIBUTE_READ_ONLY, "0x00000103"},
      {"sensitive 0 to 1", "PKCSRSAPrivateKey", OP_SET_ATTRIBUTE, with(privKey, "0x00000103", 0),
       Bag({{"0x00000103", 1}}), 1, 0, nullptr},
      {"sensitive 1 to 1", "PKCSRSAPrivateKey", OP_SET_ATTRIBUTE, with(privKey, "0x00000103", 1),
       Bag({{"0x00000103", 1}}), 1, 0, nullptr},
      {"extractable 0 to 1", "PKCSRSAPrivateKey", OP_SET_ATTRIBUTE, with(privKey, "0x00000162", 0),
       Bag({{"0x00000162", 1}}), 1, ERROR_PASSPORT_ATTRIBUTE_READ_ONLY, "0x00000162"},
      {"copy changes token", "KVO_DATA", OP_COPY, Bag({{"0x00000000", 0}}), Bag({{"0x00000001", 1}}), 1, 0,
       nullptr},
      {"set token", "KVO_DATA", OP_SET_ATTRIBUTE, Bag({{"0x00000000", 0}}), Bag({{"0x00000001", 1}}), 1,
       ERROR_PASSPORT_ATTRIBUTE_READ_ONLY, "0x00000001"},
      {"prime of a not extractable key", "PKCSRSAPrivateKey", OP_EXTRACT,
       with(with(privKey, "0x00000103", 0), "0x00000162", 0), MemoryProperties(), 1,
       ERROR_PASSPORT_NOT_EXTRACTABLE, "0x00000124"},
      {"token object logged off",
       "KVO_DATA",
       OP_CREATE,
       {},
       Bag({{"0x00000000", 0}, {"0x00000001", 1}}),
       0,
       ERROR_PASSPORT_OPERATION_NOT_POSSIBLE,
       nullptr},
      {"token object as user",
       "KVO_DATA",
       OP_CREATE,
       {},
       Bag({{"0x00000000", 0}, {"0x00000001", 1}}),
       1,
       0,
       nullptr},
      {"officer object as user",
       "KVO_DATA",
       OP_CREATE,
       {},
       Bag({{"0x00000000", 0}, {"0x83420009", 1}}),
       1,
       ERROR_PASSPORT_OPERATION_NOT_POSSIBLE,
       nullptr},
      {"officer object as officer",
       "KVO_DATA",
       OP_CREATE,
       {},
       Bag({{"0x00000000", 0}, {"0x83420009", 1}}),
       2,
       0,
       nullptr},
      {"local key given to generation",
       "KVO_SECRET_KEY",
       OP_GENERATE,
       {},
       Bag({{"0x00000000", 4}, {"0x00000100", 0x13}, {"0x00000163", 1}}),
       1,
       ERROR_PASSPORT_ATTRIBUTE_NOT_ALLOWED,
       "0x00000163"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    mOwner.mode = c.mode;
    MemoryProperties bag = c.bag;
    // Bag makes numbers only, so the binary attribute of this row is added here. The row is found
    // by its text: if that text changes without this line, the bag stays empty and the check is
    // asked for no attribute at all.
    if (std::string(c.what) == "prime of a not extractable key") bag.SetBinary(S("0x00000124"), Binary());
    FacePtr<PassportObject> existing;
    // A row with an empty existing bag leaves the pointer null, which is how the check is told
    // that there is no object yet.
    if (!c.existing.EnumProperties().empty()) existing = Make(c.existing);
    std::string text;
    EXPECT_EQ(
        c.code,
        CodeOf([&] { CheckAttributeTemplate(FindObjectClass(c.cls), c.op, existing.Get(), bag, mOwner); },
               &text));
    if (c.named) {
      EXPECT_NE(std::string::npos, text.find(c.named)) << text;
    }
  }
  // Prime of a key that is extractable and not sensitive: readable.
  mOwner.mode = 1;
  // For an extraction the bag lists what is wanted: the name of the attribute matters and its
  // value is left empty.
  MemoryProperties prime;
  prime.SetBinary(S("0x00000124"), Binary());
  // Only the extractable flag is stored. The sensitive flag is left out, and the passing check
  // shows that its absence counts as not sensitive.
  FacePtr<PassportObject> open = Make(Bag({{"0x00000000", 3}, {"0x00000100", 0}, {"0x00000162", 1}}));
  EXPECT_EQ(0u, CodeOf([&] {
              CheckAttributeTemplate(FindObjectClass("PKCSRSAPrivateKey"), OP_EXTRACT, open.Get(), prime,
                                     mOwner);
            }));

  // The secret key type decides whether the value has a rule at all.
  const ObjectClass* secret = FindObjectClass("KVO_SECRET_KEY");
  // Type 0x81000001 leads to the generic key class, which has its own rules. Type 0x13 stays with
  // the general secret key class, where 0x00000011 has no rule.
  EXPECT_EQ(FindObjectClass("PKCSSecretGenericKey"),
            secret->ResolveByTemplate(Bag({{"0x00000100", 0x81000001}})));
  EXPECT_EQ(secret, secret->ResolveByTemplate(Bag({{"0x00000100", 0x13}})));
  EXPECT_EQ(nullptr, secret->FindRule(S("0x00000011")));
  EXPECT_EQ(nullptr, FindObjectClass("KVO_PUBLIC_KEY")->ResolveByTemplate(Bag({{"0x00000100", 1}})));  // DSA
  EXPECT_EQ(nullptr, FindObjectClass("PKCSKey"));
}

// ---- attribute access ----

TEST_F(ObjectsTest, AttributeDefaultsConstantsVendorAttributesAndDelete) {
  FacePtr<PassportObject> data = Make(Bag({{"0x00000000", 0}}));
  EXPECT_EQ(1u, data->GetNumber(S("0x00000170")));  // class default, never stored
  EXPECT_STREQ("", data->GetString(S("0x00000003")).c_str());
  // The public key gets a policy but no key parts, so the reads below tell an attribute that is
  // not there from one that is stored but withheld.
  MemoryProperties withPolicy = Bag({{"0x00000000", 2}, {"0x00000100", 0}});
  withPolicy.SetString(S("0x83420002"), S("READ=Y"));
  FacePtr<PassportObject> pub = Make(withPolicy);
  std::string text;
  // Not every attribute falls back to a default as the two above do. This one has none, so reading
  // it without a key is an error, and the text names the attribute.
  EXPECT_EQ(ERROR_PASSPORT_ATTRIBUTE_MISSING, CodeOf([&] { pub->GetBinary(S("0x00000120")); }, &text));
  EXPECT_NE(std::string::npos, text.find("Cannot get attribute 0x00000120.")) << text;
  // The policy is in the bag, yet reading it through the attribute face gives the same answer as
  // an attribute that does not exist.
  EXPECT_EQ(ERROR_PASSPORT_ATTRIBUTE_MISSING, CodeOf([&] { pub->GetString(S("0x83420002")); }));
  EXPECT_EQ(ERROR_PASSPORT_ATTRIBUTE_MISSING, CodeOf([&] { pub->SetNumber(S("0x83420000"), 1, false); }));

  // An attribute of the vendor range reads as missing until it is set. After that it keeps the
  // type it was written with, as the type check further down shows.
  EXPECT_EQ(ERROR_PASSPORT_ATTRIBUTE_MISSING, CodeOf([&] { data->GetBinary(S("0x80000001")); }));
  data->SetBinary(S("0x80000001"), Bytes("vendor"), false);
  EXPECT_TRUE(data->GetBinary(S("0x80000001")) == Bytes("vendor"));

  // The last argument makes the attribute constant in the same call that writes it. A later write
  // fails and the first value stays.
  data->SetString(S("0x00000003"), S("label"), true);
  EXPECT_TRUE(data->IsAttrConstant(S("0x00000003")));
  EXPECT_EQ(ERROR_PASSPORT_NOT_POSSIBLE,
            CodeOf([&] { data->SetString(S("0x00000003"), S("other"), false); }, &text));
  EXPECT_NE(std::string::npos, text.find("Object property is constant.")) << text;
  EXPECT_STREQ("label", data->GetString(S("0x00000003")).c_str());
  EXPECT_EQ(uint32_t(Properties::TYPE_STRING), data->GetAttrType(S("0x00000003")));
  EXPECT_EQ(uint32_t(Properties::TYPE_BINARY), data->GetAttrType(S("0x80000001")));

  // The pointer stays usable as a pointer, but even the class number, which every object here is
  // made with, can no longer be read.
  data->Delete();
  EXPECT_EQ(ERROR_PASSPORT_NOT_POSSIBLE, CodeOf([&] { data->GetNumber(S("0x00000000")); }, &text));
  EXPECT_NE(std::string::npos, text.find("Object was deleted.")) << text;
}

TEST_F(ObjectsTest, PrivateAndOfficerObjectsAndThePolicies) {
  FacePtr<PassportObject> priv = Make(Bag({{"0x00000000", 0}, {"0x00000002", 1}}));
  // Being both private and the officer's changes who may read: in mode 2 the officer reads this
  // object but not the plain private one above.
  FacePtr<PassportObject> officerPriv = Make(Bag({{"0x00000000", 0}, {"0x00000002", 1}, {"0x83420009", 1}}));
  std::string text;
  struct Case {
    uint32_t mode;
    bool privateReadable, officerReadable, officerWritable;
  };
  // The rows of modes 1 and 2 show that reading and writing differ: the user may read the
  // officer's object but not change it, while the officer may do both.
  for (const Case& c : {Case{0, false, false, false}, Case{1, true, true, false}, Case{2, false, true, true},
                        Case{3, true, true, true}}) {
    SCOPED_TRACE(c.mode);
    mOwner.mode = c.mode;
    EXPECT_EQ(c.privateReadable, CodeOf([&] { priv->GetNumber(S("0x00000000")); }, &text) == 0) << text;
    EXPECT_EQ(c.officerReadable, CodeOf([&] { officerPriv->GetNumber(S("0x00000000")); }) == 0);
    // The label is an ordinary writable attribute, so a refusal here comes from the mode and not
    // from the rule of the attribute.
    EXPECT_EQ(c.officerWritable,
              CodeOf([&] { officerPriv->SetString(S("0x00000003"), S("x"), false); }) == 0);
  }
  mOwner.mode = 0;
  // The loop ended in mode 3, where the read succeeds, so the read is made to fail once more to
  // get the message of mode 0. The code was already checked in the loop.
  CodeOf([&] { priv->GetNumber(S("0x00000000")); }, &text);
  EXPECT_NE(std::string::npos, text.find("Object is accessible only in user mode.")) << text;

  // A read entry "n" with blanks denies reading; "E" makes writes prove the user first.
  MemoryProperties bag = Bag({{"0x00000000", 0}});
  // The text mixes case, blanks and an entry without a value. Both real entries still take effect,
  // so names and values are matched without regard to case, blanks around them are dropped, and
  // "junk" does not spoil its neighbours.
  bag.SetString(S("0x83420002"), S(" read = n ; Write=E;junk"));
  FacePtr<PassportObject> guarded = Make(bag);
  EXPECT_EQ(ERROR_PASSPORT_NOT_POSSIBLE, CodeOf([&] { guarded->GetNumber(S("0x00000000")); }, &text));
  EXPECT_NE(std::string::npos, text.find("Requested operation is not possible.")) << text;
  // A denied read is refused outright, without first asking for a new logon.
  EXPECT_EQ(0, mOwner.logons);
  // The write asks the owner for a logon once and then goes through; a refusal would throw and
  // fail the test.
  guarded->SetString(S("0x00000003"), S("x"), false);
  EXPECT_EQ(1, mOwner.logons);

  // A closed object refuses every write.
  FacePtr<PassportObject> fixed = Make(Bag({{"0x00000000", 0}, {"0x00000170", 0}}));
  // A stored 0 in 0x00000170 closes the object. Objects made without this attribute read it as 1
  // and stay open to changes.
  EXPECT_EQ(ERROR_PASSPORT_NOT_POSSIBLE,
            CodeOf([&] { fixed->SetString(S("0x00000003"), S("x"), false); }, &text));
  EXPECT_NE(std::string::npos, text.find("Cannot modify this object.")) << text;
}

TEST_F(ObjectsTest, SecretValuesOfPrivateKeysAreNotExtractable) {
  mOwner.mode = 1;
  FacePtr<AsymKey> pub, priv;
  Pair(pub, priv);
  FacePtr<PassportObject> attrs(priv);
  EXPECT_FALSE(attrs->GetBinary(S("0x00000124")).IsEmpty());  // defaults: not sensitive, extractable
  // Raising the flag from 0 to 1 is allowed and acts at once: the secret parts that could be read
  // a line earlier are now withheld. The way back is refused, so the change is final for this
  // object.
  attrs->SetNumber(S("0x00000103"), 1, false);
  std::string text;
  EXPECT_EQ(ERROR_PASSPORT_NOT_EXTRACTABLE, CodeOf([&] { attrs->GetBinary(S("0x00000123")); }, &text));
  EXPECT_NE(std::string::npos, text.find("Attribute 0x00000123 cannot be extracted.")) << text;
  EXPECT_NE(std::string::npos, text.find("Cannot get attribute 0x00000123.")) << text;
  EXPECT_EQ(ERROR_PASSPORT_ATTRIBUTE_READ_ONLY, CodeOf([&] { attrs->SetNumber(S("0x00000103"), 0, false); }));
  // Pair puts no size into the bag, so this number comes from the generated key. The public key
  // answers it freely; only the secret parts of the private key are guarded.
  EXPECT_EQ(512u, FacePtr<PassportObject>(pub)->GetNumber(S("0x00000121")));
}

// ---- keys and operators ----

TEST_F(ObjectsTest, RsaOneCallAndOperatorFormsAgree) {
  FacePtr<AsymKey> pub, priv;
  Pair(pub, priv);
  const Binary data = Bytes("the data to sign");
  const Binary none;
  // PKCS #1 signature padding holds no random bytes, so the same key and data give the same
  // signature. The comparison with the operator form below rests on that.
  const Binary signature = priv->Sign(data, kMd5Rsa, none);
  EXPECT_TRUE(pub->Verify(data, signature, kMd5Rsa, none));
  EXPECT_FALSE(pub->Verify(Bytes("other data"), signature, kMd5Rsa, none));

  FacePtr<CryptOperator> sign = priv->SignInit(kMd5Rsa, none);
  EXPECT_EQ(kOperatorSign, sign->GetKind());
  // The pieces of 9 and 7 bytes make up the 16 bytes signed in one call above, so signing must
  // gather data across updates, unlike the encrypting operator further down.
  sign->Update(Bytes("the data "));
  sign->Update(Bytes("to sign"));
  EXPECT_TRUE(sign->Final() == signature);
  FacePtr<VerifyOperator> verify = pub->VerifyInit(kMd5Rsa, none);
  verify->Update(data);
  // A verifying operator takes the signature at the end and answers yes or no, which is why it has
  // its own type and its own Final.
  EXPECT_TRUE(verify->Final(signature));

  const Binary secret = Bytes("session key");
  // Encryption padding is random, so two encryptions of the same secret differ. The two forms are
  // therefore compared by what they decrypt to, not by their bytes.
  const Binary encrypted = pub->Encrypt(secret, kRsaPkcs, none);
  EXPECT_TRUE(priv->Decrypt(encrypted, kRsaPkcs, none) == secret);
  FacePtr<CryptOperator> enc = pub->EncryptInit(kRsaPkcs, none);
  enc->Update(Bytes("dropped"));
  EXPECT_TRUE(enc->Update(secret).IsEmpty());  // only the last data counts
  const Binary encrypted2 = enc->Final();
  FacePtr<CryptOperator> dec = priv->DecryptInit(kRsaPkcs, none);
  dec->Update(encrypted2);
  EXPECT_TRUE(dec->Final() == secret);

  // A key rebuilt from the stored attributes works the same.
  priv->SetKey();
  pub->SetKey();
  EXPECT_TRUE(pub->Verify(data, priv->Sign(data, kMd5Rsa, none), kMd5Rsa, none));
}

TEST_F(ObjectsTest, ChainedOperators) {
  FacePtr<AsymKey> pub, priv;
  Pair(pub, priv);
  const Binary none;
  // The expected digest is computed by the hash class directly, without the passport operators, so
  // the check below does not compare the operator with itself.
  FacePtr<IID_Hash> md5(S("CID_HashImpl"), S(""));
  md5->Init(kMd5);
  md5->Update(Bytes("chained"));
  const Binary digest = md5->Final();

  // Digest, then the private key's raw encryption of it.
  FacePtr<CryptOperator> hash = NewDigestOperator(kMd5);
  FacePtr<CryptOperator> recover = priv->SignRecoverInit(kRsaPkcs, none);
  // Init links the second operator behind the digest before any data goes in. Final then gives the
  // sealed digest in place of the bare one, and the caller never calls the second operator itself.
  hash->Init(recover);
  hash->Update(Bytes("chained"));
  const Binary sealed = hash->Final();
  EXPECT_TRUE(pub->Decrypt(sealed, kRsaPkcs, none) == digest);

  // Verify data that a chained decrypting operator recovers first.
  const Binary signature = priv->Sign(Bytes("plain"), kMd5Rsa, none);
  FacePtr<VerifyOperator> verify = pub->VerifyInit(kMd5Rsa, none);
  // With the decrypting operator linked in, Update takes the encrypted text. The signature given
  // to Final is over the plain text and is passed in unencrypted.
  verify->Init(priv->DecryptInit(kRsaPkcs, none));
  verify->Update(pub->Encrypt(Bytes("plain"), kRsaPkcs, none));
  EXPECT_TRUE(verify->Final(signature));

  // A signature encrypted by a chained secret-key operator.
  FacePtr<IID_SymmetricKeyFactory> factory(S("CID_SymmetricKeyFactoryImpl"), S(""));
  FacePtr<SymKey> bf = Make(Bag({{"0x00000000", 4}, {"0x00000100", 0x81000001}}));
  bf->SetKeyFrom(factory->GenerateKey(kBlowfishGen, 56), 0xFFFF0000);
  FacePtr<CryptOperator> sign = priv->SignInit(kMd5Rsa, none);
  // The signature leaves Final already encrypted. ECB mode uses no initialization vector, hence
  // the empty parameter.
  sign->Init(bf->EncryptInit(kBlowfishEcb, none));
  sign->Update(Bytes("plain"));
  const Binary wrapped = sign->Final();
  FacePtr<CryptOperator> unwrap = bf->DecryptInit(kBlowfishEcb, none);
  EXPECT_TRUE(Through(unwrap, wrapped) == signature);

  // Kinds that do not fit are refused; key operators chain nothing.
  EXPECT_EQ(ERROR_PASSPORT_WRONG_OPERATOR,
            CodeOf([&] { priv->SignInit(kMd5Rsa, none)->Init(priv->DecryptInit(kRsaPkcs, none)); }));
  EXPECT_EQ(ERROR_PASSPORT_WRONG_OPERATOR,
            CodeOf([&] { pub->VerifyInit(kMd5Rsa, none)->Init(pub->EncryptInit(kRsaPkcs, none)); }));
  EXPECT_EQ(ERROR_PASSPORT_WRONG_OPERATOR,
            CodeOf([&] { NewDigestOperator(kMd5)->Init(NewDigestOperator(kMd5)); }));
  // The two codes tell two refusals apart: a wrong operator means that chaining exists but not
  // with this kind, while not provided means that this operator has no chaining.
  EXPECT_EQ(ERROR_PASSPORT_NOT_PROVIDED, CodeOf([&] { pub->EncryptInit(kRsaPkcs, none)->Init(hash); }));
}

TEST_F(ObjectsTest, UsageAttributesPoliciesAndKeysNotSetUp) {
  FacePtr<AsymKey> pub, priv;
  Pair(pub, priv);
  FacePtr<PassportObject> attrs(pub);
  const Binary none;
  // Clearing this attribute stops encryption in both forms, the single call and the operator.
  attrs->SetNumber(S("0x00000104"), 0, false);
  std::string text;
  EXPECT_EQ(ERROR_PASSPORT_UNSUPPORTED, CodeOf([&] { pub->Encrypt(Bytes("x"), kRsaPkcs, none); }, &text));
  EXPECT_NE(std::string::npos, text.find("Operation is not supported. (Encrypt)")) << text;
  EXPECT_EQ(ERROR_PASSPORT_UNSUPPORTED, CodeOf([&] { pub->EncryptInit(kRsaPkcs, none); }));
  EXPECT_EQ(ERROR_PASSPORT_NOT_PROVIDED, CodeOf([&] { pub->Wrap(); }));
  // The usage attribute is tested before the operation itself. While it allows wrapping the answer
  // is that wrapping is not provided; once it is 0 the same call ends earlier as unsupported.
  attrs->SetNumber(S("0x00000106"), 0, false);
  EXPECT_EQ(ERROR_PASSPORT_UNSUPPORTED, CodeOf([&] { pub->Wrap(); }));
  EXPECT_EQ(ERROR_PASSPORT_NOT_PROVIDED, CodeOf([&] { priv->Derive(); }));  // usage read with default 1

  // The recover forms follow the ENCRYPT and VERIFY entries.
  // The policy is never written through the attribute face.
  EXPECT_EQ(ERROR_PASSPORT_ATTRIBUTE_MISSING,
            CodeOf([&] { FacePtr<PassportObject>(priv)->SetString(S("0x83420002"), S("x"), false); }));
  // Writing to the raw data goes round the attribute rules. The key object shares this data, so
  // the policy holds from the next call without making the object again.
  RawDataOf(FacePtr<BaseFace>(priv))->SetString(S("0x83420002"), S("ENCRYPT=N"));
  EXPECT_EQ(ERROR_PASSPORT_NOT_POSSIBLE, CodeOf([&] { priv->SignRecoverInit(kRsaPkcs, none); }));
  // Signing is not covered by the ENCRYPT entry, so the same policy that stops the recover form
  // leaves this one alone.
  EXPECT_EQ(0u, CodeOf([&] { priv->SignInit(kMd5Rsa, none); }));

  // A key object whose key was never set up fails in order.
  FacePtr<AsymKey> bare = Make(Bag({{"0x00000000", 2}, {"0x00000100", 0}}));
  EXPECT_EQ(ERROR_OBJECT_NO_KEY, CodeOf([&] { bare->Sign(Bytes("x"), kMd5Rsa, none); }));
  EXPECT_EQ(ERROR_OBJECT_NO_KEY, CodeOf([&] { bare->GetKeyInfo(); }));
  FacePtr<AsymKey> noParts = Make(Bag({{"0x00000000", 3}, {"0x00000100", 0}}));
  // SetKey builds the key from stored attributes, and this object has only its class and type. The
  // failure is reported as a missing property below the general message.
  EXPECT_EQ(ERROR_PROPERTY_MISSING, CodeOf([&] { noParts->SetKey(); }, &text));
  EXPECT_NE(std::string::npos, text.find("Cannot set key.")) << text;
}

TEST_F(ObjectsTest, SecretKeysDesBlowfishAndTheRefusedType) {
  FacePtr<IID_SymmetricKeyFactory> factory(S("CID_SymmetricKeyFactoryImpl"), S(""));
  // DES and Blowfish both work on 8-byte blocks, so the vector is one block and the text is
  // exactly two.
  const Binary iv = Bytes("12345678");
  const Binary plain = Bytes("sixteen byte msg");
  struct Case {
    const char* what;
    // Three separate numbers belong to each cipher: one for the factory that generates the key,
    // one stored as the key's type, and one that chooses the mode of the operator.
    uint32_t generation, keyType, mechanism;
  };
  for (const Case& c :
       {Case{"DES", kDesGen, 0x121, kDesCbc}, Case{"Blowfish", kBlowfishGen, 0x81000001, kBlowfishCbc}}) {
    SCOPED_TRACE(c.what);
    FacePtr<SymKey> key = Make(Bag({{"0x00000000", 4}, {"0x00000100", c.keyType}}));
    key->SetKeyFrom(factory->GenerateKey(c.generation, 56), 0xFFFF0000);
    FacePtr<CryptOperator> enc = key->EncryptInit(c.mechanism, iv);
    EXPECT_EQ(kOperatorEncrypt, enc->GetKind());
    const Binary cipher = Through(enc, plain);
    // A second object built from the stored value decrypts it.
    MemoryProperties stored = Bag({{"0x00000000", 4}, {"0x00000100", c.keyType}});
    FacePtr<SymKey> again = Make(stored);
    std::shared_ptr<PassportRawData> raw = RawDataOf(FacePtr<BaseFace>(again));
    // Type and value are all the second object gets. Both have to be in place before SetKey, which
    // builds the working key from them.
    raw->SetBinary(S("0x00000011"), RawDataOf(FacePtr<BaseFace>(key))->GetBinary(S("0x00000011")));
    again->SetKey();
    FacePtr<CryptOperator> dec = again->DecryptInit(c.mechanism, iv);
    EXPECT_EQ(kOperatorDecrypt, dec->GetKind());
    EXPECT_TRUE(Through(dec, cipher) == plain);
    EXPECT_EQ(ERROR_PASSPORT_NOT_PROVIDED, CodeOf([&] { dec->Init(enc); }));
    std::string why;
    // Five bytes are not a whole block. The vector is refused when the operator is made, before
    // any data is taken.
    EXPECT_NE(0u, CodeOf([&] { key->EncryptInit(c.mechanism, Bytes("short")); }, &why));
    EXPECT_NE(std::string::npos, why.find("Incorrect initialization vector used.")) << why;
  }

  // The vendor type has the generic rules: its length reads back; other types have no such rule.
  FacePtr<SymKey> blowfish = Make(Bag({{"0x00000000", 4}, {"0x00000100", 0x81000001}}));
  blowfish->SetKeyFrom(factory->GenerateKey(kBlowfishGen, 56), 0xFFFF0000);
  FacePtr<PassportObject> bfAttrs(blowfish);
  // The length was never put into the bag; it equals the number of bytes in the stored value.
  EXPECT_EQ(RawDataOf(FacePtr<BaseFace>(blowfish))->GetBinary(S("0x00000011")).GetSize(),
            bfAttrs->GetNumber(S("0x00000161")));
  FacePtr<SymKey> des = Make(Bag({{"0x00000000", 4}, {"0x00000100", 0x121}}));
  des->SetKeyFrom(factory->GenerateKey(kDesGen, 56), 0xFFFF0000);
  // The DES key has a value as well, but its class has no rule for the length, so the attribute
  // counts as missing.
  EXPECT_EQ(ERROR_PASSPORT_ATTRIBUTE_MISSING,
            CodeOf([&] { FacePtr<PassportObject>(des)->GetNumber(S("0x00000161")); }));

  // No usage test for secret keys; the policy still decides.
  bfAttrs->SetNumber(S("0x00000104"), 0, false);
  // The same attribute at 0 stops a public key from encrypting, as tested above; here it has no
  // effect.
  EXPECT_EQ(0u, CodeOf([&] { blowfish->EncryptInit(kBlowfishEcb, Binary()); }));
  RawDataOf(FacePtr<BaseFace>(blowfish))->SetString(S("0x83420002"), S("ENCRYPT=N"));
  std::string text;
  EXPECT_EQ(ERROR_PASSPORT_NOT_POSSIBLE,
            CodeOf([&] { blowfish->EncryptInit(kBlowfishEcb, Binary()); }, &text));
  EXPECT_NE(std::string::npos, text.find("Requested operation is not possible.")) << text;
  // The entries of a policy act one by one: ENCRYPT=N leaves decryption open.
  EXPECT_EQ(0u, CodeOf([&] { blowfish->DecryptInit(kBlowfishEcb, Binary()); }));
  EXPECT_EQ(ERROR_PASSPORT_NOT_PROVIDED, CodeOf([&] { blowfish->Wrap(); }));

  // Key type 0x132 is refused, and the object keeps its earlier key.
  RawDataOf(FacePtr<BaseFace>(blowfish))->SetNumber(S("0x00000100"), 0x132);
  EXPECT_NE(0u, CodeOf([&] { blowfish->SetKey(); }, &text));
  EXPECT_NE(std::string::npos, text.find("Cannot set key.")) << text;
  EXPECT_NE(std::string::npos, text.find("Bad key format.")) << text;
  EXPECT_EQ(0u, CodeOf([&] { blowfish->DecryptInit(kBlowfishEcb, Binary()); }));
}

TEST_F(ObjectsTest, SavedFormKeepsTokenObjectsSplitByPrivacy) {
  mOwner.mode = 1;
  // The raw data is returned so that a caller can still change an object after it was published.
  auto publish = [&](const MemoryProperties& bag) {
    RawDataPtr raw = mList.CreateObject(bag);
    mList.PublishObject(raw);
    return raw;
  };
  publish(Bag({{"0x00000000", 0}, {"0x00000001", 1}}));
  publish(Bag({{"0x00000000", 0}, {"0x00000001", 1}, {"0x00000002", 1}}));
  publish(Bag({{"0x00000000", 0}}));  // a session object
  // Published and then emptied, so it must be absent from the saved form although it was a token
  // object.
  publish(Bag({{"0x00000000", 0}, {"0x00000001", 1}}))->DeleteAll();
  mList.CreateObject(Bag({{"0x00000000", 0}, {"0x00000001", 1}}));  // never published
  MemoryProperties pub, priv;
  mList.Save(pub, priv);
  // Of the five objects two are saved, one in each bag. The session object, the deleted one and
  // the one never published are left out.
  EXPECT_EQ(1u, pub.EnumProperties().size());
  EXPECT_EQ(1u, priv.EnumProperties().size());
  // The names run through both bags, "0" in the public one and "1" in the private one, so loading
  // the two into one list causes no clash.
  EXPECT_EQ(Properties::TYPE_BINARY, pub.GetType(S("0")));
  EXPECT_EQ(Properties::TYPE_BINARY, priv.GetType(S("1")));

  ObjectList loaded;
  loaded.Load(pub.Export());
  loaded.Load(priv.Export());
  loaded.Load(pub.Export());  // names already loaded are skipped
  // Three loads give two objects. Loading the public part again neither fails nor doubles its
  // object.
  EXPECT_EQ(2u, loaded.Snapshot().size());
  ObjectContext context = Context();
  // An empty template sets no condition, so the search returns whatever the current mode may see.
  EXPECT_EQ(2u, loaded.FindObjects(context, MemoryProperties()).size());
  mOwner.mode = 0;
  EXPECT_EQ(1u, loaded.FindObjects(context, MemoryProperties()).size());  // the private one is hidden
  MemoryProperties byCase;
  byCase.SetString(S("0x00000003"), S("A"));
  // Neither object was given a label, so a search for one finds nothing.
  EXPECT_EQ(0u, loaded.FindObjects(context, byCase).size());
}

// ---- the openssl tool ----

int Sh(const std::string& cmd) { return std::system((cmd + " 2>/dev/null").c_str()); }

void WriteFile(const std::string& path, const Binary& b) {
  // The stream is closed when the function returns, so the content is on disk before the next
  // command reads it.
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(b.GetData()), b.GetSize());
}

Binary ReadFile(const std::string& path) {
  // A file that cannot be opened reads as empty. The test therefore checks the exit status of each
  // tool call before it compares file contents.
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return Bytes(s.str());
}

// DER of one element: tag, length, content.
Binary Der(uint8_t tag, const Binary& content) {
  std::string out(1, static_cast<char>(tag));
  const uint32_t n = content.GetSize();
  // Lengths below 128 fit in one byte. Longer ones start with 0x81 or 0x82, which tells how many
  // length bytes follow: 200 becomes 81 C8 and 300 becomes 82 01 2C. Two bytes reach up to 65535,
  // far more than the keys here need.
  if (n < 0x80) {
    out += static_cast<char>(n);
  } else if (n < 0x100) {
    out += '\x81';
    out += static_cast<char>(n);
  } else {
    out += '\x82';
    out += static_cast<char>(n >> 8);
    out += static_cast<char>(n & 0xFF);
  }
  return Bytes(out) + content;
}

// An unsigned big-endian number as a DER integer.
Binary DerInteger(const Binary& value) {
  Binary content = value;
  // DER integers are signed, so a first byte of 0x80 or more would read as negative. A leading
  // zero keeps the value positive: a 64-byte modulus with its top bit set becomes 65 bytes of
  // content.
  if (value.GetSize() && (value[0] & 0x80)) content = Bytes(std::string(1, '\0')) + value;
  return Der(0x02, content);
}

TEST_F(ObjectsTest, OpensslReadsTheKeysSignaturesAndEncryptions) {
  if (Sh("openssl version >/dev/null") != 0) GTEST_SKIP() << "no openssl tool";
  FacePtr<AsymKey> pub, priv;
  Pair(pub, priv);
  FacePtr<PassportObject> attrs(pub);
  const std::string dir = fmtest::MakeTempDir("pvobj");
  const std::string key = dir + "/pub.der";
  // The PKCS #1 form of an RSA public key is a sequence of two integers, the modulus and then the
  // exponent. The order matters, since nothing in the encoding says which is which.
  WriteFile(key, Der(0x30, DerInteger(attrs->GetBinary(S("0x00000120"))) +
                               DerInteger(attrs->GetBinary(S("0x00000122")))));
  const Binary none;

  // The passport signs raw data; openssl recovers it with the public key.
  const Binary data = Bytes("signed by a passport key");
  // The 24 bytes fit into the 53 that a 512-bit key can carry, so they are signed without a digest
  // and come back whole.
  WriteFile(dir + "/sig", priv->Sign(data, kRsaPkcs, none));
  ASSERT_EQ(0, Sh("openssl pkeyutl -verifyrecover -pubin -keyform DER -inkey " + key + " -in " + dir +
                  "/sig -out " + dir + "/recovered"));
  EXPECT_TRUE(ReadFile(dir + "/recovered") == data);

  // An MD5 signature carries the digest openssl computes.
  WriteFile(dir + "/data", data);
  WriteFile(dir + "/md5sig", priv->Sign(data, kMd5Rsa, none));
  ASSERT_EQ(0, Sh("openssl dgst -md5 -binary -out " + dir + "/md5 " + dir + "/data"));
  ASSERT_EQ(0, Sh("openssl pkeyutl -verifyrecover -pubin -keyform DER -inkey " + key + " -in " + dir +
                  "/md5sig -out " + dir + "/md5rec"));
  // The recovered content equals the 16 bytes of the digest, so the signature holds the digest
  // alone, without an algorithm identifier in front of it.
  EXPECT_TRUE(ReadFile(dir + "/md5rec") == ReadFile(dir + "/md5"));

  // openssl encrypts for the public key; the passport's private key decrypts.
  WriteFile(dir + "/plain", Bytes("for the passport"));
  ASSERT_EQ(0, Sh("openssl pkeyutl -encrypt -pubin -keyform DER -inkey " + key + " -in " + dir +
                  "/plain -out " + dir + "/cipher"));
  EXPECT_TRUE(priv->Decrypt(ReadFile(dir + "/cipher"), kRsaPkcs, none) == Bytes("for the passport"));
  Sh("rm -rf " + dir);
}

}  // namespace
