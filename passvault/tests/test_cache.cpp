// The local encrypted copy of passport data: records, keys, eviction, the
// limit and the protection of the store's keys.
#include <gtest/gtest.h>

#include <pwd.h>

#include <cctype>
#include <cstring>
#include "Archive.h"
#include "CacheRecords.h"
#include "CryptFaces.h"
#include "LocalCache.h"
#include "PersistentProperties.h"
#include "Setup.h"
#include "passvault/ServerOwners.h"
#include "plat/caller.h"
#include "plat/regkey.h"
#include "plat/testhooks.h"

namespace pvtest {
namespace {

namespace cache = passvault::cache;

MemoryProperties Bag(const char* fullName) {
  MemoryProperties bag;
  bag.SetNumber(S("ST"), 2);
  bag.SetString(S("FN"), S(fullName));
  bag.SetBinary(S("BI"), Bytes(std::string(100, 'x')));
  return bag;
}

void SetLimit(const char* limit) {
  PersistentProperties winlogon;
  winlogon.Open(S(cache::kWinlogonBag), false);
  winlogon.SetString(S("cachedlogonscount"), S(limit));
}

void SetLastChange(const char* user, uint32_t time) {
  PersistentProperties bag;
  bag.Open(BaseString(cache::kStoreBag) + "\\CORP\\" + user, false);
  bag.SetNumber(S("LastChange"), time);
}

std::vector<std::string> CachedUsers() {
  PersistentProperties db;
  db.Open(BaseString(cache::kStoreBag) + "\\CORP", false);
  std::vector<std::string> out;
  for (const BaseString& u : db.EnumBags()) out.emplace_back(u.c_str());
  return out;
}

class CacheTest : public StoreTest {};

TEST_F(CacheTest, RecordRoundTripAndRefusals) {
  const Binary data = Bag("Ann").Export();
  const BaseString phrase = cache::PassPhrase(S("Ann"));
  EXPECT_STREQ("annq4#t8-r2+", phrase.c_str());
  const Binary record = cache::EncryptData(data, phrase);
  EXPECT_TRUE(cache::DecryptData(record, phrase) == data);

  struct Case {
    const char* what;
    Binary record;
    BaseString phrase;
    uint32_t inner;  // the code under the registry layer; 0: the crypto library's or the archive's
  };
  Binary otherVersion = record;
  otherVersion.GetWritable()[4] = 5;  // version field after the archive header
  // Blowfish in ECB: a change in the first block breaks the header, one in
  // the last block the padding, one in the middle only the digest.
  constexpr uint32_t kFirstCipherByte = 24;  // archive header, four u32, the length
  Binary firstBlock = record;
  firstBlock.GetWritable()[kFirstCipherByte + 2] ^= 0x55;
  Binary middleBlock = record;
  middleBlock.GetWritable()[record.GetSize() / 2] ^= 0x55;
  Binary lastBlock = record;
  lastBlock.GetWritable()[record.GetSize() - 1] ^= 0x55;
  const Binary shortRecord(record.GetBegin(), record.GetSize() - 5);
  for (const Case& c :
       {Case{"other user's key", record, cache::PassPhrase(S("Bob")), 0},
        Case{"version 5", otherVersion, phrase, ERROR_PASSPORT_WRONG_KEY},
        Case{"first block changed", firstBlock, phrase, ERROR_PASSPORT_WRONG_KEY},
        Case{"middle block changed", middleBlock, phrase, ERROR_PASSPORT_WRONG_KEY},
        Case{"last block changed", lastBlock, phrase, 0}, Case{"cut short", shortRecord, phrase, 0}}) {
    SCOPED_TRACE(c.what);
    Error e;
    try {
      cache::DecryptData(c.record, c.phrase);
    } catch (const Error& thrown) {
      e = thrown;
    }
    ASSERT_TRUE(e.HasLayers());
    EXPECT_EQ(ERROR_PASSPORT_REGISTRY, e.GetCode(0));
    EXPECT_STREQ("Cannot process registry data.", e.GetText(0).c_str());
    // The registry layer is added once, over the cause.
    EXPECT_NE(ERROR_PASSPORT_REGISTRY, e.GetCode(1)) << e.Format().c_str();
    if (c.inner) {
      EXPECT_EQ(c.inner, e.GetCode(1)) << e.Format().c_str();
    }
  }
}

// DecryptData refuses a version-2 record; a load drops it like any record it
// cannot read (test_tokenserver.cpp).
TEST_F(CacheTest, VersionTwoRecordsAreRefusedAnsiKeyedOnesRead) {
  const Binary data = Bag("Zoe").Export();
  const BaseString phrase = cache::PassPhrase(S("ann"));
  const Binary material(phrase.c_str(), static_cast<uint32_t>(std::strlen(phrase.c_str()) + 1));
  // Version 2 has no key length and means 128 bits, a length the crypto
  // library does not derive Blowfish keys for: refused as unreadable.
  Binary v2 = HandRecord(3, 56, material, data);
  Binary old;
  {
    ReadArchive r(v2);
    uint32_t version = 0, keyMech = 0, cipherMech = 0, bits = 0;
    Binary cipher;
    r >> version >> keyMech >> cipherMech >> bits >> cipher;
    WriteArchive w(old);
    w << uint32_t{2} << keyMech << cipherMech << cipher;
  }
  std::string text;
  EXPECT_EQ(ERROR_PASSPORT_REGISTRY, CodeOf([&] { cache::DecryptData(old, phrase); }, &text));
  EXPECT_NE(std::string::npos, text.find("unsupported key length")) << text;
  // A key from the pass phrase's ANSI bytes (a Latin-1 name) is still read.
  const char latin1[] =
      "zo\xeb"
      "q4#t8-r2+";
  const Binary ansi(latin1, sizeof latin1);
  EXPECT_TRUE(cache::DecryptData(HandRecord(3, 56, ansi, data), BaseString(latin1)) == data);
}

// Blowfish in ECB leaves a block changed in the middle of the cipher text
// to the digest: such a record is refused when read, not loaded as a bag
// that fails later. A record of the earlier version has no digest and is
// still read; the next store rewrites it with one.
TEST_F(CacheTest, DamageInTheMiddleIsFoundAndRecordsWithoutDigestStillLoad) {
  const MemoryProperties bag = Bag("Ann");
  const BaseString phrase = cache::PassPhrase(S("ann"));
  const BaseString userBag = BaseString(cache::kStoreBag) + "\\CORP\\ann";
  const auto record = [&] {
    PersistentProperties user;
    user.Open(userBag, false);
    return user.GetBinary(S("ann"));
  };
  const auto setRecord = [&](const Binary& bytes) {
    PersistentProperties user;
    user.Open(userBag, false);
    user.SetBinary(S("ann"), bytes);
  };
  const auto recordVersion = [&] {
    const Binary bytes = record();
    ReadArchive r(bytes);
    uint32_t version = 0;
    r >> version;
    return version;
  };
  cache::Store(S("CORP"), S("ann"), bag);
  EXPECT_EQ(4u, recordVersion());
  Binary middle = record();
  middle.GetWritable()[middle.GetSize() / 2] ^= 0x55;  // inside the 100 bytes of "BI"
  setRecord(middle);
  MemoryProperties read;
  std::string text;
  EXPECT_EQ(ERROR_PASSPORT_REGISTRY, CodeOf([&] { cache::Read(S("CORP"), S("ann"), read); }, &text));
  EXPECT_NE(std::string::npos, text.find("damaged")) << text;

  setRecord(RecordWithoutDigest(phrase, bag.Export()));
  ASSERT_TRUE(cache::Read(S("CORP"), S("ann"), read));
  EXPECT_STREQ("Ann", read.GetString(S("FN")).c_str());
  EXPECT_EQ(3u, recordVersion());
  cache::Store(S("CORP"), S("ann"), read);
  EXPECT_EQ(4u, recordVersion());
  ASSERT_TRUE(cache::Read(S("CORP"), S("ann"), read));
  EXPECT_STREQ("Ann", read.GetString(S("FN")).c_str());
}

TEST_F(CacheTest, StoreReadEvictionAndLimit) {
  MemoryProperties read;
  EXPECT_FALSE(cache::Read(S("CORP"), S("ann"), read));
  cache::Store(S("CORP"), S("ann"), Bag("Ann"));
  ASSERT_TRUE(cache::Read(S("CORP"), S("ANN"), read));  // key names ignore case
  EXPECT_STREQ("Ann", read.GetString(S("FN")).c_str());

  for (const char* u : {"b", "c", "d", "e"}) cache::Store(S("CORP"), S(u), Bag(u));
  SetLastChange("ann", 50);
  SetLastChange("b", 10);
  SetLastChange("c", 10);
  SetLastChange("d", 30);
  PersistentProperties e;
  e.Open(BaseString(cache::kStoreBag) + "\\CORP\\e", false);
  e.Delete(S("LastChange"));  // missing: time 0, goes first
  SetLimit("2");
  cache::Store(S("CORP"), S("ann"), Bag("Ann again"));  // known user: nobody evicted
  EXPECT_EQ(5u, CachedUsers().size());
  cache::Store(S("CORP"), S("f"), Bag("F"));
  EXPECT_EQ((std::vector<std::string>{"ann", "f"}), CachedUsers());

  SetLimit(" 0 users");
  cache::Store(S("CORP"), S("g"), Bag("G"));
  EXPECT_EQ(2u, CachedUsers().size());
  SetLimit("1");
  cache::Store(S("OTHER"), S("g"), Bag("G"));
  EXPECT_TRUE(cache::Read(S("OTHER"), S("g"), read));
}

TEST_F(CacheTest, NamesAreCheckedBeforeTheRegistryIsTouched) {
  MemoryProperties read;
  for (const char* user : {"..", "a\\b", "", "x\ty"}) {
    SCOPED_TRACE(user);
    EXPECT_EQ(ERROR_PASSPORT_USER_NAME, CodeOf([&] { cache::Store(S("CORP"), S(user), Bag("X")); }));
    EXPECT_EQ(ERROR_PASSPORT_USER_NAME, CodeOf([&] { cache::Read(S("CORP"), S(user), read); }));
    EXPECT_EQ(ERROR_PASSPORT_USER_NAME, CodeOf([&] { cache::DeleteUser(S("CORP"), S(user)); }));
  }
  // A database named like a user cannot reach the store bag itself.
  EXPECT_EQ(ERROR_PASSPORT_USER_NAME, CodeOf([&] { cache::Store(S(".."), S("ann"), Bag("X")); }));
  EXPECT_TRUE(CachedUsers().empty());
}

TEST_F(CacheTest, TheStoreKeysAreProtectedFromTheFirstRecordOn) {
  cache::Store(S("CORP"), S("ann"), Bag("Ann"));
  plat::SetAdministratorForTest(0);
  for (const char* path : {cache::kStoreBag, cache::kBioBag}) {
    SCOPED_TRACE(path);
    plat::HKEY key = nullptr;
    const std::string full = std::string("SOFTWARE\\") + path;
    EXPECT_EQ(5, plat::RegOpenKeyEx(plat::HKEY_LOCAL_MACHINE, full.c_str(), plat::KEY_READ, &key));
  }
  plat::SetAdministratorForTest(1);
  MemoryProperties read;
  EXPECT_TRUE(cache::Read(S("CORP"), S("ann"), read));
}

// The owners of server passports: the service's record, which the accounts
// it serves can neither read nor change, and which it reads for them.
TEST_F(CacheTest, TheOwnersOfServerPassportsAreTheServicesRecord) {
  namespace owners = passvault::owners;
  plat::SetAdministratorForTest(1);
  {
    const plat::CallAs served(65534);
    owners::Record(S("CORP"), S("Ann"), 65534);
    EXPECT_TRUE(owners::IsOwner(S("corp"), S("ann"), 65534));
    EXPECT_FALSE(owners::IsOwner(S("CORP"), S("ann"), 1));
    EXPECT_FALSE(owners::IsOwner(S("OTHER"), S("ann"), 65534));
    EXPECT_FALSE(owners::IsOwner(S("CORP"), S("a\\b"), 65534));
    plat::HKEY key = nullptr;
    const std::string full = std::string(owners::kOwnersKey) + "\\corp";
    EXPECT_EQ(5, plat::RegOpenKeyEx(plat::HKEY_LOCAL_MACHINE, full.c_str(), plat::KEY_READ, &key));
  }
  plat::RegKey record;
  uint32_t uid = 0;
  ASSERT_EQ(0, record.Open(plat::HKEY_LOCAL_MACHINE, (std::string(owners::kOwnersKey) + "\\corp").c_str(),
                           plat::KEY_READ));
  EXPECT_EQ(0, record.ReadDword("ann", &uid));
  EXPECT_EQ(65534u, uid);
  owners::Forget(S("CORP"), S("ANN"));
  EXPECT_FALSE(owners::IsOwner(S("CORP"), S("ann"), 65534));
}

// The owner rule goes by the database that opening takes: a server passport
// named with no database or an empty one is the default database's ("CORP"
// here), and its name in capitals the same passport. Where the record gives
// the account's own name there to another account, none of those names
// reaches it or may be claimed; recorded as its own, each reaches it.
TEST_F(CacheTest, TheOwnerRuleGoesByTheDatabaseThatOpeningTakes) {
  namespace owners = passvault::owners;
  const passwd* pw = ::getpwuid(65534);
  ASSERT_NE(nullptr, pw);
  const std::string own = pw->pw_name;
  std::string capitals = own;
  for (char& c : capitals) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_STREQ("CORP", owners::ResolveDatabase(S("")).c_str());
  EXPECT_STREQ("OTHER", owners::ResolveDatabase(S("OTHER")).c_str());
  const struct {
    std::string user;
    const char* database;
  } names[] = {{own, ""}, {capitals, ""}, {own, "CORP"}, {capitals, "corp"}};
  owners::Record(S("CORP"), S(own.c_str()), 1000);
  {
    const plat::CallAs served(65534);
    for (const auto& n : names) {
      SCOPED_TRACE(n.user + " in '" + n.database + "'");
      EXPECT_FALSE(owners::CallerOwns(S(n.user.c_str()), S(n.database)));
      EXPECT_FALSE(owners::CallerMayClaim(S(n.user.c_str()), S(n.database)));
    }
  }
  owners::Record(S("CORP"), S(own.c_str()), 65534);
  {
    const plat::CallAs served(65534);
    for (const auto& n : names) {
      SCOPED_TRACE(n.user + " in '" + n.database + "'");
      EXPECT_TRUE(owners::CallerOwns(S(n.user.c_str()), S(n.database)));
    }
  }
}

}  // namespace
}  // namespace pvtest
