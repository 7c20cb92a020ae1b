/*
 * Exercises the registry store through its Reg* calls, the reg_child helper process and the reg
 * command-line tool. The fixture acts as administrator through a test hook and closes the handles
 * opened by its Create; small helpers write, read back and enumerate values and keys. Children
 * started without a --root option work on the same store as this process, which is how sharing
 * between processes is checked. Tests that kill a writer or damage the file give their children a
 * fresh root instead. Keys are left behind, so the tests use key paths of their own.
 */
#include "plat/registry.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "fmtest.h"
#include "plat/error.h"
#include "plat/testhooks.h"

using namespace plat;

namespace {

// Admin by default; single tests drop it.
class Registry : public ::testing::Test {
 protected:
  void SetUp() override { SetAdministratorForTest(1); }
  // Sets the hook back to -1, so an administrator setting forced by one test does not outlive it,
  // then closes what Create handed out. Tests must not close those handles themselves; handles
  // they open directly are theirs to close.
  void TearDown() override {
    SetAdministratorForTest(-1);
    for (HKEY k : mOpen) RegCloseKey(k);
  }
  // Opens the key if it already exists, so tests also call this to get a second handle or to reach
  // a parent. A failure is recorded but does not stop the test.
  HKEY Create(const std::string& path, HKEY root = HKEY_LOCAL_MACHINE, bool openToAll = false) {
    HKEY k = nullptr;
    EXPECT_EQ(RegCreateKeyEx(root, path.c_str(), KEY_ALL_ACCESS, openToAll, &k), 0) << path;
    mOpen.push_back(k);
    return k;
  }
  std::vector<HKEY> mOpen;
};

// The stored size counts the terminating zero: "abc" is written as 4 bytes. Size checks further
// down, such as 21 for a 20-character text, depend on this.
long SetSz(HKEY k, const char* name, const std::string& text, uint32_t type = REG_SZ) {
  return RegSetValueEx(k, name, type, reinterpret_cast<const uint8_t*>(text.c_str()),
                       static_cast<uint32_t>(text.size() + 1));
}

// Stores the four bytes of v as they lie in memory, so a reader copies them straight back into a
// uint32_t.
long SetDword(HKEY k, const char* name, uint32_t v) {
  return RegSetValueEx(k, name, REG_DWORD, reinterpret_cast<const uint8_t*>(&v), sizeof v);
}

std::string GetSz(HKEY k, const char* name, long* err = nullptr) {
  char buf[512] = {};
  // One byte less than the zeroed buffer is offered, so the text ends in a zero even if the stored
  // data has none. Data over 511 bytes comes back as an error, not as cut text.
  uint32_t size = sizeof buf - 1;
  long e = RegQueryValueEx(k, name, nullptr, reinterpret_cast<uint8_t*>(buf), &size);
  if (err) *err = e;
  // An error becomes text such as "<error 2>", so a failed comparison shows the code. Callers that
  // expect an error pass err and ignore the text.
  return e ? std::string("<error ") + std::to_string(e) + ">" : std::string(buf);
}

std::vector<std::string> EnumKeys(HKEY k) {
  std::vector<std::string> out;
  for (uint32_t i = 0;; ++i) {
    char name[256];
    // Goes in as the buffer's capacity and comes back as the name's length without its terminator,
    // so it must be set again for each index.
    uint32_t len = sizeof name;
    long e = RegEnumKeyEx(k, i, name, &len);
    if (e == ERROR_NO_MORE_ITEMS) break;
    // An unexpected error is recorded and also ends the loop; with no upper bound on i, going on
    // could run forever.
    EXPECT_EQ(e, 0);
    if (e) break;
    out.emplace_back(name, len);
  }
  return out;
}

std::vector<std::string> EnumValues(HKEY k) {
  std::vector<std::string> out;
  for (uint32_t i = 0;; ++i) {
    char name[256];
    uint32_t len = sizeof name;
    // The three null arguments skip type and data, so only the name has to fit. Names come back in
    // the store's own order, which tests compare directly.
    long e = RegEnumValue(k, i, name, &len, nullptr, nullptr, nullptr);
    if (e == ERROR_NO_MORE_ITEMS) break;
    EXPECT_EQ(e, 0);
    if (e) break;
    out.emplace_back(name, len);
  }
  return out;
}

std::string Child() { return fmtest::BinPath("reg_child"); }

// Runs a command and returns its standard output; *status gets the exit status.
std::string Capture(const std::string& cmd, int* status) {
  std::string out;
  // The command passes through a shell, which turns two backslashes into one. That is why callers
  // write four in a C++ literal for a single separator, while argument lists given to fmtest::Run
  // need only two.
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) {
    *status = -1;
    return out;
  }
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  // Called only after the output has been read to its end, so the child cannot block on a full
  // pipe. A death by signal becomes 128 plus its number, for example 137 for SIGKILL, which keeps
  // a crash apart from a small exit status.
  int st = pclose(p);
  *status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  return out;
}

