// The shared class registry: layout, placement, eviction, compaction,
// damaged and hostile areas, and sharing between processes.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "../src/SharedRegistry.h"
#include "Error.h"
#include "corelib/testhooks.h"
#include "fmtest.h"
#include "plat/text.h"

using namespace shared_area;

namespace {

uint64_t gClock = 0x1111222233334444ULL;
uint64_t TestClock() { return gClock; }

struct ClockGuard {
  ClockGuard() { corelib::SetSharedRegistryClockForTest(&TestClock); }
  ~ClockGuard() { corelib::SetSharedRegistryClockForTest(nullptr); }
};

uint32_t Get32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

std::vector<ClassRecord> OneClass(const std::string& cid, uint32_t dataSize = 0) {
  std::vector<ClassRecord> list(1);
  list[0].classId = cid.c_str();
  list[0].hash = GetSimpleStringHash(cid.c_str());
  if (dataSize) {
    std::vector<uint8_t> data(dataSize, 0x5A);
    list[0].classData.Assign(data.data(), dataSize);
  }
  return list;
}

bool Store(SharedRegistry& r, const std::string& path, uint64_t time, const std::vector<ClassRecord>* list) {
  FacePtr<SharedRegistry> lock(&r);
  SharedRecordCursor cursor;
  r.Find(path.c_str(), time, cursor);
  return cursor.Write(list);
}

// The class id of the path's record, "<none>" when it has none, "<empty>"
// for an empty record.
std::string Lookup(SharedRegistry& r, const std::string& path, uint64_t time) {
  FacePtr<SharedRegistry> lock(&r);
  SharedRecordCursor cursor;
  if (!r.Find(path.c_str(), time, cursor)) return "<none>";
  std::vector<ClassRecord> list;
  cursor.Read(list);
  return list.empty() ? "<empty>" : list[0].classId.c_str();
}

class SharedRegTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string id =
        std::to_string(getpid()) + "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    mMutex = "sr_mtx_" + id;
    mMap = "sr_map_" + id;
    ASSERT_TRUE(mReg.Open(mMutex, mMap, ""));
  }
  ClockGuard mClock;
  std::string mMutex, mMap;
  SharedRegistry mReg;
};

