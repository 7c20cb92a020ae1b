// The locator against token server stand-ins over TLS on loopback, each in
// a process of its own: the servers of a database tried in order, the
// remembered binding tried first and forgotten when it fails, the domain's
// controllers for a database without servers, and the error when no server
// answers. The configuration is the real configuration manager's.
#include <gtest/gtest.h>
#include <string>
#include "ConfigManager.h"
#include "Error.h"
#include "LocatorSetup.h"
#include "ServerProcs.h"
#include "hostclient/TokenFaces.h"
#include "plat/testhooks.h"

namespace {

const char* const kServersA = "127.0.0.2";
const char* const kServersB = "127.0.0.3";
const char* const kDown = "127.0.0.4";      // nothing listens there
constexpr uint32_t kNoServer = 0xE74C0007;  // the locator's

class FailoverTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    for (const char* lib : {"remote.so", "hostclient.so", "config.so"})
      GetClassMgr()->Register(BaseString(fmtest::BinPath(lib).c_str()));
  }
  void SetUp() override {
    ASSERT_FALSE(hctest::ServerProcs::Plugin().empty()) << "no credentials: is the openssl tool there?";
    // A port found free may be taken before the server listens: try another.
    for (int attempt = 0; attempt < 5 && !mStarted; ++attempt) {
      mServers.SetPort(fmtest::FreeLoopbackPort());
      mStarted = mServers.Start("alpha", kServersA, {fmtest::BinPath("hcfakeserver.so")});
    }
    ASSERT_TRUE(mStarted) << "no server could listen";
    ASSERT_TRUE(hctest::SetOrvane(mServers.Port(), 10));
  }
  void SetServers(const char* database, const char* servers, const std::string& anchors = std::string()) {
    plat::SetAdministratorForTest(1);
    FacePtr<Config::Manager> manager(BaseString("CID_Config::Manager"), BaseString(""));
    Config::NodeInfo node;
    if (servers) node.data.SetString(BaseString("Servers"), BaseString(servers));
    if (!anchors.empty()) node.data.SetString(BaseString("TrustAnchors"), BaseString(anchors.c_str()));
    manager->SetNode(BaseString("/Servers/TokenServers/") + database, node);
  }
  FacePtr<TokenServerLocator> Locator() {
    FacePtr<TokenServerLocator> locator(BaseString(hostclient::kLocatorClass), BaseString(""));
    FacePtr<ConfigurationRefresh>(locator)->Changed(BaseString(hostclient::kConfigKey));
    return locator;
  }
  // The name of the server that answered for database.
  static std::string Reached(const FacePtr<TokenServerLocator>& locator, const char* database) {
    FacePtr<BaseFace> object =
        locator->GetServerObject(BaseString(hostclient::kAdministrationFactoryClass), BaseString(database));
    FacePtr<PassportServer::AdministrationFactory> factory(object);
    const std::vector<ModuleStatus> modules = factory->GetModulesStatus();
    return modules.empty() ? std::string() : modules[0].identifier.c_str();
  }
  std::string Binding(const char* host) const {
    return std::string("ssl://") + host + ":" + std::to_string(mServers.Port()) + "[timeout=10]";
  }

  hctest::ServerProcs mServers;
  bool mStarted = false;
};

TEST_F(FailoverTest, NextServerWhenOneIsDownAndTheRememberedBindingFirst) {
  ASSERT_TRUE(mServers.Start("beta", kServersB, {fmtest::BinPath("hcfakeserver.so")}));
  SetServers("CORP", (std::string(kDown) + ";" + kServersB + ";" + kServersA).c_str());
  FacePtr<TokenServerLocator> locator = Locator();

  // The first server is down: the second answers and is remembered.
  EXPECT_EQ("beta", Reached(locator, "corp"));
  EXPECT_EQ(Binding(kServersB), locator->GetLastBinding(BaseString("CORP")).c_str());
  EXPECT_STREQ("", locator->GetLastBinding(BaseString("corp")).c_str());  // looked up as passed

  // The remembered server goes: it is forgotten and the list tried again.
  mServers.Stop("beta");
  EXPECT_EQ("alpha", Reached(locator, "CORP"));
  EXPECT_EQ(Binding(kServersA), locator->GetLastBinding(BaseString("CORP")).c_str());

  // With beta back, the remembered alpha still comes first.
  ASSERT_TRUE(mServers.Start("beta", kServersB, {fmtest::BinPath("hcfakeserver.so")}));
  EXPECT_EQ("alpha", Reached(locator, "CORP"));
}

TEST_F(FailoverTest, DatabaseWithoutServersUsesAllTheDomainsControllers) {
  // More controllers than a short answer buffer would hold; the last answers.
  dirtest::Setup directory;
  directory.domain = "WEST";
  dirtest::DomainSetup west{"WEST", {}, {}, {}};
  for (int i = 10; i < 22; ++i) west.controllers.push_back("127.0.1." + std::to_string(i));
  west.controllers.push_back(kServersA);
  directory.domains = {west};
  ASSERT_TRUE(dirtest::Apply(directory));
  SetServers("WEST", nullptr);
  FacePtr<TokenServerLocator> locator = Locator();
  EXPECT_STREQ("WEST", locator->GetDefault().c_str());
  EXPECT_EQ("alpha", Reached(locator, ""));
  EXPECT_EQ(Binding(kServersA), locator->GetLastBinding(BaseString("WEST")).c_str());
}

