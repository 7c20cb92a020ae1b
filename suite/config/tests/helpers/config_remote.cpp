// A user process beside the service: registers the plug-in directory given,
// creates one configuration manager in the service (through "kvserver") and
// one in its own process, and prints what each sees of the other's writes:
//   service wrote, user read: <description>
//   user wrote, service listed: <paths joined by ",">
//   service made: <entry path of the object made in the service>
// Exit 1 with the error otherwise.
//   config_remote <plug-in directory> attack
// is another account's try: asks the service for its configuration manager
// and, were it given one, removes /Device/Biometrics through it. Prints
// "refused: <error>" or "removed", exit 0 either way (1: no service).
#include <unistd.h>

#include <cstdio>
#include <string>

#include "ClassManager.h"
#include "ConfigManager.h"
#include "Error.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: config_remote <plug-in directory>\n");
    return 2;
  }
  int rc = 0;
  try {
    GetClassMgr()->Register(BaseString(argv[1]));
    if (argc > 2 && std::string(argv[2]) == "attack") {
      FacePtr<Config::Manager> service;
      try {
        service = FacePtr<Config::Manager>(BaseString("CID_Config::Manager"), IdHost::GetBinding());
        service->DeleteNode(BaseString("/Device/Biometrics"));
        std::printf("removed\n");
      } catch (const Error& e) {
        // A service that is not up yet is no answer.
        if (!service && std::string(e.Format().c_str()).find("cannot be reached") != std::string::npos) throw;
        std::printf("refused: %s\n", e.Format().c_str());
      }
      std::fflush(stdout);
      _exit(0);
    }
    FacePtr<Config::Manager> service(BaseString("CID_Config::Manager"), IdHost::GetBinding());
    FacePtr<Config::Manager> own(BaseString("CID_Config::Manager"), BaseString(""));

    Config::NodeInfo device;
    device.name = BaseString("Fingerprint reader");
    device.description = BaseString("written by the service");
    device.data.SetString(BaseString("ClassId"), BaseString("CID_CfgTest::Device"));
    service->SetNode(BaseString("/Device/Biometrics/Vorlane/Quillex"), device);
    std::printf("service wrote, user read: %s\n",
                own->GetNode(BaseString("/Device/Biometrics/Vorlane/Quillex"), 0).description.c_str());

    Config::NodeInfo driver;
    driver.data.SetString(BaseString("ClassId"), BaseString("CID_CfgTest::TemplateSet"));
    own->SetNode(BaseString("/Driver/Biometrics/Algorithm/Tesmarin"), driver);
    std::string listed;
    for (const BaseString& p : service->ListNodes(BaseString("/Driver/Biometrics/"), 0))
      listed += (listed.empty() ? "" : ",") + std::string(p.c_str());
    std::printf("user wrote, service listed: %s\n", listed.c_str());

    FacePtr<Config::EntryAware> made(service->CreateNodeObject(
        BaseString("/Device/Biometrics/Vorlane/Quillex"), BaseString("ClassId"), BaseString(""), 0));
    std::printf("service made: %s\n", made->GetEntry().path.c_str());
  } catch (const Error& e) {
    std::fprintf(stderr, "config_remote: %s\n", e.Format().c_str());
    rc = 1;
  }
  // The connection's reader thread is still alive: leave without the exit
  // handlers (see idhost_client).
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(rc);
}
