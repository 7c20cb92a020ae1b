// The registry store against other accounts, read-only data roots, damaged
// values and absurdly deep key paths. Other accounts are real ones: when the
// tests run as root the children run as nobody (setpriv).
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "fmtest.h"
#include "plat/error.h"
#include "plat/registry.h"
#include "plat/testhooks.h"

using namespace plat;

namespace {

constexpr const char* kNobody = "65534";

std::string Quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

struct Result {
  int status;
  std::string out;  // standard output and error
};

// Runs argv (as the account `uid` when one is named) and collects what it
// says.
Result RunAs(const char* uid, const std::vector<std::string>& argv) {
  std::string cmd;
  if (uid) cmd = std::string("setpriv --reuid=") + uid + " --regid=" + uid + " --clear-groups ";
  for (const auto& a : argv) cmd += Quote(a) + " ";
  cmd += "2>&1";
  Result r{-1, {}};
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return r;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  int st = pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  return r;
}

// Runs argv (as nobody when asked) and collects what it says.
Result RunCmd(const std::vector<std::string>& argv, bool asNobody = false) {
  return RunAs(asNobody ? kNobody : nullptr, argv);
}

// The reg tool on the data root `root`, as the account `uid` (this one's
// when none is named), writing no file larger than 64 MiB: a walk that went
// round would fill the disk before the test gave up on it.
Result RegTool(const std::string& root, std::vector<std::string> args, const char* uid = nullptr) {
  constexpr const char* kMaxFile = "67108864";
  std::vector<std::string> v{"prlimit", std::string("--fsize=") + kMaxFile, "env", "FENMARK_ROOT=" + root,
                             fmtest::BinPath("reg")};
  v.insert(v.end(), args.begin(), args.end());
  return RunAs(uid, v);
}

// Counts the keys of a `reg export` text.
size_t KeysIn(const std::string& text) {
  size_t keys = 0;
  for (size_t p = text.find("\n["); p != std::string::npos; p = text.find("\n[", p + 1)) ++keys;
  return keys;
}

std::string Child() { return fmtest::BinPath("regsec_child"); }

// A fresh data root that other accounts can reach.
std::string OpenRoot(const char* hint) {
  chmod(fmtest::DataRoot().c_str(), 0711);
  std::string root = fmtest::MakeTempDir(hint);
  chmod(root.c_str(), 0755);
  return root;
}

std::vector<std::string> Cmd(const std::string& root, std::vector<std::string> args, int admin = -1) {
  std::vector<std::string> v{Child(), "--root", root};
  if (admin >= 0) {
    v.push_back("--admin");
    v.push_back(std::to_string(admin));
  }
  v.insert(v.end(), args.begin(), args.end());
  return v;
}

bool Root() { return geteuid() == 0; }

// Starts the child as nobody on root, without waiting; *out reads what it
// prints.
int SpawnAsNobody(const std::string& root, const std::vector<std::string>& args, int* out) {
  std::vector<std::string> argv{
      "/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", Child(), "--root", root};
  argv.insert(argv.end(), args.begin(), args.end());
  return fmtest::SpawnWithOutput(argv, out);
}

// Runs SQL on a store file directly, as an intruder or a damaged disk would.
void Sql(const std::string& db, const std::string& sql) {
  sqlite3* h = nullptr;
  ASSERT_EQ(sqlite3_open(db.c_str(), &h), SQLITE_OK) << db;
  char* msg = nullptr;
  int rc = sqlite3_exec(h, sql.c_str(), nullptr, nullptr, &msg);
  EXPECT_EQ(rc, SQLITE_OK) << sql << ": " << (msg ? msg : "");
  sqlite3_free(msg);
  sqlite3_close(h);
}

TEST(RegistrySecurity, OtherAccountsAreHeldOffByTheFilesNotOnlyTheApi) {
  if (!Root()) GTEST_SKIP() << "needs root to run a child as another account (setpriv)";
  const std::string root = OpenRoot("acl");
  const std::string reg = root + "/registry/";
  ASSERT_EQ(RunCmd(Cmd(root, {"set", "Software\\Orvane", "LibPaths", "/opt/good"})).status, 0);
  ASSERT_EQ(RunCmd(Cmd(root, {"setopen", "Software\\Orvane\\Shared", "v", "root"})).status, 0);
  ASSERT_EQ(RunCmd(Cmd(root, {"setopen", "Software\\Fresh\\Open", "v", "root"})).status, 0);
  ASSERT_EQ(RunCmd(Cmd(root, {"set", "Software\\Orvane\\Passport\\Cache", "rec", "secret"})).status, 0);
  Result r = RunCmd(Cmd(root, {"protect", "Software\\Orvane\\Passport\\Cache"}));
  ASSERT_EQ(r.status, 0) << r.out;

  struct Case {
    const char* what;
    std::vector<std::string> args;
    int status;
  } cases[] = {
      {"API write to an administrators' key", {"set", "Software\\Orvane", "LibPaths", "/tmp/evil"}, 5},
      {"new key below an administrators' key", {"set", "Software\\Orvane\\New", "v", "x"}, 5},
      {"new key beside a key open to all, in a parent made for it",
       {"set", "Software\\Fresh\\Planted", "v", "x"},
       5},
      {"API read of a protected key", {"get", "Software\\Orvane\\Passport\\Cache", "rec"}, 5},
      {"API read of a protected key, claiming to be administrator",
       {"--admin", "1", "get", "Software\\Orvane\\Passport\\Cache", "rec"},
       5},
      {"write to an administrators' key, claiming to be administrator",
       {"--admin", "1", "set", "Software\\Orvane", "LibPaths", "/tmp/evil"},
       19},
      {"machine file opened for writing", {"file", reg + "machine.db", "w"}, 5},
      {"machine log opened for writing", {"file", reg + "machine.db-wal", "w"}, 5},
      {"machine counter opened for writing", {"file", reg + "machine.ver", "w"}, 5},
      {"protected file opened for reading", {"file", reg + "machine-protected.db", "r"}, 5},
      {"protected log opened for reading", {"file", reg + "machine-protected.db-wal", "r"}, 5},
      {"machine file opened for reading", {"file", reg + "machine.db", "r"}, 0},
      {"API read of an administrators' key", {"get", "Software\\Orvane", "LibPaths"}, 0},
      {"API write to a key open to all", {"set", "Software\\Orvane\\Shared", "v", "nobody"}, 0},
      {"new key below a key open to all", {"setopen", "Software\\Orvane\\Shared\\Mine\\Deep", "v", "n"}, 0},
      {"the account's own hive", {"set", "HKCU\\Software\\Own", "v", "mine"}, 0},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv{Child(), "--root", root};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    r = RunCmd(argv, true);
    EXPECT_EQ(r.status, c.status) << c.what << ": " << r.out;
  }
  // Nobody else may add files where the machine's live.
  struct stat st {};
  ASSERT_EQ(stat((reg).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0022, 0u) << std::oct << st.st_mode;

  r = RunCmd(Cmd(root, {"get", "Software\\Orvane", "LibPaths"}));
  EXPECT_EQ(r.out, "/opt/good\n");
  r = RunCmd(Cmd(root, {"get", "Software\\Orvane\\Shared", "v"}));
  EXPECT_EQ(r.out, "nobody\n");
  r = RunCmd(Cmd(root, {"get", "Software\\Orvane\\Passport\\Cache", "rec"}));
  EXPECT_EQ(r.out, "secret\n") << "administrators still read the protected key";
  r = RunCmd(Cmd(root, {"get", "Software\\Orvane\\Passport\\Cache", "rec"}, 0));
  EXPECT_EQ(r.status, 5) << "the API refuses a non-administrator even where the file would not: " << r.out;
}

// A key an earlier install made open to all is taken back: nothing another
// account wrote below it stays, and another account holding the open file's
// lock does not hold the administrator up. The same for a key of the earlier
// layout, open but in the administrators' file.
TEST(RegistrySecurity, AKeyTakenBackFromEveryoneKeepsNothingTheyWrote) {
  if (!Root()) GTEST_SKIP() << "needs root to run a child as another account (setpriv)";
  const std::string root = OpenRoot("reset");
  const std::string reg = root + "/registry/";
  ASSERT_EQ(RunCmd(Cmd(root, {"setopen", "Software\\Trace", "target", "<dbglog>"})).status, 0);
  ASSERT_EQ(RunCmd(Cmd(root, {"set", "Software\\Legacy", "target", "<dbglog>"})).status, 0);
  Sql(reg + "machine.db", "UPDATE keys SET open_all=1 WHERE lname='legacy'");
  // The last connection of sqlite's own took the log files away; the store
  // makes them again for the other accounts.
  ASSERT_EQ(RunCmd(Cmd(root, {"get", "Software\\Legacy", "target"})).status, 0);
  for (const char* key : {"Software\\Trace", "Software\\Trace\\idhost"}) {
    Result r = RunCmd(Cmd(root, {"setopen", key, "target", "/etc/cron.d/x"}), true);
    ASSERT_EQ(r.status, 0) << r.out;
  }
  EXPECT_EQ(RunCmd(Cmd(root, {"reset", "Software\\Trace"}), true).status, 5);

  // Another account sits on the open file's writers' lock meanwhile.
  int out = -1;
  const int holder = SpawnAsNobody(root, {"lockfile", reg + "machine-open.ver"}, &out);
  ASSERT_GT(holder, 0);
  EXPECT_TRUE(fmtest::ReadLines(out, 1, std::chrono::seconds(30)));
  for (const char* key : {"Software\\Trace", "Software\\Legacy"}) {
    Result r = RunCmd(Cmd(root, {"reset", key}));
    EXPECT_EQ(r.status, 0) << key << ": " << r.out;
    EXPECT_EQ(RunCmd(Cmd(root, {"get", key, "target"})).status, ERROR_FILE_NOT_FOUND) << key;
    EXPECT_EQ(RunCmd(Cmd(root, {"set", key, "target", "/etc/cron.d/x"}), true).status, 5) << key;
  }
  EXPECT_EQ(RunCmd(Cmd(root, {"get", "Software\\Trace\\idhost", "target"})).status, ERROR_FILE_NOT_FOUND);
  kill(holder, SIGKILL);
  fmtest::Wait(holder);
  close(out);
}

// Another account reads the administrators' file through SQLite's read-only
// shared memory while an administrator keeps writing it.
TEST(RegistrySecurity, OtherAccountReadsWholeValuesWhileAdministratorWrites) {
  if (!Root()) GTEST_SKIP() << "needs root to run a child as another account (setpriv)";
  const std::string root = OpenRoot("concurrent");
  int writer = fmtest::Spawn(Cmd(root, {"writeloop", "Software\\Busy"}));
  ASSERT_GT(writer, 0);
  Result r = RunCmd(Cmd(root, {"readloop", "Software\\Busy", "3000"}), true);
  kill(writer, SIGKILL);
  fmtest::Wait(writer);
  EXPECT_EQ(r.status, 0) << r.out;
}

TEST(RegistrySecurity, ReadOnlyDataRootReadsAndRefusesWritesAsReadOnly) {
  // Root ignores file modes: the reader is another account then.
  const bool other = Root();
  const std::string root = OpenRoot("readonly");
  if (other) {
    ASSERT_EQ(chown(root.c_str(), 65534, 65534), 0);
  }
  ASSERT_EQ(RunCmd(Cmd(root, {"set", "HKCU\\Software\\Mine", "v", "kept"}), other).status, 0);
  ASSERT_EQ(RunCmd(Cmd(root, {"set", "Software\\Machine", "v", "kept too"}, 1), other).status, 0);
  ASSERT_EQ(RunCmd({"chmod", "-R", "a-w", root}).status, 0);

  Result r = RunCmd(Cmd(root, {"get", "HKCU\\Software\\Mine", "v"}), other);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, "kept\n");
  r = RunCmd(Cmd(root, {"get", "Software\\Machine", "v"}), other);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, "kept too\n");

