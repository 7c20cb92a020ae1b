// The credential test: a password check, else an NTLM authentication inside
// the process.
#include "UserTest.h"

#include <string>
#include <vector>

#include "Error.h"
#include "ErrorCodes.h"
#include "Names.h"
#include "Trace.h"
#include "plat/account.h"
#include "plat/ascii.h"
#include "plat/directory.h"
#include "plat/ntlm.h"
#include "plat/process.h"

TRACE_MODULE("UserTest");

using passportsettings::ToUtf8;

namespace {

// Wipes a UTF-8 copy of a secret when it goes.
struct SecretCopy {
  std::string text;
  // The UTF-8 copy lives exactly as long as this object, so its scope should be kept as small as
  // the call that needs it.
  explicit SecretCopy(const BaseString& s) : text(ToUtf8(s)) {}
  ~SecretCopy() { plat::WipeSecret(text); }
  // Copying is ruled out so that the secret is not duplicated along with the wrapper.
  SecretCopy(const SecretCopy&) = delete;
  SecretCopy& operator=(const SecretCopy&) = delete;
};

// The status supplies the error's code; the text from the NTLM side, if there is one, is laid over
// it without changing that code.
[[noreturn]] void ThrowStatus(const plat::NtlmStatus& s) {
  Error error = MakeSystemError(s.status, BaseString(), true);
  if (!s.text.empty()) error.AddLayer(ERROR_SAME_CODE, passportsettings::FromUtf8(s.text));
  throw error;
}

// One round of a side; its output replaces the buffer.
template <typename Side>
void Round(Side& side, std::vector<uint8_t>& input, std::vector<uint8_t>& output) {
  const plat::NtlmStatus s = side.Step(input, &output);
  if (!s.ok) ThrowStatus(s);
}

}  // namespace

void TryLogonUser(const BaseString& user, const BaseString& domain, const BaseString& password) {
  TRACE_SCOPE(2, "TryLogonUser %s\\%s", domain.c_str(), user.c_str());
  // Outside the NT family nothing is checked, and returning counts as accepted.
  if (plat::GetOsVersion().platformId != plat::VER_PLATFORM_WIN32_NT) return;
  // The computer's own name (or none) means the local account database.
  const std::string domainText = ToUtf8(domain);
  // On computer WS1, "ws1" or an empty domain gives the plain account "alice", while CORP gives
  // "CORP\alice".
  const bool local = domainText.empty() || plat::AsciiEqualNoCase(domainText, plat::ComputerName());
  const std::string account = local ? ToUtf8(user) : domainText + "\\" + ToUtf8(user);
  plat::PasswordResult r;
  {
    // The inner block wipes the password copy right after the check, before any of the returns and
    // throws below.
    SecretCopy secret(password);
    r = plat::CheckPassword(account, secret.text);
  }
  if (r.check == plat::PasswordCheck::kOk) {
    TRACE(3, "LogonUser OK");
    return;
  }
  // The password was right and only a restriction stops this kind of logon, so the credentials
  // count as proven.
  if (r.check == plat::PasswordCheck::kRestricted) {
    TRACE(3, "LogonUser OK - restriction is active");
    return;
  }
  TRACE(1, "LogonUserfailed with %d", int(r.winError));
  // Only a missing privilege leads on to the NTLM test. Any other refusal, such as an expired
  // account, is final and keeps its own code.
  if (r.winError != plat::ERROR_PRIVILEGE_NOT_HELD) throw MakeSystemError(r.winError, BaseString(), true);
  TRACE(3, "Continue to network logon test");
  // The parameter order differs between the two functions: here the domain comes first.
  SSPLogonUser(domain, user, password);
}

void SSPLogonUser(const BaseString& domain, const BaseString& user, const BaseString& password) {
  TRACE_SCOPE(2, "SSPLogonUser %s\\%s", domain.c_str(), user.c_str());
  try {
    const std::string userText = ToUtf8(user);
    const std::string domainText = ToUtf8(domain);
    plat::NtlmServer server;
    std::vector<uint8_t> buffer1;
    std::vector<uint8_t> buffer2;
    std::vector<uint8_t> none;
    {
      SecretCopy secret(password);
      plat::NtlmClient client(userText, domainText, secret.text);
      // The three NTLM messages alternate: the client's negotiate, the server's challenge, the
      // client's authenticate. The fourth round lets the server judge the last one. buffer1
      // carries client output and buffer2 server output, and a failing round throws, so the order
      // cannot be changed.
      Round(client, none, buffer1);
      Round(server, buffer1, buffer2);
      Round(client, buffer2, buffer1);
      Round(server, buffer1, buffer2);
    }
    // Only the tested account counts: an acceptance naming anybody else (a
    // guest, an anonymous logon) proves nothing about this password.
    std::string named;
    std::string namedDomain;
    const plat::NtlmStatus s = server.Account(&named, &namedDomain);
    if (!s.ok) ThrowStatus(s);
    // Names are compared without regard to case, so "ALICE" matches "alice". The domain is
    // compared only when the caller gave one.
    if (!plat::AsciiEqualNoCase(named, userText) ||
        (!domainText.empty() && !plat::AsciiEqualNoCase(namedDomain, domainText))) {
      TRACE(1, "SSPLogonUser: the exchange named another account");
      plat::NtlmStatus denied;
      denied.status = plat::SEC_E_LOGON_DENIED;
      ThrowStatus(denied);
    }
  } catch (Error& e) {
    // Caught by reference and rethrown as the same object, so callers see this text on top and
    // still find the failing status as its code.
    e.AddLayer(ERROR_SAME_CODE, "Incorrect username or password.");
    throw;
  }
}
