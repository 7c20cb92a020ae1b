// The local passport store in this process: records come back as written,
// a damaged or foreign file is refused rather than read as a passport, and
// the folder and files belong to this account alone.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "ClassManager.h"
#include "Error.h"
#include "ErrorCodes.h"
#include "LocalStore.h"
#include "fmtest.h"
#include "plat/process.h"

namespace local = passport::local;

namespace {

BaseString S(const char* s) { return BaseString(s); }

template <class F>
uint32_t CodeOf(F&& f) {
  try {
    f();
  } catch (const Error& e) {
    return e.GetCode();
  }
  return 0;
}

class StoreTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    GetClassMgr()->Register(BaseString(fmtest::BinPath("cryptkit.so").c_str()));
  }
  void SetUp() override { std::filesystem::remove_all(plat::DataRoot() + "/passport"); }
};

TEST_F(StoreTest, RecordsComeBackAndNamesIgnoreCase) {
  MemoryProperties record;
  record.SetString(S("NM"), S("User Alice"));
  record.SetBinary(S("BI"), Binary("\x01\x02\x03", 3));
  local::Write(S("User Alice"), record);
  MemoryProperties read;
  ASSERT_TRUE(local::Read(S("user alice"), read));
  EXPECT_STREQ("User Alice", read.GetString(S("NM")).c_str());
  EXPECT_EQ(Binary("\x01\x02\x03", 3), read.GetBinary(S("BI")));
  EXPECT_TRUE(local::Exists(S("USER ALICE")));
  EXPECT_FALSE(local::Read(S("User Bob"), read));
  const std::vector<BaseString> names = local::List();
  ASSERT_EQ(1u, names.size());
  EXPECT_STREQ("User Alice", names[0].c_str());

  local::Remove(S("User Alice"));
  local::Remove(S("User Alice"));  // already gone: no error
  EXPECT_FALSE(local::Exists(S("User Alice")));
  EXPECT_TRUE(local::List().empty());
}

// A name is checked before it names a file: the longest one the file
// system takes as a file name is stored; a longer one, an empty one, one
// that begins or ends with a blank, one with a separator and one that would
// show as another name are refused.
TEST_F(StoreTest, ANameIsCheckedBeforeItNamesAFile) {
  const std::string longest(121, 'n');
  EXPECT_EQ(0u, CodeOf([&] { local::CheckName(S(longest.c_str())); }));
  MemoryProperties record;
  record.SetString(S("NM"), S(longest.c_str()));
  EXPECT_EQ(0u, CodeOf([&] { local::Write(S(longest.c_str()), record); }));
  EXPECT_TRUE(local::Exists(S(longest.c_str())));
  const struct {
    std::string name;
    const char* said;
  } refused[] = {
      {longest + "n", "is too long"},
      {"User " + std::string(130, 'a'), "is too long"},
      {"", "is empty"},
      {"User ", "begins or ends with a blank"},
      {" User bob", "begins or ends with a blank"},
      {"User a;b", "is not a valid passport name"},
      {"User a\tb", "is not a valid passport name"},
      // Names that show as another: a leading byte order mark, a
      // right-to-left override, a zero-width space, an isolate.
      {"\xEF\xBB\xBFUser root", "format character"},
      {"User \xE2\x80\xAEtoor", "format character"},
      {"User r\xE2\x80\x8Boot", "format character"},
      {"User \xE2\x81\xA6root", "format character"},
  };
  for (const auto& c : refused) {
    try {
      local::CheckName(S(c.name.c_str()));
      ADD_FAILURE() << "'" << c.name << "' passed";
    } catch (const Error& e) {
      EXPECT_EQ(ERROR_PASSPORT_USER_NAME, e.GetCode()) << c.name;
      EXPECT_NE(std::string::npos, std::string(e.GetText(0).c_str()).find(c.said)) << e.GetText(0).c_str();
    }
  }
}