TEST_F(SharedRegTest, LayoutToTheByte) {
  gClock = 0x1111222233334444ULL;
  const uint8_t* v = mReg.GetViewForTest();
  const uint8_t header[32] = {0x41, 0, 0, 0, 0x85, 0xA0, 0x06, 0x1D, 0x8F, 0x41, 0x46,
                              0x8C, 0, 0, 1, 0,    0,    0,    0,    0,    0x20, 0x0C,
                              0,    0, 0, 1, 0,    0,    0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(0, std::memcmp(v, header, 32));

  std::vector<ClassRecord> list = OneClass("CID_X");
  list[0].hash = 0x11223344;
  list[0].interfaces.push_back(InterfaceRecord{"IID_BaseFace", 0x041F000C, Binary()});
  ASSERT_TRUE(Store(mReg, "/a/b.so", 0x0102030405060708ULL, &list));

  const uint32_t acp = plat::GetACP();
  std::vector<uint8_t> payload = {0x00, 0x13, 0x48, 0x5B, 1, 0, 0, 0};
  auto u32 = [&payload](uint32_t x) {
    for (int i = 0; i < 4; ++i) payload.push_back(uint8_t(x >> (8 * i)));
  };
  auto str = [&](const char* s) {
    u32(uint32_t(strlen(s) + 1));
    u32(acp);
    payload.insert(payload.end(), s, s + strlen(s) + 1);
  };
  str("CID_X");
  u32(0x11223344);
  u32(0);  // class data
  u32(1);
  str("IID_BaseFace");
  u32(0x041F000C);
  u32(0);  // interface data
  ASSERT_EQ(63u, payload.size());

  // Header: last index 0; index row 0 = {3104, 112, 0}.
  EXPECT_EQ(0u, Get32(v + 28));
  EXPECT_EQ(3104u, Get32(v + 32));
  EXPECT_EQ(112u, Get32(v + 36));
  EXPECT_EQ(0u, Get32(v + 40));
  std::vector<uint8_t> block = {0x44, 0x44, 0x33, 0x33, 0x22, 0x22, 0x11, 0x11, 0x08, 0x07, 0x06, 0x05,
                                0x04, 0x03, 0x02, 0x01, 40,   0,    0,    0,    63,   0,    0,    0};
  const uint32_t keyHash = SimpleStringHash("/a/b.so");
  for (int i = 0; i < 4; ++i) block.push_back(uint8_t(keyHash >> (8 * i)));
  const char key[] = "/a/b.so";
  block.insert(block.end(), key, key + sizeof key);
  block.insert(block.end(), 4, 0);
  block.insert(block.end(), payload.begin(), payload.end());
  block.resize(112, 0);
  EXPECT_EQ(0, std::memcmp(v + 3104, block.data(), block.size()));

  // A second record goes after the first; the order column follows the key
  // hash, not the position.
  ASSERT_LT(SimpleStringHash("/0.so"), keyHash);
  ASSERT_TRUE(Store(mReg, "/0.so", 5, nullptr));
  EXPECT_EQ(1u, Get32(v + 28));
  EXPECT_EQ(3104u + 112, Get32(v + 44));
  EXPECT_EQ(48u, Get32(v + 48));  // empty record: (5 + 0 + 48) & ~15
  EXPECT_EQ(1u, Get32(v + 40));   // key order: "/0.so" (entry 1), then "/a/b.so" (entry 0)
  EXPECT_EQ(0u, Get32(v + 52));
  EXPECT_EQ(0u, Get32(v + 16));  // no writer busy
  EXPECT_EQ("CID_X", Lookup(mReg, "/a/b.so", 0x0102030405060708ULL));
  EXPECT_EQ("<empty>", Lookup(mReg, "/0.so", 5));
}

TEST_F(SharedRegTest, FileTimeAndKeys) {
  auto a = OneClass("CID_A");
  ASSERT_TRUE(Store(mReg, "/lib/p.so", 100, &a));
  EXPECT_EQ("CID_A", Lookup(mReg, "/lib/p.so", 100));
  EXPECT_EQ("<none>", Lookup(mReg, "/lib/p.so", 101));  // another version of the file
  EXPECT_EQ("<none>", Lookup(mReg, "/lib/P.so", 100));  // case is kept
  {
    FacePtr<SharedRegistry> lock(&mReg);
    SharedRecordCursor cursor;
    EXPECT_FALSE(mReg.Find("/lib/p.so", 101, cursor));
    EXPECT_TRUE(cursor.HasBlock());
  }
  // A new version that still fits is rewritten in place; one that does not
  // is moved; lookups of the old time no longer match.
  const uint32_t offset = Get32(mReg.GetViewForTest() + 32);
  auto b = OneClass("CID_B");
  ASSERT_TRUE(Store(mReg, "/lib/p.so", 200, &b));
  EXPECT_EQ(offset, Get32(mReg.GetViewForTest() + 32));
  auto c = OneClass("CID_C");
  ASSERT_TRUE(Store(mReg, "/lib/q.so", 1, &c));
  auto big = OneClass("CID_BIG", 500);
  ASSERT_TRUE(Store(mReg, "/lib/p.so", 300, &big));
  EXPECT_EQ("<none>", Lookup(mReg, "/lib/p.so", 200));
  EXPECT_EQ("CID_BIG", Lookup(mReg, "/lib/p.so", 300));
  EXPECT_EQ("CID_C", Lookup(mReg, "/lib/q.so", 1));
  EXPECT_TRUE(mReg.IsSound());
  // Recursive locking by one thread.
  EXPECT_EQ(1u, mReg.AddRef());
  EXPECT_EQ(2u, mReg.AddRef());
  mReg.Release();
  mReg.Release();
}

TEST_F(SharedRegTest, LeastRecentlyUsedIsEvictedWhenTheIndexIsFull) {
  auto list = OneClass("CID_Q");
  for (int i = 0; i < 256; ++i) {
    gClock = 1000 + i;
    ASSERT_TRUE(Store(mReg, "/p/" + std::to_string(i) + ".so", 1, &list));
  }
  EXPECT_EQ(255u, Get32(mReg.GetViewForTest() + 28));
  gClock = 5000;
  EXPECT_EQ("CID_Q", Lookup(mReg, "/p/0.so", 1));  // now the most recently used
  gClock = 5001;
  ASSERT_TRUE(Store(mReg, "/p/new.so", 1, &list));
  EXPECT_EQ(255u, Get32(mReg.GetViewForTest() + 28));
  EXPECT_EQ("<none>", Lookup(mReg, "/p/1.so", 1));
  EXPECT_EQ("CID_Q", Lookup(mReg, "/p/0.so", 1));
  EXPECT_EQ("CID_Q", Lookup(mReg, "/p/2.so", 1));
  EXPECT_EQ("CID_Q", Lookup(mReg, "/p/new.so", 1));
  EXPECT_TRUE(mReg.IsSound());
}

TEST_F(SharedRegTest, SpaceEvictionCompactionAndOversizedRecords) {
  // Six blocks of about 10000 bytes nearly fill the region.
  for (int i = 0; i < 6; ++i) {
    gClock = 100 + i;
    auto list = OneClass("CID_" + std::to_string(i), 9900);
    ASSERT_TRUE(Store(mReg, "/s/" + std::to_string(i), 1, &list));
  }
  // Two shrink in place and leave gaps that each are too small for 15000
  // bytes, though all free space together is enough: the blocks are moved
  // together and nothing is evicted.
  for (int i : {1, 3}) {
    gClock = 200 + i;
    auto small = OneClass("CID_small" + std::to_string(i));
    ASSERT_TRUE(Store(mReg, "/s/" + std::to_string(i), 2, &small));
  }
  gClock = 300;
  auto mid = OneClass("CID_mid", 15000);
  ASSERT_TRUE(Store(mReg, "/s/mid", 1, &mid));
  EXPECT_TRUE(mReg.IsSound());
  EXPECT_EQ(6u, Get32(mReg.GetViewForTest() + 28));
  gClock = 150;
  for (int i : {0, 2, 4, 5}) {
    FacePtr<SharedRegistry> lock(&mReg);
    SharedRecordCursor cursor;
    ASSERT_TRUE(mReg.Find(("/s/" + std::to_string(i)).c_str(), 1, cursor)) << i;
    std::vector<ClassRecord> read;
    cursor.Read(read);
    ASSERT_EQ(1u, read.size());
    EXPECT_EQ(9900u, read[0].classData.GetSize());
    EXPECT_EQ(0x5A, read[0].classData[9899]);
  }
  EXPECT_EQ("CID_small1", Lookup(mReg, "/s/1", 2));
  // Least recently used now: the four large ones and small1 (150), then
  // small3 (203), then mid (300).

  // Too little space in all: the least recently used blocks go first.
  gClock = 400;
  auto large = OneClass("CID_large", 40000);
  ASSERT_TRUE(Store(mReg, "/s/large", 1, &large));
  EXPECT_TRUE(mReg.IsSound());
  EXPECT_EQ("CID_large", Lookup(mReg, "/s/large", 1));
  EXPECT_EQ("CID_mid", Lookup(mReg, "/s/mid", 1));
  EXPECT_EQ("<none>", Lookup(mReg, "/s/0", 1));

  // A record larger than the region is not stored and changes nothing; one
  // that just fits is.
  auto huge = OneClass("CID_huge", 62432);
  EXPECT_FALSE(Store(mReg, "/s/huge", 1, &huge));
  EXPECT_EQ("<none>", Lookup(mReg, "/s/huge", 1));
  EXPECT_EQ("CID_large", Lookup(mReg, "/s/large", 1));
  // key 7, payload 4 + 4 + (8 + 8) + 4 + (4 + d) + 4 = 36 + d: (7 + 36 + d + 48) & ~15 <= 62432.
  auto fits = OneClass("CID_fit", 62432 - 91);
  EXPECT_TRUE(Store(mReg, "/s/fits", 1, &fits));
  EXPECT_EQ(0u, Get32(mReg.GetViewForTest() + 28));
  EXPECT_EQ(62432u, Get32(mReg.GetViewForTest() + 36));
  EXPECT_TRUE(mReg.IsSound());
}

// Crafted damage: each must be detected at the next lock, the area starts
// again empty, and lookups, reads and writes stay inside the area.
TEST_F(SharedRegTest, DamagedAreasAreDetected) {
  struct Case {
    const char* name;
    void (*damage)(uint8_t* v);
  };
  const Case cases[] = {
      {"last index past the capacity", [](uint8_t* v) { Put32(v + 28, 256); }},
      {"last index below -1", [](uint8_t* v) { Put32(v + 28, 0xFFFFFFFE); }},
      {"offset before the data start", [](uint8_t* v) { Put32(v + 32, 3000); }},
      {"block past the end", [](uint8_t* v) { Put32(v + 36, 0x10000); }},
      {"offset + length wraps",
       [](uint8_t* v) {
         Put32(v + 32, 0xFFFFFFF0);
         Put32(v + 36, 0x30);
       }},
      {"length not a multiple of 16", [](uint8_t* v) { Put32(v + 36, Get32(v + 36) + 1); }},
      {"blocks overlap", [](uint8_t* v) { Put32(v + 44, Get32(v + 32) + 16); }},
      {"order not a permutation", [](uint8_t* v) { Put32(v + 52, Get32(v + 40)); }},
      {"order out of range", [](uint8_t* v) { Put32(v + 40, 7); }},
      {"key without its end",
       [](uint8_t* v) { std::memset(v + Get32(v + 32) + 28, 'x', Get32(v + 36) - 28); }},
      {"payload past the block", [](uint8_t* v) { Put32(v + Get32(v + 32) + 20, 0xFFFFFFF0); }},
      {"payload offset not after the key", [](uint8_t* v) { Put32(v + Get32(v + 32) + 16, 0x7FFFFFFF); }},
      {"key hash wrong", [](uint8_t* v) { Put32(v + Get32(v + 32) + 24, 1); }},
      {"area size word", [](uint8_t* v) { Put32(v + 12, 0x20000); }},
      {"data start word", [](uint8_t* v) { Put32(v + 20, 32); }},
      {"writer busy", [](uint8_t* v) { Put32(v + 16, 1); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    uint8_t* v = mReg.GetViewForTest();
    std::memset(v, 0xEE, kSize);
    {
      // Start from a clean area with two records.
      Put32(v + 16, 1);
      FacePtr<SharedRegistry> lock(&mReg);
    }
    auto a = OneClass("CID_A");
    ASSERT_TRUE(Store(mReg, "/d/a.so", 1, &a));
    ASSERT_TRUE(Store(mReg, "/d/b.so", 1, &a));
    ASSERT_TRUE(mReg.IsSound());
    const uint32_t resets = mReg.GetResetCountForTest();
    c.damage(v);
    EXPECT_FALSE(mReg.IsSound());
    EXPECT_EQ("<none>", Lookup(mReg, "/d/a.so", 1));
    EXPECT_EQ(resets + 1, mReg.GetResetCountForTest());
    EXPECT_TRUE(mReg.IsSound());
    EXPECT_TRUE(Store(mReg, "/d/c.so", 1, &a));
    EXPECT_EQ("CID_A", Lookup(mReg, "/d/c.so", 1));
  }
}

// A well-formed index whose payload is no record list: reading fails with the
// archive's error and reserves nothing for the claimed count.
TEST_F(SharedRegTest, UnparsablePayloadFailsTheRead) {
  auto a = OneClass("CID_A");
  ASSERT_TRUE(Store(mReg, "/d/a.so", 1, &a));
  uint8_t* v = mReg.GetViewForTest();
  uint8_t* payload = v + Get32(v + 32) + Get32(v + Get32(v + 32) + 16);
  for (uint32_t bad : {0xFFFFFFFFu, 2u}) {
    Put32(payload + 4, bad);
    FacePtr<SharedRegistry> lock(&mReg);
    SharedRecordCursor cursor;
    ASSERT_TRUE(mReg.Find("/d/a.so", 1, cursor));
    std::vector<ClassRecord> list;
    EXPECT_THROW(cursor.Read(list), Error);
  }
  payload[0] = 0x0F;  // not an archive header
  FacePtr<SharedRegistry> lock(&mReg);
  SharedRecordCursor cursor;
  ASSERT_TRUE(mReg.Find("/d/a.so", 1, cursor));
  std::vector<ClassRecord> list;
  EXPECT_THROW(cursor.Read(list), Error);
}

// Random and mutated contents, written while the registry is locked (as a
// hostile process could): every call stays inside the area (the sanitizer
// builds check this) and the next lock leaves a valid area.
TEST_F(SharedRegTest, HostileContentsNeverEscapeTheArea) {
  std::mt19937 rng(4711);
  uint8_t* v = mReg.GetViewForTest();
  auto list = OneClass("CID_F");
  for (int i = 0; i < 12; ++i) Store(mReg, "/f/" + std::to_string(i) + ".so", 1, &list);
  std::vector<uint8_t> good(v, v + kSize);
  auto exercise = [&] {
    for (const char* key : {"/f/3.so", "/f/7.so", "/f/new.so"}) {
      SharedRecordCursor cursor;
      mReg.Find(key, 1, cursor);
      std::vector<ClassRecord> read;
      try {
        cursor.Read(read);
      } catch (const Error&) {
      }
      cursor.Write(&list);
    }
  };
  for (int round = 0; round < 400; ++round) {
    {
      FacePtr<SharedRegistry> lock(&mReg);
      if (round % 4 == 0) {
        for (uint32_t i = 0; i < kSize; i += 4) Put32(v + i, rng());
        // Often a valid header, so that the index itself is exercised.
        if (round % 8 == 0) std::memcpy(v, good.data(), 28);
        Put32(v + 28, rng() % 300 - 20);
      } else {
        std::memcpy(v, good.data(), kSize);
        const int flips = 1 + rng() % 8;
        for (int f = 0; f < flips; ++f) {
          const uint32_t at = rng() % 4 == 0 ? 32 + rng() % (12 * 12) : rng() % kSize;
          v[at] = uint8_t(rng());
        }
      }
      exercise();
    }
    FacePtr<SharedRegistry> lock(&mReg);
    EXPECT_TRUE(mReg.IsSound()) << "round " << round;
  }
}

// Records kept in the backing file outlive every handle; a backing file with
// a foreign header leaves the process without registry.
TEST(SharedRegFile, BackingFileKeepsRecordsAndForeignHeaderIsRefused) {
  const std::string dir = fmtest::MakeTempDir("sr");
  const std::string file = dir + "/area.tmp";
  const std::string mtx = "sr_file_mtx_" + std::to_string(getpid());
  const std::string map = "sr_file_map_" + std::to_string(getpid());
  auto list = OneClass("CID_Kept");
  {
    SharedRegistry r;
    ASSERT_TRUE(r.Open(mtx, map, file));
    ASSERT_TRUE(Store(r, "/k.so", 9, &list));
  }
  {
    SharedRegistry r;
    ASSERT_TRUE(r.Open(mtx, map, file));
    EXPECT_EQ("CID_Kept", Lookup(r, "/k.so", 9));
  }
  {
    std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(4);
    f.write("\0\0\0\0", 4);
  }
  SharedRegistry r;
  EXPECT_FALSE(r.Open(mtx, map, file));
  EXPECT_FALSE(r.IsOpen());
  EXPECT_EQ(0u, r.AddRef());
  r.Release();
  SharedRecordCursor cursor;
  EXPECT_FALSE(r.Find("/k.so", 9, cursor));
  EXPECT_FALSE(cursor.Write(&list));
}

// The account's own area across processes.
TEST(SharedRegProcess, RecordsAreSharedBetweenProcesses) {
  const std::string child = fmtest::BinPath("sr_child");
  SharedRegistry r;
  ASSERT_TRUE(r.Open());
  auto list = OneClass("CID_FromParent");
  ASSERT_TRUE(Store(r, "/x/parent.so", 77, &list));
  EXPECT_EQ(0, fmtest::Run({child, "read", "/x/parent.so", "77"}));
  EXPECT_EQ(1, fmtest::Run({child, "read", "/x/parent.so", "78"}));
  ASSERT_EQ(0, fmtest::Run({child, "write", "/x/child.so", "5", "CID_FromChild"}));
  EXPECT_EQ("CID_FromChild", Lookup(r, "/x/child.so", 5));

  // The backing file lies in the account's own directory.
  struct stat st;
  const std::string dir = fmtest::DataRoot() + "/clsreg-" + std::to_string(geteuid());
  ASSERT_EQ(0, lstat(dir.c_str(), &st));
  EXPECT_EQ(0700u, st.st_mode & 0777);
  EXPECT_EQ(0, lstat((dir + "/ovclrg41.tmp").c_str(), &st));
}

// Root's area is root's own: another account that made and holds its mutex
// (and its mapping, filled with what it likes) before root's processes
// start keeps none of them waiting and puts nothing into the classes they
// load.
TEST(SharedRegProcess, AnotherAccountNeitherHoldsNorFillsTheArea) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to hold the names as another account";
  ASSERT_EQ(0, chmod(fmtest::DataRoot().c_str(), 0755));  // the other account reaches the objects
  const std::string openToAll = fmtest::MakeTempDir("other");
  ASSERT_EQ(0, chmod(openToAll.c_str(), 0777));
  // A data root no process of root has used yet (this one's has: the names
  // are reserved), for the children.
  const std::string fresh = fmtest::MakeTempDir("fresh");
  ASSERT_EQ(0, chmod(fresh.c_str(), 0755));
  struct Root {
    explicit Root(const std::string& r) { setenv("FENMARK_ROOT", r.c_str(), 1); }
    ~Root() { setenv("FENMARK_ROOT", fmtest::DataRoot().c_str(), 1); }
  } root(fresh);
  // Its shared folders, as root's first use of a name makes them.
  ASSERT_EQ(2, fmtest::Run({fmtest::BinPath("named_child"), "probe", "mutex", "Global\\none"}));
  std::vector<int> holders;
  for (const char* kind : {"owned", "map"}) {
    const std::string ready = openToAll + "/" + kind;
    const std::string name =
        std::string(kind) == "map" ? "Global\\ov41_clsmgr_map_0" : "Global\\ov41_clsmgr_mtx_0";
    holders.push_back(
        fmtest::Spawn({fmtest::BinPath("named_child"), "--as-other", "hold", kind, name, ready}));
    struct stat st;
    ASSERT_TRUE(fmtest::WaitUntil([&] { return stat(ready.c_str(), &st) == 0; }, std::chrono::seconds(30)));
  }
  // In a child, so that a wait on the other account's mutex cannot hang the test.
  const int writer = fmtest::Spawn({fmtest::BinPath("sr_child"), "write", "/r/root.so", "3", "CID_Root"});
  int status = -1;
  EXPECT_TRUE(fmtest::WaitUntil([&] { return waitpid(writer, &status, WNOHANG) == writer; },
                                std::chrono::seconds(30)))
      << "root's process waits for the other account";
  if (status == -1) {
    kill(writer, SIGKILL);
    fmtest::Wait(writer);
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(0, fmtest::Run({fmtest::BinPath("sr_child"), "read", "/r/root.so", "3"}));
  for (int pid : holders) {
    kill(pid, SIGKILL);
    fmtest::Wait(pid);
  }
}

TEST(SharedRegProcess, HolderKilledLeavesTheAreaUsable) {
  const std::string child = fmtest::BinPath("sr_child");
  SharedRegistry r;
  ASSERT_TRUE(r.Open());
  auto list = OneClass("CID_Survivor");
  ASSERT_TRUE(Store(r, "/y/a.so", 1, &list));
  for (bool scribble : {false, true}) {
    SCOPED_TRACE(scribble ? "killed mid-write" : "killed while holding");
    const std::string flag = fmtest::MakeTempDir("flag") + "/held";
    std::vector<std::string> argv = {child, "hold", flag};
    if (scribble) argv.push_back("scribble");
    const int pid = fmtest::Spawn(argv);
    ASSERT_GT(pid, 0);
    struct stat st;
    for (int i = 0; i < 1000 && stat(flag.c_str(), &st) != 0; ++i) usleep(5000);
    ASSERT_EQ(0, stat(flag.c_str(), &st));
    kill(pid, SIGKILL);
    EXPECT_EQ(128 + SIGKILL, fmtest::Wait(pid));
    // Untouched contents survive; a half-written area starts again empty.
    EXPECT_EQ(scribble ? "<none>" : "CID_Survivor", Lookup(r, "/y/a.so", 1));
    EXPECT_TRUE(r.IsSound());
    ASSERT_TRUE(Store(r, "/y/b.so", 2, &list));
    EXPECT_EQ(0, fmtest::Run({child, "read", "/y/b.so", "2"}));
  }
}

}  // namespace
