// The configuration manager in one process, created through the class
// manager as its clients create it, over the registry store of a fresh data
// root.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "Archive.h"
#include "ClassManager.h"
#include "ConfigManager.h"
#include "ConfigStore.h"
#include "Error.h"
#include "ErrorCodes.h"
#include "fmtest.h"
#include "plat/caller.h"
#include "plat/registry.h"
#include "plat/regkey.h"
#include "plat/testhooks.h"

namespace fs = std::filesystem;

namespace {

BaseString S(const char* s) { return BaseString(s); }
std::string Str(const BaseString& s) { return s.c_str(); }

std::vector<std::string> Strs(const std::vector<BaseString>& v) {
  std::vector<std::string> out;
  for (const BaseString& s : v) out.push_back(s.c_str());
  return out;
}

Config::NodeInfo Node(const char* name, const char* description,
                      std::vector<std::pair<const char*, const char*>> strings) {
  Config::NodeInfo n;
  n.name = S(name);
  n.description = S(description);
  for (auto& [k, v] : strings) n.data.SetString(S(k), S(v));
  return n;
}

// The code of the newest layer of what f throws; 0 when nothing is thrown.
template <class F>
uint32_t CodeOf(F&& f, std::string* text = nullptr) {
  try {
    f();
  } catch (const Error& e) {
    if (text) *text = e.Format().c_str();
    return e.GetCode();
  }
  return 0;
}

class ConfigTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const std::string dir = fmtest::MakeTempDir("plugins");
    for (const char* f : {"config.so", "configtestlib.so"}) fs::copy_file(fmtest::BinPath(f), dir + "/" + f);
    GetClassMgr()->Register(BaseString(dir.c_str()));
  }
  void SetUp() override {
    plat::SetAdministratorForTest(1);
    ASSERT_EQ(0, plat::RegKey::DeleteTree(plat::HKEY_LOCAL_MACHINE, config::kRootKey));
    mMgr = FacePtr<Config::Manager>(S("CID_Config::Manager"), S(""));
  }
  void TearDown() override { plat::SetAdministratorForTest(-1); }

  // Two device nodes and two driver nodes, as their components register them.
  void WriteTwoByTwo() {
    mMgr->SetNode(S("/Device/Biometrics/Vorlane/Quillex"),
                  Node("Fingerprint reader", "Fenmark fingerprint reader",
                       {{"ClassId", "CID_CfgTest::Device"}, {"DeviceLock", "CID_DevQx::DevQxLock"}}));
    mMgr->SetNode(S("/Device/Biometrics/Keltro/K2"),
                  Node("Second reader", "Keltro reader", {{"ClassId", "CID_CfgTest::Plain"}}));
    mMgr->SetNode(S("/Driver/Biometrics/Algorithm/Tesmarin"),
                  Node("Driver for Fenmark fingerprint reader",
                       "Driver for Fenmark fingerprint reader matching algorithms",
                       {{"ClassId", "CID_CfgTest::TemplateSet"}}));
    Config::NodeInfo vorlane = Node("Vorlane driver", "", {});
    vorlane.data.SetNumber(S("CID_VrlQx::Device.Tbx_Logon"), 0);
    mMgr->SetNode(S("/Driver/Biometrics/Vorlane"), vorlane);
  }

  FacePtr<Config::Manager> mMgr;
};

