#pragma once
// The two sides of an NTLM conversation: the client in the user's own
// process (its own logon credentials), the server on the accepting side,
// which finally names the account. One object carries one conversation.
#include <memory>
#include "hostclient/TokenFaces.h"
#include "plat/ntlm.h"

namespace hostclient {

class NTLogonClientImpl : public PassportServer::NTLogonClient {
 public:
  using Faces = FaceList<PassportServer::NTLogonClient>;
  Binary Start() override;
  Binary Finish(const Binary& challenge) override;

 private:
  Binary Round(const Binary& input);
  plat::NtlmClient mContext;
};

class NTLogonServerImpl : public PassportServer::NTLogonServer {
 public:
  using Faces = FaceList<PassportServer::NTLogonServer>;
  Binary Start(const Binary& negotiate) override;
  BaseString Finish(const Binary& authenticate, BaseString& domain) override;

 private:
  Binary Round(const Binary& input);
  plat::NtlmServer mContext;
};

}  // namespace hostclient