TEST_F(Registry, ChangesAreSeenByOtherProcessesAtOnce) {
  HKEY k = Create("SOFTWARE\\XProc");
  ASSERT_EQ(SetSz(k, "level", "before"), 0);
  EXPECT_EQ(GetSz(k, "level"), "before");  // now cached here

  ASSERT_EQ(fmtest::Run({Child(), "--admin", "1", "set", "SOFTWARE\\XProc", "LEVEL", "after"}), 0);
  // The handle has already read "before", so this fails if a cached value is served without
  // noticing the other process's change. The child also spells the name in another case.
  EXPECT_EQ(GetSz(k, "level"), "after");

  ASSERT_EQ(SetSz(k, "Level", "third"), 0);
  int status = 0;
  std::string out = Capture(Child() + " get SOFTWARE\\\\XProc level", &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(out, "third\n");

  // A value deleted elsewhere is gone here too, even when it was cached.
  HKEY k2 = nullptr;
  ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "software\\xproc", KEY_ALL_ACCESS, &k2), 0);
  // The deletion goes through a second handle to the same key; the read that follows uses the
  // first one, so the change must reach both.
  EXPECT_EQ(RegDeleteValue(k2, "LEVEL"), 0);
  RegCloseKey(k2);
  long err = 0;
  GetSz(k, "level", &err);
  EXPECT_EQ(err, ERROR_FILE_NOT_FOUND);
}

TEST_F(Registry, NamesIgnoreCaseAndKeepTheirFirstSpelling) {
  HKEY k = Create("Software\\CaseTest\\MixedCase");
  // Differs in case and ends in a backslash, yet must reach the key made above. A trailing
  // separator is accepted, whereas a leading or doubled one is a bad path.
  HKEY again = Create("SOFTWARE\\casetest\\MIXEDCASE\\");
  HKEY parent = Create("software\\CASETEST");
  EXPECT_EQ(EnumKeys(parent), std::vector<std::string>{"MixedCase"});

  ASSERT_EQ(SetSz(k, "ValueName", "one"), 0);
  ASSERT_EQ(SetSz(again, "VALUENAME", "two"), 0);
  EXPECT_EQ(GetSz(k, "valuename"), "two");
  // The second write replaced the data of the existing value: one entry remains, still spelled as
  // it was first given.
  EXPECT_EQ(EnumValues(again), std::vector<std::string>{"ValueName"});

  HKEY root = Create("Software");
  EXPECT_EQ(EnumKeys(root).size(), EnumKeys(Create("SOFTWARE")).size());
}

TEST_F(Registry, TypedValuesComeBackAsStored) {
  HKEY k = Create("SOFTWARE\\Types");
  // The length is given explicitly because a plain literal would end at its first zero. The six
  // bytes are a, zero, b, c and two closing zeros.
  const std::string multi("a\0bc\0\0", 6);
  const std::array<uint8_t, 5> bin{0, 1, 0xff, 0x80, 0};
  const uint32_t dword = 0xdeadbeef;
  struct Case {
    const char* name;
    uint32_t type;
    std::string data;
  } cases[] = {
      {"sz", REG_SZ, std::string("hello\0", 6)},
      {"expand", REG_EXPAND_SZ, std::string("%HOME%\\x\0", 9)},
      {"multi", REG_MULTI_SZ, multi},
      {"dword", REG_DWORD, std::string(reinterpret_cast<const char*>(&dword), 4)},
      {"bin", REG_BINARY, std::string(bin.begin(), bin.end())},
      {"empty", REG_BINARY, std::string()},
      {"qword", 11, std::string("12345678", 8)},
      {"", REG_SZ, std::string("default\0", 8)},
  };
  // All values are stored before any is read, so a later write that disturbed an earlier value
  // would show up below.
  for (const auto& c : cases)
    ASSERT_EQ(RegSetValueEx(k, c.name, c.type, reinterpret_cast<const uint8_t*>(c.data.data()),
                            static_cast<uint32_t>(c.data.size())),
              0)
        << c.name;
  for (const auto& c : cases) {
    // Starts as a type that no case uses, so a call that leaves it unset fails the comparison. A
    // null data pointer asks only for type and size.
    uint32_t type = 99, size = 0;
    ASSERT_EQ(RegQueryValueEx(k, c.name, &type, nullptr, &size), 0) << c.name;
    EXPECT_EQ(type, c.type) << c.name;
    EXPECT_EQ(size, c.data.size()) << c.name;
    // Eight spare bytes make the buffer larger than the data, so the call has to lower size to the
    // true length. They also give the empty value a real pointer to pass.
    std::vector<uint8_t> buf(size + 8, 0xcc);
    size = static_cast<uint32_t>(buf.size());
    ASSERT_EQ(RegQueryValueEx(k, c.name, &type, buf.data(), &size), 0) << c.name;
    EXPECT_EQ(std::string(buf.begin(), buf.begin() + size), c.data) << c.name;
  }
  // A null name is the default value.
  EXPECT_EQ(GetSz(k, nullptr), "default");
}

