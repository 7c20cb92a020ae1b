// Template sets, their factory and their export format, through the plug-in
// as their users get them, and the format's readers on their own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <vector>

#include "Archive.h"
#include "ClassManager.h"
#include "ConfigManager.h"
#include "Error.h"
#include "ExportFormat.h"
#include "FacePtr.h"
#include "fmtest.h"
#include "sensordev/SensorDevFaces.h"

namespace {

using ZerEd::TemplateSet;

class TemplateSets : public ::testing::Test {
 protected:
  // The sets, the configuration manager and the factory are created by class name, so the three
  // plug-ins must be registered before any test body runs. The cookies are kept because Unregister
  // needs them.
  static void SetUpTestSuite() {
    for (const char* lib : {"sensordev.so", "config.so", "matchalg.so"})
      gsCookies.push_back(GetClassMgr()->Register(BaseString(fmtest::BinPath(lib).c_str())));
  }
  static void TearDownTestSuite() {
    for (uint32_t c : gsCookies) GetClassMgr()->Unregister(c);
    // The vector is static and outlives the suite; cleared, it cannot hand old cookies to
    // Unregister if the suite is run again in the same process.
    gsCookies.clear();
  }
  static FacePtr<TemplateSet> NewSet() {
    return FacePtr<TemplateSet>(BaseString("CID_ZerEd::TemplateSetVerImpl"), BaseString(""));
  }
  // The data are three bytes counted up from tag, so tag 50 gives 50, 51, 52 and the first byte
  // tells which record a template came from.
  static TemplateRecord Record(uint8_t tag, uint32_t finger = 1) {
    TemplateRecord r;
    r.number = kTemplateType;
    r.properties.SetNumber(BaseString("FingerIndex"), finger);
    const uint8_t bytes[3] = {tag, uint8_t(tag + 1), uint8_t(tag + 2)};
    r.data = Binary(bytes, 3);
    return r;
  }
  static std::vector<uint32_t> Walk(const FacePtr<TemplateSet>& set) {
    std::vector<uint32_t> ids;
    // An id of 0 ends the walk, so no template may have it. The position is held in the set, not
    // here: a Walk moves the cursor of a loop already running over the same set.
    for (uint32_t id = set->GetFirstId(); id != 0; id = set->GetNextId()) ids.push_back(id);
    return ids;
  }
  static inline std::vector<uint32_t> gsCookies;
};

// Gives 0 when f throws no Error, so a call that wrongly succeeds fails the comparison with the
// expected code.
uint32_t CodeOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const Error& e) {
    return e.GetCode();
  }
  return 0;
}

std::vector<uint8_t> Bytes(const Binary& b) {
  return std::vector<uint8_t>(b.GetData(), b.GetData() + b.GetSize());
}

TEST_F(TemplateSets, IdsWalkAndRemovalDuringTheWalk) {
  FacePtr<TemplateSet> set = NewSet();
  EXPECT_EQ(0u, set->GetFirstId());
  EXPECT_EQ(0u, set->GetCount());
  EXPECT_EQ(kTemplateType, set->GetType());
  for (uint8_t t = 1; t <= 3; ++t) EXPECT_EQ(uint32_t(t), set->Add(Record(t)));
  // Remove returns how many templates went: 1 the first time, 0 for an id that is already gone.
  EXPECT_EQ(1u, set->Remove(2));
  EXPECT_EQ(0u, set->Remove(2));
  EXPECT_EQ((std::vector<uint32_t>{1, 3}), Walk(set));
  // The gap at 2 is not filled again; numbering goes on after 3.
  EXPECT_EQ(4u, set->Add(Record(4)));

  // Removing the template under the cursor does not skip the next one.
  std::vector<uint32_t> seen;
  for (uint32_t id = set->GetFirstId(); id != 0; id = set->GetNextId()) {
    seen.push_back(id);
    // With 1 removed under the cursor the next id must still be 3, and with 3 removed it must be
    // 4.
    if (id == 1 || id == 3) set->Remove(id);
  }
  EXPECT_EQ((std::vector<uint32_t>{1, 3, 4}), seen);
  EXPECT_EQ((std::vector<uint32_t>{4}), Walk(set));

  // Id 1 was removed and id 7 was never given out; both end in the same error, for data and for
  // properties.
  EXPECT_EQ(ERROR_TEMPLATE_NOT_FOUND, CodeOf([&] { set->GetTemplateData(1); }));
  EXPECT_EQ(ERROR_TEMPLATE_NOT_FOUND, CodeOf([&] { set->GetTemplateProperties(7); }));
}

