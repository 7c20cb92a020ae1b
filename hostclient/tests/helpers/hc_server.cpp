// A token server stand-in process: serves the classes of the plug-ins it is
// given (and hostclient.so's proxies and stubs) on a network binding, says
// so in "<data root>/<name>.ready", and serves until it is killed. It also
// serves the NTLM logon client to the network as kNetworkNtLogonClient, as
// a user's process stands in for itself in the tests of that exchange.
// Usage: hc_server NAME BINDING PLUGIN...
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>
#include "ClassManager.h"
#include "PluginExports.h"
#include "RemoteManager.h"
#include "ServedClass.h"
#include "fmpaths.h"
#include "hostclient/TokenFaces.h"
#include "plat/process.h"

namespace {

constexpr const char* kNetworkNtLogonClient = "HcTest::CID_NTLogonClient";

class NetworkNtLogonClient : public ClassFactory {
 public:
  using Faces = FaceList<ClassFactory>;
  void CreateInstance(const BaseString& cid, FacePtr<BaseFace>& out) override {
    if (std::strcmp(cid.c_str(), kNetworkNtLogonClient) == 0)
      out = ::CreateInstance(BaseString(""), BaseString(hostclient::kNtLogonClientClass),
                             BaseString(BaseFace::FaceId()));
  }
  void EnumClasses(std::vector<ClassEntry>& classes) override {
    std::vector<InterfaceEntry> faces = {
        InterfaceEntry{BaseString(PassportServer::NTLogonClient::FaceId()), Binary()},
        InterfaceEntry{BaseString(BaseFace::FaceId()), Binary()}};
    AddServedMarks(faces, kToNetwork);
    classes.push_back(ClassEntry{BaseString(kNetworkNtLogonClient), Binary(), faces});
  }
};

}  // namespace

int main(int argc, char** argv) {
  const char* usage = "usage: hc_server NAME BINDING PLUGIN...\n";
  if (argc == 2 && std::string(argv[1]) == "--help") {
    std::fputs(usage, stdout);
    return 0;
  }
  if (argc < 3) {
    std::fputs(usage, stderr);
    return 2;
  }
  const std::string ready = plat::DataRoot() + "/" + argv[1] + ".ready";
  try {
    ::setenv("HC_SERVER_NAME", argv[1], 1);
    for (const char* lib : {"remote.so", "hostclient.so"})
      GetClassMgr()->Register(BaseString(fmpaths::Find(lib).c_str()));
    for (int i = 3; i < argc; ++i) GetClassMgr()->Register(BaseString(argv[i]));
    GetClassMgr()->Register(FacePtr<ClassFactory>(ModuleObject<NetworkNtLogonClient>::CreateObject()));
    FacePtr<RemoteManager> manager(BaseString("CID_RemoteManager"), BaseString(""));
    manager->Listen(BaseString(argv[2]));
    std::ofstream(ready) << "ready\n";
    manager->Serve(true);
  } catch (const Error& e) {
    std::fprintf(stderr, "hc_server: %s\n", e.Format().c_str());
    std::ofstream(ready) << "failed\n";
    return 1;
  }
  return 0;
}