TEST_F(ConfigTest, TwoDevicesAndTwoDriversListReadWriteAndRemove) {
  WriteTwoByTwo();
  // The nearest nodes below a path, whatever folders lie between, in the
  // store's sorted order; the trailing "/" and the case do not matter.
  EXPECT_EQ((std::vector<std::string>{"/Device/Biometrics/Keltro/K2", "/Device/Biometrics/Vorlane/Quillex"}),
            Strs(mMgr->ListNodes(S("/Device/Biometrics/"), 0)));
  EXPECT_EQ((std::vector<std::string>{"/Driver/Biometrics/Algorithm/Tesmarin", "/Driver/Biometrics/Vorlane"}),
            Strs(mMgr->ListNodes(S("//driver/BIOMETRICS"), 0)));
  EXPECT_TRUE(mMgr->ListNodes(S("/Servers/TokenServers"), 0).empty());

  std::vector<Config::NodeInfo> devices;
  mMgr->GetChildren(S("/Device/Biometrics"), devices, 0);
  ASSERT_EQ(2u, devices.size());
  const Config::NodeInfo& q = devices[1];
  EXPECT_EQ("/Device/Biometrics/Vorlane/Quillex", Str(q.path));
  EXPECT_EQ("", Str(q.secondPath));
  EXPECT_FALSE(q.flag);
  EXPECT_EQ("Fingerprint reader", Str(q.name));
  EXPECT_EQ("Fenmark fingerprint reader", Str(q.description));
  EXPECT_EQ((std::vector<std::string>{"ClassId", "DeviceLock"}), Strs(q.data.EnumProperties()));
  EXPECT_EQ("CID_DevQx::DevQxLock", Str(q.data.GetString(S("DeviceLock"))));

  // Exists and read, as the logon check asks them: nodes only, not folders.
  EXPECT_TRUE(mMgr->NodeExists(S("/Device/Biometrics/Vorlane/Quillex"), 0));
  EXPECT_FALSE(mMgr->NodeExists(S("/Device/Biometrics/Vorlane"), 0));
  EXPECT_FALSE(mMgr->NodeExists(S("/Device/Nothing"), 0));
  EXPECT_FALSE(mMgr->NodeExists(S("/"), 0));
  Config::NodeInfo driver;
  mMgr->GetNode(driver, S("/Driver/Biometrics/Vorlane"), 0);
  EXPECT_EQ(0u, driver.data.GetNumber(S("CID_VrlQx::Device.Tbx_Logon"), 1));
  for (const char* missing : {"/Device/Biometrics/Vorlane", "/Device/Nothing", "/"}) {
    SCOPED_TRACE(missing);
    std::string text;
    EXPECT_EQ(ERROR_CONFIG_NOT_FOUND, CodeOf([&] { mMgr->GetNode(S(missing), 0); }, &text));
    EXPECT_NE(std::string::npos, text.find("does not exist")) << text;
  }

  // A write replaces the whole record: values not written again are gone.
  Config::NodeInfo changed = Node("Fingerprint reader", "changed", {{"ClassId", "CID_CfgTest::Device"}});
  changed.flag = true;
  changed.secondPath = S("/Other");
  changed.data.SetNumber(S("UseTbxLogon"), 0);
  changed.data.SetBinary(S("Blob"), Binary("\x00\x01\xff", 3));
  mMgr->SetNode(S("/device/biometrics/vorlane/quillex"), changed);
  const Config::NodeInfo reread = mMgr->GetNode(S("/Device/Biometrics/Vorlane/Quillex"), 0);
  EXPECT_TRUE(reread.flag);
  EXPECT_EQ("/Other", Str(reread.secondPath));
  EXPECT_EQ("changed", Str(reread.description));
  EXPECT_EQ(Properties::TYPE_NONE, reread.data.GetType(S("DeviceLock")));
  EXPECT_EQ(0u, reread.data.GetNumber(S("UseTbxLogon"), 7));
  EXPECT_EQ(3u, reread.data.GetBinary(S("Blob")).GetSize());
  // The spelling first written stays.
  EXPECT_EQ((std::vector<std::string>{"/Device/Biometrics/Keltro/K2", "/Device/Biometrics/Vorlane/Quillex"}),
            Strs(mMgr->ListNodes(S("/Device/Biometrics/"), 0)));

  // Removing one node takes what lies below it; removing the children of a
  // path keeps the path's own record and the rest of the tree.
  mMgr->DeleteNode(S("/Driver/Biometrics/Algorithm"));
  EXPECT_EQ((std::vector<std::string>{"/Driver/Biometrics/Vorlane"}),
            Strs(mMgr->ListNodes(S("/Driver/Biometrics/"), 0)));
  mMgr->DeleteNode(S("/Driver/Biometrics/Algorithm"));  // missing: done
  mMgr->SetNode(S("/Device"), Node("devices", "", {}));
  mMgr->RemoveChildren(S("/Device"));
  EXPECT_TRUE(mMgr->ListNodes(S("/Device/Biometrics/"), 0).empty());
  EXPECT_TRUE(mMgr->NodeExists(S("/Device"), 0));
  // The test plug-in's providers are mounted at "/Loop" and "/Passport/Test"
  // throughout.
  EXPECT_EQ((std::vector<std::string>{"/Device", "/Driver/Biometrics/Vorlane", "/Loop", "/Passport/Test"}),
            Strs(mMgr->ListNodes(S("/"), 0)));
}