TEST_F(TemplateSets, EmptySetExportsTheDocumentedBytes) {
  // Numbers take four bytes, low byte first, so the template type 11 is 0B 00 00 00. The seven
  // groups make 28 bytes.
  const std::vector<uint8_t> expected = {
      0x00, 0x13, 0x48, 0x5B,  // archive header
      0x01, 0x00, 0xFF, 0xFF,  // current marker
      0x00, 0x00, 0x00, 0x00,  // empty entry path
      0x0B, 0x00, 0x00, 0x00,  // template type
      0x01, 0x00, 0x00, 0x80,  // empty bag record
      0x00, 0x00, 0x00, 0x00,  //
      0x00, 0x00, 0x00, 0x00,  // no templates
  };
  EXPECT_EQ(expected, Bytes(NewSet()->Export()));
}

TEST_F(TemplateSets, OneTemplateExportsItsEntryAndReadsBack) {
  TemplateMap map;
  TemplateRecord r;
  r.number = kTemplateType;
  const uint8_t data[2] = {0xAA, 0xBB};
  r.data = Binary(data, 2);
  // The writer takes the map directly, so the test can choose id 7; a new set would have numbered
  // its first template 1.
  map[7] = r;
  // Data are preceded by their length: 02 00 00 00, then AA BB. A template's bag comes before its
  // data, unlike in the legacy stream.
  const std::vector<uint8_t> expected = {
      0x00, 0x13, 0x48, 0x5B, 0x01, 0x00, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00,
      0x0B, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x80, 0x00, 0x00, 0x00, 0x00,  // set bag
      0x01, 0x00, 0x00, 0x00,                                                  // one template
      0x07, 0x00, 0x00, 0x00, 0x0B, 0x00, 0x00, 0x00,                          // id 7, number 11
      0x01, 0x00, 0x00, 0x80, 0x00, 0x00, 0x00, 0x00,                          // its bag
      0x02, 0x00, 0x00, 0x00, 0xAA, 0xBB,                                      // its data
  };
  const Binary bytes = sensordev::WriteCurrent(BaseString(""), kTemplateType, MemoryProperties(), map);
  EXPECT_EQ(expected, Bytes(bytes));
  sensordev::CurrentContents back;
  sensordev::ReadCurrent(bytes, back);
  ASSERT_EQ(1u, back.templates.size());
  EXPECT_EQ(7u, back.templates[0].first);
  EXPECT_TRUE(back.templates[0].second.data == r.data);
}

// A current stream holding the given ids in this order, template i tagged i.
Binary Current(const std::vector<uint32_t>& ids) {
  Binary out;
  WriteArchive w(out);
  // Written field by field and not with WriteCurrent, whose map could not hold an id twice or keep
  // the ids out of order. The order of the fields must stay the same as in WriteCurrent.
  w << sensordev::kExportCurrent;
  w.WriteString(BaseString(""));
  w << kTemplateType << MemoryProperties() << uint32_t(ids.size());
  for (size_t i = 0; i < ids.size(); ++i) {
    w << ids[i] << kTemplateType << MemoryProperties();
    // One byte, so the tags tell at most 256 templates apart.
    const uint8_t tag = uint8_t(i);
    w.WriteBinary(Binary(&tag, 1));
  }
  return out;
}

