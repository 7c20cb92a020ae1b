#pragma once
// Proxies and stubs of the passport object faces (objects, RSA and secret
// keys, operators), for the class table of the module that serves them.
#include "RemoteManager.h"

namespace passvault {
extern const ProxyStubEntry kObjectProxyStubs[6];
}
