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
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "plat/api.h"
#include "plat/error.h"

namespace plat {

// No token of the exchange is longer (the NTLM package's own limit).
constexpr uint32_t kNtlmMaxToken = 2888;
// No user or domain name of a claim is longer, in characters (a directory
// allows no longer user names).
constexpr size_t kNtlmMaxName = 256;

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

  // A first token other than a NEGOTIATE message, and a last one whose
  // ClaimedAccount cannot be read, fail (SEC_E_INVALID_TOKEN) without
  // reaching the mechanism.
  NtlmStatus Step(const std::vector<uint8_t>& input, std::vector<uint8_t>* output);
  // The account a last token claims, read by the flags of this exchange's
  // CHALLENGE (NtlmClaimedAccount); false before the challenge was given.
  bool ClaimedAccount(const std::vector<uint8_t>& token, std::string* user, std::string* domain) const;
  // After the last step: the authenticated account, the name the mechanism
  // gives it split at its backslash. Fails (SEC_E_OUT_OF_SEQUENCE) before the
  // exchange is complete and (SEC_E_LOGON_DENIED) when it names nobody or
  // another account than the last token claimed.
  NtlmStatus Account(std::string* user, std::string* domain);

 private:
  struct State;
  std::unique_ptr<State> mpState;
};

// The account an AUTHENTICATE message (the client's last token) claims, read
// from its untrusted bytes before the mechanism checks anything, exactly as
// the mechanism will read it: by the flags negotiated in the exchange (the
// server's CHALLENGE), a name ending at a NUL there. So that a refused
// exchange is counted against the account it tried, a message the mechanism
// could read otherwise is refused: flags of its own other than the
// negotiated ones, a NUL or a lone surrogate in a name, OEM text beyond
// ASCII, a name longer than kNtlmMaxName characters, no user, a field
// outside the token. False, with both names empty, for those and for any
// other message. The names come as UTF-8. The claim proves nothing: only
// NtlmServer::Account names a proved one.
PLAT_API bool NtlmClaimedAccount(const std::vector<uint8_t>& token, uint32_t negotiatedFlags,
                                 std::string* user, std::string* domain);

}  // namespace plat
