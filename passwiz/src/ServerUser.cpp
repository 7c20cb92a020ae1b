#include "ServerUser.h"

#include <cstdlib>
#include <vector>

#include "ClassManager.h"
#include "Trace.h"
#include "hostclient/NtlmProof.h"
#include "plat/caller.h"
#include "wizframe/ParamMap.h"

TRACE_MODULE("ServerUser");

namespace passwiz {
namespace {

// The administration's logon by the user's name and its own proof.
const char kLogonByName[] = "3";

}  // namespace

FacePtr<PassportServer::Administration> OpenServerAdministration(PassportManager& manager) {
  TRACE(2, "Connecting to server");
  // The service's locator makes no class on a token server for an account
  // that is no administrator; such an account reaches it from its own
  // process, proved by its own NTLM logon.
  FacePtr<TokenServerLocator> locator(BaseString(hostclient::kLocatorClass),
                                      plat::IsAdministrator() ? IdHost::GetBinding() : BaseString(""));
  FacePtr<PassportServer::AdministrationFactory> factory(
      locator->GetServerObject(BaseString(hostclient::kAdministrationFactoryClass), BaseString("")));
  const std::vector<ModuleStatus> modules = factory->GetModulesStatus();
  ParamMap defaultType;
  defaultType.Parse(manager.GetDefaultPassport().ident);
  const BaseString passType = defaultType.Get("PASSTYPE");
  for (const ModuleStatus& module : modules) {
    for (const BaseString& served : module.servedNames) {
      // The served name is a prefix of the type's name; an empty one serves all.
      if (!served.IsEmpty() && passType.CompareNoCase(served.c_str(), served.GetLength()) != 0) continue;
      TRACE(2, "Adminsitration found %s", module.identifier.c_str());
      FacePtr<PassportServer::Administration> administration = factory->OpenAdministration(module.identifier);
      administration->Begin();
      return administration;
    }
  }
  TRACE(2, "Adminsitration not found");
  return {};
}

bool LogonByName(PassportServer::Administration& administration, const BaseString& account,
                 const BaseString& domain) {
  TRACE(2, "Trying to logon");
  const MemoryProperties settings = administration.GetSettings();
  const std::vector<BaseString> parts = settings.GetString(BaseString("LogonType")).Split(",");
  for (const BaseString& part : parts) {
    TRACE(3, "Logon %d", std::atoi(part.c_str()));
    if (part.Compare(BaseString(kLogonByName)) != 0) continue;
    TRACE(2, "Logon found");
    MemoryProperties request;
    request.SetString(BaseString("Name"), account);
    request.SetString(BaseString("Domain"), domain);
    // A refused logon shows in the refusal of the change that follows.
    if (!hostclient::ProveByNtlm(
            [&](const Properties& step, Properties& reply) { return administration.Logon(step, reply); },
            request))
      TRACE(1, "The server did not accept the logon");
    return true;
  }
  TRACE(2, "Logon not found");
  return false;
}

}  // namespace passwiz
