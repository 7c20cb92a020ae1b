#pragma once
// The texts that name where objects live: "kvserver" (the service's local
// socket), "back://" (the far end of the call being served) and network
// bindings "protocol://host:port[options]".
#include <cstdint>
#include "BaseString.h"
#include "RemoteProtocol.h"

namespace remote {

enum class Location { kBack, kService, kNetwork, kUnknown };

// Which kind of place a location text names (not whether it is well formed).
Location ClassifyLocation(const BaseString& location);

// "protocol://host:port[options]" split into its parts; false when it is
// not of that form or names no usable protocol.
bool ParseBinding(const BaseString& text, RemoteBinding& binding);

// The binding a local (socket) caller is known by: its process id ends the
// port ("ov41_id_%08x"), as it ends a protocol connection's id.
void LocalCallerBinding(uint32_t peerPid, RemoteBinding& binding);
// The process id at the end of such a port; 0 when there is none.
uint32_t PeerPidOfPort(const BaseString& port);

}  // namespace remote
