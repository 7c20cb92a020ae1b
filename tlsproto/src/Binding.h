#pragma once
// Bindings of the protocol: host, port and the options list.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>
#include "BaseString.h"
#include "RemoteProtocol.h"
#include "Socket.h"

namespace tlsproto {

using OptionList = std::vector<std::pair<BaseString, BaseString>>;

// The address of a name or address text: its IPv4 address when it has one,
// else its IPv6 address.
NetAddress ResolveHost(const BaseString& host);
uint16_t ParsePort(const BaseString& port);
// False when the text is malformed; the list is emptied first.
bool ParseBindingOptions(const BaseString& text, OptionList& list);
BaseString FormatBindingOptions(const OptionList& list);

struct ConnectionParams {
  NetAddress address;
  uint16_t port = 0;
  uint32_t timeoutMs = 0;  // 0 = none
  bool keepAlive = false;
  // The host as the binding names it, in lower case: a server's pinned
  // certificate is kept under this name, so that a name that resolves
  // elsewhere later still meets the certificate it had.
  std::string hostName;
  // Option "anchors": the absolute name of a file of certificates the
  // server's certificate must chain to; empty = pinned at first contact.
  std::string anchors;
};

// The address a port registered under name listens on: the host of a binding "protocol://host:port[options]"
// of this protocol, or any address when the name is no such binding or names no host.
NetAddress ListenAddress(const BaseString& name, const BaseString& protocolName);

// Interprets a whole binding and rewrites it in its normal form.
ConnectionParams InterpretBinding(BindingRecord& binding, const BaseString& protocolName);

}  // namespace tlsproto
