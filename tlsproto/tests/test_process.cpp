// Two processes: a client here, the listening server in a child program.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "tlstest.h"

using namespace tlsproto;

namespace {

TEST(TwoProcesses, CallsErrorsAndIds) {
  const std::string& cred = tlstest::Credentials();
  ASSERT_FALSE(cred.empty());
  // A port found free may be taken by a process beside this one before the
  // peer listens there: then the peer fails and another port is tried.
  uint16_t port = 0;
  int pid = -1;
  for (int attempt = 0; attempt < 10 && pid < 0; ++attempt) {
    port = tlstest::FreePort();
    const std::string ready = fmtest::MakeTempDir("peer") + "/ready";
    pid = fmtest::Spawn({fmtest::BinPath("tlsproto_peer"), std::to_string(port), cred, ready});
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(tlstest::WaitFor([&] { return !fmtest::ReadFile(ready).empty(); }, 30000));
    if (fmtest::ReadFile(ready) != "ready") {
      fmtest::Wait(pid);
      pid = -1;
    }
  }
  ASSERT_GT(pid, 0) << "the peer could not listen";

  auto protocol = ModuleObject<SslProtocol>::CreateObject();
  BindingRecord b{"ssl", "127.0.0.1", BaseString(std::to_string(port).c_str()), "timeout=10"};
  auto factory = protocol->CreateConnectionFactory(b);
  auto c = factory->Create();

  c->Write(Binary("hello", 5));
  EXPECT_EQ(c->Read(), Binary("hello", 5));

  // An Error made over there comes back whole.
  c->Write(Binary("fail", 4));
  Error far = Error::Import(c->Read());
  EXPECT_EQ(far.GetCode(), 0xE7990001u);
  EXPECT_STREQ(far.GetText().c_str(), "The peer refused the call.");

  // Each end's id names the server port and the other end's process.
  BindingRecord info;
  c->GetInfo(info);
  BaseString mine, theirs;
  mine.Format("%u_ov41_id_%08x", port, static_cast<unsigned>(pid));
  theirs.Format("%u_ov41_id_%08x", port, static_cast<unsigned>(getpid()));
  EXPECT_STREQ(info.port.c_str(), mine.c_str());
  c->Write(Binary("info", 4));
  Binary far_id = c->Read();
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(far_id.GetBegin()), far_id.GetSize()),
            std::string(theirs.c_str()));

  c->Write(Binary("quit", 4));
  EXPECT_EQ(fmtest::Wait(pid), 0);
}

}  // namespace
