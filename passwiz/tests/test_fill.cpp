// What the enrolment writes into a passport: the user data record of a new
// passport and of an edited one, the two key pairs with their labels, ids
// and the key container, and the refusal of a passport with two records;
// whose passport an edit takes as the current account's own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Accounts.h"
#include "FakePassport.h"
#include "PassportFill.h"
#include "passwiz/UserRecord.h"
#include "plat/directory.h"

namespace {

using fake::S;
using passwiz::AttributeName;

// Sorting frees the comparisons from whatever order the bag enumerates in. In byte order digits
// come before capitals, so the expected lists read "0x11", "0x12", "P1", "VALID".
std::vector<std::string> Keys(const MemoryProperties& bag) {
  std::vector<std::string> out;
  for (const BaseString& k : bag.EnumProperties()) out.push_back(k.c_str());
  std::sort(out.begin(), out.end());
  return out;
}

// A null argument leaves its property out of the bag, which is not the same as setting it to an
// empty string: the edit cases depend on "User" being absent to keep the stored identity.
// PassPresent is set in either case.
MemoryProperties Wizard(const char* user, const char* domain, uint32_t passPresent, const char* password) {
  MemoryProperties p;
  if (user) p.SetString(S("User"), S(user));
  if (domain) p.SetString(S("Domain"), S(domain));
  p.SetNumber(S("PassPresent"), passPresent);
  if (password) p.SetString(S("Password"), S(password));
  return p;
}

TEST(FillPassport, NewPassportGetsRecordTwoKeyPairsAndContainer) {
  auto passport = ModuleObject<fake::FakePassport>::CreateObject();
  std::vector<std::string> statuses;
  std::vector<std::string> duringPairs;
  // Runs inside FillPassport, when the fake is asked for a key pair, and notes the status last
  // announced at that moment. back() needs a status to have been reported before the first pair is
  // generated.
  passport->onGenerate = [&](const BaseString& label) {
    duringPairs.push_back(std::string(label.c_str()) + " while " + statuses.back());
  };
  passwiz::FillPassport(*passport, Wizard("alice", "ws1", 1, "Secret-1"), false, S("WS1"),
                        [&](const BaseString& s) { statuses.push_back(s.c_str()); });

  // The whole call sequence is pinned, not just its members: the container follows both pairs
  // because it lists their ids, and a single Update closes the run.
  EXPECT_EQ((std::vector<std::string>{"CreateObject Kestrune4.1", "GenerateKeyPair 0 Kestrune Sign Key",
                                      "GenerateKeyPair 0 Kestrune Encryption Key",
                                      "CreateObject Kestrune4.1Keys", "Update"}),
            passport->log);
  EXPECT_EQ((std::vector<std::string>{"Kestrune Sign Key while Generating encryption keys",
                                      "Kestrune Encryption Key while Generating signing keys"}),
            duringPairs);
  EXPECT_EQ("Saving passport", statuses.back());

  // The record: private token data, the local domain stored empty.
  auto records = passport->WithApplication("Kestrune4.1");
  // Asserted rather than expected, since the lines below index records[0].
  ASSERT_EQ(1u, records.size());
  EXPECT_EQ(1u, records[0]->attrs.GetNumber(AttributeName(passwiz::kCkaPrivate)));
  EXPECT_EQ(1u, records[0]->attrs.GetNumber(AttributeName(passwiz::kCkaToken)));
  const MemoryProperties record = passwiz::ReadRecord(FacePtr<BaseFace>(records[0]));
  EXPECT_EQ((std::vector<std::string>{"0x11", "0x12", "P1", "VALID"}), Keys(record));
  EXPECT_EQ(1u, record.GetNumber(S("VALID")));
  EXPECT_STREQ("Secret-1", record.GetString(S("P1")).c_str());
  EXPECT_STREQ("alice", record.GetString(S("0x11")).c_str());
  // "ws1" was passed as the domain and "WS1" as the computer's name; they match despite the case,
  // so the account counts as local.
  EXPECT_STREQ("", record.GetString(S("0x12")).c_str());

  // Key pairs: public and private halves share a fresh id; usages split.
  std::vector<Binary> pairIds;
  // The order of the labels fixes pairIds: index 0 is the sign pair, index 1 the encryption pair.
  // The container check below relies on it.
  for (const char* label : {"Kestrune Sign Key", "Kestrune Encryption Key"}) {
    SCOPED_TRACE(label);
    const bool sign = std::string(label) == "Kestrune Sign Key";
    fake::Object* pub = nullptr;
    fake::Object* priv = nullptr;
    // Both halves carry the same label, so the class attribute tells them apart: 2 is taken as the
    // public half, another value as the private one. Objects without a label get the default and
    // are passed over. The raw pointers stay valid because the passport's list keeps the objects.
    for (auto& o : passport->objects) {
      if (o->attrs.GetString(AttributeName(passwiz::kCkaLabel), S("")).Compare(S(label)) != 0) continue;
      (o->attrs.GetNumber(S("0x00000000")) == 2 ? pub : priv) = o.Get();
    }
    // If both halves had the same class, one pointer would still be null here, so the test stops
    // before using it.
    ASSERT_TRUE(pub && priv);
    const Binary id = pub->attrs.GetBinary(AttributeName(passwiz::kCkaId));
    EXPECT_EQ(16u, id.GetSize());
    EXPECT_TRUE(id == priv->attrs.GetBinary(AttributeName(passwiz::kCkaId)));
    pairIds.push_back(id);
    EXPECT_EQ(512u, pub->attrs.GetNumber(AttributeName(passwiz::kCkaModulusBits)));
    // Read lowest byte first, the four bytes make 1 + 1 * 65536 = 65537.
    const uint8_t exponent[4] = {1, 0, 1, 0};
    EXPECT_TRUE(Binary(exponent, 4) == pub->attrs.GetBinary(AttributeName(passwiz::kCkaPublicExponent)));
    // One flag drives four checks. For the sign pair verify and sign are 1 while encrypt and
    // decrypt are 0; for the encryption pair the values swap.
    EXPECT_EQ(sign ? 1u : 0u, pub->attrs.GetNumber(AttributeName(passwiz::kCkaVerify)));
    EXPECT_EQ(sign ? 0u : 1u, pub->attrs.GetNumber(AttributeName(passwiz::kCkaEncrypt)));
    EXPECT_EQ(sign ? 1u : 0u, priv->attrs.GetNumber(AttributeName(passwiz::kCkaSign)));
    EXPECT_EQ(sign ? 0u : 1u, priv->attrs.GetNumber(AttributeName(passwiz::kCkaDecrypt)));
    EXPECT_EQ(1u, priv->attrs.GetNumber(AttributeName(passwiz::kCkaPrivate)));
  }
  EXPECT_FALSE(pairIds[0] == pairIds[1]);

  // The container lists the sign pair's id, then the encryption pair's.
  auto containers = passport->WithApplication("Kestrune4.1Keys");
  ASSERT_EQ(1u, containers.size());
  EXPECT_EQ(0u, containers[0]->attrs.GetNumber(AttributeName(passwiz::kCkaPrivate)));
  // The order of the ids carries meaning: the service test looks up the first one and expects to
  // find the sign pair.
  const std::vector<Binary> listed =
      passwiz::ReadKeyIds(containers[0]->attrs.GetBinary(AttributeName(passwiz::kCkaValue)));
  ASSERT_EQ(2u, listed.size());
  EXPECT_TRUE(listed[0] == pairIds[0]);
  EXPECT_TRUE(listed[1] == pairIds[1]);
}

TEST(FillPassport, RecordsOfEditsAndOfNewPassports) {
  // The first four fields set up a run; the last four are what the record must hold afterwards.
  struct Case {
    const char* what;
    bool editing;
    bool hasRecord;
    MemoryProperties wizard;
    const char* user;
    const char* domain;
    uint32_t valid;
    const char* p1;
  };
  // With no "User" given, the stored bob of CORP stays. In the carol case PassPresent is 0, so the
  // stored "Old-1" is not carried over and P1 ends up empty.
  const Case cases[] = {
      // "__nochange__" in any case keeps the stored password; P2 goes.
      {"edit, unchanged password", true, true, Wizard(nullptr, nullptr, 1, "__NoChange__"), "bob", "CORP", 1,
       "Old-1"},
      {"edit, new password", true, true, Wizard(nullptr, nullptr, 1, "New-2"), "bob", "CORP", 1, "New-2"},
      // A "User" property wins over the stored identity.
      {"edit, user given", true, true, Wizard("carol", "ws1", 0, nullptr), "carol", "", 0, ""},
      {"edit without a record", true, false, Wizard("dave", "CORP", 1, "Dave-4"), "dave", "CORP", 1,
       "Dave-4"},
      {"new, password not saved", false, false, Wizard("erin", "", 0, nullptr), "erin", "", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto passport = ModuleObject<fake::FakePassport>::CreateObject();
    if (c.hasRecord) {
      MemoryProperties old;
      old.SetNumber(S("VALID"), 1);
      old.SetString(S("0x11"), S("bob"));
      old.SetString(S("0x12"), S("CORP"));
      old.SetString(S("P1"), S("Old-1"));
      // Present so that the key list checked below can show that rewriting the record drops it.
      old.SetString(S("P2"), S("Older-0"));
      passport->AddRecord(old);
    }
    passwiz::FillPassport(*passport, c.wizard, c.editing, S("WS1"), [](const BaseString&) {});
    auto records = passport->WithApplication("Kestrune4.1");
    // An edit must end with one record whether it found one or not: a second one would make the
    // passport refused at the next edit.
    ASSERT_EQ(1u, records.size());
    const MemoryProperties record = passwiz::ReadRecord(FacePtr<BaseFace>(records[0]));
    // P1 is written even when no password is saved, so the set of keys is the same in all five
    // cases.
    EXPECT_EQ((std::vector<std::string>{"0x11", "0x12", "P1", "VALID"}), Keys(record));
    EXPECT_STREQ(c.user, record.GetString(S("0x11")).c_str());
    EXPECT_STREQ(c.domain, record.GetString(S("0x12")).c_str());
    EXPECT_EQ(c.valid, record.GetNumber(S("VALID")));
    EXPECT_STREQ(c.p1, record.GetString(S("P1")).c_str());
    // Keys only for a new passport.
    EXPECT_EQ(c.editing ? 0u : 1u, passport->WithApplication("Kestrune4.1Keys").size());
    EXPECT_EQ("Update", passport->log.back());
  }
}

TEST(FillPassport, TwoRecordsAreRefusedUntouched) {
  auto passport = ModuleObject<fake::FakePassport>::CreateObject();
  MemoryProperties r;
  r.SetString(S("0x11"), S("bob"));
  passport->AddRecord(r);
  passport->AddRecord(r);
  // Caught by hand instead of with EXPECT_THROW, so that the code and the text can both be
  // checked.
  try {
    passwiz::FillPassport(*passport, Wizard(nullptr, nullptr, 1, "x"), true, S("WS1"),
                          [](const BaseString&) {});
    ADD_FAILURE() << "accepted";
  } catch (const Error& e) {
    EXPECT_EQ(1000u, e.GetCode());
    EXPECT_STREQ(
        "This passport is not formated properly to work with Fenmark fingerprint software applications.",
        e.GetText().c_str());
  }
  // The refusal has to come before the first object is created or updated. The two AddRecord calls
  // above leave no entry of their own.
  EXPECT_TRUE(passport->log.empty());
}

TEST(KeyIds, RoundTripAndRefusal) {
  const std::vector<Binary> ids = {passwiz::NewKeyId(), passwiz::NewKeyId()};
  const std::vector<Binary> back = passwiz::ReadKeyIds(passwiz::WriteKeyIds(ids));
  ASSERT_EQ(2u, back.size());
  EXPECT_TRUE(back[0] == ids[0] && back[1] == ids[1]);
  // Version 4, variant 1.
  EXPECT_EQ(0x40, ids[0].GetData()[6] & 0xF0);
  // The mask keeps the top two bits, which must be 10: a byte such as 0xA7 gives 0x80 and passes,
  // 0xC7 gives 0xC0 and fails.
  EXPECT_EQ(0x80, ids[0].GetData()[8] & 0xC0);
  // Too short for even one 16-byte id; the reader must throw rather than return an empty list.
  const uint8_t junk[3] = {1, 2, 3};
  EXPECT_THROW(passwiz::ReadKeyIds(Binary(junk, 3)), Error);
}

// A local account's server passport is named after the token server's
// database, never after the computer; a domain account's passports, and a
// local account's local ones, must name it exactly.
TEST(Owner, OwnPassportsOfLocalAndDomainAccounts) {
  // The real name of the machine running the test, so that a case without a domain stands for a
  // local account wherever it runs.
  const std::string computer = plat::ComputerName();
  struct Case {
    const char* owner;
    const char* domain;  // nullptr: the computer's name
    bool server;
    bool own;
  };
  // The user is "nobody" throughout. An empty owner passes for a local account's local passport,
  // and "NoBody" shows that case is ignored there. On the server the part after the backslash
  // decides for a local account, so "TESTDOM\nobody" passes, while "nobody\" has nothing there and
  // fails. For CORP the bare name "nobody" is not enough.
  for (const Case& c : std::vector<Case>{{"", nullptr, false, true},
                                         {"NoBody", nullptr, false, true},
                                         {"TESTDOM\\nobody", nullptr, true, true},
                                         {"TESTDOM\\nobody", nullptr, false, false},
                                         {"TESTDOM\\other", nullptr, true, false},
                                         {"other", nullptr, true, false},
                                         {"nobody\\", nullptr, true, false},
                                         {"CORP\\nobody", "CORP", false, true},
                                         {"CORP\\nobody", "CORP", true, true},
                                         {"OTHER\\nobody", "CORP", true, false},
                                         {"nobody", "CORP", true, false}}) {
    const BaseString domain = S(c.domain ? c.domain : computer.c_str());
    EXPECT_EQ(c.own, passwiz::IsOwnPassport(S(c.owner), S("nobody"), domain, c.server))
        << c.owner << " for " << domain.c_str() << (c.server ? " (server)" : "");
  }
}

}  // namespace
