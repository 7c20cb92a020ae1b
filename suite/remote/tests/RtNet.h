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
#include "fmcerts.h"
#include "fmtest.h"

// The plug-in's path in a new directory beside a fresh certificate and key;
// empty when the openssl tool failed.
inline std::string PluginWithCredentials() {
  const std::string dir = fmtest::MakeTempDir("tlsplugin");
  if (!fmcerts::SelfSigned(dir, 2048, "remotetest")) return std::string();
  std::filesystem::copy_file(fmtest::BinPath("tlsproto.so"), dir + "/tlsproto.so");
  return dir + "/tlsproto.so";
}

// The plug-in's path in a new directory beside credentials issued by the
// authority in authorityDir for san ("IP:127.0.0.5").
inline std::string PluginWithIssuedCredentials(const std::string& authorityDir, const std::string& san) {
  const std::string dir = fmtest::MakeTempDir("tlsplugin");
  if (!fmcerts::Issued(dir, authorityDir, 2048, san)) return std::string();
  std::filesystem::copy_file(fmtest::BinPath("tlsproto.so"), dir + "/tlsproto.so");
  return dir + "/tlsproto.so";
}