TEST_F(Registry, ErrorNumbersMatchWindows) {
  HKEY k = Create("SOFTWARE\\Errors");
  // 20 characters plus the terminator make the 21 bytes expected below. This value is stored first
  // and therefore has index 0, "abc" has index 1, and index 2 lies past the end.
  ASSERT_EQ(SetSz(k, "long", "more than four bytes"), 0);
  ASSERT_EQ(SetSz(k, "abc", "abc"), 0);

  HKEY h = nullptr;
  EXPECT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\Errors\\Missing", KEY_READ, &h),
            ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(h, nullptr);
  EXPECT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\Nowhere\\Deeper", KEY_READ, &h),
            ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegQueryValueEx(k, "missing", nullptr, nullptr, nullptr), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegDeleteValue(k, "missing"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegDeleteKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Errors\\Missing"), ERROR_FILE_NOT_FOUND);

  // Too small a buffer: 234, the size needed, and nothing written past it.
  uint8_t buf[8];
  // A known fill makes any stray write visible: after the failed query all eight bytes must still
  // hold it, including the four that were offered.
  memset(buf, 0xcc, sizeof buf);
  uint32_t size = 4, type = 0;
  EXPECT_EQ(RegQueryValueEx(k, "long", &type, buf, &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, 21u);
  EXPECT_EQ(type, REG_SZ);
  for (uint8_t b : buf) EXPECT_EQ(b, 0xcc);
  // A short string fits a 4-byte buffer and keeps its type.
  size = 4;
  EXPECT_EQ(RegQueryValueEx(k, "abc", &type, buf, &size), 0);
  EXPECT_EQ(type, REG_SZ);
  EXPECT_EQ(size, 4u);

  // Enumeration: the end is 259; a name or data that does not fit is 234.
  char name[64];
  uint32_t nameLen = sizeof name;
  EXPECT_EQ(RegEnumValue(k, 2, name, &nameLen, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
  EXPECT_EQ(RegEnumKeyEx(k, 0, name, &nameLen), ERROR_NO_MORE_ITEMS);
  memset(name, 'x', sizeof name);
  nameLen = 4;  // "long" needs 5 with its terminator
  EXPECT_EQ(RegEnumValue(k, 0, name, &nameLen, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
  EXPECT_EQ(name[0], 'x');
  // Name and data have separate limits. Here the name has ample room and only the data, 21 bytes
  // against 3, is too large, so the needed size is reported again.
  nameLen = sizeof name;
  size = 3;
  EXPECT_EQ(RegEnumValue(k, 0, name, &nameLen, &type, buf, &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, 21u);
  // Made only now, because the check above needs the key to have no subkeys. Its 14-character name
  // does not fit 5 bytes, and it is also the subkey that later stops the deletion of Errors.
  Create("SOFTWARE\\Errors\\LongSubkeyName");
  nameLen = 5;
  EXPECT_EQ(RegEnumKeyEx(k, 0, name, &nameLen), ERROR_MORE_DATA);

  // Bad arguments and handles.
  EXPECT_EQ(RegQueryValueEx(k, "abc", nullptr, buf, nullptr), ERROR_INVALID_PARAMETER);
  // Null data is an error only together with a length: four bytes are promised here and none are
  // given.
  EXPECT_EQ(RegSetValueEx(k, "x", REG_BINARY, nullptr, 4), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\Errors", KEY_READ, nullptr), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegEnumKeyEx(k, 0, nullptr, &nameLen), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "\\SOFTWARE", KEY_READ, &h), ERROR_BAD_PATHNAME);
  EXPECT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\\\Errors", KEY_READ, &h), ERROR_BAD_PATHNAME);
  EXPECT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, std::string(300, 'k').c_str(), KEY_READ, &h),
            ERROR_INVALID_PARAMETER);
  // A handle that was once valid is needed here: after its first close, both a second close and a
  // query must be refused. The made-up value below was never a handle at all.
  ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\Errors", KEY_READ, &h), 0);
  EXPECT_EQ(RegCloseKey(h), 0);
  EXPECT_EQ(RegCloseKey(h), ERROR_INVALID_HANDLE);
  EXPECT_EQ(RegQueryValueEx(h, "abc", nullptr, nullptr, nullptr), ERROR_INVALID_HANDLE);
  EXPECT_EQ(RegQueryValueEx(reinterpret_cast<HKEY>(uintptr_t{0x1234}), "abc", nullptr, nullptr, nullptr),
            ERROR_INVALID_HANDLE);

  // A key with subkeys cannot be deleted; a handle to a deleted key says so.
  EXPECT_EQ(RegDeleteKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Errors"), ERROR_ACCESS_DENIED);
  // This handle stays open across the deletion. Reading, writing and creating a subkey through it
  // must then report the deleted key, although its value was read just before.
  HKEY doomed = Create("SOFTWARE\\Errors\\Doomed");
  ASSERT_EQ(SetSz(doomed, "v", "x"), 0);
  EXPECT_EQ(GetSz(doomed, "v"), "x");
  EXPECT_EQ(RegDeleteKey(k, "doomed"), 0);
  EXPECT_EQ(RegQueryValueEx(doomed, "v", nullptr, nullptr, nullptr), ERROR_KEY_DELETED);
  EXPECT_EQ(SetSz(doomed, "v", "y"), ERROR_KEY_DELETED);
  EXPECT_EQ(RegCreateKeyEx(doomed, "child", KEY_ALL_ACCESS, false, &h), ERROR_KEY_DELETED);
}

TEST_F(Registry, MachineKeysAreWritableByAdministratorsOrWhenOpenToAll) {
  // Both handles are opened while the test still counts as administrator. The writes tried through
  // them later show that rights are checked at the time of the call, not only at opening.
  HKEY locked = Create("SOFTWARE\\Acl\\Locked");
  HKEY shared = Create("SOFTWARE\\Acl\\Shared", HKEY_LOCAL_MACHINE, true);
  ASSERT_EQ(SetSz(locked, "v", "admin wrote"), 0);
  SetAdministratorForTest(0);

  HKEY h = nullptr;
  // Reading stays allowed; writing through any path is refused.
  ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\Acl\\Locked", KEY_READ, &h), 0);
  EXPECT_EQ(GetSz(h, "v"), "admin wrote");
  EXPECT_EQ(SetSz(h, "v", "x"), ERROR_ACCESS_DENIED);  // read-only handle
  RegCloseKey(h);
  EXPECT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\Acl\\Locked", KEY_WRITE, &h), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\Acl\\Locked", 0x2001F, false, &h),
            ERROR_ACCESS_DENIED);
  // Only read access is asked for, but the key does not exist yet. Making it would change an
  // administrators' key, so the call is refused.
  EXPECT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\Acl\\Locked\\New", KEY_READ, false, &h),
            ERROR_ACCESS_DENIED);
  EXPECT_EQ(SetSz(locked, "v", "x"), ERROR_ACCESS_DENIED);  // handle opened while admin
  EXPECT_EQ(RegDeleteValue(locked, "v"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Acl\\Locked"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(SetSz(HKEY_LOCAL_MACHINE, "v", "x"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(GetSz(locked, "v"), "admin wrote");

  // A key created open to all takes writes and new subkeys from anyone.
  ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\Acl\\Shared", 0x2001F, false, &h), 0);
  // The handle came from a create call without the open-to-all flag. The key already existed, so
  // it keeps the mark it was made with and the write succeeds.
  EXPECT_EQ(SetSz(h, " info_fullformat", "1"), 0);
  HKEY sub = nullptr;
  bool created = false;
  // Makes two levels at once, relative to a handle. The missing parent "Program" is created on the
  // way, still without administrator rights.
  EXPECT_EQ(RegCreateKeyEx(h, "Program\\Deep", 0x2001F, true, &sub, &created), 0);
  EXPECT_TRUE(created);
  EXPECT_EQ(SetSz(sub, "level", "T"), 0);
  RegCloseKey(sub);
  RegCloseKey(h);
  EXPECT_EQ(SetSz(shared, "v", "anyone"), 0);

  // The user's own hive is always the user's to change.
  HKEY user = Create("SOFTWARE\\Mine", HKEY_CURRENT_USER);
  EXPECT_EQ(SetSz(user, "v", "mine"), 0);
  EXPECT_EQ(GetSz(user, "v"), "mine");
  HKEY machineSame = nullptr;
  // The two hives are separate trees: the key just made for the user does not appear under the
  // same path in the machine's.
  EXPECT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\Mine", KEY_READ, &machineSame), ERROR_FILE_NOT_FOUND);
}

// Callers that must not trust what others may write ask the store whether a
// key is open: also a key below an open one, which lives in everyone's file.
TEST_F(Registry, KeysOpenToAllAreToldFromAdministratorsKeys) {
  // Has to exist before the table is built: its creation also makes the parent "Told", and the
  // case below it uses this handle as its root.
  HKEY open = Create("SOFTWARE\\Told\\Open", HKEY_LOCAL_MACHINE, true);
  struct Case {
    const char* what;
    HKEY key;
    bool open;
  } cases[] = {
      {"machine root", HKEY_LOCAL_MACHINE, false},
      {"administrators' key", Create("SOFTWARE\\Told\\Locked"), false},
      {"parent made on the way to an open key", Create("SOFTWARE\\Told"), false},
      {"key created open to all", open, true},
      {"key created below it without the mark", Create("Below\\Deeper", open), true},
      {"the user's own key", Create("SOFTWARE\\Told", HKEY_CURRENT_USER, true), false},
  };
  for (const Case& c : cases) {
    // Starts as the opposite of the expected answer, so a call that succeeds without setting it is
    // caught.
    bool isOpen = !c.open;
    EXPECT_EQ(RegIsKeyOpenToAll(c.key, &isOpen), 0) << c.what;
    EXPECT_EQ(isOpen, c.open) << c.what;
  }
  // A non-administrator is told the same.
  SetAdministratorForTest(0);
  bool isOpen = false;
  EXPECT_EQ(RegIsKeyOpenToAll(open, &isOpen), 0);
  EXPECT_TRUE(isOpen);
  EXPECT_EQ(RegIsKeyOpenToAll(reinterpret_cast<HKEY>(uintptr_t{0x1234}), &isOpen), ERROR_INVALID_HANDLE);
}

// An administrator takes back a key that was open to all: it starts empty
// (nothing anyone wrote there is kept) and only administrators change it.
TEST_F(Registry, AnOpenKeyIsMadeAnAdministratorsKeyAgain) {
  HKEY open = Create("SOFTWARE\\Reset\\Open", HKEY_LOCAL_MACHINE, true);
  HKEY locked = Create("SOFTWARE\\Reset\\Locked");
  ASSERT_EQ(SetSz(locked, "v", "kept"), 0);
  // What follows is planted without administrator rights: a value in the key and a subtree with a
  // value of its own. The reset must remove both.
  SetAdministratorForTest(0);
  ASSERT_EQ(SetSz(open, " option_target", "/etc/crontab"), 0);
  HKEY planted = nullptr;
  ASSERT_EQ(RegCreateKeyEx(open, "idhost\\deeper", KEY_ALL_ACCESS, true, &planted), 0);
  ASSERT_EQ(SetSz(planted, "v", "planted"), 0);
  RegCloseKey(planted);
  EXPECT_EQ(RegResetKeyOpenToAll("SOFTWARE\\Reset\\Open"), ERROR_ACCESS_DENIED);

  SetAdministratorForTest(1);
  struct Case {
    const char* key;
    long rc;
  } refused[] = {
      {"SOFTWARE\\Reset\\Open\\idhost", ERROR_ACCESS_DENIED},  // its name lies in everyone's file
      {"SOFTWARE\\Reset\\Missing", ERROR_FILE_NOT_FOUND},
      {"", ERROR_INVALID_PARAMETER},
  };
  for (const Case& c : refused) EXPECT_EQ(RegResetKeyOpenToAll(c.key), c.rc) << c.key;
  // Resetting a key that is not open succeeds and changes nothing, so its value survives. Only a
  // key that was open is emptied.
  EXPECT_EQ(RegResetKeyOpenToAll("SOFTWARE\\Reset\\Locked"), 0);
  EXPECT_EQ(GetSz(locked, "v"), "kept");
  ASSERT_EQ(RegResetKeyOpenToAll("software\\reset\\open"), 0);

  // Opened again without the open-to-all flag, to look at the key as it stands after the reset:
  // not open, no planted value, no subkeys.
  HKEY again = Create("SOFTWARE\\Reset\\Open");
  bool isOpen = true;
  EXPECT_EQ(RegIsKeyOpenToAll(again, &isOpen), 0);
  EXPECT_FALSE(isOpen);
  long err = 0;
  GetSz(again, " option_target", &err);
  EXPECT_EQ(err, ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(EnumKeys(again), std::vector<std::string>{});
  SetAdministratorForTest(0);
  EXPECT_EQ(SetSz(again, " option_target", "/etc/crontab"), ERROR_ACCESS_DENIED);
  HKEY h = nullptr;
  EXPECT_EQ(RegCreateKeyEx(again, "idhost", KEY_ALL_ACCESS, true, &h), ERROR_ACCESS_DENIED);
}

TEST_F(Registry, EnumerationOrderAndDeletingIndexZero) {
  HKEY k = Create("SOFTWARE\\Order");
  for (const char* s : {"beta", "Alpha", "gamma", "ALPHA2", "_x", "Zulu"})
    Create(std::string("SOFTWARE\\Order\\") + s);
  // Subkeys are sorted by their lower-case names, whatever the order of creation. "_" (0x5F) comes
  // before "a" (0x61) but would follow "Z" (0x5A), so comparing upper-case names would put "_x"
  // last.
  EXPECT_EQ(EnumKeys(k), (std::vector<std::string>{"_x", "Alpha", "ALPHA2", "beta", "gamma", "Zulu"}));

  // Values, unlike subkeys, are listed in the order in which they were first stored. The names are
  // deliberately unsorted, and one is the empty default name.
  const std::vector<std::string> names{"zeta", "Alpha", "", "mid", "b"};
  for (const auto& n : names) ASSERT_EQ(SetDword(k, n.c_str(), 1), 0);
  ASSERT_EQ(SetDword(k, "ALPHA", 2), 0);  // rewriting keeps the place
  EXPECT_EQ(EnumValues(k), names);

  uint32_t subKeys = 0, maxSub = 0, values = 0, maxName = 0, maxLen = 0;
  // Name lengths leave out the terminator: the longest subkey is "ALPHA2" with 6 characters, the
  // longest value name has 5, and each value holds 4 bytes.
  ASSERT_EQ(RegQueryInfoKey(k, &subKeys, &maxSub, &values, &maxName, &maxLen), 0);
  EXPECT_EQ(subKeys, 6u);
  EXPECT_EQ(maxSub, 6u);
  EXPECT_EQ(values, 5u);
  EXPECT_EQ(maxName, 5u);
  EXPECT_EQ(maxLen, 4u);

  // Deleting index 0 over and over walks the whole order and empties the key.
  std::vector<std::string> deleted;
  // The bound ends the loop if a deletion reports success but leaves index 0 in place. Five values
  // need only six passes.
  for (int guard = 0; guard < 20; ++guard) {
    char name[64];
    uint32_t len = sizeof name;
    long e = RegEnumValue(k, 0, name, &len, nullptr, nullptr, nullptr);
    if (e == ERROR_NO_MORE_ITEMS) break;
    ASSERT_EQ(e, 0);
    deleted.emplace_back(name, len);
    ASSERT_EQ(RegDeleteValue(k, name), 0);
  }
  EXPECT_EQ(deleted, names);
  for (int guard = 0; guard < 20; ++guard) {
    char name[64];
    uint32_t len = sizeof name;
    long e = RegEnumKeyEx(k, 0, name, &len);
    if (e == ERROR_NO_MORE_ITEMS) break;
    ASSERT_EQ(e, 0);
    ASSERT_EQ(RegDeleteKey(k, name), 0);
  }
  ASSERT_EQ(RegQueryInfoKey(k, &subKeys, nullptr, &values, nullptr, nullptr), 0);
  EXPECT_EQ(subKeys, 0u);
  EXPECT_EQ(values, 0u);
  // New values go after the last one ever given, so the order stays put.
  ASSERT_EQ(SetDword(k, "later", 3), 0);
  ASSERT_EQ(SetDword(k, "first", 3), 0);
  // Neither sorted by name nor placed in the gaps left by the deleted values: "later" was stored
  // first and stays first.
  EXPECT_EQ(EnumValues(k), (std::vector<std::string>{"later", "first"}));
}

TEST_F(Registry, HandlesAreSharedBetweenThreads) {
  HKEY k = Create("SOFTWARE\\Threads");
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 4; ++t) {
    // The thread number is captured by value because the loop variable changes while threads
    // start. The rest is captured by reference, which is sound because they are joined before it
    // goes away.
    threads.emplace_back([&, t] {
      std::string mine = "t" + std::to_string(t);
      for (uint32_t i = 0; i < 200; ++i) {
        // Each thread writes only its own value through the shared handle, so it must read back
        // exactly what it has just stored.
        if (SetDword(k, mine.c_str(), i)) ++failures;
        uint32_t v = 0, size = sizeof v;
        if (RegQueryValueEx(k, mine.c_str(), nullptr, reinterpret_cast<uint8_t*>(&v), &size) || v != i)
          ++failures;
        size = sizeof v;
        // Reads the neighbour's value, thread 3 taking "t0", to mix readers with writers. It may
        // not exist yet, so not found is allowed, and its number is not checked because it keeps
        // changing.
        long e = RegQueryValueEx(k, ("t" + std::to_string((t + 1) % 4)).c_str(), nullptr,
                                 reinterpret_cast<uint8_t*>(&v), &size);
        if (e != 0 && e != ERROR_FILE_NOT_FOUND) ++failures;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(EnumValues(k).size(), 4u);
}

TEST_F(Registry, FourProcessesIncrementUnderANamedMutex) {
  // The process id keeps test runs going on at the same time from sharing one mutex. All four
  // children get the same name, which is what makes them take turns.
  const std::string mutex = "reg_test_incr_" + std::to_string(getpid());
  std::vector<int> pids;
  for (int i = 0; i < 4; ++i)
    pids.push_back(
        fmtest::Spawn({Child(), "--admin", "1", "incr", "SOFTWARE\\Counter", "Count", "1000", mutex}));
  for (int pid : pids) {
    ASSERT_GT(pid, 0);
    EXPECT_EQ(fmtest::Wait(pid), 0);
  }
  HKEY k = Create("SOFTWARE\\Counter");
  uint32_t v = 0, size = sizeof v, type = 0;
  ASSERT_EQ(RegQueryValueEx(k, "count", &type, reinterpret_cast<uint8_t*>(&v), &size), 0);
  EXPECT_EQ(type, REG_DWORD);
  // Four children adding 1000 each give 4000. Two that read the same old number would lose a step
  // and leave a smaller total.
  EXPECT_EQ(v, 4000u);
}

TEST_F(Registry, WriterKilledMidLoopLeavesWholeValues) {
  // One root for all rounds: each later writer opens the store just as the killed one left it.
  const std::string root = fmtest::MakeTempDir("killed");
  // Kill at different points of the loop, counted in values the writer has
  // stored (six values, then the iteration); the first writer completes a
  // round, and each later one resumes where the last one died.
  for (int stored : {7, 3, 12, 27}) {
    int out = -1;
    int pid = fmtest::SpawnWithOutput(
        {Child(), "--root", root, "--admin", "1", "writeloop", "SOFTWARE\\Loop"}, &out);
    ASSERT_GT(pid, 0);
    // Waits until the writer has printed as many lines as values are wanted. The result is
    // asserted only after the kill, the wait and the close, so a failure leaves no child or
    // descriptor behind.
    const bool reached = fmtest::ReadLines(out, stored, std::chrono::seconds(60));
    kill(pid, SIGKILL);
    EXPECT_EQ(fmtest::Wait(pid), 128 + SIGKILL);
    close(out);
    ASSERT_TRUE(reached) << "the writer stored fewer than " << stored << " values";
    int status = 0;
    // A new process opens the store after the kill and checks it, so nothing remembered by the
    // writer or by this test can hide a half-written round.
    std::string out2 =
        Capture(Child() + " --root " + root + " --admin 1 check SOFTWARE\\\\Loop 2>&1", &status);
    EXPECT_EQ(status, 0) << "after " << stored << " values: " << out2;
  }
}

// Writes a value in a fresh store and damages the file afterwards (its log
// goes too, so the damage is what the next opener reads).
TEST_F(Registry, DamagedDatabaseGivesAClearError) {
  struct Damage {
    const char* what;
    bool keepHeader;
  } cases[] = {{"whole file overwritten", false}, {"everything after the file header overwritten", true}};
  for (const auto& c : cases) {
    const std::string root = fmtest::MakeTempDir("damaged");
    ASSERT_EQ(fmtest::Run({Child(), "--root", root, "--admin", "1", "set", "SOFTWARE\\D", "v", "x"}), 0);
    const std::string db = root + "/registry/machine.db";
    int status = 0;
    std::fstream f(db, std::ios::in | std::ios::out | std::ios::binary);
    ASSERT_TRUE(f.good());
    f.seekg(0, std::ios::end);
    size_t size = static_cast<size_t>(f.tellg());
    // An SQLite file begins with a 100-byte header. Keeping it leaves a file that still looks like
    // a database, so the damage shows only when its contents are read.
    size_t from = c.keepHeader ? 100 : 0;
    // A smaller file is extended to 8192 bytes, so the junk covers a fair stretch in any case.
    if (size < 8192) size = 8192;
    std::string junk(size - from, '\0');
    // A fixed formula instead of random bytes, so a failure can be repeated. For example, i = 0
    // gives 7, and i = 8 gives 1055 ^ 1 = 1054, stored as its low byte 30.
    for (size_t i = 0; i < junk.size(); ++i) junk[i] = static_cast<char>((i * 131 + 7) ^ (i >> 3));
    f.seekp(static_cast<std::streamoff>(from));
    f.write(junk.data(), static_cast<std::streamsize>(junk.size()));
    f.close();
    unlink((db + "-wal").c_str());
    unlink((db + "-shm").c_str());

    std::string out = Capture(Child() + " --root " + root + " get SOFTWARE\\\\D v 2>&1", &status);
    EXPECT_EQ(status, 99) << c.what << ": " << out;  // a plain failure, not a crash
    EXPECT_TRUE(out.find("error 1009") != std::string::npos || out.find("error 1015") != std::string::npos)
        << c.what << ": " << out;
    // Writing is refused the same way, and the file is left for inspection.
    out = Capture(Child() + " --root " + root + " --admin 1 set SOFTWARE\\\\D v y 2>&1", &status);
    EXPECT_TRUE(out.find("error 1009") != std::string::npos || out.find("error 1015") != std::string::npos)
        << c.what << ": " << out;
  }
}

TEST_F(Registry, RegToolRoundTrip) {
  const std::string reg = fmtest::BinPath("reg");
  // The single quotes are for the shell, which would otherwise drop the backslashes.
  const std::string key = "'HKCU\\Software\\ToolTest'";
  auto run = [&](const std::string& args, int* status) {
    return Capture(reg + " " + args + " 2>&1", status);
  };
  int status = 0;
  std::string out;
  struct Case {
    const char* name;
    const char* type;
    const char* data;
    const char* shown;
  } cases[] = {
      {"Text", "REG_SZ", "hello world", "hello world"},
      {"Number", "REG_DWORD", "0x2a", "0x2a"},
      {"Bytes", "REG_BINARY", "00ff10", "00FF10"},
  };
  for (const auto& c : cases) {
    out = run("add " + key + " /v " + c.name + " /t " + c.type + " /d \"" + c.data + "\"", &status);
    ASSERT_EQ(status, 0) << out;
    out = run("query " + key + " /v " + c.name, &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find(c.type), std::string::npos) << out;
    // The text shown may differ from the text given: the bytes are entered as 00ff10 and listed as
    // 00FF10.
    EXPECT_NE(out.find(c.shown), std::string::npos) << out;
  }
  const std::string file = fmtest::MakeTempDir("export") + "/out.reg";
  out = run("export " + key + " " + file, &status);
  ASSERT_EQ(status, 0) << out;
  out = run("delete " + key, &status);
  ASSERT_EQ(status, 0) << out;
  // The key must be seen to be gone before the import; otherwise the values found later could be
  // the old ones.
  out = run("query " + key, &status);
  EXPECT_EQ(status, 1) << out;
  out = run("import " + file, &status);
  ASSERT_EQ(status, 0) << out << fmtest::ReadFile(file);

  HKEY k = nullptr;
  // Reads the imported key through the API instead of the tool, so an error the tool made alike in
  // writing and showing would not cancel out.
  ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "Software\\ToolTest", KEY_READ, &k), 0);
  EXPECT_EQ(GetSz(k, "Text"), "hello world");
  uint32_t v = 0, size = sizeof v, type = 0;
  ASSERT_EQ(RegQueryValueEx(k, "Number", &type, reinterpret_cast<uint8_t*>(&v), &size), 0);
  EXPECT_EQ(type, REG_DWORD);
  EXPECT_EQ(v, 42u);
  uint8_t bytes[8];
  size = sizeof bytes;
  ASSERT_EQ(RegQueryValueEx(k, "Bytes", &type, bytes, &size), 0);
  EXPECT_EQ(type, REG_BINARY);
  // Both strings are built with a length because the first byte is zero. The order check that
  // follows shows that export and import keep the order in which values were added.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), size), std::string("\x00\xff\x10", 3));
  EXPECT_EQ(EnumValues(k), (std::vector<std::string>{"Text", "Number", "Bytes"}));
  RegCloseKey(k);

  // Mistakes are told, with a failing status.
  for (const char* bad :
       {"query 'HKXX\\Software'", "add 'HKCU\\Software\\ToolTest' /v N /t REG_DWORD /d nope",
        "add 'HKCU\\Software\\ToolTest' /v B /t REG_BINARY /d 0", "frobnicate",
        "delete 'HKCU\\Software\\ToolTest' /v Missing", "import /nonexistent/file"}) {
    // The inputs cover an unknown hive, a number that is not one, a single hex digit where bytes
    // take two, an unknown command, a missing value and a missing file. Some text must be printed
    // too, not only a failing status.
    out = run(bad, &status);
    EXPECT_NE(status, 0) << bad;
    EXPECT_FALSE(out.empty()) << bad;
  }
}

}  // namespace
