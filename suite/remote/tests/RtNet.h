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

// A loopback port nobody listens on right now.
inline uint16_t FreePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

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
