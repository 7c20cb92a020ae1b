#pragma once
// Proxies and stubs of the eight remotable token-server interfaces, in the
// order the class table lists them.
#include "RemoteManager.h"

namespace hostclient {
extern const ProxyStubEntry kProxyStubs[8];
}
