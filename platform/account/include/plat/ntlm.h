#pragma once
// The NTLM exchange of opaque tokens, through GSSAPI and its NTLMSSP
// mechanism (OID 1.3.6.1.4.1.311.2.2.10).
//
// One object carries one conversation: client Step (no input) -> negotiate,
// server Step -> challenge, client Step -> authenticate, server Step -> done,
// and the server then names the account. A client made without an identity
// uses the caller's own credentials (the mechanism takes the user from
// $NTLMUSER or $USER and its secrets from winbind or $NTLM_USER_FILE); the
// acceptor verifies against the same sources. The client cannot tell a
// refused password: only the server's last step fails.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "plat/api.h"
#include "plat/error.h"

namespace plat {

// No token of the exchange is longer (the NTLM package's own limit).
constexpr uint32_t kNtlmMaxToken = 2888;

struct NtlmStatus {
  bool ok = false;
  bool continueNeeded = false;  // another token must come from the peer
  uint32_t status = 0;          // SSPI number of a failure (0 when ok)
  uint32_t major = 0;           // GSSAPI status
  uint32_t minor = 0;
  std::string text;  // the mechanism's words for a failure
};

class PLAT_API NtlmClient {
 public:
  // Single sign-on: the caller's own credentials.
  NtlmClient();
  // Explicit identity; the password is wiped from the object's copies once
  // the credentials are made.
  NtlmClient(const std::string& user, const std::string& domain, const std::string& password);
  ~NtlmClient();
  NtlmClient(const NtlmClient&) = delete;
  NtlmClient& operator=(const NtlmClient&) = delete;

  // One round: input is empty on the first. The output is cut to its length.
  NtlmStatus Step(const std::vector<uint8_t>& input, std::vector<uint8_t>* output);

 private:
  struct State;
  std::unique_ptr<State> mpState;
};

class PLAT_API NtlmServer {
 public:
  NtlmServer();
  ~NtlmServer();
  NtlmServer(const NtlmServer&) = delete;
  NtlmServer& operator=(const NtlmServer&) = delete;

  NtlmStatus Step(const std::vector<uint8_t>& input, std::vector<uint8_t>* output);
  // After the last step: the authenticated account, the name the mechanism
  // gives it split at its backslash. Fails (SEC_E_OUT_OF_SEQUENCE) before the
  // exchange is complete and (SEC_E_LOGON_DENIED) when it names nobody.
  NtlmStatus Account(std::string* user, std::string* domain);

 private:
  struct State;
  std::unique_ptr<State> mpState;
};

// The account an AUTHENTICATE message (the client's last token) claims, read
// from its untrusted bytes before the mechanism checks anything, so that a
// refused exchange can be counted against the account it tried. False, with
// both names empty, when the token is no such message or a field lies
// outside it. The names come as UTF-8 (a lone surrogate as U+FFFD; OEM text
// taken as Latin-1). The claim proves nothing: only Account names a proved
// one.
PLAT_API bool NtlmClaimedAccount(const std::vector<uint8_t>& token, std::string* user, std::string* domain);

}  // namespace plat
