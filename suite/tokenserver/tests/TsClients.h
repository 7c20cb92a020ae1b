#pragma once
// Points this machine's token-server clients at a server on loopback: its
// port and a time-out under HKLM "SOFTWARE\Orvane", the domain's server list
// in the configuration. Free of GoogleTest: the logon benchmark uses it too.
#include <cstdint>

#include "ConfigManager.h"
#include "FacePtr.h"
#include "plat/regkey.h"

namespace tstest {

// Seconds a client waits for the server: long enough for a loaded machine.
constexpr uint32_t kClientTimeoutSeconds = 20;

inline bool PointClientsAt(uint16_t port, const BaseString& domain) {
  plat::RegKey key;
  if (key.Create(plat::HKEY_LOCAL_MACHINE, "SOFTWARE\\Orvane", plat::KEY_ALL_ACCESS) != 0 ||
      key.WriteDword("Port", port) != 0 || key.WriteDword("Timeout", kClientTimeoutSeconds) != 0)
    return false;
  Config::NodeInfo servers;
  servers.data.SetString(BaseString("Servers"), BaseString("127.0.0.1"));
  FacePtr<Config::Manager>(BaseString("CID_Config::Manager"), BaseString(""))
      ->SetNode(BaseString("/Servers/TokenServers/") + domain, servers);
  return true;
}

}  // namespace tstest
