#pragma once
// Proxies and stubs of the fifteen remotable dialog interfaces.
#include "RemoteManager.h"

namespace dlg {
extern const ProxyStubEntry kProxyStubs[15];
}
