// The NTLM logon client in another process (as the passport store reaches
// it in the user's process), through its proxy and stub over TLS, and the
// NTLM logon server in this one. The user file of each side decides: the
// same password names the user and domain, a different one fails.
#include <gtest/gtest.h>
#include <cstdlib>
#include <fstream>
#include <string>
#include "Error.h"
#include "ServerProcs.h"
#include "hostclient/TokenFaces.h"
#include "known_leaks.h"

namespace {

using PassportServer::NTLogonClient;
using PassportServer::NTLogonServer;

class NtlmLogonTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    for (const char* lib : {"remote.so", "hostclient.so"})
      GetClassMgr()->Register(BaseString(fmtest::BinPath(lib).c_str()));
  }
  void SetUp() override {
    ASSERT_FALSE(hctest::ServerProcs::Plugin().empty()) << "no credentials: is the openssl tool there?";
    const std::string dir = fmtest::MakeTempDir("ntlm");
    mServerFile = dir + "/server-users";
    std::ofstream(mServerFile) << "TESTDOM:alice:Secret-1\n";
    ::setenv("NTLM_USER_FILE", mServerFile.c_str(), 1);
  }
  // A user's process whose own credentials are alice's with password.
  std::string StartUserProcess(const std::string& name, const std::string& password) {
    const std::string file = fmtest::MakeTempDir("user") + "/users";
    std::ofstream(file) << "TESTDOM:alice:" << password << "\n";
    ::setenv("NTLM_USER_FILE", file.c_str(), 1);
    ::setenv("NTLMUSER", "TESTDOM\\alice", 1);
    bool started = false;
    for (int attempt = 0; attempt < 5 && !started; ++attempt) {
      mProcs.SetPort(fmtest::FreeLoopbackPort());
      started = mProcs.Start(name, "127.0.0.1", {});
    }
    ::unsetenv("NTLMUSER");
    ::setenv("NTLM_USER_FILE", mServerFile.c_str(), 1);
    if (!started) return std::string();
    return "ssl://127.0.0.1:" + std::to_string(mProcs.Port()) + "[timeout=10]";
  }
  static FacePtr<NTLogonClient> ClientAt(const std::string& location) {
    // hc_server's name for the logon client it serves to the network.
    return FacePtr<NTLogonClient>(BaseString("HcTest::CID_NTLogonClient"), BaseString(location.c_str()));
  }

  std::string mServerFile;
  hctest::ServerProcs mProcs;
};

TEST_F(NtlmLogonTest, TheServerNamesTheClientsAccount) {
  const std::string at = StartUserProcess("user", "Secret-1");
  ASSERT_FALSE(at.empty());
  FacePtr<NTLogonClient> client = ClientAt(at);
  FacePtr<NTLogonServer> server(BaseString(hostclient::kNtLogonServerClass), BaseString(""));
  const Binary negotiate = client->Start();
  EXPECT_GT(negotiate.GetSize(), 0u);
  const Binary challenge = server->Start(negotiate);
  const Binary authenticate = client->Finish(challenge);
  BaseString domain;
  const BaseString user = server->Finish(authenticate, domain);
  EXPECT_STREQ("alice", user.c_str());
  EXPECT_STREQ("TESTDOM", domain.c_str());
}

TEST_F(NtlmLogonTest, AWrongPasswordAndBrokenTokensFail) {
  const std::string at = StartUserProcess("user", "not-her-password");
  ASSERT_FALSE(at.empty());
  // The client cannot tell: only the server's last step refuses.
  FacePtr<NTLogonClient> client = ClientAt(at);
  FacePtr<NTLogonServer> server(BaseString(hostclient::kNtLogonServerClass), BaseString(""));
  const Binary authenticate = client->Finish(server->Start(client->Start()));
  BaseString domain("unchanged");
  EXPECT_THROW(server->Finish(authenticate, domain), Error);
  EXPECT_STREQ("unchanged", domain.c_str());

  // A broken challenge fails in the user's process; the error crosses back.
  FacePtr<NTLogonClient> second = ClientAt(at);
  second->Start();
  const uint8_t junk[64] = {0xAB};
  try {
    second->Finish(Binary(junk, sizeof junk));
    ADD_FAILURE() << "a broken challenge was answered";
  } catch (const Error& e) {
    EXPECT_NE(0u, e.GetCode());
  }

  // A server that never saw a full exchange names nobody.
  FacePtr<NTLogonServer> fresh(BaseString(hostclient::kNtLogonServerClass), BaseString(""));
  EXPECT_THROW(fresh->Finish(Binary(junk, sizeof junk), domain), Error);
}

}  // namespace