// Ids from another computer's bytes: every template stays visible to a
// walk, and no id is handed out twice. Ids that work are kept; 0, a repeated
// id and ids in the top half of the range are numbered after the largest kept.
TEST_F(TemplateSets, ImportedIdsThatCannotWorkAreRenumbered) {
  struct Case {
    std::vector<uint32_t> stored;
    std::vector<uint32_t> walked;
  };
  // In the first case 1 is kept, and 0 and 0xFFFFFFFF become 2 and 3. In {5, 5, 3} the ids 5 and 3
  // are kept and the second 5 becomes 6, one more than the largest kept. With 0x7FFFFFFF kept, the
  // stored 0x80000000 is numbered after it and so gets the same value again. With nothing kept, as
  // in {0}, numbering starts at 1.
  const Case cases[] = {
      {{0, 1, 0xFFFFFFFF}, {1, 2, 3}},
      {{1, 0xFFFFFFFF}, {1, 2}},
      {{0}, {1}},
      {{5, 5, 3}, {3, 5, 6}},
      {{0x80000000, 7, 0x7FFFFFFF}, {7, 0x7FFFFFFF, 0x80000000}},
      {{5, 9}, {5, 9}},
  };
  for (const Case& c : cases) {
    // Names the stored ids in the message of a failure, as all cases share the same checks.
    SCOPED_TRACE(::testing::PrintToString(c.stored));
    FacePtr<TemplateSet> set = NewSet();
    set->Import(Current(c.stored));
    const std::vector<uint32_t> walked = Walk(set);
    EXPECT_EQ(c.walked, walked);
    EXPECT_EQ(c.stored.size(), set->GetCount());
    // Each stored template under one id: renumbering lost none.
    std::vector<uint8_t> tags;
    for (uint32_t id : walked) tags.push_back(set->GetTemplateData(id).GetData()[0]);
    // Renumbering changes the order of the walk, so the tags come out mixed. Sorted, they must be
    // 0, 1, 2 and so on without a gap; a lost or doubled template would break the row.
    std::sort(tags.begin(), tags.end());
    for (size_t i = 0; i < tags.size(); ++i) EXPECT_EQ(i, tags[i]);

    // Starts with the imported ids and grows with each Add, so a new id is checked against both
    // the imported ones and the one added before it.
    std::vector<uint32_t> handed = walked;
    for (int i = 0; i < 2; ++i) {
      const uint32_t id = set->Add(Record(100));
      EXPECT_NE(0u, id);
      EXPECT_EQ(handed.end(), std::find(handed.begin(), handed.end(), id)) << id << " handed out twice";
      handed.push_back(id);
    }
    EXPECT_EQ(c.stored.size() + 2, set->GetCount());
    EXPECT_EQ(c.stored.size() + 2, Walk(set).size());

    // What the set now exports reads back with the same ids.
    FacePtr<TemplateSet> again = NewSet();
    again->Import(set->Export());
    // Holds for the top half of the range too: in the fifth case the set exports 0x80000000, which
    // the second import numbers after 0x7FFFFFFF and so brings back to the same id.
    EXPECT_EQ(Walk(set), Walk(again));
  }
}

// A legacy stream: header, 1, a string, a number, the set bag, entries of
// {id, number, data, exported properties}.
Binary Legacy(const std::vector<std::pair<uint32_t, uint8_t>>& entries, uint32_t claimedCount) {
  Binary out;
  WriteArchive w(out);
  // A first number of 1 marks the legacy format; the factory decides by it.
  w << uint32_t(1);
  w.WriteString(BaseString("old"));
  w << uint32_t(99);
  MemoryProperties bag;
  bag.SetString(BaseString("Owner"), BaseString("legacy"));
  w << bag;
  // Written as given, whatever the number of entries, so that tests can claim more than the stream
  // holds.
  w << claimedCount;
  for (const auto& [id, tag] : entries) {
    w << id << uint32_t(3);
    const uint8_t data[2] = {tag, tag};
    w.WriteBinary(Binary(data, 2));
    MemoryProperties props;
    props.SetNumber(BaseString("FingerIndex"), tag);
    // Here the properties are a block of bytes with its own length, placed after the data. The
    // current format writes the bag straight into the stream, before the data.
    w.WriteBinary(props.Export());
  }
  return out;
}