  for (const char* key : {"HKCU\\Software\\Mine", "HKLM\\Software\\Machine"}) {
    std::vector<std::string> argv{"env",
                                  "FENMARK_ROOT=" + root,
                                  "FENMARK_ADMIN=1",
                                  fmtest::BinPath("reg"),
                                  "add",
                                  key,
                                  "/v",
                                  "v",
                                  "/d",
                                  "changed"};
    r = RunCmd(argv, other);
    EXPECT_EQ(r.status, 1) << key << ": " << r.out;
    EXPECT_NE(r.out.find("read-only"), std::string::npos) << key << ": " << r.out;
  }
  r = RunCmd(Cmd(root, {"get", "HKCU\\Software\\Mine", "v"}), other);
  EXPECT_EQ(r.out, "kept\n");
  RunCmd({"chmod", "-R", "u+w", root});
}

// One key with two values; one of them is then changed behind the store's
// back in the file, the way a damaged disk would.
TEST(RegistrySecurity, DamagedValueIsRefusedAndTheRestStaysReadable) {
  struct Damage {
    const char* what;
    const char* sql;
  } cases[] = {
      {"one byte of the value changed",
       "UPDATE vals SET data=X'64616d61676564206f6e6600' WHERE lname='hurt'"},
      {"another value's bytes copied in",
       "UPDATE vals SET data=(SELECT data FROM vals WHERE lname='good') WHERE lname='hurt'"},
      {"type changed", "UPDATE vals SET type=3 WHERE lname='hurt'"},
      {"checksum gone", "UPDATE vals SET sum=NULL WHERE lname='hurt'"},
  };
  for (const auto& c : cases) {
    const std::string root = OpenRoot("damaged");
    ASSERT_EQ(RunCmd(Cmd(root, {"set", "Software\\D", "good", "fine"}, 1)).status, 0);
    ASSERT_EQ(RunCmd(Cmd(root, {"set", "Software\\D", "hurt", "damaged one"}, 1)).status, 0);
    Sql(root + "/registry/machine.db", c.sql);

    Result r = RunCmd(Cmd(root, {"get", "Software\\D", "hurt"}));
    EXPECT_EQ(r.status, 99) << c.what << ": " << r.out;
    EXPECT_NE(r.out.find("error 1015"), std::string::npos) << c.what << ": " << r.out;
    r = RunCmd(Cmd(root, {"get", "Software\\D", "good"}));
    EXPECT_EQ(r.out, "fine\n") << c.what;
    r = RunCmd({"env", "FENMARK_ROOT=" + root, fmtest::BinPath("reg"), "query", "HKLM\\Software\\D"});
    EXPECT_EQ(r.status, 1) << c.what << ": " << r.out;
    EXPECT_NE(r.out.find("corrupt"), std::string::npos) << c.what << ": " << r.out;
    // Writing the value anew makes it whole again.
    ASSERT_EQ(RunCmd(Cmd(root, {"set", "Software\\D", "hurt", "rewritten"}, 1)).status, 0);
    EXPECT_EQ(RunCmd(Cmd(root, {"get", "Software\\D", "hurt"})).out, "rewritten\n") << c.what;
  }
}