TEST_F(FailoverTest, NoServerAnsweringAddsALayerOverTheLastError) {
  SetServers("CORP", (std::string(kDown) + ";127.0.0.5").c_str());
  FacePtr<TokenServerLocator> locator = Locator();
  try {
    Reached(locator, "CORP");
    ADD_FAILURE() << "a server answered";
  } catch (const Error& e) {
    ASSERT_GE(e.GetLayerCount(), 2u);
    EXPECT_STREQ("No server found.", e.GetText(0).c_str());
    EXPECT_EQ(e.GetCode(1), e.GetCode(0));
  }
  EXPECT_STREQ("", locator->GetLastBinding(BaseString("CORP")).c_str());
}

// A domain's trust anchors decide which of its servers are trusted: one
// whose certificate they issued is reached, the others are refused, and a
// value the binding cannot carry is refused rather than left out.
TEST_F(FailoverTest, TheDomainsTrustAnchorsDecideWhichServersAreTrusted) {
  const char* const issuedHost = "127.0.0.6";
  const std::string authority = fmtest::MakeTempDir("corp-ca");
  const std::string stranger = fmtest::MakeTempDir("other-ca");
  ASSERT_TRUE(fmcerts::Authority(authority, "corp-ca") && fmcerts::Authority(stranger, "other-ca"));
  const std::string issued = PluginWithIssuedCredentials(authority, std::string("IP:") + issuedHost);
  ASSERT_FALSE(issued.empty());
  ASSERT_TRUE(mServers.Start("gamma", issuedHost, {fmtest::BinPath("hcfakeserver.so")}, issued));
  const std::string anchors = authority + "/ca.pem";

  SetServers("CORP", issuedHost, anchors);
  FacePtr<TokenServerLocator> locator = Locator();
  EXPECT_EQ("gamma", Reached(locator, "CORP"));
  EXPECT_EQ(std::string("ssl://") + issuedHost + ":" + std::to_string(mServers.Port()) +
                "[timeout=10,anchors=" + anchors + "]",
            locator->GetLastBinding(BaseString("CORP")).c_str());

  const struct {
    const char* database;
    const char* servers;
    std::string anchors;
    uint32_t code;
  } refused[] = {
      {"WEST", kServersA, anchors, ERROR_SSL_SERVER_UNTRUSTED},                // its own certificate
      {"EAST", issuedHost, stranger + "/ca.pem", ERROR_SSL_SERVER_UNTRUSTED},  // another authority's
      {"SOUTH", issuedHost, authority + "/ca,old.pem", kNoServer},             // no binding holds it
      {"NORTH", issuedHost, "ca.pem", kNoServer},                              // which folder?
  };
  for (const auto& r : refused) {
    SetServers(r.database, r.servers, r.anchors);
    locator = Locator();
    try {
      Reached(locator, r.database);
      ADD_FAILURE() << r.database << ": a server was trusted";
    } catch (const Error& e) {
      EXPECT_TRUE(e.HasCode(r.code)) << r.database << ": " << e.Format().c_str();
      if (r.code == kNoServer) {
        EXPECT_NE(std::string(e.GetText(0).c_str()).find(r.anchors), std::string::npos)
            << e.GetText(0).c_str();
      }
    }
  }
}

// Another process reaches the service's locator at "kvserver" through its
// proxy; the object it creates on a token server comes back as a face of
// its own, and the refresh face answers beside it.
TEST_F(FailoverTest, TheServicesLocatorServesOtherProcesses) {
  SetServers("CORP", (std::string(kDown) + ";" + kServersA).c_str());
  ASSERT_TRUE(mServers.StartAt("service", "kvserver", {fmtest::BinPath("config.so")}));
  FacePtr<TokenServerLocator> locator(BaseString(hostclient::kLocatorClass), BaseString("kvserver"));
  EXPECT_STREQ("CORP", locator->GetDefault().c_str());
  EXPECT_EQ("alpha", Reached(locator, ""));
  EXPECT_EQ(Binding(kServersA), locator->GetLastBinding(BaseString("CORP")).c_str());

  SetServers("EAST", kServersA);
  FacePtr<ConfigurationRefresh> refresh(locator);
  refresh->Changed(BaseString(hostclient::kConfigKey));
  const std::vector<BaseString> databases = locator->GetDatabases();
  ASSERT_EQ(2u, databases.size());
  EXPECT_STREQ("EAST", databases[1].c_str());
  // The reload forgot the remembered binding.
  EXPECT_STREQ("", locator->GetLastBinding(BaseString("CORP")).c_str());
}

}  // namespace
