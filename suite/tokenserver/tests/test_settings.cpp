// What the server reads from "tokensrv.cfg" and the registry, and the
// folder and file its passports live in, in this process.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "ClassManager.h"
#include "Error.h"
#include "ErrorCodes.h"
#include "PassportDb.h"
#include "Settings.h"
#include "fmtest.h"
#include "plat/error.h"
#include "plat/registry.h"
#include "plat/regkey.h"

namespace {

class ServerSettings : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { GetClassMgr()->Register(BaseString(fmtest::BinPath("filebag.so").c_str())); }
  // Readable by its owner alone, as a file holding a password must be.
  static std::string Write(const std::string& content) {
    const std::string path = fmtest::MakeTempDir("cfg") + "/tokensrv.cfg";
    std::ofstream(path, std::ios::binary) << content;
    EXPECT_EQ(0, ::chmod(path.c_str(), 0600));
    return path;
  }
  static uint32_t CodeOf(const std::string& content) {
    try {
      tokensrv::ReadSettings(Write(content));
    } catch (const Error& e) {
      return e.GetCode();
    }
    return 0;
  }
};

constexpr const char* kLdap = "Ldap {\n\tUser = \"DOM\\srv\";\n\tPassword = \"pw\";\n}\n";

TEST_F(ServerSettings, ReadsTheAccountTheAddressAndTheTestSwitches) {
  tokensrv::Settings s = tokensrv::ReadSettings(Write(kLdap));
  EXPECT_EQ("DOM", s.accountDomain);
  EXPECT_EQ("srv", s.accountUser);
  EXPECT_EQ("pw", s.accountPassword);
  EXPECT_EQ("0.0.0.0", s.address);
  EXPECT_EQ(tokensrv::kDefaultPort, s.port);
  EXPECT_EQ("DOM", s.domain);                                     // names without a domain are the account's
  EXPECT_TRUE(s.openFailsFor.empty() && s.loadFailsFor.empty());  // nothing injected by default
  EXPECT_TRUE(s.usersMayCreate);

  s = tokensrv::ReadSettings(
      Write(std::string(kLdap) +
            "Server {\n\tAddress = \"127.0.0.1\";\n\tPort = 4000;\n\tDomain = \"OTHER\";\n}\n"
            "Test {\n\tOpenFails = \"bob\";\n\tLoadFails = \"carol\";\n}\n"));
  EXPECT_EQ("127.0.0.1", s.address);
  EXPECT_EQ(4000u, s.port);
  EXPECT_EQ("OTHER", s.domain);
  EXPECT_EQ("bob", s.openFailsFor);
  EXPECT_EQ("carol", s.loadFailsFor);

  // "Conv" 0 in the registry: users may not create passports.
  {
    plat::RegKey key;
    ASSERT_EQ(0, key.Create(plat::HKEY_LOCAL_MACHINE, "SOFTWARE\\Orvane", plat::KEY_ALL_ACCESS));
    ASSERT_EQ(0, key.WriteDword("Conv", 0));
  }
  EXPECT_FALSE(tokensrv::ReadSettings(Write(kLdap)).usersMayCreate);

  // Account names split at one backslash only.
  std::string domain;
  std::string user;
  tokensrv::SplitAccount("a\\b\\c", domain, user);
  EXPECT_EQ("", domain);
  EXPECT_EQ("a\\b\\c", user);
}