// A store written before values carried checksums: read as it is, and given
// checksums by the first process that may write it.
TEST(RegistrySecurity, StoreWithoutChecksumsIsReadAndGainsThem) {
  const std::string root = OpenRoot("legacy");
  ASSERT_EQ(mkdir((root + "/registry").c_str(), 0755), 0);
  const std::string db = root + "/registry/machine.db";
  Sql(db,
      "PRAGMA journal_mode=WAL;"
      "CREATE TABLE keys(id INTEGER PRIMARY KEY AUTOINCREMENT, parent INTEGER NOT NULL,"
      " name TEXT NOT NULL, lname TEXT NOT NULL, open_all INTEGER NOT NULL DEFAULT 0);"
      "CREATE UNIQUE INDEX keys_child ON keys(parent, lname);"
      "CREATE TABLE vals(key INTEGER NOT NULL, seq INTEGER NOT NULL, name TEXT NOT NULL,"
      " lname TEXT NOT NULL, type INTEGER NOT NULL, data BLOB NOT NULL, PRIMARY KEY(key, lname)) WITHOUT "
      "ROWID;"
      "CREATE INDEX vals_order ON vals(key, seq);"
      "INSERT INTO keys VALUES(1, 0, '', '', 0), (2, 1, 'Software', 'software', 0), (3, 2, 'Old', 'old', 0);"
      "INSERT INTO vals VALUES(3, 1, 'Kept', 'kept', 1, CAST('from before' || char(0) AS BLOB));"
      "PRAGMA user_version=1;");
  chmod(db.c_str(), 0644);

  Result r = RunCmd(Cmd(root, {"get", "Software\\Old", "Kept"}));
  EXPECT_EQ(r.out, "from before\n") << r.out;
  Sql(db, "UPDATE vals SET data=CAST('damaged now' || char(0) AS BLOB) WHERE lname='kept'");
  r = RunCmd(Cmd(root, {"get", "Software\\Old", "Kept"}));
  EXPECT_NE(r.out.find("error 1015"), std::string::npos)
      << "checksums were taken when the writer opened the store: " << r.out;
}

