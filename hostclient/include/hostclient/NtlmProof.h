#pragma once
// The caller's own account proved to a token server: an NTLM exchange of
// the NTLM logon client ("PassportServer::CID_NTLogonClient", single
// sign-on) carried by whichever call the server takes it with, the
// administration's Logon or a passport's Verify. The server learns the
// account from the exchange, never from a name the caller states.
#include "FacePtr.h"
#include "Properties.h"
#include "hostclient/TokenFaces.h"

namespace hostclient {

// ask(request, reply) sends one step and answers whether the server accepts;
// extra goes with the first step ("Init"), the second answers the reply's
// "Challenge" ("Response"). client: where the logon client runs ("" here).
template <class Ask>
bool ProveByNtlm(Ask&& ask, const Properties& extra, const BaseString& client = BaseString("")) {
  FacePtr<PassportServer::NTLogonClient> logon(BaseString(kNtLogonClientClass), client);
  MemoryProperties request;
  request.Merge(extra, {}, true);
  MemoryProperties reply;
  request.SetBinary(BaseString("Init"), logon->Start());
  if (ask(request, reply)) return true;
  if (reply.GetType(BaseString("Challenge")) == Properties::TYPE_NONE) return false;
  request.Clear();
  request.SetBinary(BaseString("Response"), logon->Finish(reply.GetBinary(BaseString("Challenge"))));
  return ask(request, reply);
}

}  // namespace hostclient
