#pragma once
// Servers whose certificate was accepted at first contact, as SSH keeps host
// keys. Each account keeps its own list in its own registry hive (a 0600 file
// in a 0700 folder of that account): the service's connections are trusted
// by the service's account alone, and no other account can make it forget a
// server. Entries are "host:port" = the SHA-256 digest of the certificate.
#include <string>
#include "Ssl.h"

namespace tlsproto {

constexpr const char* kKnownServersKey = "SOFTWARE\\Orvane\\KnownServers";

// The command that makes this account forget the certificate of hostPort.
std::string ForgetCommand(const std::string& hostPort);

// Accepts the server of ssl when its certificate is the one this account
// recorded for hostPort, and records it when none is; refuses a changed
// certificate, and a key weaker than the client's security level, before
// anything is sent to the server.
void CheckPinnedServer(SslSocket& ssl, const std::string& hostPort);

// Refuses the server of ssl when it presented a key weaker than the client's
// security level, with the error that says what to do. Also after a failed
// handshake: a server with a weak DSA key fails it for its equally weak
// Diffie-Hellman parameters, which says nothing of the key.
void RefuseWeakServerKey(SSL* ssl, const std::string& hostPort);

}  // namespace tlsproto