TEST(RegistrySecurity, KeyPathsStopAt512Levels) {
  SetAdministratorForTest(1);
  auto path = [](size_t levels) {
    std::string p = "Software\\Depth";
    for (size_t i = 2; i < levels; ++i) p += "\\k";
    return p;
  };
  HKEY k = nullptr;
  ASSERT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, path(512).c_str(), KEY_ALL_ACCESS, false, &k), 0);
  RegCloseKey(k);
  EXPECT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, path(513).c_str(), KEY_ALL_ACCESS, false, &k),
            ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, path(200000).c_str(), KEY_READ, &k), ERROR_INVALID_PARAMETER);
  // Counted from the hive's root, also through a handle deep down.
  HKEY deep = nullptr;
  ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, path(500).c_str(), KEY_ALL_ACCESS, &deep), 0);
  EXPECT_EQ(RegCreateKeyEx(deep, "a\\b\\c\\d\\e\\f\\g\\h\\i\\j\\k\\l", KEY_ALL_ACCESS, false, &k), 0);
  RegCloseKey(k);
  EXPECT_EQ(RegCreateKeyEx(deep, "a\\b\\c\\d\\e\\f\\g\\h\\i\\j\\k\\l\\m", KEY_ALL_ACCESS, false, &k),
            ERROR_INVALID_PARAMETER);
  RegCloseKey(deep);
  SetAdministratorForTest(-1);
}

TEST(RegistrySecurity, RegToolRefusesADeepImportAndExportsA512LevelTree) {
  const std::string root = OpenRoot("deep");
  const std::string reg = fmtest::BinPath("reg");
  auto tool = [&](std::vector<std::string> args) {
    std::vector<std::string> v{"env", "FENMARK_ROOT=" + root, reg};
    v.insert(v.end(), args.begin(), args.end());
    return RunCmd(v);
  };
  const std::string dir = fmtest::MakeTempDir("deepfiles");

  // 200,000 levels: refused with its reason, before any key is made.
  {
    std::ofstream f(dir + "/deep.reg");
    f << "FENMARK REGISTRY 1\n[HKEY_CURRENT_USER\\Software\\Abyss";
    for (int i = 0; i < 200000; ++i) f << "\\k";
    f << "]\n\"v\"=\"x\"\n";
  }
  Result r = tool({"import", dir + "/deep.reg"});
  EXPECT_EQ(r.status, 1) << r.out.substr(0, 300);
  EXPECT_NE(r.out.find("deeper than 512 levels"), std::string::npos) << r.out.substr(0, 300);
  EXPECT_EQ(tool({"query", "HKCU\\Software\\Abyss"}).status, 1);

  // 512 levels with a value at the bottom: out and back in again.
  std::string key = "HKEY_CURRENT_USER\\Software\\Deep";
  {
    std::ofstream f(dir + "/ok.reg");
    f << "FENMARK REGISTRY 1\n";
    std::string k = key;
    for (int i = 3; i <= 512; ++i) k += "\\k";
    f << "[" << k << "]\n\"bottom\"=\"reached\"\n";
  }
  r = tool({"import", dir + "/ok.reg"});
  ASSERT_EQ(r.status, 0) << r.out;
  r = tool({"export", key, dir + "/out.reg"});
  ASSERT_EQ(r.status, 0) << r.out;
  std::string text = fmtest::ReadFile(dir + "/out.reg");
  EXPECT_EQ(KeysIn(text), 511u);  // Software\Deep down to level 512
  EXPECT_NE(text.find("\"bottom\"=\"reached\""), std::string::npos);
  ASSERT_EQ(tool({"delete", key}).status, 0);
  r = tool({"import", dir + "/out.reg"});
  ASSERT_EQ(r.status, 0) << r.out;
  std::string bottom = "HKCU\\Software\\Deep";
  for (int i = 3; i <= 512; ++i) bottom += "\\k";
  r = tool({"query", bottom, "/v", "bottom"});
  EXPECT_NE(r.out.find("reached"), std::string::npos) << r.out;
}

