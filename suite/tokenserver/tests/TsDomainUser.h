#pragma once
// A token server whose domain has one user, this process's account, who may
// create his own passport: known to NTLM by a password and to the directory
// as the domain's member, and the clients pointed at the server. For the
// road tests of the deliverables that make a server passport for him.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "TsServer.h"
#include "directory_fixture.h"
#include "plat/regkey.h"
#include "plat/testhooks.h"

namespace tstest {

// Call through ASSERT_NO_FATAL_FAILURE; undo with UndoDomainUser.
inline void StartForDomainUser(Server& server, const std::string& user, const char* password) {
  ASSERT_TRUE(server.HasCredentials()) << "no credentials: is the openssl tool there?";
  plat::SetAdministratorForTest(1);
  std::ofstream(std::getenv("NTLM_USER_FILE"), std::ios::app)
      << kDomain << ":" << user << ":" << password << "\n";
  dirtest::Setup directory;
  directory.domain = kDomain;
  directory.domains = {{kDomain, {"DC1"}, {}, {user}}};
  ASSERT_TRUE(dirtest::Apply(directory));
  plat::RegKey key;
  ASSERT_EQ(0, key.Create(plat::HKEY_LOCAL_MACHINE, "SOFTWARE\\Orvane", plat::KEY_ALL_ACCESS));
  ASSERT_EQ(0, key.WriteDword("Conv", 1));
  ASSERT_TRUE(server.Start());
  ASSERT_TRUE(server.PointClients());
}

// Makes the first server type the passport manager offers its default;
// false when it offers none.
template <class Manager>
bool ChooseServerType(Manager& manager) {
  for (const auto& type : manager->EnumPassportTypes()) {
    if (std::string(type.ident.c_str()).find("REMOTE=1") == std::string::npos) continue;
    manager->SetDefaultPassport(type);
    return true;
  }
  return false;
}

inline void UndoDomainUser(Server& server) {
  server.Kill();
  ASSERT_TRUE(dirtest::Apply(dirtest::Setup{}));
  plat::SetAdministratorForTest(-1);
}

}  // namespace tstest
