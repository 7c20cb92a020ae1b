#pragma once
// Network test support: a free loopback port, and the TLS protocol plug-in
// copied beside test credentials (it reads them from its own directory).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cstdlib>
#include <filesystem>
#include <string>
#include "fmtest.h"

// The plug-in's path in a new directory beside a fresh certificate and key;
// empty when the openssl tool failed.
inline std::string PluginWithCredentials() {
  const std::string dir = fmtest::MakeTempDir("tlsplugin");
  const std::string cmd = "cd '" + dir +
                          "' && openssl req -x509 -newkey rsa:2048 -nodes -keyout k.pem -out c.pem -days 2"
                          " -subj /CN=remotetest >/dev/null 2>&1"
                          " && openssl x509 -in c.pem -outform DER -out SrvCert.der"
                          " && openssl rsa -in k.pem -outform DER -out SrvPriv.der >/dev/null 2>&1";
  if (std::system(cmd.c_str()) != 0) return std::string();
  std::filesystem::copy_file(fmtest::BinPath("tlsproto.so"), dir + "/tlsproto.so");
  return dir + "/tlsproto.so";
}