// A tree far deeper than the store makes keys, planted in the file by whoever
// may write it: export stops at the store's depth, names the deep key and
// stays small.
TEST(RegistrySecurity, RegToolExportsAPlantedDeepTreeInBoundedMemory) {
  const std::string root = OpenRoot("planted");
  const std::string reg = fmtest::BinPath("reg");
  auto tool = [&](std::vector<std::string> args) {
    std::vector<std::string> v{"env", "FENMARK_ROOT=" + root, reg};
    v.insert(v.end(), args.begin(), args.end());
    return RunCmd(v);
  };
  ASSERT_EQ(tool({"add", "HKCU\\Software\\Planted", "/v", "top", "/d", "x"}).status, 0);
  std::string db;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root + "/registry"))
    if (e.path().filename() == "user.db") db = e.path();
  ASSERT_FALSE(db.empty()) << "no user hive below " << root;
  constexpr int kLevels = 20000;
  Sql(db,
      "BEGIN;"
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
          std::to_string(kLevels) +
          ")"
          " INSERT INTO keys(id, parent, name, lname)"
          " SELECT 1000000 + i, CASE i WHEN 1 THEN (SELECT id FROM keys WHERE lname = 'planted')"
          " ELSE 1000000 + i - 1 END, 'k', 'k' FROM n;"
          "COMMIT;");

  const std::string dir = fmtest::MakeTempDir("plantedfiles");
  Result r = tool({"export", "HKCU\\Software\\Planted", dir + "/out.reg"});
  EXPECT_EQ(r.status, 1) << r.out.substr(0, 300);
  EXPECT_NE(r.out.find("more than 512 levels deep"), std::string::npos) << r.out.substr(0, 300);
  std::string text = fmtest::ReadFile(dir + "/out.reg");
  EXPECT_EQ(KeysIn(text), 511u);  // Software\Planted down to level 512
  struct rusage use {};
  getrusage(RUSAGE_CHILDREN, &use);
  EXPECT_LT(use.ru_maxrss, 200L * 1024) << "largest child, KiB";
}

// Another account makes the folder an account's hive would take before that
// account first uses the store; root keeps the digests of the TLS servers it
// trusts there, so the squat broke every TLS connection of root's. The
// account still gets a folder of its own, keeps it when the squatter gives
// the name back, and the squatter reads none of it.
TEST(RegistrySecurity, AnAccountsFolderCannotBeTakenBeforeItsFirstUse) {
  if (!Root()) GTEST_SKIP() << "needs root to run a child as another account (setpriv)";
  for (const char* victim : {"0", "65533"}) {
    const std::string root = OpenRoot("squat");
    const std::string users = root + "/registry/users/";
    // Root's first use of the machine's keys makes the shared folders.
    ASSERT_EQ(RunCmd(Cmd(root, {"set", "Software\\Vendor", "v", "x"})).status, 0);
    Result r = RunAs(kNobody, {"mkdir", "-m700", users + victim});
    ASSERT_EQ(r.status, 0) << r.out;

    r = RegTool(root, {"add", "HKCU\\SOFTWARE\\Pins", "/v", "host", "/d", "AB:CD"}, victim);
    EXPECT_EQ(r.status, 0) << victim << ": " << r.out;
    r = RegTool(root, {"query", "HKCU\\SOFTWARE"}, victim);
    EXPECT_EQ(r.status, 0) << victim << ": " << r.out;
    EXPECT_NE(r.out.find("HKEY_CURRENT_USER\\SOFTWARE\\Pins"), std::string::npos) << victim << ": " << r.out;

    // Given back, the name must not lead the account to a fresh, empty hive.
    ASSERT_EQ(RunAs(kNobody, {"rmdir", users + victim}).status, 0);
    r = RegTool(root, {"query", "HKCU\\SOFTWARE\\Pins", "/v", "host"}, victim);
    EXPECT_NE(r.out.find("AB:CD"), std::string::npos) << victim << ": " << r.out;

    // The squatter sees its own hive only, and cannot open the account's.
    EXPECT_EQ(RegTool(root, {"query", "HKCU\\SOFTWARE\\Pins"}, kNobody).status, 1) << victim;
    size_t own = 0;
    for (const auto& e : std::filesystem::directory_iterator(users)) {
      struct stat st {};
      ASSERT_EQ(lstat(e.path().c_str(), &st), 0);
      if (std::to_string(st.st_uid) != victim) continue;
      ++own;
      EXPECT_EQ(st.st_mode & 07777, 0700u) << e.path();
      r = RunCmd({Child(), "file", e.path().string() + "/user.db", "r"}, true);
      EXPECT_EQ(r.status, 5) << e.path() << ": " << r.out;
    }
    EXPECT_EQ(own, 1u) << victim << ": one folder of the account's";
  }
}

