// The remote manager in one process: serve and stop, bindings, locations.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <thread>
#include "RtFaces.h"
#include "RtSetup.h"
#include "plat/process.h"

namespace {

class ManagerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { RtRegister(); }
  static FacePtr<RemoteManager> Manager() {
    return FacePtr<RemoteManager>(BaseString("CID_RemoteManager"), BaseString(""));
  }
};

TEST_F(ManagerTest, StopBeforeServeIsKept) {
  // The service may be told to stop before it starts serving.
  std::thread stopper([] { Manager()->Stop(true); });
  stopper.join();
  Manager()->Serve(true);  // returns at once
}

TEST_F(ManagerTest, LocationsAndBindingsThatCannotBeServed) {
  FacePtr<RemoteManager> m = Manager();
  FacePtr<BaseFace> out;
  for (const char* location : {"back://", "nowhere", "xyz://host:1"}) {
    EXPECT_THROW(
        m->CreateInstance(out, BaseString(location), BaseString("CID_RtEcho"), BaseString("IID_RtEcho")),
        Error)
        << location;
  }
  EXPECT_FALSE(out);
  EXPECT_THROW(m->Listen(BaseString("ssl://host:3509")), Error);
  // Nobody serves "kvserver" here yet.
  EXPECT_THROW(
      m->CreateInstance(out, BaseString("kvserver"), BaseString("CID_RtEcho"), BaseString("IID_RtEcho")),
      Error);
  // Outside a served call there is no caller.
  FacePtr<RemoteManagerBindingInfo> info(m);
  RemoteBinding b;
  EXPECT_THROW(info->GetCallerBinding(true, b), Error);
}

TEST_F(ManagerTest, ListenReplacesAStaleSocketAndServesThisProcess) {
  // A socket file left behind by a dead service.
  const std::string path = plat::DataRoot() + "/kvserver";
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  ASSERT_EQ(0, ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr));
  ::close(fd);

  FacePtr<RemoteManager> m = Manager();
  m->Listen(BaseString("kvserver"));
  m->Listen(BaseString("kvserver"));  // a second time changes nothing
  // A process may call itself through its own service socket.
  FacePtr<RtEcho> p(BaseString("CID_RtEcho"), BaseString("kvserver"));
  EXPECT_EQ(10u, p->Next(9));
  FacePtr<Proxy> isProxy;
  isProxy.QueryFaceOrNull(p);
  EXPECT_TRUE(isProxy);
}

}  // namespace
