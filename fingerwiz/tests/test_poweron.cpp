// The power-on template servant over an in-memory store: template
// equivalence, the edit list with its codes and states, the Update modes,
// re-reads that keep or drop edits, read failures; the BIOS decision; and a
// round trip through the simulated sensor's store.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "Archive.h"
#include "BiosQuery.h"
#include "ClassManager.h"
#include "FakeSet.h"
#include "PersistentProperties.h"
#include "TbxServant.h"
#include "fmtest.h"

namespace {

using fingerwiz::TbxUpdateServantImpl;
using fwtest::Bin;
using fwtest::Face;
using fwtest::FakeSet;

// A stored template: version, minutiae count, minutiae.
Binary Tpl(const std::vector<uint8_t>& minutiae, uint32_t version = 1) {
  Binary out;
  WriteArchive a(out);
  // Six bytes make one minutia and the division rounds down: 24 bytes give a count of 4, 11 bytes
  // a count of 1.
  a << version << static_cast<uint32_t>(minutiae.size() / 6);
  a.WriteBinary(Bin(minutiae));
  return out;
}
// Consecutive bytes counting up from the seed, so templates of two different seeds differ in every
// byte of their minutiae.
std::vector<uint8_t> Minu(uint8_t seed, size_t n = 24) {
  std::vector<uint8_t> m(n);
  for (size_t i = 0; i < n; ++i) m[i] = static_cast<uint8_t>(seed + i);
  return m;
}

// Stands in for the sensor's store. Reads hand out the entries and enabled fields; writes only
// record their arguments and change neither field, so a test that wants a write to show in the
// next read sets the fields itself.
class FakeStore : public LibDevQxTbx2 {
 public:
  using Faces = FaceList<LibDevQxTbx2>;
  uint32_t GetCapacity() override { return capacity; }
  Binary GetPowerOnTemplate(uint32_t, uint32_t) override { return {}; }
  Binary GetLatentTemplate() override { return {}; }
  void SetLatentTemplate(const Binary&) override {}
  // Forwards to ReadTemplates, as the update call does to WriteTemplates, so the counters and
  // recorded values are right whichever of the two names is called.
  void EnumPowerOnTemplates(uint32_t& e, std::vector<TbxEntry>& l) override { ReadTemplates(e, l); }
  void UpdatePowerOnTemplates(uint32_t m, const std::vector<TbxUpdateRecord>& c,
                              const BaseString& t) override {
    WriteTemplates(m, c, t);
  }
  void ReadTemplates(uint32_t& e, std::vector<TbxEntry>& l) override {
    // Counted before the throw, so failed reads count as well.
    ++reads;
    if (failReads) throw Error(ERROR_SENSOR_STORE, BaseString("store unreadable"));
    e = enabled;
    l = entries;
  }
  void WriteTemplates(uint32_t e, const std::vector<TbxUpdateEntry>& c, const BaseString& t) override {
    ++writes;
    lastEnabled = e;
    lastChanges = c;
    lastText = t.c_str();
  }
  uint32_t capacity = 4;
  uint32_t enabled = 0;
  std::vector<TbxEntry> entries;
  bool failReads = false;
  int reads = 0;
  int writes = 0;
  uint32_t lastEnabled = 0;
  std::vector<TbxUpdateEntry> lastChanges;
  std::string lastText;
};

TbxEntry Entry(const char* user, uint32_t finger, const Binary& data) {
  return TbxEntry{BaseString(user), finger, data, 0};
}

class PowerOnTest : public ::testing::Test {
 protected:
  // Creating a servant runs the BIOS check. The null backend behaves as a missing driver, which
  // allows the servant, so no script from another test can decide here.
  void SetUp() override { fingerwiz::SetSmiBackend(nullptr); }
  // Puts a new servant over the same store and set. Edits held by the previous servant are lost,
  // while the store's contents and counters carry on.
  void Make(const char* name = "Me", bool withSet = false) {
    FacePtr<ZerEd::TemplateSet> set;
    if (withSet) set = Face(mSet);
    mServant = ModuleObject<TbxUpdateServantImpl>::CreateObject(
        FacePtr<LibDevQxTbx2>(static_cast<LibDevQxTbx2*>(mStore.Get())), BaseString(name), set);
  }
  // Gives the edit list as code:user:finger in the servant's order. EnumTemplates performs a
  // pending read of the store, so this call can throw and can bring new codes.
  std::vector<std::string> Lines() {
    std::vector<TbxTemplateInfo> list;
    mServant->EnumTemplates(list);
    std::vector<std::string> out;
    for (const auto& t : list)
      out.push_back(std::to_string(t.code) + ":" + t.userId.c_str() + ":" + std::to_string(t.finger));
    return out;
  }
  FacePtr<ModuleObject<FakeStore>> mStore = ModuleObject<FakeStore>::CreateObject();
  FacePtr<ModuleObject<FakeSet>> mSet = ModuleObject<FakeSet>::CreateObject();
  FacePtr<ModuleObject<TbxUpdateServantImpl>> mServant;
};

TEST(Equivalence, MinutiaeAndTemplates) {
  auto changed11 = Minu(1);
  // The index counts from zero within the minutiae, after the two header fields. The comparison
  // ignores byte 11 but not byte 12 right behind it.
  changed11[11] ^= 0xFF;
  auto changed12 = Minu(1);
  changed12[12] ^= 0xFF;
  struct Case {
    const char* what;
    Binary a;
    Binary b;
    bool equivalent;
  };
  const Case cases[] = {
      {"identical", Tpl(Minu(1)), Tpl(Minu(1)), true},
      {"byte 11 differs", Tpl(Minu(1)), Tpl(changed11), true},
      {"byte 12 differs", Tpl(Minu(1)), Tpl(changed12), false},
      {"version 2", Tpl(Minu(1), 2), Tpl(Minu(1), 2), false},
      {"one version 2", Tpl(Minu(1)), Tpl(Minu(1), 2), false},
      // Too short to hold byte 11: never equivalent, never written past.
      {"short minutiae", Tpl(Minu(1, 11)), Tpl(Minu(1, 11)), false},
      {"empty minutiae", Tpl({}), Tpl(Minu(1)), false},
      // A truncated template is not a prefix match for the whole one.
      {"truncated", Tpl(Minu(1, 18)), Tpl(Minu(1, 24)), false},
      {"not a template", Bin({1, 2, 3}), Tpl(Minu(1)), false},
  };
  for (const Case& c : cases) {
    // Asked in both orders, since a comparison guided by the length of one side alone could answer
    // differently when the sides are swapped.
    EXPECT_EQ(c.equivalent, fingerwiz::FullMinuDataEquivalent(c.a, c.b)) << c.what;
    EXPECT_EQ(c.equivalent, fingerwiz::FullMinuDataEquivalent(c.b, c.a)) << c.what;
  }
}

TEST_F(PowerOnTest, EditListCodesMarksAndWrite) {
  // The same template twice, and one of another user, read unsorted.
  mStore->entries = {Entry("Zed", 2, Tpl(Minu(5))), Entry("Ann", 6, Tpl(Minu(3))),
                     Entry("Ann", 6, Tpl(Minu(3)))};
  Make();
  // Codes are given after sorting: Zed was read first but comes last, with code 3.
  EXPECT_EQ((std::vector<std::string>{"1:Ann:6", "2:Ann:6", "3:Zed:2"}), Lines());
  uint32_t capacity = 0;
  uint32_t used = 0;
  mServant->GetSlotCounts(capacity, used);
  EXPECT_EQ(4u, capacity);
  EXPECT_EQ(3u, used);

  mServant->MarkTemplates({2});
  // A marked line leaves the list and its slot counts as free at once, 3 used becoming 2, while
  // the store is untouched until Update(1). The other lines keep their codes.
  EXPECT_EQ((std::vector<std::string>{"1:Ann:6", "3:Zed:2"}), Lines());
  mServant->GetSlotCounts(capacity, used);
  EXPECT_EQ(2u, used);

  // Nothing changed yet besides the removal; the write carries just it.
  mServant->SetState(1);
  mServant->Update(1);
  ASSERT_EQ(1, mStore->writes);
  EXPECT_EQ(1u, mStore->lastEnabled);
  // The write carries the differences and not the whole list: one removal, with the new state
  // passed beside it.
  ASSERT_EQ(1u, mStore->lastChanges.size());
  EXPECT_EQ(kTbxRemove, mStore->lastChanges[0].action);
  EXPECT_STREQ("Ann", mStore->lastChanges[0].entry.userId.c_str());

  // After a write the store is read again and codes keep growing.
  mStore->enabled = 1;
  // Codes 1 to 3 were used before the write, so the line now gets 4 and a code kept by a caller
  // from the old list cannot hit another template.
  mStore->entries = {Entry("Zed", 2, Tpl(Minu(5)))};
  EXPECT_EQ((std::vector<std::string>{"4:Zed:2"}), Lines());
  // An old code matches nothing any more.
  mServant->MarkTemplates({1, 3});
  EXPECT_EQ((std::vector<std::string>{"4:Zed:2"}), Lines());
  // No change, same state, no extra text, valid read: nothing is written.
  mServant->Update(1);
  EXPECT_EQ(1, mStore->writes);
  // The text given here goes to the store with the write, and is by itself enough to cause one,
  // even with an empty change list.
  mServant->SetUserId(BaseString("note"));
  mServant->Update(1);
  EXPECT_EQ(2, mStore->writes);
  EXPECT_EQ("note", mStore->lastText);
  EXPECT_TRUE(mStore->lastChanges.empty());
}

TEST_F(PowerOnTest, AdditionsRevivalAndPassportFlags) {
  mStore->entries = {Entry("Me", 7, Tpl(Minu(7)))};
  // Finger 7 has the same template in the store and the passport; finger 3 is in the passport
  // only. The flags checked below are 3 on both sides for the shared one and 0 for the other.
  mSet->Put(7, "P", Tpl(Minu(7)));
  mSet->Put(3, "P", Tpl(Minu(9)));
  Make("Me", true);
  EXPECT_TRUE(mServant->HasPassportTemplates());
  std::vector<TbxTemplateInfo> store;
  std::vector<TbxTemplateInfo> passport;
  mServant->EnumPassportTemplates(store, passport);
  ASSERT_EQ(1u, store.size());
  EXPECT_EQ(3u, store[0].flags);
  ASSERT_EQ(2u, passport.size());
  // Passport codes are counted apart from the edit list's, so both lists have a code 1. Here 1 is
  // finger 7 and 2 is finger 3, and AddPassportTemplate takes these codes.
  EXPECT_EQ(1u, passport[0].code);
  EXPECT_EQ(3u, passport[0].flags);
  EXPECT_EQ(0u, passport[1].flags);

  // Removing the stored line, then adding the identical template back,
  // revives the line instead of adding a second one.
  mServant->MarkTemplates({store[0].code});
  mServant->AddPassportTemplate(1);
  EXPECT_EQ((std::vector<std::string>{"1:Me:7"}), Lines());
  // A new addition, then its removal before writing: gone without a trace.
  mServant->AddPassportTemplate(2);
  EXPECT_EQ((std::vector<std::string>{"1:Me:7", "2:Me:3"}), Lines());
  mServant->MarkTemplates({2});
  EXPECT_EQ((std::vector<std::string>{"1:Me:7"}), Lines());
  mServant->Update(1);
  // Both pairs of edits cancelled out and the state did not change, so Update(1) has nothing to
  // write.
  EXPECT_EQ(0, mStore->writes);

  mServant->AddPassportTemplate(2);
  mServant->Update(1);
  ASSERT_EQ(1, mStore->writes);
  ASSERT_EQ(1u, mStore->lastChanges.size());
  EXPECT_EQ(kTbxAdd, mStore->lastChanges[0].action);
  EXPECT_EQ(3u, mStore->lastChanges[0].entry.finger);
  EXPECT_STREQ("Me", mStore->lastChanges[0].entry.userId.c_str());

  // With two passport templates the valid codes are 1 and 2, so these are the values just outside
  // the range.
  for (uint32_t bad : {0u, 3u}) {
    try {
      mServant->AddPassportTemplate(bad);
      ADD_FAILURE() << bad;
    } catch (const Error& e) {
      EXPECT_EQ(ERROR_GENERAL, e.GetCode());
    }
  }
  // The friendly name is what new passport templates carry.
  mServant->SetFriendlyName(BaseString("Renamed"));
  mServant->EnumPassportTemplates(store, passport);
  EXPECT_STREQ("Renamed", passport[0].userId.c_str());
}

TEST_F(PowerOnTest, ReReadKeepsEditsOnlyOverAnUnchangedStore) {
  mStore->entries = {Entry("A", 1, Tpl(Minu(1))), Entry("B", 2, Tpl(Minu(2)))};
  Make();
  mServant->MarkTemplates({1});
  mServant->SetState(1);
  // Re-entering the page: the store is read again, unchanged, edits stay.
  mServant->Update(0);
  EXPECT_EQ((std::vector<std::string>{"2:B:2"}), Lines());
  EXPECT_EQ(1u, mServant->GetState());
  // Only byte 11 of a stored template changed: still the same store.
  auto m = Minu(2);
  // The byte was 2 + 11 = 13. Re-reads are compared by template equivalence, which skips it, so
  // the edits survive.
  m[11] = 0;
  mStore->entries[1].data = Tpl(m);
  mServant->Update(0);
  EXPECT_EQ((std::vector<std::string>{"2:B:2"}), Lines());
  // Someone else changed the store meanwhile: the edits are dropped.
  mStore->entries.push_back(Entry("C", 3, Tpl(Minu(3))));
  mServant->Update(0);
  // Dropping the edits rebuilds the whole list: A and B get new codes although their templates are
  // the same, and the state returns to the store's 0. Codes taken before such a re-read are stale.
  EXPECT_EQ((std::vector<std::string>{"3:A:1", "4:B:2", "5:C:3"}), Lines());
  EXPECT_EQ(0u, mServant->GetState());
  // Cancel drops edits even over an unchanged store.
  mServant->MarkTemplates({3});
  // Mode -1 differs from mode 0 in that the mark on code 3 is lost although the store is the same;
  // all three lines return under codes 6 to 8.
  mServant->Update(-1);
  EXPECT_EQ((std::vector<std::string>{"6:A:1", "7:B:2", "8:C:3"}), Lines());
}

TEST_F(PowerOnTest, ReadFailureIsRethrownAndForcesTheNextWrite) {
  Make();
  // Only leaves a read pending. The store starts to fail after this call and Lines() still throws,
  // so the read happens at the next use.
  mServant->Update(0);
  mStore->failReads = true;
  EXPECT_THROW(Lines(), Error);
  EXPECT_THROW(Lines(), Error);  // every use tries again
  mStore->failReads = false;
  EXPECT_TRUE(Lines().empty());
  mServant->Update(1);  // nothing changed, but the last read had failed
  // The good read in the last Lines() cleared the earlier failure, so an unchanged list is not
  // written.
  EXPECT_EQ(0, mStore->writes);
  mStore->failReads = true;
  mServant->Update(0);
  EXPECT_THROW(Lines(), Error);
  // Here no read has succeeded since the failure, so the servant writes although nothing was
  // edited.
  mServant->Update(1);
  EXPECT_EQ(1, mStore->writes);
  // A creation whose first read fails fails with that error.
  mStore->failReads = true;
  EXPECT_THROW(Make(), Error);
}

// The SMI helper as scripted answers.
class ScriptedSmi : public fingerwiz::SmiBackend {
 public:
  bool Open() override {
    // Counted even when the driver is absent, so the count tells whether the driver was asked at
    // all.
    ++opens;
    return present;
  }
  bool Control(uint32_t code, uint8_t* buf, uint32_t inSize, uint32_t, uint32_t& returned) override {
    if (code == fingerwiz::kSmiVersionRequest) {
      EXPECT_EQ(4u, inSize);
      EXPECT_EQ(1u, buf[0]);
      Put(buf, version);
      // All four bytes are written whatever size is reported; a short answer shows only in the
      // returned size.
      returned = versionSize;
      return true;
    }
    EXPECT_EQ(fingerwiz::kSmiCallRequest, code);
    EXPECT_EQ(16u, inSize);
    // The buffer carries both request and answer, so the function number must be taken before the
    // status overwrites it.
    function = buf[0];
    Put(buf, status);
    Put(buf + 4, eax);
    returned = callSize;
    return callOk;
  }
  void Close() override { ++closes; }
  // Stores the lowest byte first: 0x80000001 becomes 01 00 00 80.
  static void Put(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
  }
  // The defaults describe a version 1 driver whose call succeeds with bit 31 clear, so a case
  // scripts only what departs from that.
  bool present = true;
  uint32_t version = 1;
  uint32_t versionSize = 4;
  bool callOk = true;
  uint32_t callSize = 16;
  uint32_t status = 0;
  uint32_t eax = 0;
  uint8_t function = 0;
  int opens = 0;
  int closes = 0;
};

TEST(BiosQuery, DecisionTable) {
  struct Case {
    const char* what;
    std::optional<uint32_t> override;
    void (*script)(ScriptedSmi&);
    bool allowed;
    bool driverAsked;
  };
  // An override decides alone, 0 refusing and other values allowing, without opening the driver.
  // Otherwise only bit 31 of a complete, successful version 1 answer refuses. Most rows with a
  // failed or unfit answer still set eax to 0x80000000, which would refuse if it were used, so
  // they show that such an answer is discarded.
  const Case cases[] = {
      {"override 0 on a supporting BIOS", 0u, [](ScriptedSmi&) {}, false, false},
      {"override 1 on a refusing BIOS", 1u, [](ScriptedSmi& s) { s.eax = 0x80000000; }, true, false},
      {"override 7", 7u, [](ScriptedSmi&) {}, true, false},
      {"BIOS supports", std::nullopt, [](ScriptedSmi& s) { s.eax = 0x00000001; }, true, true},
      {"BIOS refuses (bit 31)", std::nullopt, [](ScriptedSmi& s) { s.eax = 0x80000001; }, false, true},
      {"no driver", std::nullopt, [](ScriptedSmi& s) { s.present = false; }, true, true},
      {"driver version 2", std::nullopt,
       [](ScriptedSmi& s) {
         s.version = 2;
         s.eax = 0x80000000;
       },
       true, true},
      {"short version answer", std::nullopt,
       [](ScriptedSmi& s) {
         s.versionSize = 2;
         s.eax = 0x80000000;
       },
       true, true},
      {"value not present", std::nullopt, [](ScriptedSmi& s) { s.eax = 0x534D8420; }, true, true},
      {"failed SMI call", std::nullopt,
       [](ScriptedSmi& s) {
         s.callOk = false;
         s.eax = 0x80000000;
       },
       true, true},
      {"short SMI answer", std::nullopt,
       [](ScriptedSmi& s) {
         s.callSize = 12;
         s.eax = 0x80000000;
       },
       true, true},
      {"exception status", std::nullopt,
       [](ScriptedSmi& s) {
         s.status = 0xC0000005;
         s.eax = 0x80000000;
       },
       true, true},
  };
  for (const Case& c : cases) {
    // Shared with the backend slot, so the counters can still be read here after the check has
    // returned.
    auto smi = std::make_shared<ScriptedSmi>();
    c.script(*smi);
    fingerwiz::SetSmiBackend(smi);
    bool allowed = true;
    try {
      fingerwiz::CheckPowerOnSupport(c.override);
    } catch (const Error& e) {
      EXPECT_EQ(ERROR_NO_BIOMETRIC_DEVICE, e.GetCode()) << c.what;
      EXPECT_STREQ("No biometric device is configured.", e.GetText().c_str()) << c.what;
      allowed = false;
    }
    EXPECT_EQ(c.allowed, allowed) << c.what;
    EXPECT_EQ(c.driverAsked ? 1 : 0, smi->opens) << c.what;
    // One close for each successful open, and none when Open() returned false.
    EXPECT_EQ(smi->present ? smi->opens : 0, smi->closes) << c.what;  // closed on every path
    // The function number is recorded only if the version answer was accepted and the call was
    // made; in the other cases it keeps its initial 0.
    if (smi->present && smi->version == 1 && smi->versionSize == 4 && c.driverAsked) {
      EXPECT_EQ(fingerwiz::kSmiPowerOnFunction, smi->function) << c.what;
    }
  }
  fingerwiz::SetSmiBackend(nullptr);
  EXPECT_NO_THROW(fingerwiz::CheckPowerOnSupport(std::nullopt));  // the default: no driver
}

TEST_F(PowerOnTest, RegistryOverrideRefusesTheServant) {
  PersistentProperties bag;
  bag.Open(BaseString("Orvane"), false);
  bag.SetNumber(BaseString("BiosFeatures"), 0);
  try {
    Make();
    ADD_FAILURE() << "servant made although the override forbids it";
  } catch (const Error& e) {
    EXPECT_EQ(ERROR_NO_BIOMETRIC_DEVICE, e.GetCode());
  }
  // The refusal comes before the store is touched, so not even the first read takes place.
  EXPECT_EQ(0, mStore->reads);
  bag.SetNumber(BaseString("BiosFeatures"), 1);
  EXPECT_NO_THROW(Make());
  // The value is kept outside the servant and would decide for servants made by later tests too,
  // so it is removed.
  bag.Delete(BaseString("BiosFeatures"));
}

// Through the plug-in and the simulated sensor's store: what one servant
// writes, the next one reads back.
TEST(PowerOnStore, RoundTripThroughTheSimulatedSensor) {
  std::vector<uint32_t> cookies;
  for (const char* lib : {"fingerwiz.so", "sensor.so"})
    cookies.push_back(GetClassMgr()->Register(BaseString(fmtest::BinPath(lib).c_str())));
  {
    // The faces live in this inner block so that they are released before their plug-ins are
    // unregistered below.
    FacePtr<ZerEd::TbxUpdateServantFactory> factory(BaseString("CID_Bio::TbxUpdateServantFactoryImpl"),
                                                    BaseString(""));
    auto set = ModuleObject<FakeSet>::CreateObject();
    set->Put(6, "P", Tpl(Minu(6)));
    FacePtr<ZerEd::TbxUpdateServant> writer = factory->CreateForTemplateSet(BaseString("Joe"), Face(set));
    uint32_t capacity = 0;
    uint32_t used = 0;
    writer->GetSlotCounts(capacity, used);
    EXPECT_GT(capacity, 0u);
    // The test needs a store without templates at the start, as the list read back later must hold
    // exactly one.
    EXPECT_EQ(0u, used);
    writer->AddPassportTemplate(1);
    writer->SetState(1);
    writer->Update(1);

    // Create ignores its name: a servant that knows no passport.
    FacePtr<ZerEd::TbxUpdateServant> reader = factory->Create(BaseString("ignored"));
    EXPECT_FALSE(reader->HasPassportTemplates());
    // The reader shares only the store with the writer, so this 1 was written by Update(1) and
    // read back.
    EXPECT_EQ(1u, reader->GetState());
    std::vector<TbxTemplateInfo> list;
    reader->EnumTemplates(list);
    ASSERT_EQ(1u, list.size());
    EXPECT_STREQ("Joe", list[0].userId.c_str());
    EXPECT_EQ(6u, list[0].finger);
    // And back out again.
    reader->MarkTemplates({list[0].code});
    reader->Update(1);
    FacePtr<ZerEd::TbxUpdateServant> again = factory->Create(BaseString(""));
    again->EnumTemplates(list);
    EXPECT_TRUE(list.empty());
  }
  for (uint32_t c : cookies) GetClassMgr()->Unregister(c);
}

}  // namespace
