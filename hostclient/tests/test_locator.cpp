// The locator in one process over a configuration manager whose children
// the test sets: the order of databases and the default one, the domain's
// own database when nothing is configured, lookups and their errors, the
// reload, the one object per process, and the class table.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "ClassManager.h"
#include "Error.h"
#include "LocatorSetup.h"
#include "PluginExports.h"
#include "fmtest.h"
#include "hostclient/TokenFaces.h"

namespace {

// Drives the locator through its public faces while the fake configuration manager supplies the
// databases. A test fills the fake through mSetConfig, and Load then sends the configuration key
// to make the locator read it. The locator is one object for the process and keeps its list from
// test to test, so a test that looks at databases must load its own first. The lookups here are
// all expected to fail, and Lookup turns the thrown error into a code and a text to compare.
constexpr uint32_t kNoServer = 0xE74C0007;

std::vector<std::string> Strs(const std::vector<BaseString>& v) {
  std::vector<std::string> out;
  for (const BaseString& s : v) out.emplace_back(s.c_str());
  return out;
}

class LocatorTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    for (const char* lib : {"hostclient.so", "hcfakeconfig.so"})
      GetClassMgr()->Register(BaseString(fmtest::BinPath(lib).c_str()));
  }
  void SetUp() override {
    // Opening the same path again yields the library already loaded for the class manager, not a
    // copy, so the setter found here changes the very list that FakeManager reads.
    mConfigLib = ::dlopen(fmtest::BinPath("hcfakeconfig.so").c_str(), RTLD_NOW);
    ASSERT_NE(nullptr, mConfigLib);
    mSetConfig = reinterpret_cast<SetConfigFn>(::dlsym(mConfigLib, "HcFakeConfigSet"));
    ASSERT_NE(nullptr, mSetConfig);
    // Clears the domain that an earlier test may have applied, since the directory setting
    // outlives a single test.
    ASSERT_TRUE(dirtest::Apply(dirtest::Setup{}));  // a workgroup computer
  }
  void TearDown() override { ::dlclose(mConfigLib); }

  // The configuration (and directory) as given, then the locator reloaded.
  FacePtr<TokenServerLocator> Load(const std::vector<std::string>& children, bool failUtils = false) {
    // Must come before Changed, which reads the children at once; the other way round the locator
    // would hold the previous list.
    mSetConfig(children, failUtils);
    FacePtr<TokenServerLocator> locator(BaseString(hostclient::kLocatorClass), BaseString(""));
    FacePtr<ConfigurationRefresh> refresh(locator);
    // Creating the locator may just return the existing object with its old list, so the reload
    // has to be asked for.
    refresh->Changed(BaseString(hostclient::kConfigKey));
    return locator;
  }

  // The code and newest text of the lookup's error; 0 when it succeeded.
  static uint32_t Lookup(const FacePtr<TokenServerLocator>& locator, const char* database,
                         std::string* text) {
    // On success text is left as it was, so a caller reusing one string must check the code too.
    try {
      locator->GetServerObject(BaseString("CID_Anything"), BaseString(database));
    } catch (const Error& e) {
      *text = e.GetText().c_str();
      return e.GetCode();
    }
    return 0;
  }

  using SetConfigFn = void (*)(const std::vector<std::string>&, bool);
  void* mConfigLib = nullptr;
  SetConfigFn mSetConfig = nullptr;
};

TEST_F(LocatorTest, DatabasesInKeyOrderAndTheFirstChildIsTheDefault) {
  // The order given differs from the sorted one, which keeps the two rules apart: the default is
  // "B", the first child, while the list is sorted by bytes, with capitals before "east".
  FacePtr<TokenServerLocator> locator = Load({"B=b1;b2", "A=a1", "east=e1"});
  EXPECT_STREQ("B", locator->GetDefault().c_str());
  EXPECT_EQ((std::vector<std::string>{"A", "B", "east"}), Strs(locator->GetDatabases()));
  // Lookups upper-case the name: a lower-case node is listed, never found.
  std::string text;
  // The name is looked up as "EAST", which does not equal the stored "east".
  EXPECT_EQ(kNoServer, Lookup(locator, "east", &text));
  EXPECT_EQ("Requested database not found.", text);
  // No lookup has succeeded since the reload, so no binding is remembered.
  EXPECT_EQ("", std::string(locator->GetLastBinding(BaseString("")).c_str()));
}