TEST_F(TemplateSets, ImportRestartsNumberingAndLegacyImportRenumbers) {
  FacePtr<TemplateSet> source = NewSet();
  for (uint8_t t = 1; t <= 9; ++t) source->Add(Record(t));
  // Leaves 5 and 9, so the import has both a gap and a largest id that differs from the count.
  for (uint32_t id : {1u, 2u, 3u, 4u, 6u, 7u, 8u}) source->Remove(id);
  FacePtr<TemplateSet> copy = NewSet();
  copy->Add(Record(50));
  copy->Import(source->Export());
  EXPECT_EQ((std::vector<uint32_t>{5, 9}), Walk(copy));
  // Numbering goes on after the largest imported id, 9, and not after the count of 2. The template
  // added before the import is gone, as the walk above shows.
  EXPECT_EQ(10u, copy->Add(Record(10)));

  FacePtr<TemplateSet> legacy = NewSet();
  // The stored ids 40 and 77 are dropped for 1 and 2 in stream order. Template 2 therefore carries
  // the finger index 5 of the second entry.
  FacePtr<TemplateSetLegacy>(legacy)->ImportLegacy(Legacy({{40, 3}, {77, 5}}, 2));
  EXPECT_EQ((std::vector<uint32_t>{1, 2}), Walk(legacy));
  EXPECT_EQ(5u, legacy->GetTemplateProperties(2).GetNumber(BaseString("FingerIndex")));
  EXPECT_STREQ("legacy", (legacy->GetProperties().GetString(BaseString("Owner"))).c_str());
}

// Malformed data are refused before allocation, and the set keeps what it
// held: a truncated stream does not leave it emptied or half filled.
TEST_F(TemplateSets, MalformedImportsFailAndLeaveTheSetAsItWas) {
  FacePtr<TemplateSet> source = NewSet();
  for (uint8_t t = 1; t <= 3; ++t) source->Add(Record(t));
  const Binary good = source->Export();

  FacePtr<TemplateSet> set = NewSet();
  set->Add(Record(100));
  set->Add(Record(101));
  const Binary before = set->Export();

  Binary truncated = good;
  // The stream ends with the three data bytes of the last template, so two bytes less stops it
  // inside that template, after two whole ones.
  truncated.SetSize(good.GetSize() - 2);
  Binary hugeCount;
  {
    WriteArchive w(hugeCount);
    w << sensordev::kExportCurrent;
    w.WriteString(BaseString(""));
    // Promises 0x7FFFFFFF templates and ends there. Memory must not be reserved on the strength of
    // the count alone.
    w << kTemplateType << MemoryProperties() << uint32_t(0x7FFFFFFF);
  }
  struct Case {
    const char* what;
    Binary data;
    bool legacy;
  };
  // The last case claims three entries and holds two whole ones, so the reader fails only after it
  // has read good entries; these must not reach the set.
  const std::vector<Case> cases = {
      {"truncated current", truncated, false},
      {"count beyond the data", hugeCount, false},
      {"legacy count beyond the data", Legacy({{1, 1}}, 0x10000000), true},
      {"legacy truncated", Legacy({{1, 1}, {2, 2}}, 3), true},
  };
  // The set holds 1 and 2, so the first Add gives 3. Each round removes what it added, but its id
  // stays used: the next rounds expect 4, 5 and 6.
  uint32_t nextId = 3;  // never handed out twice, whatever failed
  for (const Case& c : cases) {
    const uint32_t code = CodeOf([&] {
      if (c.legacy) {
        FacePtr<TemplateSetLegacy>(set)->ImportLegacy(c.data);
      } else {
        set->Import(c.data);
      }
    });
    EXPECT_EQ(ERROR_ARCHIVE_END_OF_DATA, code) << c.what;
    // The whole export is compared, which covers ids, bags and data at once.
    EXPECT_EQ(Bytes(before), Bytes(set->Export())) << c.what;
    EXPECT_EQ(nextId, set->Add(Record(1))) << c.what;
    set->Remove(nextId++);
  }
}