// The token-servers page: remove every domain node, then write the rows.
TEST_F(ConfigTest, RemovingChildrenThenWritingReplacesASection) {
  for (const char* d : {"OLD1", "OLD2"})
    mMgr->SetNode(BaseString("/Servers/TokenServers/") + d, Node("", "", {{"Servers", "x"}}));
  mMgr->RemoveChildren(S("/Servers/TokenServers"));
  mMgr->SetNode(S("/Servers/TokenServers/EAST"), Node("", "", {{"Servers", "alpha;zeta"}}));
  std::vector<Config::NodeInfo> children;
  mMgr->GetChildren(S("/Servers/TokenServers"), children, 0);
  ASSERT_EQ(1u, children.size());
  EXPECT_EQ("/Servers/TokenServers/EAST", Str(children[0].path));
  EXPECT_EQ("alpha;zeta", Str(children[0].data.GetString(S("Servers"))));
}

TEST_F(ConfigTest, CreateNodeObjectCreatesTheNamedClassAndGivesItItsEntry) {
  WriteTwoByTwo();
  FacePtr<BaseFace> face =
      mMgr->CreateNodeObject(S("/Device/Biometrics/Vorlane/Quillex"), S("ClassId"), S(""), 0);
  FacePtr<Config::EntryAware> device;
  device.QueryFace(face);
  const Config::NodeInfo entry = device->GetEntry();
  EXPECT_EQ("/Device/Biometrics/Vorlane/Quillex", Str(entry.path));
  EXPECT_EQ("Fingerprint reader", Str(entry.name));
  EXPECT_EQ("CID_DevQx::DevQxLock", Str(entry.data.GetString(S("DeviceLock"))));

  // A class that is not entry-aware is created all the same.
  FacePtr<BaseFace> plain = mMgr->CreateNodeObject(S("/Device/Biometrics/Keltro/K2"), S("ClassId"), S(""), 0);
  FacePtr<Config::EntryAware> none;
  none.QueryFaceOrNull(plain);
  EXPECT_TRUE(plain != 0);
  EXPECT_TRUE(none == 0);

  // An unknown class gives the class manager's own error.
  mMgr->SetNode(S("/Device/Biometrics/Ghost"), Node("", "", {{"ClassId", "CID_CfgTest::NoSuchClass"}}));
  const uint32_t direct =
      CodeOf([] { CreateInstance(S(""), S("CID_CfgTest::NoSuchClass"), S("IID_BaseFace")); });
  ASSERT_NE(0u, direct);
  EXPECT_EQ(direct,
            CodeOf([&] { mMgr->CreateNodeObject(S("/Device/Biometrics/Ghost"), S("ClassId"), S(""), 0); }));

  // No class named, or a number where the name belongs; no node at all.
  Config::NodeInfo numbered;
  numbered.data.SetNumber(S("ClassId"), 7);
  mMgr->SetNode(S("/Device/Biometrics/Numbered"), numbered);
  std::string text;
  EXPECT_EQ(ERROR_CONFIG_NO_CLASS,
            CodeOf([&] { mMgr->CreateNodeObject(S("/Driver/Biometrics/Vorlane"), S("ClassId"), S(""), 0); },
                   &text));
  EXPECT_NE(std::string::npos, text.find("/Driver/Biometrics/Vorlane")) << text;
  EXPECT_EQ(ERROR_CONFIG_NO_CLASS, CodeOf([&] {
              mMgr->CreateNodeObject(S("/Device/Biometrics/Numbered"), S("ClassId"), S(""), 0);
            }));
  EXPECT_EQ(ERROR_CONFIG_NOT_FOUND,
            CodeOf([&] { mMgr->CreateNodeObject(S("/Nowhere"), S("ClassId"), S(""), 0); }));
}

