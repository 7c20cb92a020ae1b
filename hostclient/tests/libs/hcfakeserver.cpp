// The token server's administration factory as far as the locator's tests
// need it: its one module is named after the server ($HC_SERVER_NAME), so
// a test sees which server it reached.
#include <cstdlib>
#include "PluginExports.h"
#include "ServedClass.h"
#include "hostclient/TokenFaces.h"

namespace {

class FakeFactory : public PassportServer::AdministrationFactory {
 public:
  using Faces = FaceList<PassportServer::AdministrationFactory>;
  std::vector<ModuleStatus> GetModulesStatus() override {
    ModuleStatus m;
    const char* name = std::getenv("HC_SERVER_NAME");
    m.identifier = BaseString(name ? name : "");
    m.displayName = m.identifier;
    m.report = BaseString("ready");
    m.status.SetNumber(BaseString("Oper"), 1);
    return {m};
  }
  FacePtr<PassportServer::Administration> OpenAdministration(const BaseString&) override { return {}; }
  MemoryProperties GetProperties() override { return MemoryProperties(); }
};

const ClassTableEntry kClasses[] = {
    MakeServedClassTableEntry<FakeFactory, kToNetwork>("PassportServer::CID_AdministrationFactory"),
};

}  // namespace

DEFINE_PLUGIN_EXPORTS(kClasses, 0)