TEST_F(TemplateSets, FactoryDispatchesOnTheFirstNumber) {
  FacePtr<Config::Manager> manager(BaseString("CID_Config::Manager"), BaseString(""));
  // Any set can do the registering; it returns the paths of the nodes. This has to come before the
  // factory's imports, since the set made below takes its entry from a node.
  const std::vector<BaseString> paths = FacePtr<Config::SelfRegister>(NewSet())->Register(manager);
  ASSERT_EQ(2u, paths.size());
  EXPECT_STREQ("", (paths[0]).c_str());
  EXPECT_STREQ("/Driver/Biometrics/Algorithm/Tesmarin", (paths[1]).c_str());

  FacePtr<ZerEd::TemplateSetFactory> factory(BaseString("CID_ZerEd::TemplateSetFactoryImpl"), BaseString(""));
  // The set the manager creates from the node carries the node as its entry,
  // and a current export names that node.
  FacePtr<TemplateSet> made = factory->Import(Legacy({{8, 1}, {9, 2}, {10, 3}}, 3));
  EXPECT_EQ((std::vector<uint32_t>{1, 2, 3}), Walk(made));
  EXPECT_STREQ("/Driver/Biometrics/Algorithm/Tesmarin",
               (FacePtr<Config::EntryAware>(made)->GetEntry().path).c_str());
  // The first import went in by the legacy reader. The export starts with the current marker, so
  // this one takes the other branch.
  FacePtr<TemplateSet> again = factory->Import(made->Export());
  EXPECT_EQ((std::vector<uint32_t>{1, 2, 3}), Walk(again));
  EXPECT_TRUE(again->GetTemplateData(3) == made->GetTemplateData(3));

  Binary two;
  {
    WriteArchive w(two);
    // Neither 1 nor the current marker, and nothing follows it, so the factory must refuse it by
    // this number.
    w << uint32_t(2);
  }
  Error caught;
  try {
    factory->Import(two);
  } catch (const Error& e) {
    caught = e;
  }
  EXPECT_EQ(ERROR_IMPORT_FORMAT, caught.GetCode());
  EXPECT_STREQ("Unknown format of import data.", (caught.GetText()).c_str());
}

// A set of this module can merge another; a foreign face cannot be merged.
struct ForeignSet : TemplateSet {
  // The object lives on the test's stack, so the counts are fixed and no FacePtr may delete it.
  uint32_t AddRef() override { return 1; }
  bool Release() override { return false; }
  // Knows the template set face and no other, so a query for a further face of a real set gets
  // null.
  BaseFace* QueryInterface(const char* iid) override {
    return std::strcmp(iid, "IID_ZerEd::TemplateSet") == 0 ? this : nullptr;
  }
  uint32_t GetType() override { return 12; }  // NOLINT(readability-magic-numbers): another template type
  std::vector<BaseString> GetDeviceNodes() override { return {}; }
  uint32_t GetCount() override { return 0; }
  MemoryProperties GetProperties() override { return {}; }
  void SetProperties(const Properties&) override {}
  Binary Export() override { return {}; }
  void Import(const Binary&) override {}
  MemoryProperties FindMatch(const TemplateRecord&) override { return {}; }
  void Merge(const FacePtr<TemplateSet>&) override {}
  uint32_t Add(const TemplateRecord&) override { return 0; }
  uint32_t Remove(uint32_t) override { return 0; }
  uint32_t GetFirstId() override { return 0; }
  uint32_t GetNextId() override { return 0; }
  MemoryProperties GetTemplateProperties(uint32_t) override { return {}; }
  Binary GetTemplateData(uint32_t) override { return {}; }
};

TEST_F(TemplateSets, MergeAddsCopiesAndRefusesOtherTypes) {
  FacePtr<TemplateSet> a = NewSet();
  FacePtr<TemplateSet> b = NewSet();
  a->Add(Record(1));
  b->Add(Record(2));
  b->Add(Record(3));
  a->Merge(b);
  EXPECT_EQ((std::vector<uint32_t>{1, 2, 3}), Walk(a));
  // The ids of b are not kept: its 1 and 2 become 2 and 3 in a, after a's own 1.
  EXPECT_TRUE(a->GetTemplateData(3) == b->GetTemplateData(2));
  ForeignSet foreign;
  EXPECT_EQ(ERROR_TEMPLATE_TYPE, CodeOf([&] { a->Merge(FacePtr<TemplateSet>(&foreign)); }));
  // With no template to compare with, the result is an empty bag, not an error.
  EXPECT_TRUE(NewSet()->FindMatch(Record(1)).EnumProperties().empty());
}

}  // namespace
