#pragma once
// The logon by finger of FingerLogon.h on a server passport: the default
// passport type is the server type of the simulated sensor, and the passport
// lives on a token server that this process reaches over TLS on loopback.
// The finger is enrolled with the sensor's own enrolment; the passport is put
// on the server as an enrolment leaves it, and the account's credentials are
// written into it through the passport after a finger logon.
#include <cstdint>
#include <string>

#include "ConfigManager.h"
#include "CountedObject.h"
#include "ErrorCodes.h"
#include "FingerLogon.h"
#include "ServerStore.h"
#include "plat/regkey.h"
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

// The client's side of a token server listening on loopback: the remote
// manager, the token-server client, the protocol plug-in holding the server's
// credentials, and the locator pointed at the port for database.
inline void UseTokenServer(const std::string& protocolPlugin, uint16_t port, const BaseString& database) {
  for (const char* lib : {"remote.so", "hostclient.so"})
    GetClassMgr()->Register(BaseString(fmpaths::Find(lib).c_str()));
  GetClassMgr()->Register(BaseString(protocolPlugin.c_str()));
  FacePtr<Config::Manager> config(BaseString("CID_Config::Manager"), BaseString(""));
  Config::NodeInfo servers;
  servers.data.SetString(BaseString("Servers"), BaseString("127.0.0.1"));
  config->SetNode(BaseString("/Servers/TokenServers/") + database, servers);
  plat::RegKey key;
  if (key.Create(plat::HKEY_LOCAL_MACHINE, "SOFTWARE\\Orvane", plat::KEY_ALL_ACCESS) != 0 ||
      key.WriteDword("Port", port) != 0 || key.WriteDword("Timeout", 20) != 0)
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

// Enrols three impressions of finger at the sensor, puts the passport of
// account.user on the token server (proved by account.password, which the
// server checks), makes the server type the default and writes the
// account's credentials into the passport.
inline void EnrolServer(sensorsim::Spool& spool, uint64_t finger, const Credentials& account) {
  spool.Clear();
  const uint32_t cookie = scripted::RegisterDialogs(true, true);
  struct Unregister {
    uint32_t cookie;
    ~Unregister() { GetClassMgr()->Unregister(cookie); }
  } unregister{cookie};
  FacePtr<PassportManager> manager(BaseString("CID_PassportManager"), BaseString(""));
  const PassportDescription type = ServerType(*manager);
  ParamMap ident;
  ident.Parse(type.ident);
  ident.Set("PASSPORT", account.user);
  ident.Set("DATABASE", account.domain);
  FacePtr<Config::Manager> config(BaseString("CID_Config::Manager"), BaseString(""));
  FacePtr<ZerEd::TemplateSet> set(
      config->CreateNodeObject(ident.Get("BIOACCESS"), BaseString("ClassId"), BaseString(""), 0));
  FacePtr<ZerEd::Device> device(
      config->CreateNodeObject(ident.Get("BIODEV"), BaseString("ClassId"), BaseString(""), 0));
  for (uint32_t i = 1; i <= 3; ++i) spool.PutFinger(sensorsim::MadeUpFinger(finger, i), 1, false);
  device->Enroll(FacePtr<ZerEd::TemplateOperation>(ModuleObject<KeepTemplate>::CreateObject(set)), {});
  if (set->GetCount() == 0) throw Error(ERROR_GENERAL, BaseString("The sensor made no template."));
  serverstore::StoreActive(ident.Format(), set->Export(), account.user.c_str(), account.password.c_str());
  manager->SetDefaultPassport(type);
  BaseString opened = ident.Format();
  FacePtr<Passport> dbgp = manager->OpenPassport(nullptr, opened, 0);
  StoreAccount(spool, finger, dbgp, account);
}

}  // namespace fingerlogon