TEST_F(ConfigTest, SelfRegisteringClassesWriteTheirNodes) {
  const std::vector<std::string> paths = Strs(mMgr->RegisterAll());
  // Each class answers an empty string and its path; the order is the class
  // manager's.
  EXPECT_EQ(4u, paths.size());
  for (const char* p : {"/Device/Biometrics/Vorlane/Quillex", "/Driver/Biometrics/Algorithm/Tesmarin"})
    EXPECT_NE(paths.end(), std::find(paths.begin(), paths.end(), p)) << p;
  const Config::NodeInfo driver = mMgr->GetNode(S("/Driver/Biometrics/Algorithm/Tesmarin"), 0);
  EXPECT_EQ("Driver for Fenmark fingerprint reader", Str(driver.name));
  EXPECT_EQ("Driver for Fenmark fingerprint reader matching algorithms", Str(driver.description));
  EXPECT_EQ("CID_CfgTest::TemplateSet", Str(driver.data.GetString(S("ClassId"))));
  // The template set made from its node knows its node.
  FacePtr<Config::EntryAware> set(mMgr->CreateNodeObject(driver.path, S("ClassId"), S(""), 0));
  EXPECT_EQ("/Driver/Biometrics/Algorithm/Tesmarin", Str(set->GetEntry().path));
}

TEST_F(ConfigTest, AProviderPresentsTheNodesAtItsMountPoint) {
  // No devices: the provider has no nodes, and its mount point no data.
  std::vector<Config::NodeInfo> nodes;
  mMgr->GetChildren(S("/Passport/Test"), nodes, 0);
  EXPECT_TRUE(nodes.empty());
  EXPECT_TRUE(mMgr->NodeExists(S("/Passport/Test"), 0));

  WriteTwoByTwo();
  // A record the store holds below a mount point (written there before the
  // provider came) is hidden by it.
  config::Store().Write({"Passport", "Test", "Hidden"}, Node("", "", {}));
  mMgr->SetNode(S("/Passport/Local"), Node("local", "", {{"DSN", "PASSTYPE=Local"}}));
  mMgr->GetChildren(S("/Passport/Test/"), nodes, 0);
  ASSERT_EQ(4u, nodes.size());  // every device with every driver, device by device
  const std::vector<std::string> wanted = {
      "/Device/Biometrics/Keltro/K2|/Driver/Biometrics/Algorithm/Tesmarin",
      "/Device/Biometrics/Keltro/K2|/Driver/Biometrics/Vorlane",
      "/Device/Biometrics/Vorlane/Quillex|/Driver/Biometrics/Algorithm/Tesmarin",
      "/Device/Biometrics/Vorlane/Quillex|/Driver/Biometrics/Vorlane",
  };
  FacePtr<Config::Utils> utils(S("CID_Config::Utils"), S(""));
  for (size_t i = 0; i < nodes.size(); ++i) {
    const std::string path = Str(nodes[i].path);
    ASSERT_EQ(0u, path.rfind("/Passport/Test/", 0)) << path;
    const std::string id = path.substr(15);
    EXPECT_EQ(std::string::npos, id.find('/')) << id;
    const size_t bar = id.find('|');
    EXPECT_EQ(wanted[i], Str(utils->Decode(BaseString(id.substr(0, bar).c_str()))) + "|" +
                             Str(utils->Decode(BaseString(id.substr(bar + 1).c_str()))));
    EXPECT_EQ("CID_CfgTest::Plain", Str(nodes[i].data.GetString(S("ClassId"))));
  }
  EXPECT_EQ("Test Passport - Second reader", Str(nodes[0].name));
  EXPECT_EQ(Str(nodes[2].path), Str(mMgr->ListNodes(S("/Passport/Test"), 0)[2]));

  // Each of them exists, reads, and makes its object; others do not exist.
  EXPECT_TRUE(mMgr->NodeExists(nodes[3].path, 0));
  EXPECT_FALSE(mMgr->NodeExists(S("/Passport/Test/Hidden"), 0));
  EXPECT_EQ(ERROR_CONFIG_NOT_FOUND, CodeOf([&] { mMgr->GetNode(S("/Passport/Test/Hidden"), 0); }));
  EXPECT_EQ(Str(nodes[3].data.GetString(S("DSN"))),
            Str(mMgr->GetNode(nodes[3].path, 0).data.GetString(S("DSN"))));
  FacePtr<BaseFace> object = mMgr->CreateNodeObject(nodes[3].path, S("ClassId"), S(""), 0);
  EXPECT_TRUE(object != 0);

  // Above the mount point it is one node among the store's; it shows the
  // provider's default node.
  mMgr->SetNode(S("/Driver/Passport/Test"),
                Node("", "", {{"DefaultPassport", Str(nodes[1].path).substr(15).c_str()}}));
  std::vector<Config::NodeInfo> passports;
  mMgr->GetChildren(S("/Passport"), passports, 0);
  ASSERT_EQ(2u, passports.size());
  EXPECT_EQ("/Passport/Local", Str(passports[0].path));
  EXPECT_EQ("/Passport/Test", Str(passports[1].path));
  EXPECT_EQ(Str(nodes[1].data.GetString(S("DSN"))), Str(passports[1].data.GetString(S("DSN"))));
  EXPECT_EQ(0u, Str(passports[1].data.GetString(S("DSN"))).rfind("PASSTYPE=TestPassport/", 0));

  // Writes below the mount point reach the provider, whose errors pass on.
  EXPECT_EQ(0xE72B001Au, CodeOf([&] { mMgr->SetNode(nodes[0].path, Node("", "", {})); }));
  EXPECT_EQ(0xE72B001Au, CodeOf([&] { mMgr->DeleteNode(nodes[0].path); }));
  EXPECT_EQ(0xE72B001Au, CodeOf([&] { mMgr->RemoveChildren(S("/Passport/Test")); }));
  EXPECT_EQ(ERROR_CONFIG_PATH, CodeOf([&] { mMgr->DeleteNode(S("/Passport/Test")); }));

  // A provider's leaves have no subnodes, even when the provider answers
  // every path with the same list; a provider that asks for its own nodes
  // is stopped.
  mMgr->GetChildren(nodes[0].path, nodes, 0);
  EXPECT_TRUE(nodes.empty());
  std::string text;
  EXPECT_EQ(ERROR_GENERAL, CodeOf([&] { mMgr->ListNodes(S("/Loop"), 0); }, &text)) << text;
  EXPECT_NE(std::string::npos, text.find("without end")) << text;

  // Damaged mount data mount nothing.
  EXPECT_FALSE(mMgr->NodeExists(S("/Bad/Mount"), 0));
  EXPECT_TRUE(mMgr->ListNodes(S("/Bad"), 0).empty());
}

