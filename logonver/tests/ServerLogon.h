#pragma once
// The logon by finger of FingerLogon.h on a server passport, across the
// processes of a computer: the library and its dialogs in this process (the
// logon front end's), the passport manager, the server passport store and
// the sensor in the passport service, the passport on a token server reached
// over TLS on loopback. The finger is enrolled with the sensor's own
// enrolment; the passport is put on the server as an enrolment leaves it,
// and the account's credentials are written into it after a finger logon.

#include <cstdint>
#include <string>

#include "ConfigManager.h"
#include "CountedObject.h"
#include "ErrorCodes.h"
#include "FingerLogon.h"
#include "ServerStore.h"
#include "TsClients.h"
#include "sensordev/SensorDevFaces.h"

namespace fingerlogon {

// Keeps the template the device made at enrolment.
class KeepTemplate : public ZerEd::TemplateOperation {
 public:
  using Faces = FaceList<ZerEd::TemplateOperation>;
  explicit KeepTemplate(const FacePtr<ZerEd::TemplateSet>& set) : mSet(set) {}
  bool NeedsThread() override { return false; }
  void Do(MemoryProperties& result, const TemplateRecord& record) override {
    TemplateRecord kept = record;
    kept.properties.SetNumber(BaseString("FingerIndex"), 1);
    mSet->Add(kept);
    result.SetNumber(BaseString("EnrollResult"), 0);
  }

 private:
  FacePtr<ZerEd::TemplateSet> mSet;
};

// Enrols three impressions of finger with the sensor's own enrolment, in
// this process: before UseTokenServer, whose remote manager sends the
// enrolment dialog to a caller that does not exist here. Answers the
// exported template set of the type's driver.
inline Binary EnrolTemplates(sensorsim::Spool& spool, uint64_t finger, const ParamMap& type) {
  spool.Clear();
  const scripted::DialogsInScope dialogs(true, true);
  FacePtr<Config::Manager> config(BaseString("CID_Config::Manager"), BaseString(""));
  FacePtr<ZerEd::TemplateSet> set(
      config->CreateNodeObject(type.Get("BIOACCESS"), BaseString("ClassId"), BaseString(""), 0));
  FacePtr<ZerEd::Device> device(
      config->CreateNodeObject(type.Get("BIODEV"), BaseString("ClassId"), BaseString(""), 0));
  for (uint32_t i = 1; i <= 3; ++i) spool.PutFinger(sensorsim::MadeUpFinger(finger, i), 1, false);
  device->Enroll(FacePtr<ZerEd::TemplateOperation>(ModuleObject<KeepTemplate>::CreateObject(set)), {});
  spool.Clear();
  if (set->GetCount() == 0) throw Error(ERROR_GENERAL, BaseString("The sensor made no template."));
  return set->Export();
}

// The client's side of a token server listening on loopback: the remote
// manager, the token-server client, the protocol plug-in holding the server's
// credentials, and the locator pointed at the port for database.
inline void UseTokenServer(const std::string& protocolPlugin, uint16_t port, const BaseString& database) {
  for (const char* lib : {"remote.so", "hostclient.so"})
    GetClassMgr()->Register(BaseString(fmpaths::Find(lib).c_str()));
  GetClassMgr()->Register(BaseString(protocolPlugin.c_str()));
  if (!tstest::PointClientsAt(port, database))
    throw Error(ERROR_GENERAL, BaseString("Cannot point the locator at the token server."));
}

// The server passport type of the configured sensor.
inline PassportDescription ServerType(PassportManager& manager) {
  for (const PassportDescription& type : manager.EnumPassportTypes()) {
    ParamMap ident;
    ident.Parse(type.ident);
    if (std::string(ident.Get("REMOTE").c_str()) == "1") return type;
  }
  throw Error(ERROR_GENERAL, BaseString("No server passport type is configured."));
}

// The server passport type of the configured sensor, as this process's
// passport manager lists it.
inline ParamMap LocalServerType() {
  FacePtr<PassportManager> manager(BaseString("CID_PassportManager"), BaseString(""));
  ParamMap type;
  type.Parse(ServerType(*manager).ident);
  return type;
}

// Puts the passport of account.user, enrolled with the given templates, on
// the token server (proved by account.password, which the server checks),
// makes the server type the default of the service's passport manager and
// writes the account's credentials into the passport there.
inline void StoreServerPassport(sensorsim::Spool& spool, uint64_t finger, const Binary& templates,
                                const Credentials& account) {
  FacePtr<PassportManager> manager(BaseString("CID_PassportManager"), BaseString("kvserver"));
  const PassportDescription type = ServerType(*manager);
  ParamMap ident;
  ident.Parse(type.ident);
  ident.Set("PASSPORT", account.user);
  ident.Set("DATABASE", account.domain);
  serverstore::StoreActive(ident.Format(), templates, account.user.c_str(), account.password.c_str());
  manager->SetDefaultPassport(type);
  BaseString opened = ident.Format();
  StoreAccount(spool, finger, manager->OpenPassport(nullptr, opened, 0), account);
}

}  // namespace fingerlogon