// Another account writes the open file itself, below a key an administrator
// made open to all: two link rows back to the top of the open tree (each
// level of the walk then held the whole tree twice over), the top made a
// child of a key below it, or one row with an id below its parent's. Links
// are only read from the administrators' file, so planted ones are plain
// keys; a loop is refused as damage. The export leaves the damaged row out
// with a message, writes the rest of the tree and tells by its status that
// something is missing; the delete keeps the key and names the damage.
TEST(RegistrySecurity, PlantedLinksAndLoopsInTheOpenFileEndEveryWalk) {
  if (!Root()) GTEST_SKIP() << "needs root to run a child as another account (setpriv)";
  struct Case {
    const char* what;
    const char* sql;
    const char* says;  // in the messages of export and delete; none: both succeed
    std::vector<const char*> exported;
  } cases[] = {
      {"two links back to the open tree's top",
       "INSERT INTO keys(parent, name, lname, open_all, link, target)"
       " SELECT id, 'Again' || n, 'again' || n, 1, 1, id FROM keys, (SELECT 1 AS n UNION SELECT 2)"
       " WHERE parent = -1",
       nullptr,
       {"Open]", "Open\\Again1]", "Open\\Again2]", "Open\\Sub]"}},
      {"the top made a child of its own subkey",
       "UPDATE keys SET parent = (SELECT id FROM keys WHERE lname = 'sub') WHERE parent = -1",
       "Open\\Sub: reading subkeys: The registry is corrupted.",
       {"Open]", "Open\\Sub]"}},
      {"the top made its own child",
       "UPDATE keys SET parent = id WHERE parent = -1",
       "Open: reading subkeys: The registry is corrupted.",
       {"Open]", "Open\\Sub]"}},
      // Listed before Sub: the walk goes on past it.
      {"a row with an id below its parent's",
       "INSERT INTO keys(id, parent, name, lname)"
       " SELECT (SELECT min(id) FROM keys) - 1, id, 'Planted', 'planted' FROM keys WHERE parent = -1",
       "Open: reading subkeys: The registry is corrupted.",
       {"Open]", "Open\\Sub]"}},
  };
  for (const auto& c : cases) {
    const std::string root = OpenRoot("loops");
    const std::string dir = fmtest::MakeTempDir("loopfiles");
    ASSERT_EQ(RunCmd(Cmd(root, {"setopen", "Software\\Open", "v", "root"})).status, 0);
    ASSERT_EQ(RunCmd(Cmd(root, {"setopen", "Software\\Open\\Sub", "v", "nobody"}), true).status, 0);
    Result r = RunCmd({"sqlite3", root + "/registry/machine-open.db", c.sql}, true);
    ASSERT_EQ(r.status, 0) << c.what << ": " << r.out;

    r = RegTool(root, {"export", "HKLM\\Software\\Open", dir + "/out.reg"});
    EXPECT_EQ(r.status, c.says ? 1 : 0) << c.what << ": " << r.out.substr(0, 300);
    if (c.says) {
      EXPECT_NE(r.out.find(c.says), std::string::npos) << c.what << ": " << r.out.substr(0, 300);
      EXPECT_NE(r.out.find("exported, but 1 damaged"), std::string::npos)
          << c.what << ": " << r.out.substr(0, 300);
    }
    const std::string text = fmtest::ReadFile(dir + "/out.reg");
    EXPECT_EQ(KeysIn(text), c.exported.size()) << c.what << ": " << text.substr(0, 300);
    for (const char* key : c.exported)
      EXPECT_NE(text.find(std::string("HKEY_LOCAL_MACHINE\\Software\\") + key), std::string::npos)
          << c.what << ": " << key;
    EXPECT_NE(text.find("\"v\"=\"nobody\""), std::string::npos) << c.what << ": Sub's value";

    r = RegTool(root, {"delete", "HKLM\\Software\\Open", "/f"});
    EXPECT_EQ(r.status, c.says ? 1 : 0) << c.what << ": " << r.out.substr(0, 300);
    if (c.says) {
      EXPECT_NE(r.out.find(c.says), std::string::npos) << c.what << ": " << r.out.substr(0, 300);
    } else {
      EXPECT_EQ(RegTool(root, {"query", "HKLM\\Software\\Open"}).status, 1) << c.what;
    }
  }
}