TEST_F(ServerSettings, RefusesConfigurationsItCannotUse) {
  EXPECT_EQ(ERROR_VALUEBAG_MISSING, CodeOf("Server {\n}\n"));  // no account
  EXPECT_EQ(ERROR_VALUEBAG_MISSING, CodeOf("Ldap {\n\tUser = \"x\";\n}\n"));
  EXPECT_EQ(ERROR_VALUE_TYPE, CodeOf("Ldap {\n\tUser = 7;\n\tPassword = \"pw\";\n}\n"));
  EXPECT_EQ(ERROR_VALUE_TYPE, CodeOf(std::string(kLdap) + "Server {\n\tPort = \"3509\";\n}\n"));
  EXPECT_EQ(ERROR_VALUEBAG_SYNTAX, CodeOf(std::string(kLdap) + "Server {\n\tPort = 0;\n}\n"));
  EXPECT_EQ(ERROR_VALUEBAG_SYNTAX, CodeOf(std::string(kLdap) + "Server {\n\tPort = 65536;\n}\n"));
}

// Whoever reads the account's password may work as the server: like ssh
// with a private key, the server refuses the file while another account may
// read it, and says how to mend it.
TEST_F(ServerSettings, RefusesAPasswordOtherAccountsMayRead) {
  constexpr const char* kNoPassword = "Ldap {\n\tUser = \"DOM\\srv\";\n\tPassword = \"\";\n}\n";
  const struct {
    mode_t mode;
    const char* content;
    bool refused;
  } cases[] = {
      {0644, kLdap, true},  {0640, kLdap, true},  {0604, kLdap, true},
      {0600, kLdap, false}, {0400, kLdap, false}, {0644, kNoPassword, false},
  };
  for (const auto& c : cases) {
    const std::string path = Write(c.content);
    ASSERT_EQ(0, ::chmod(path.c_str(), c.mode));
    std::string refusal;
    try {
      tokensrv::ReadSettings(path);
    } catch (const Error& e) {
      EXPECT_EQ(plat::ERROR_ACCESS_DENIED, e.GetCode()) << e.Format().c_str();
      refusal = e.GetText().c_str();
    }
    EXPECT_EQ(c.refused, !refusal.empty()) << std::oct << c.mode << ": " << refusal;
    if (c.refused) {
      EXPECT_NE(std::string::npos, refusal.find("'chmod 600 " + path + "'")) << refusal;
    }
  }
  // Owned by another account, which could open it to anyone: only root may
  // hand a file to another account, so only root tries it.
  if (::geteuid() != 0) return;
  const std::string path = Write(kLdap);
  constexpr uid_t kNobody = 65534;
  ASSERT_EQ(0, ::chown(path.c_str(), kNobody, kNobody));
  try {
    tokensrv::ReadSettings(path);
    ADD_FAILURE() << "a password file of another account was read";
  } catch (const Error& e) {
    EXPECT_NE(std::string::npos, std::string(e.GetText().c_str()).find("chown ")) << e.GetText().c_str();
  }
}

TEST_F(ServerSettings, PassportFolderIsPrivateAndNoLink) {
  const std::string base = fmtest::MakeTempDir("db");
  // An existing folder open to others is closed; the database is 0600.
  ASSERT_EQ(0, ::mkdir((base + "/open").c_str(), 0755));
  {
    tokensrv::PassportDb db(base + "/open");
    EXPECT_EQ(1u, db.Store("u", [](uint32_t) { return Binary(); }));
  }
  struct stat st {};
  ASSERT_EQ(0, ::stat((base + "/open").c_str(), &st));
  EXPECT_EQ(0700u, st.st_mode & 07777);
  ASSERT_EQ(0, ::stat((base + "/open/passports.db").c_str(), &st));
  EXPECT_EQ(0600u, st.st_mode & 07777);
  // A link in place of the folder or of the database is refused.
  ASSERT_EQ(0, ::symlink((base + "/open").c_str(), (base + "/linked").c_str()));
  EXPECT_THROW(tokensrv::PassportDb(base + "/linked"), Error);
  ASSERT_EQ(0, ::mkdir((base + "/file").c_str(), 0700));
  ASSERT_EQ(0, ::symlink((base + "/open/passports.db").c_str(), (base + "/file/passports.db").c_str()));
  EXPECT_THROW(tokensrv::PassportDb(base + "/file"), Error);
}

}  // namespace