TEST_F(LocatorTest, WithoutChildrenTheComputersDomainOrDefaultIsTheOnlyDatabase) {
  struct Case {
    const char* what;
    dirtest::Setup directory;
    const char* database;
    const char* lookupText;
  };
  dirtest::Setup member;
  member.domain = "CORP";
  // The domain is known but has no controllers, so the lookup gets past finding the database and
  // fails for want of a server.
  member.domains = {{"CORP", {}, {}, {}}};  // no controller: the list stays empty
  const Case cases[] = {
      // "Default" is looked up as DEFAULT, which is not there.
      {"workgroup", dirtest::Setup{}, "Default", "Requested database not found."},
      {"member of CORP", member, "CORP", "No server found."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Applied before Load, because the reload takes the computer's domain from the directory when
    // there are no children.
    ASSERT_TRUE(dirtest::Apply(c.directory));
    FacePtr<TokenServerLocator> locator = Load({});
    EXPECT_STREQ(c.database, locator->GetDefault().c_str());
    EXPECT_EQ((std::vector<std::string>{c.database}), Strs(locator->GetDatabases()));
    std::string text;
    // An empty name means the default database. For the workgroup that is "Default", upper-cased
    // to "DEFAULT" and not found; "CORP" is unchanged by upper-casing and is found.
    EXPECT_EQ(kNoServer, Lookup(locator, "", &text));
    EXPECT_EQ(c.lookupText, text);
  }
}

TEST_F(LocatorTest, DatabasesWithoutServersAndUnknownOnes) {
  // "EMPTY" has no "Servers" value at all, while "SEPS" has one that holds only separators; both
  // must end without a server.
  FacePtr<TokenServerLocator> locator = Load({"EMPTY", "SEPS=;;", "ONE=h"});
  std::string text;
  // Lower case on purpose: it is upper-cased and matches "EMPTY". A database without servers falls
  // back to the domain's controllers, and the workgroup set in SetUp has none.
  EXPECT_EQ(kNoServer, Lookup(locator, "empty", &text));
  EXPECT_EQ("No server found.", text);
  // Separators alone make no server.
  EXPECT_EQ(kNoServer, Lookup(locator, "SEPS", &text));
  EXPECT_EQ("No server found.", text);
  EXPECT_EQ(kNoServer, Lookup(locator, "OTHER", &text));
  // The code is the same as for a database without servers, so only the text tells the two
  // failures apart.
  EXPECT_EQ("Requested database not found.", text);
}

TEST_F(LocatorTest, OnlyTheConfigurationKeyReloads) {
  FacePtr<TokenServerLocator> locator = Load({"FIRST=h"});
  // Calls the setter directly instead of Load, so the locator has not yet been told of the change.
  mSetConfig({"SECOND=h"}, false);
  FacePtr<ConfigurationRefresh> refresh(locator);
  refresh->Changed(BaseString("SomethingElse"));
  // Still the old list: a notice for another key must not cause a reload.
  EXPECT_EQ((std::vector<std::string>{"FIRST"}), Strs(locator->GetDatabases()));
  refresh->Changed(BaseString(hostclient::kConfigKey));
  EXPECT_EQ((std::vector<std::string>{"SECOND"}), Strs(locator->GetDatabases()));

  // A text helper that cannot be made fails the load, which leaves no list.
  mSetConfig({"THIRD=h"}, true);
  try {
    refresh->Changed(BaseString(hostclient::kConfigKey));
    ADD_FAILURE() << "the load succeeded";
  } catch (const Error& e) {
    EXPECT_TRUE(e.HasCode(ERROR_GENERAL));
  }
  // Neither the old "SECOND" nor the new "THIRD" is left. The shared locator stays empty and the
  // fake keeps refusing helpers until the next Load passes failUtils as false.
  EXPECT_TRUE(locator->GetDatabases().empty());
}

TEST_F(LocatorTest, OneObjectPerProcessWithTwoFaces) {
  FacePtr<TokenServerLocator> first(BaseString(hostclient::kLocatorClass), BaseString(""));
  FacePtr<TokenServerLocator> second(BaseString(hostclient::kLocatorClass), BaseString(""));
  EXPECT_EQ(first.Get(), second.Get());
  FacePtr<ConfigurationRefresh> refresh(first);
  ASSERT_NE(nullptr, refresh.Get());
  FacePtr<TokenServerLocator> back(refresh);
  EXPECT_EQ(first.Get(), back.Get());
  FacePtr<BaseFace> base(refresh);
  // Asking either face for BaseFace must give the same pointer, the one under TokenServerLocator,
  // so that callers can compare objects by it.
  EXPECT_EQ(static_cast<BaseFace*>(first.Get()), base.Get());
}

TEST_F(LocatorTest, TheClassTableListsItsClassesInOrder) {
  // Calls the library's exports directly, so the table is seen as the library lists it, without
  // the class manager between.
  void* lib = ::dlopen(fmtest::BinPath("hostclient.so").c_str(), RTLD_NOW);
  ASSERT_NE(nullptr, lib);
  auto enumClasses = reinterpret_cast<LibEnumClassesFn>(::dlsym(lib, kLibEnumClasses));
  auto create = reinterpret_cast<LibCreateInstanceFn>(::dlsym(lib, kLibCreateInstance));
  ASSERT_TRUE(enumClasses && create);
  std::vector<ClassEntry> classes;
  enumClasses(classes);
  std::vector<std::string> ids;
  for (const ClassEntry& c : classes) ids.emplace_back(c.classId.c_str());
  std::vector<std::string> expected = {
      "PassportServer::CID_NTLogonClient", "PassportServer::CID_NTLogonServer",
      "PassportServer::CID_TokenServerLocator", "CID_TokenServerServers", "CID_TokenServerAdmins"};
  // Each interface adds its proxy and then its stub, so the eight here follow the five classes
  // above to make 21 ids. The comparison is ordered: a class added to the library needs its place
  // here too.
  for (const char* iid :
       {"IID_PassportServer::AdministrationFactory", "IID_PassportServer::Administration",
        "IID_PassportServer::Enumerator", "IID_ServerBioPassport::Data", "IID_ServerBioPassport::Factory",
        "IID_TokenServerLocator", "IID_PassportServer::NTLogonClient", "IID_ConfigurationRefresh"}) {
    expected.push_back(std::string("CID_Proxy_") + iid);
    expected.push_back(std::string("CID_Stub_") + iid);
  }
  EXPECT_EQ(expected, ids);
  std::vector<std::string> locatorFaces;
  // Index 2 is the locator in the expected list above; a class inserted before it moves this
  // index. IID_BaseFace is expected twice, once after each of the two faces.
  for (const InterfaceEntry& i : classes[2].interfaces) locatorFaces.emplace_back(i.interfaceId.c_str());
  // The last entry marks the class the service creates for any account.
  EXPECT_EQ((std::vector<std::string>{"IID_TokenServerLocator", "IID_BaseFace", "IID_ConfigurationRefresh",
                                      "IID_BaseFace", "IID_ServedToAnyAccount"}),
            locatorFaces);

  FacePtr<BaseFace> none;
  create(BaseString("CID_NoSuchClass"), none);
  // An unknown class id leaves the pointer null and does not throw.
  EXPECT_EQ(nullptr, none.Get());
  ::dlclose(lib);
}

}  // namespace