TEST_F(ConfigTest, EncodeLeavesNoCharacterOfTheSetAndDecodeUndoesIt) {
  FacePtr<Config::Utils> u(S("CID_Config::Utils"), S(""));
  const BaseString set("/\\*;");
  for (const char* text :
       {"", "plain", "/Device/Biometrics/Vorlane/Quillex", "a\\b*c;d", "100%", "%2F", "|x|"}) {
    SCOPED_TRACE(text);
    const std::string encoded = Str(u->Encode(S(text), set));
    EXPECT_EQ(std::string::npos, encoded.find_first_of("/\\*;")) << encoded;
    EXPECT_EQ(text, Str(u->Decode(BaseString(encoded.c_str()))));
  }
  for (const char* bad : {"%", "%4", "%G1", "%2f", "x%00"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(ERROR_CONFIG_ENCODING, CodeOf([&] { u->Decode(S(bad)); }));
  }
  // The escape character and hex digits cannot be kept out.
  EXPECT_EQ(ERROR_CONFIG_ENCODING, CodeOf([&] { u->Encode(S("x"), S("%")); }));
  EXPECT_EQ(ERROR_CONFIG_ENCODING, CodeOf([&] { u->Encode(S("x"), S("A")); }));
}

TEST_F(ConfigTest, PathsTheStoreCannotHoldAreRefused) {
  const std::string tooLong = "/" + std::string(256, 'x');
  std::string deep;
  for (int i = 0; i < 65; ++i) deep += "/d";
  for (const std::string& bad :
       {std::string("/Device/Back\\slash"), std::string("/Tab\there"), tooLong, deep}) {
    SCOPED_TRACE(bad);
    const BaseString path(bad.c_str());
    std::string text;
    EXPECT_EQ(ERROR_CONFIG_PATH, CodeOf([&] { mMgr->SetNode(path, Node("", "", {})); }, &text));
    EXPECT_NE(std::string::npos, text.find("is not valid")) << text;
    EXPECT_EQ(ERROR_CONFIG_PATH, CodeOf([&] { mMgr->NodeExists(path, 0); }));
  }
  EXPECT_EQ((std::vector<std::string>{"/Loop", "/Passport/Test"}), Strs(mMgr->ListNodes(S("/"), 0)));
  EXPECT_EQ(ERROR_CONFIG_PATH, CodeOf([&] { mMgr->SetNode(S("/"), Node("", "", {})); }));
}

TEST_F(ConfigTest, WithoutAdministratorRightsTheTreeReadsButRefusesChanges) {
  WriteTwoByTwo();
  plat::SetAdministratorForTest(0);
  EXPECT_EQ(2u, mMgr->ListNodes(S("/Device/Biometrics"), 0).size());
  std::string text;
  EXPECT_EQ(ERROR_CONFIG_STORE,
            CodeOf([&] { mMgr->SetNode(S("/Device/Biometrics/Keltro/K2"), Node("", "", {})); }, &text));
  EXPECT_NE(std::string::npos, text.find("/Device/Biometrics/Keltro/K2")) << text;
  EXPECT_NE(0u, CodeOf([&] { mMgr->RemoveChildren(S("/Device")); }));
  EXPECT_EQ("Second reader", Str(mMgr->GetNode(S("/Device/Biometrics/Keltro/K2"), 0).name));
}

// A call that the service serves for another account (a CallAs around it)
// changes nothing of the tree that the account could not change itself: the
// writes an attacker tried through the service, each refused as fmconfig
// refuses them ("Access is denied."), the tree as it was.
TEST_F(ConfigTest, ACallServedForAnotherAccountChangesNothing) {
  WriteTwoByTwo();
  Config::NodeInfo corp = Node("CORP", "", {{"Servers", "dc1.corp.example"}});
  mMgr->SetNode(S("/Servers/TokenServers/CORP"), corp);
  Config::NodeInfo moved = mMgr->GetNode(S("/Device/Biometrics/Vorlane/Quillex"), 0);
  moved.data.SetString(S("ClassId"), S("CID_CfgTest::Plain"));
  const struct {
    const char* what;
    std::function<void()> write;
  } tries[] = {
      {"remove /Device/Biometrics", [&] { mMgr->DeleteNode(S("/Device/Biometrics")); }},
      {"empty /Device", [&] { mMgr->RemoveChildren(S("/Device")); }},
      {"change a device's ClassId", [&] { mMgr->SetNode(S("/Device/Biometrics/Vorlane/Quillex"), moved); }},
      {"point CORP elsewhere",
       [&] {
         mMgr->SetNode(S("/Servers/TokenServers/CORP"), Node("CORP", "", {{"Servers", "evil.example"}}));
       }},
  };
  {
    const plat::CallAs nobody(65534);
    for (const auto& t : tries) {
      std::string text;
      EXPECT_EQ(ERROR_CONFIG_STORE, CodeOf(t.write, &text)) << t.what;
      EXPECT_NE(std::string::npos, text.find("Access is denied.")) << t.what << ": " << text;
    }
  }
  EXPECT_EQ(2u, mMgr->ListNodes(S("/Device/Biometrics"), 0).size());
  EXPECT_EQ(
      "CID_CfgTest::Device",
      Str(mMgr->GetNode(S("/Device/Biometrics/Vorlane/Quillex"), 0).data.GetString(S("ClassId"), S(""))));
  EXPECT_EQ("dc1.corp.example",
            Str(mMgr->GetNode(S("/Servers/TokenServers/CORP"), 0).data.GetString(S("Servers"), S(""))));
}

// Records as they could be found in the store after a foreign write or a
// damaged file: every one is refused with the node's path, and the rest of
// the tree stays readable.
TEST_F(ConfigTest, DamagedRecordsInTheStoreAreRefused) {
  const Binary good = config::BuildRecord(Node("n", "d", {{"ClassId", "CID_X"}}));
  const std::vector<uint8_t> goodBytes(good.GetBegin(), good.GetEnd());
  auto with = [&](size_t at, uint8_t value) {
    std::vector<uint8_t> b = goodBytes;
    b[at] = value;
    return b;
  };
  auto bytesOf = [](auto build) {
    Binary b;
    WriteArchive a(b);
    build(a);
    return std::vector<uint8_t>(b.GetBegin(), b.GetEnd());
  };
  struct Case {
    const char* what;
    uint32_t type;
    std::vector<uint8_t> bytes;
  };
  std::vector<uint8_t> trailing = goodBytes;
  trailing.push_back(0);
  const std::vector<Case> cases = {
      {"a string value", plat::REG_SZ, {'a', 0}},
      {"a number", plat::REG_DWORD, {1, 0, 0, 0}},
      {"no bytes", plat::REG_BINARY, {}},
      {"no archive", plat::REG_BINARY, {1, 2, 3, 4, 5, 6, 7, 8}},
      {"another version", plat::REG_BINARY, with(4, 2)},
      {"cut short", plat::REG_BINARY, std::vector<uint8_t>(goodBytes.begin(), goodBytes.end() - 3)},
      {"bytes after the record", plat::REG_BINARY, trailing},
      {"a flag of 7", plat::REG_BINARY, bytesOf([](WriteArchive& a) {
         a << config::kRecordVersion;
         a.WriteString(S(""));
         a << uint8_t{7};
       })},
      {"a bag count past the end", plat::REG_BINARY, bytesOf([](WriteArchive& a) {
         a << config::kRecordVersion;
         a.WriteString(S(""));
         a << uint8_t{0} << kPropertiesMarker << uint32_t{0x10000000};
       })},
      {"a string length past the end", plat::REG_BINARY, bytesOf([](WriteArchive& a) {
         a << config::kRecordVersion << uint32_t{0x7fffffff} << uint32_t{65001};
       })},
      {"larger than a record may be", plat::REG_BINARY, std::vector<uint8_t>(config::kMaxRecordBytes + 1, 0)},
  };
  mMgr->SetNode(S("/Bad/Good"), Node("fine", "", {}));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    plat::RegKey key;
    ASSERT_EQ(0, key.Create(plat::HKEY_LOCAL_MACHINE,
                            (std::string(config::kRootKey) + "\\Bad\\Node1").c_str(), plat::KEY_ALL_ACCESS));
    ASSERT_EQ(0, key.WriteValue(config::kRecordValue, c.type, c.bytes.data(),
                                static_cast<uint32_t>(c.bytes.size())));
    std::string text;
    EXPECT_EQ(ERROR_CONFIG_DATA, CodeOf([&] { mMgr->GetNode(S("/Bad/Node1"), 0); }, &text));
    EXPECT_NE(std::string::npos, text.find("'/Bad/Node1' is damaged")) << text;
    EXPECT_EQ(ERROR_CONFIG_DATA,
              CodeOf([&] { mMgr->CreateNodeObject(S("/Bad/Node1"), S("ClassId"), S(""), 0); }));
    // The paths still list, and the other nodes still read and change.
    EXPECT_EQ((std::vector<std::string>{"/Bad/Good", "/Bad/Node1"}), Strs(mMgr->ListNodes(S("/Bad"), 0)));
    EXPECT_EQ("fine", Str(mMgr->GetNode(S("/Bad/Good"), 0).name));
  }
  // A key whose name no path can spell is refused when it would be listed.
  const std::string oddKey = std::string(config::kRootKey) + "\\Bad\\a/b";
  {
    plat::RegKey odd;
    ASSERT_EQ(0, odd.Create(plat::HKEY_LOCAL_MACHINE, oddKey.c_str(), plat::KEY_ALL_ACCESS));
  }
  std::string text;
  EXPECT_EQ(ERROR_CONFIG_DATA, CodeOf([&] { mMgr->ListNodes(S("/Bad"), 0); }, &text));
  EXPECT_NE(std::string::npos, text.find("'a/b'")) << text;
  EXPECT_EQ("fine", Str(mMgr->GetNode(S("/Bad/Good"), 0).name));
  ASSERT_EQ(0, plat::RegKey::DeleteTree(plat::HKEY_LOCAL_MACHINE, oddKey.c_str()));

  // A damaged node is mended by writing it again.
  mMgr->SetNode(S("/Bad/Node1"), Node("mended", "", {}));
  EXPECT_EQ("mended", Str(mMgr->GetNode(S("/Bad/Node1"), 0).name));
}

}  // namespace
