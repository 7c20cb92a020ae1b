#pragma once
// NTLM exchanges of the test's own client with a token server's objects:
// for the tests that link the NTLM client (platacct).
#include <cstdint>
#include <vector>

#include "TsServer.h"
#include "ntlm_craft.h"
#include "plat/ntlm.h"

namespace tstest {

// One NTLM round trip as the passport store and the administration's
// callers run it: "Init", then "Response" to the reply's "Challenge", each
// through send (a passport's Verify or the administration's Logon). A
// failure of the test's own client throws.
template <class Send>
bool NtlmRoundTrip(Send&& send, const char* user, const char* password, bool so = false) {
  plat::NtlmClient client(user, kDomain, password);
  std::vector<uint8_t> token;
  if (!client.Step({}, &token).ok) throw Error(ERROR_GENERAL, BaseString("the test's NTLM client failed"));
  MemoryProperties request;
  MemoryProperties reply;
  if (so) request.SetNumber(BaseString("SO"), 1);
  request.SetBinary(BaseString("Init"), Binary(token.data(), uint32_t(token.size())));
  if (send(request, reply)) return true;
  const Binary challenge = reply.GetBinary(BaseString("Challenge"));
  if (!client
           .Step(std::vector<uint8_t>(challenge.GetData(), challenge.GetData() + challenge.GetSize()), &token)
           .ok)
    throw Error(ERROR_GENERAL, BaseString("the test's NTLM client took no challenge"));
  request.Clear();
  request.SetBinary(BaseString("Response"), Binary(token.data(), uint32_t(token.size())));
  return send(request, reply);
}

// The same with a last token the test builds itself (ntlm_craft.h) from the
// reply's challenge: the password of user proved, the names laid out as form
// says.
template <class Send>
bool CraftedRoundTrip(Send&& send, const ntlmtest::Form& form, const char* user, const char* password,
                      bool so = false) {
  std::vector<uint8_t> token = ntlmtest::Negotiate();
  MemoryProperties request;
  MemoryProperties reply;
  if (so) request.SetNumber(BaseString("SO"), 1);
  request.SetBinary(BaseString("Init"), Binary(token.data(), uint32_t(token.size())));
  if (send(request, reply)) return true;
  const Binary challenge = reply.GetBinary(BaseString("Challenge"));
  ntlmtest::Challenge c;
  if (!ntlmtest::ReadChallenge(
          ntlmtest::Bytes(challenge.GetData(), challenge.GetData() + challenge.GetSize()), &c))
    throw Error(ERROR_GENERAL, BaseString("the server gave no challenge"));
  token = ntlmtest::Authenticate(
      c, ntlmtest::Crafted{user, kDomain, password, form.user(user), form.domain(kDomain), form.flagsOff});
  request.Clear();
  request.SetBinary(BaseString("Response"), Binary(token.data(), uint32_t(token.size())));
  return send(request, reply);
}

inline bool NtlmVerify(const FacePtr<ServerBioPassport::Data>& data, const char* user, const char* password,
                       bool so = false) {
  return NtlmRoundTrip([&](const Properties& q, Properties& r) { return data->Verify(q, r); }, user, password,
                       so);
}

inline bool NtlmLogon(const FacePtr<PassportServer::Administration>& admin, const char* user,
                      const char* password) {
  return NtlmRoundTrip([&](const Properties& q, Properties& r) { return admin->Logon(q, r); }, user,
                       password);
}

}  // namespace tstest