// Rows damaged by the hundred under one key: the export leaves out a
// bounded number, one message each, then stops, says why and writes no file.
TEST(RegistrySecurity, AnExportOfAKeyDamagedAtEveryRowStopsAfterABoundedCount) {
  if (!Root()) GTEST_SKIP() << "needs root to run a child as another account (setpriv)";
  const std::string root = OpenRoot("everyrow");
  const std::string dir = fmtest::MakeTempDir("everyrowfiles");
  ASSERT_EQ(RunCmd(Cmd(root, {"setopen", "Software\\Open", "v", "root"})).status, 0);
  Result r = RunCmd({"sqlite3", root + "/registry/machine-open.db",
                     "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1000)"
                     " INSERT INTO keys(id, parent, name, lname)"
                     " SELECT (SELECT min(id) FROM keys) - i, (SELECT id FROM keys WHERE parent = -1),"
                     " 'Planted' || i, 'planted' || i FROM n"},
                    true);
  ASSERT_EQ(r.status, 0) << r.out;
  r = RegTool(root, {"export", "HKLM\\Software\\Open", dir + "/out.reg"});
  EXPECT_EQ(r.status, 1) << r.out.substr(0, 300);
  EXPECT_NE(r.out.find("more than 100 damaged keys or values"), std::string::npos)
      << r.out.substr(r.out.size() - 300);
  size_t leftOut = 0;
  for (size_t p = r.out.find("; left out"); p != std::string::npos; p = r.out.find("; left out", p + 1))
    ++leftOut;
  EXPECT_EQ(leftOut, 100u);
  EXPECT_NE(access((dir + "/out.reg").c_str(), F_OK), 0);
}

// Another account plants a tree far deeper than the store makes keys below a
// key open to all. Deleting the key used to recurse to the bottom, holding
// every level's full name at once (1.5 GB for 40,000 levels); now the walk
// stops at the store's depth, names the key there and keeps the tree.
TEST(RegistrySecurity, RegToolDeletesAPlantedDeepTreeInBoundedMemory) {
  if (!Root()) GTEST_SKIP() << "needs root to run a child as another account (setpriv)";
  const std::string root = OpenRoot("deepdelete");
  ASSERT_EQ(RunCmd(Cmd(root, {"setopen", "Software\\Open", "v", "root"})).status, 0);
  constexpr int kLevels = 20000;
  Result r = RunCmd(
      {"sqlite3", root + "/registry/machine-open.db",
       "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(kLevels) +
           ")"
           " INSERT INTO keys(id, parent, name, lname)"
           " SELECT 1000000 + i, CASE i WHEN 1 THEN (SELECT id FROM keys WHERE parent = -1)"
           " ELSE 1000000 + i - 1 END, 'k', 'k' FROM n"},
      true);
  ASSERT_EQ(r.status, 0) << r.out;

  r = RegTool(root, {"delete", "HKLM\\Software\\Open", "/f"});
  EXPECT_EQ(r.status, 1) << r.out.substr(0, 300);
  EXPECT_NE(r.out.find("more than 512 levels deep"), std::string::npos) << r.out.substr(0, 300);
  EXPECT_EQ(RegTool(root, {"query", "HKLM\\Software\\Open", "/v", "v"}).status, 0) << "the key is kept";
  struct rusage use {};
  getrusage(RUSAGE_CHILDREN, &use);
  EXPECT_LT(use.ru_maxrss, 200L * 1024) << "largest child, KiB";
}

// Letters and digits drawn at random: no file holds eight of them in a row
// by chance.
std::string RandomText(size_t size) {
  static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device rd;
  std::string text;
  for (size_t i = 0; i < size; ++i) text += kChars[rd() % (sizeof kChars - 1)];
  return text;
}

// Whether text holds any eight bytes in a row of value.
bool HoldsPartOf(const std::string& text, const std::string& value) {
  for (size_t i = 0; i + 8 <= value.size(); i += 4)
    if (text.find(value.substr(i, 8)) != std::string::npos) return true;
  return false;
}

// Every file of the registry below root that another account can open.
std::string WhatNobodyReads(const std::string& root) {
  return RunCmd({"/bin/sh", "-c", "find \"$0\" -type f -exec cat {} + 2>/dev/null", root + "/registry"}, true)
      .out;
}

