// The rules behind the two server wizards: domain names of the Edit Domain
// dialog, the module report, the servers section, and the rewrite of the
// token server's configuration file - its line forms, its backup, a failed
// write that must leave the old file, and values the file cannot hold.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>
#include "ClassManager.h"
#include "ValueBag.h"
#include "WizardRules.h"
#include "fmtest.h"

namespace {

using namespace hostclient;

// CheckDomainName returns null for an accepted name and the text to show for a refused one.
// Trimming comes before the other checks: " corp\t" passes although it holds a blank, and " \t\n"
// is refused as empty, not for its spaces.
TEST(DomainName, TrimmedUpperCasedOrRefusedWithTheDialogsText) {
  const std::string invalid =
      "Invalid domain name. A domain name can have up to 15 characters and cannot include spaces.";
  struct Case {
    const char* typed;
    // Null marks a row that must be refused; the loop then leaves the output argument unchecked.
    const char* domain;  // when accepted
    std::string refusal;
  };
  const Case cases[] = {
      {" corp\t", "CORP", ""},
      {"\n\tsales-emea \n", "SALES-EMEA", ""},
      {"abcdefghijklmno", "ABCDEFGHIJKLMNO", ""},  // 15: the longest NetBIOS name
      {"abcdefghijklmnop", nullptr, invalid},      // 16
      {"  abcdefghijklmnop ", nullptr, invalid},   // 16 once trimmed
      {"my corp", nullptr, invalid},
      {"corp\\sales", nullptr, invalid},
      {"", nullptr, "Domain must not be empty."},
      {" \t\n", nullptr, "Domain must not be empty."},
  };
  for (const Case& c : cases) {
    // A fresh string for each row, so an accepted name cannot be one left over from the row
    // before.
    std::string domain;
    const char* refusal = CheckDomainName(c.typed, domain);
    // A null refusal is turned into "" because a std::string cannot be compared with a null
    // pointer. That is why accepted rows carry an empty refusal.
    EXPECT_EQ(c.refusal, refusal ? refusal : "") << '"' << c.typed << '"';
    if (c.domain) {
      EXPECT_EQ(c.domain, domain) << '"' << c.typed << '"';
    }
  }
}

// A negative oper leaves "Oper" out of the status altogether. Without that test the cast would
// store -1 as 4294967295, and the case of a module that tells no state could not be built.
ModuleStatus Module(const char* name, const char* report, int oper) {
  ModuleStatus m;
  m.displayName = BaseString(name);
  m.report = BaseString(report);
  if (oper >= 0) m.status.SetNumber(BaseString("Oper"), static_cast<uint32_t>(oper));
  return m;
}

TEST(ModulesReport, NamesEveryModuleAndTellsWhetherOneWorks) {
  // Starts true, so the check after the empty list proves that ModulesReport cleared it and did
  // not merely leave it alone.
  bool working = true;
  // With no modules the heading is left out too, so callers can take an empty text as "nothing to
  // report".
  EXPECT_EQ("", ModulesReport({}, working));
  EXPECT_FALSE(working);

  // One working module is enough to set the flag, although "Sql" with Oper 2 is reported as an
  // error. The heading ends in CR LF while module lines end in a bare LF; the comparison is exact,
  // so both line ends are part of the rule.
  EXPECT_EQ(
      "Server was contacted with these results:\r\n\r\n"
      "Tolvane Server module \"Ldap\" is working and reported: ready\n"
      "Tolvane Server module \"Sql\" reported an error: no database\n",
      ModulesReport({Module("Ldap", "ready", 1), Module("Sql", "no database", 2)}, working));
  EXPECT_TRUE(working);

  // A module without "Oper" does not work.
  EXPECT_EQ(
      "Server was contacted with these results:\r\n\r\n"
      "Tolvane Server module \"Ldap\" reported an error: \n",
      ModulesReport({Module("Ldap", "", -1)}, working));
  // The flag was true after the call before, so each call has to set it anew. The empty report
  // still leaves the blank after "error:" in the text.
  EXPECT_FALSE(working);
}

// Records what the servers section receives, in order.
class RecordingManager : public Config::Manager {
 public:
  // SetNode and RemoveChildren each add one entry and the other methods add none, so comparing the
  // whole list checks the number and order of the writes.
  std::vector<std::string> calls;
  std::vector<Config::NodeInfo> existing;  // the section before the write
  // The path is ignored and the caller's list is replaced, not added to. An empty `existing`
  // stands for a section without nodes.
  void GetChildren(const BaseString&, std::vector<Config::NodeInfo>& children, uint32_t) override {
    children = existing;
  }
  std::vector<BaseString> ListNodes(const BaseString&, uint32_t) override { return {}; }
  bool NodeExists(const BaseString&, uint32_t) override { return false; }
  void GetNode(Config::NodeInfo&, const BaseString&, uint32_t) override {}
  FacePtr<BaseFace> CreateNodeObject(const BaseString&, const BaseString&, const BaseString&,
                                     uint32_t) override {
    return {};
  }
  void SetNode(const BaseString& path, const Config::NodeInfo& node) override {
    std::string call = std::string("set ") + path.c_str() +
                       " Servers=" + node.data.GetString(BaseString("Servers"), BaseString("<none>")).c_str();
    if (node.data.GetType(BaseString("TrustAnchors")) != Properties::TYPE_NONE)
      call += std::string(" TrustAnchors=") + node.data.GetString(BaseString("TrustAnchors")).c_str();
    calls.push_back(call);
  }
  // Only the call is recorded; `existing` keeps its nodes.
  void RemoveChildren(const BaseString& path) override {
    calls.push_back(std::string("clear ") + path.c_str());
  }
  void DeleteNode(const BaseString&) override {}
  std::vector<BaseString> RegisterAll() override { return {}; }
  BaseFace* QueryInterface(const char*) override { return nullptr; }
  // Reference counting does nothing here: the tests keep the manager on the stack, so no release
  // may ever delete it.
  uint32_t AddRef() override { return 1; }
  bool Release() override { return false; }
};

TEST(ServersSection, ClearedThenOneNodePerRowInRowOrder) {
  RecordingManager manager;
  // ZETA comes before ALPHA so that a sorted write would fail the comparison. CORP has no servers
  // and must still get its node, with an empty value.
  WriteServersConfig(manager, {{"ZETA", "z1"}, {"ALPHA", "a1;a2"}, {"CORP", ""}});
  EXPECT_EQ((std::vector<std::string>{
                "clear /Servers/TokenServers", "set /Servers/TokenServers/ZETA Servers=z1",
                "set /Servers/TokenServers/ALPHA Servers=a1;a2", "set /Servers/TokenServers/CORP Servers="}),
            manager.calls);
  // The record is emptied so that the next comparison sees the second write alone. With no rows
  // the section is still cleared, which is how deleting the last row takes effect.
  manager.calls.clear();
  WriteServersConfig(manager, {});
  EXPECT_EQ(std::vector<std::string>{"clear /Servers/TokenServers"}, manager.calls);
}

// Clearing the section takes the old nodes with it, so the anchors have to be read before the
// clear and set again for each domain that stays. CORP gets its new servers with the old anchors,
// GONE is not written again, and NEW is written without anchors.
TEST(ServersSection, ADomainThatStaysKeepsItsTrustAnchors) {
  RecordingManager manager;
  auto node = [](const char* domain, const char* servers, const char* anchors) {
    Config::NodeInfo n;
    // The domain stands only in the last part of the path; the node's data does not name it.
    n.path = BaseString((std::string("/Servers/TokenServers/") + domain).c_str());
    n.data.SetString(BaseString("Servers"), BaseString(servers));
    n.data.SetString(BaseString("TrustAnchors"), BaseString(anchors));
    return n;
  };
  manager.existing = {node("CORP", "old", "/etc/fenmark/corp.pem"),
                      node("GONE", "g1", "/etc/fenmark/gone.pem")};
  WriteServersConfig(manager, {{"CORP", "s1;s2"}, {"NEW", "n1"}});
  EXPECT_EQ((std::vector<std::string>{
                "clear /Servers/TokenServers",
                "set /Servers/TokenServers/CORP Servers=s1;s2 TrustAnchors=/etc/fenmark/corp.pem",
                "set /Servers/TokenServers/NEW Servers=n1"}),
            manager.calls);
}

// With an empty domain MakeAccount leaves the backslash out, so "svc" survives joining and
// splitting. Two backslashes make the text no account of a domain: "A\B\svc" becomes the user as a
// whole. A leading backslash is dropped and gives an empty domain.
TEST(Account, JoinedAndSplitAtOneBackslashOnly) {
  EXPECT_EQ("CORP\\svc", MakeAccount("CORP", "svc"));
  EXPECT_EQ("svc", MakeAccount("", "svc"));
  struct Case {
    const char* stored;
    const char* domain;
    const char* user;
  };
  for (const Case& c : {Case{"CORP\\svc", "CORP", "svc"}, Case{"svc", "", "svc"},
                        Case{"A\\B\\svc", "", "A\\B\\svc"}, Case{"\\svc", "", "svc"}}) {
    // The domain starts as "x" so that a name without one must clear it; an output left untouched
    // would fail.
    std::string domain = "x", user;
    SplitAccount(c.stored, domain, user);
    EXPECT_EQ(c.domain, domain) << c.stored;
    EXPECT_EQ(c.user, user) << c.stored;
  }
  // These characters would end the quoted value or its line in the configuration file. Semicolon,
  // equals sign, blank and backslash are harmless between the quotes and must stay allowed.
  for (const char* bad : {"a\"b", "a\rb", "a\nb"}) EXPECT_FALSE(IsSafeConfigText(bad)) << bad;
  EXPECT_TRUE(IsSafeConfigText("CORP\\svc p@ss;w=rd"));
}

TEST(ConfigRewrite, UserAndPasswordLinesReplacedOthersKept) {
  struct Case {
    const char* name;
    std::string before;
    std::string after;
  };
  // The text before '=' is compared trimmed, without regard to case, and as a whole: "  user"
  // matches, "  Users" and "# User" do not. A replaced line gets a tab and CR LF whatever it had
  // before. A line holding only CR is not empty and stays, and a last line without a line end
  // gains "\n". Missing lines are not added: the third row has no password line and gets none.
  const Case cases[] = {
      {"lines of any case and indentation", "Ldap {\n  user = \"old\";\n\tPASSWORD=\"x\";\n  Users = 3;\n}\n",
       "Ldap {\n\tUser = \"CORP\\svc\";\r\n\tPassword = \"p w\";\r\n  Users = 3;\n}\n"},
      {"blank lines vanish, lines of only CR stay", "a\n\n\nb\n\r\nc", "a\nb\n\r\nc\n"},
      {"CR of kept lines kept", "Ldap {\r\n User = \"old\";\r\n}\r\n",
       "Ldap {\r\n\tUser = \"CORP\\svc\";\r\n}\r\n"},
      {"a line without '=' compared whole", "Password\n# User = x\n",
       "\tPassword = \"p w\";\r\n# User = x\n"},
      {"empty file", "", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(c.after, RewriteConfigText(c.before, "CORP\\svc", "p w")) << c.name;
}

// Each test gets a directory of its own. SetUp only composes the two paths; neither file exists
// until Write makes it.
class ConfigFile : public ::testing::Test {
 protected:
  void SetUp() override {
    mDir = fmtest::MakeTempDir("tokensrv");
    mCfg = mDir + "/tokensrv.cfg";
    mBak = mDir + "/tokensrv.bak";
  }
  // The mode is set by chmod after writing, because the mode of a file made by ofstream depends on
  // the umask of whoever runs the tests.
  void Write(const std::string& path, const std::string& text, mode_t mode = 0600) {
    std::ofstream(path, std::ios::binary) << text;
    ::chmod(path.c_str(), mode);
  }
  std::vector<std::string> Files() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(mDir))
      names.push_back(e.path().filename().string());
    // directory_iterator gives names in no set order, so they are sorted before the tests compare
    // them with a fixed list.
    std::sort(names.begin(), names.end());
    return names;
  }
  std::string mDir, mCfg, mBak;
};

TEST_F(ConfigFile, RewrittenWithTheOldFileAsBackupAndItsPermissions) {
  const std::string first = "Ldap {\n\tUser = \"OLD\\one\";\n\tPassword = \"old\";\n}\n";
  Write(mCfg, first);
  // A backup is already there, so the rewrite has to replace it and may not stop because the name
  // is taken.
  Write(mBak, "an older backup\n");
  Error error;
  ASSERT_EQ(RewriteResult::kDone, RewriteServerConfig(mCfg, mBak, "CORP\\svc", "new", error));
  const std::string second = "Ldap {\n\tUser = \"CORP\\svc\";\r\n\tPassword = \"new\";\r\n}\n";
  EXPECT_EQ(second, fmtest::ReadFile(mCfg));
  EXPECT_EQ(first, fmtest::ReadFile(mBak)) << "the backup is the previous file, replaced";
  struct stat st {};
  ASSERT_EQ(0, ::stat(mCfg.c_str(), &st));
  // The mask cuts off the file type bits that st_mode also holds. The backup is checked as well,
  // since it keeps the previous password.
  EXPECT_EQ(0600u, st.st_mode & 0777) << "the file holds a password";
  ASSERT_EQ(0, ::stat(mBak.c_str(), &st));
  EXPECT_EQ(0600u, st.st_mode & 0777);

  // Each rewrite keeps the one before.
  ASSERT_EQ(RewriteResult::kDone, RewriteServerConfig(mCfg, mBak, "svc", "newer", error));
  // Only one generation is kept: the first text, which was the backup until now, is gone after the
  // second rewrite.
  EXPECT_EQ(second, fmtest::ReadFile(mBak));
  EXPECT_EQ((std::vector<std::string>{"tokensrv.bak", "tokensrv.cfg"}), Files()) << "no temporary file left";
}

TEST_F(ConfigFile, AMissingFileIsSkippedAndNotMade) {
  Error error;
  EXPECT_EQ(RewriteResult::kSkipped, RewriteServerConfig(mCfg, mBak, "svc", "pw", error));
  // No backup may appear either when there was nothing to back up.
  EXPECT_TRUE(Files().empty());
}

// The file system refuses the new content half-way (a file size limit
// between the old and the new size): the old file stays whole, the failure
// is reported, and nothing half-written is left beside it.
TEST_F(ConfigFile, AFailedWriteLeavesTheOldFileAndSaysWhy) {
  const std::string old = "Ldap {\n\tUser = \"a\";\n\tPassword = \"b\";\n}\n";
  Write(mCfg, old);
  // The old text has 39 bytes and this name 156, so the new text cannot fit under the limit of 47.
  // SIGXFSZ is ignored because its default action ends the process; ignored, it lets the write
  // fail with an error the code can report.
  const std::string longName(4 * old.size(), 'u');
  ::signal(SIGXFSZ, SIG_IGN);
  rlimit saved{};
  ASSERT_EQ(0, ::getrlimit(RLIMIT_FSIZE, &saved));
  rlimit limited = saved;
  // Only the soft limit is lowered; the hard limit stays, so the process may raise it again
  // without privileges.
  limited.rlim_cur = old.size() + 8;
  ASSERT_EQ(0, ::setrlimit(RLIMIT_FSIZE, &limited));
  Error error;
  const RewriteResult result = RewriteServerConfig(mCfg, mBak, longName, "b", error);
  // The limit holds for the whole process, so it is lifted before any check that could leave the
  // test or write output.
  ASSERT_EQ(0, ::setrlimit(RLIMIT_FSIZE, &saved));
  EXPECT_EQ(RewriteResult::kFailed, result);
  EXPECT_NE(0u, error.GetCode());
  EXPECT_FALSE(error.Format().IsEmpty());
  EXPECT_EQ(old, fmtest::ReadFile(mCfg));
  // The backup has the old 39 bytes, fits under the limit and stays. A third name here would be
  // the unfinished new file.
  EXPECT_EQ((std::vector<std::string>{"tokensrv.bak", "tokensrv.cfg"}), Files());
}

// What the wizard writes, the server's own reader reads back.
TEST_F(ConfigFile, TheServersReaderReadsTheRewrittenAccount) {
  // The plug-in has to be registered before the factory class is asked for below.
  GetClassMgr()->Register(BaseString(fmtest::BinPath("filebag.so").c_str()));
  Write(mCfg, "# token server\nLdap {\n\tUser = \"x\";\n\n\tPassword = \"y\";\n}\r\n");
  Error error;
  // The password holds the characters that could upset a reader: a blank, ';', '=' and a backslash
  // followed by the letter t. Those last two must come back as two characters, not as a tab.
  ASSERT_EQ(RewriteResult::kDone, RewriteServerConfig(mCfg, mBak, "CORP\\svc", "s e;c=r\\t", error));
  FacePtr<ValueBagFactory> factory(BaseString("CID_FileValueBagFactory"), BaseString(""));
  FacePtr<ValueBag> ldap = factory->Open(BaseString(mCfg.c_str()))->GetSection(BaseString("Ldap"));
  EXPECT_STREQ("CORP\\svc", ldap->GetValue(BaseString("User")).GetString().c_str());
  EXPECT_STREQ("s e;c=r\\t", ldap->GetValue(BaseString("Password")).GetString().c_str());
}

}  // namespace
