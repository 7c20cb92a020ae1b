#pragma once
// Proxies and stubs of the passport faces that callers in other processes
// use: "IID_Passport", "IID_Notification" and
// "IID_PassportManagerNotification". The passport store and the passport
// manager both link this table into their class tables (library
// passport_proxies), so a passport reaches a remote caller the same way
// whichever of them hands it out.
//
// Method number = slot - 2 (Init 1 ... CreateNotification 25; Cancel 1,
// InternalWaitForEvent 2, WaitForEvent 3). Optional bags and byte strings
// travel as a presence flag (bool) followed, when set, by the value; objects
// travel as "IID_BaseFace" faces.
#include "RemoteManager.h"

namespace passvault {

extern const ProxyStubEntry kPassportProxyStubs[3];

}  // namespace passvault