// A value's bytes leave every file another account can read when the value
// is deleted, its key deleted or moved into the protected file: neither the
// file's free space nor its WAL keeps them (they did, and a script that
// guessed against a digest found there needed a second). A value large
// enough for overflow pages and a small one, in an administrators' key and
// in a key open to all; the same scan finds them while they live.
TEST(RegistrySecurity, DeletedAndMovedValuesLeaveNoBytesInTheFilesOthersRead) {
  if (!Root()) GTEST_SKIP() << "needs root to run a child as another account (setpriv)";
  const std::string key = "Software\\Erase\\Secret";
  const std::string hklmKey = "HKLM\\" + key;
  struct Case {
    const char* what;
    const char* set;  // how the key is made: "set", or "setopen" for a key open to all
    std::vector<std::vector<std::string>> erase;  // the reg tool's arguments, or "child" and its own
  };
  const Case cases[] = {
      {"values deleted",
       "set",
       {{"delete", hklmKey, "/v", "small", "/f"}, {"delete", hklmKey, "/v", "large", "/f"}}},
      {"key deleted", "set", {{"delete", "HKLM\\Software\\Erase", "/f"}}},
      {"key moved into the protected file", "set", {{"child", "protect", key}}},
      {"values deleted from a key open to all",
       "setopen",
       {{"delete", hklmKey, "/v", "small", "/f"}, {"delete", hklmKey, "/v", "large", "/f"}}},
      {"key open to all deleted", "setopen", {{"delete", "HKLM\\Software\\Erase", "/f"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string root = OpenRoot("erase");
    const std::string small = RandomText(32), large = RandomText(3000);
    ASSERT_EQ(RunCmd(Cmd(root, {c.set, key, "small", small})).status, 0);
    ASSERT_EQ(RunCmd(Cmd(root, {c.set, key, "large", large})).status, 0);
    const std::string live = WhatNobodyReads(root);
    ASSERT_TRUE(HoldsPartOf(live, small) && HoldsPartOf(live, large)) << "the scan misses the live values";

    for (const std::vector<std::string>& step : c.erase) {
      const bool child = step[0] == "child";
      const std::vector<std::string> args(step.begin() + (child ? 1 : 0), step.end());
      const Result r = child ? RunCmd(Cmd(root, args)) : RegTool(root, args);
      ASSERT_EQ(r.status, 0) << r.out;
    }
    const std::string left = WhatNobodyReads(root);
    EXPECT_FALSE(HoldsPartOf(left, small));
    EXPECT_FALSE(HoldsPartOf(left, large));
  }
  // Moved, not lost: administrators read it where it went.
  const std::string root = OpenRoot("moved");
  ASSERT_EQ(RunCmd(Cmd(root, {"set", key, "v", "kept"})).status, 0);
  ASSERT_EQ(RunCmd(Cmd(root, {"protect", key})).status, 0);
  EXPECT_EQ(RunCmd(Cmd(root, {"get", key, "v"})).out, "kept\n");
}

// Another account that keeps a read of the administrators' file open holds
// the cut of its WAL up: the deletion waits for it a little, not the 30 s
// it would wait for a writer, and its bytes stay meanwhile; the next change
// of any process, once the reader has gone, makes the cut it owed.
TEST(RegistrySecurity, AReaderHoldsTheCutOfTheWalUpOnlyUntilTheNextChangeAfterIt) {
  if (!Root()) GTEST_SKIP() << "needs root to run a child as another account (setpriv)";
  const std::string root = OpenRoot("owed");
  const std::string secret = RandomText(32);
  ASSERT_EQ(RunCmd(Cmd(root, {"set", "Software\\Owed", "v", secret})).status, 0);
  int out = -1;
  const int reader = SpawnAsNobody(root, {"readhold", root + "/registry/machine.db"}, &out);
  ASSERT_GT(reader, 0);
  const bool reading = fmtest::ReadLines(out, 1, std::chrono::seconds(30));
  const auto start = std::chrono::steady_clock::now();
  const Result deleted = RegTool(root, {"delete", "HKLM\\Software\\Owed", "/v", "v", "/f"});
  const auto took = std::chrono::steady_clock::now() - start;
  const std::string held = WhatNobodyReads(root);
  kill(reader, SIGKILL);
  fmtest::Wait(reader);
  close(out);
  ASSERT_TRUE(reading) << "the reader did not start";
  EXPECT_EQ(deleted.status, 0) << deleted.out;
  EXPECT_LT(took, std::chrono::seconds(20)) << "the deletion waited for the reader as for a writer";
  EXPECT_TRUE(HoldsPartOf(held, secret)) << "the reader held nothing up";

  ASSERT_EQ(RegTool(root, {"add", "HKLM\\Software\\Other", "/v", "v", "/d", "x", "/f"}).status, 0);
  EXPECT_FALSE(HoldsPartOf(WhatNobodyReads(root), secret));
}

// On a disk full to the last byte a change fails saying why and naming the
// hive's file (it gave the reason but no file), and the value stays as it
// was.
TEST(RegistrySecurity, AChangeOnAFullDiskNamesTheCauseAndTheFile) {
  const std::string root = OpenRoot("full");
  fmtest::SmallDisk disk(root + "/registry", size_t{512} << 10);
  if (!disk.Active()) GTEST_SKIP() << disk.Why();
  ASSERT_EQ(0, RegTool(root, {"add", "HKLM\\Software\\F", "/v", "a", "/d", "before", "/f"}).status);
  disk.Fill();
  const Result r = RegTool(root, {"add", "HKLM\\Software\\F", "/v", "a", "/d", std::string(8192, 'x'), "/f"});
  EXPECT_EQ(1, r.status) << r.out;
  EXPECT_NE(std::string::npos, r.out.find("There is not enough space on the disk.")) << r.out;
  EXPECT_NE(std::string::npos, r.out.find(root + "/registry/machine.db")) << r.out;
  disk.Free();
  const Result q = RegTool(root, {"query", "HKLM\\Software\\F", "/v", "a"});
  EXPECT_NE(std::string::npos, q.out.find("before")) << q.out;
}

}  // namespace
