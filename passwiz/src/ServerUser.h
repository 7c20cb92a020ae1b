#pragma once
// The passport tab's way to the token server that serves the default
// passport type, for the server user's own work (is there a passport,
// create the user, delete the passport): shared with the tests that do that
// work as another account.
#include "BaseString.h"
#include "FacePtr.h"
#include "PassportManager.h"
#include "hostclient/TokenFaces.h"

namespace passwiz {

// The server's administration module that serves the default type, begun,
// or none.
FacePtr<PassportServer::Administration> OpenServerAdministration(PassportManager& manager);
// Logs on to the administration as the user when the server lets users
// change their own passports ("3" among its "LogonType" parts), proved by
// this process's account (NTLM); false when the server does not let users.
bool LogonByName(PassportServer::Administration& administration, const BaseString& account,
                 const BaseString& domain);

}  // namespace passwiz