TEST_F(StoreTest, DamagedOrForeignFilesAreRefused) {
  const Binary plain("passport record", 15);
  const Binary sealed = local::Seal(plain);
  EXPECT_EQ(plain, local::Open(sealed));
  EXPECT_FALSE(sealed == local::Seal(plain)) << "a fresh IV each time";

  // Each byte flipped: refused, or (a byte the archive does not read) the
  // same record; never another one. And the file cut short.
  for (uint32_t i = 0; i < sealed.GetSize(); ++i) {
    Binary bad = sealed;
    bad.GetWritable()[i] ^= 0x40;
    Binary opened;
    const uint32_t code = CodeOf([&] { opened = local::Open(bad); });
    EXPECT_TRUE(code == ERROR_LOCALPASSPORT_DATA || (code == 0 && opened == plain)) << "byte " << i;
  }
  EXPECT_EQ(ERROR_LOCALPASSPORT_DATA,
            CodeOf([&] { local::Open(Binary(sealed.GetData(), sealed.GetSize() - 1)); }));

  // A store key of another store cannot read this one's files.
  MemoryProperties record;
  record.SetString(S("NM"), S("User Alice"));
  local::Write(S("User Alice"), record);
  const std::string key = local::Folder() + "/store.key";
  ::unlink(key.c_str());
  MemoryProperties read;
  EXPECT_EQ(ERROR_LOCALPASSPORT_DATA, CodeOf([&] { local::Read(S("User Alice"), read); }));
  EXPECT_TRUE(local::List().empty()) << "a file that cannot be read names no passport";
}

TEST_F(StoreTest, TheFolderAndFilesAreThisAccountsAlone) {
  const std::string dir = plat::DataRoot() + "/passport";
  ASSERT_EQ(0, ::mkdir(dir.c_str(), 0755));
  MemoryProperties record;
  record.SetString(S("NM"), S("User Alice"));
  local::Write(S("User Alice"), record);
  struct stat st {};
  ASSERT_EQ(0, ::stat(dir.c_str(), &st));
  EXPECT_EQ(0700u, st.st_mode & 07777) << "a folder made open is narrowed";
  ASSERT_EQ(0, ::stat(local::FileOf(S("User Alice")).c_str(), &st));
  EXPECT_EQ(0600u, st.st_mode & 07777);

  // A link in the folder's place is refused, not followed.
  std::filesystem::remove_all(dir);
  const std::string elsewhere = fmtest::MakeTempDir("elsewhere");
  ASSERT_EQ(0, ::symlink(elsewhere.c_str(), dir.c_str()));
  EXPECT_EQ(ERROR_LOCALPASSPORT_STORE, CodeOf([&] { local::Write(S("User Alice"), record); }));
  EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
}

// On a disk full to the last byte a write fails, saying why and naming the
// file (it said "Input/output error" whatever the cause), and leaves the
// stored passport as it was; a write killed half-way leaves its temporary
// file, which the store's first use in the next process removes.
TEST_F(StoreTest, AFullDiskFailsTheWriteNamingTheCauseAndTheFile) {
  const std::string dir = plat::DataRoot() + "/passport";
  fmtest::SmallDisk disk(dir, size_t{256} << 10);
  if (!disk.Active()) GTEST_SKIP() << disk.Why();
  MemoryProperties record;
  record.SetString(S("NM"), S("alice"));
  local::Write(S("alice"), record);
  disk.Fill();
  record.SetBinary(S("BI"), Binary(std::string(4096, 'b').data(), 4096));
  std::string text;
  try {
    local::Write(S("alice"), record);
  } catch (const Error& e) {
    EXPECT_EQ(ERROR_LOCALPASSPORT_STORE, e.GetCode());
    text = e.Format().c_str();
  }
  EXPECT_NE(std::string::npos, text.find("There is not enough space on the disk.")) << text;
  EXPECT_NE(std::string::npos, text.find(local::FileOf(S("alice")))) << text;
  disk.Free();
  MemoryProperties read;
  ASSERT_TRUE(local::Read(S("alice"), read));
  EXPECT_EQ(0u, read.GetBinary(S("BI"), Binary()).GetSize());
}

TEST_F(StoreTest, TheTemporaryFilesOfAKilledWriteGoAtTheNextStart) {
  const std::string dir = plat::DataRoot() + "/passport";
  std::filesystem::create_directories(dir);
  // Named by hand: FileOf would start the store.
  const std::string left = dir + "/.616c696365.pass.Ab3xY9";
  const std::string keyLeft = dir + "/.store.key.new.123.Qw7eR1";
  const std::string other = dir + "/.notes.Zz9zZ9";
  for (const std::string& f : {left, keyLeft, other}) std::ofstream(f) << "half";
  local::List();  // the store's first use in this process
  EXPECT_EQ(dir + "/616c696365.pass", local::FileOf(S("alice")));
  EXPECT_FALSE(std::filesystem::exists(left));
  EXPECT_FALSE(std::filesystem::exists(keyLeft));
  EXPECT_TRUE(std::filesystem::exists(other));  // no file of the store's
}

}  // namespace
