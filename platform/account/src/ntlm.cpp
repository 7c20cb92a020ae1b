// NTLM through GSSAPI with the NTLMSSP mechanism.
#include <gssapi/gssapi.h>
#include <gssapi/gssapi_ext.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "ntlm_digests.h"
#include "plat/account.h"
#include "plat/ascii.h"
#include "plat/ntlm.h"
#include "plat/text.h"

namespace plat {

namespace {

// 1.3.6.1.4.1.311.2.2.10
gss_OID_desc gNtlmOid = {10, const_cast<char*>("\x2b\x06\x01\x04\x01\x82\x37\x02\x02\x0a")};
gss_OID_set_desc gNtlmSet = {1, &gNtlmOid};

// The mechanism wants a target; NTLM does not check it.
constexpr const char* kTarget = "host@localhost";

std::string StatusText(OM_uint32 code, int type) {
  std::string text;
  OM_uint32 context = 0;
  do {
    OM_uint32 minor = 0;
    gss_buffer_desc part = GSS_C_EMPTY_BUFFER;
    if (gss_display_status(&minor, code, type, &gNtlmOid, &context, &part) != GSS_S_COMPLETE) break;
    if (!text.empty()) text += "; ";
    text.append(static_cast<const char*>(part.value), part.length);
    gss_release_buffer(&minor, &part);
  } while (context != 0);
  return text;
}

NtlmStatus Failure(uint32_t status, OM_uint32 major, OM_uint32 minor) {
  NtlmStatus s;
  s.status = status;
  s.major = major;
  s.minor = minor;
  s.text = StatusText(major, GSS_C_GSS_CODE);
  if (minor != 0) s.text += " (" + StatusText(minor, GSS_C_MECH_CODE) + ")";
  return s;
}

NtlmStatus Failure(uint32_t status, const char* text) {
  NtlmStatus s;
  s.status = status;
  s.text = text;
  return s;
}

// The SSPI number of a failed round; `accepting` marks the server side,
// where a general failure means the account was refused.
uint32_t SspiStatus(OM_uint32 major, bool accepting) {
  switch (GSS_ROUTINE_ERROR(major)) {
    case GSS_S_BAD_MECH:
      return SEC_E_SECPKG_NOT_FOUND;
    case GSS_S_DEFECTIVE_TOKEN:
    case GSS_S_BAD_SIG:
    case GSS_S_DUPLICATE_TOKEN:
      return SEC_E_INVALID_TOKEN;
    case GSS_S_NO_CRED:
    case GSS_S_DEFECTIVE_CREDENTIAL:
    case GSS_S_CREDENTIALS_EXPIRED:
      return SEC_E_NO_CREDENTIALS;
    case GSS_S_FAILURE:
      return accepting ? SEC_E_LOGON_DENIED : SEC_E_INTERNAL_ERROR;
    default:
      return SEC_E_INTERNAL_ERROR;
  }
}

// Checks what crosses from the peer before the mechanism sees it.
bool InputFits(const std::vector<uint8_t>& input) { return input.size() <= kNtlmMaxToken; }

// Copies the mechanism's token out and releases it.
NtlmStatus TakeOutput(gss_buffer_desc& token, std::vector<uint8_t>* output, OM_uint32 major) {
  OM_uint32 minor = 0;
  if (token.length > kNtlmMaxToken) {
    gss_release_buffer(&minor, &token);
    return Failure(SEC_E_INTERNAL_ERROR, "The mechanism made a token longer than NTLM allows.");
  }
  const auto* bytes = static_cast<const uint8_t*>(token.value);
  output->assign(bytes, bytes + token.length);
  gss_release_buffer(&minor, &token);
  NtlmStatus s;
  s.ok = true;
  s.continueNeeded = (major & GSS_S_CONTINUE_NEEDED) != 0;
  return s;
}

// Credentials that cannot be had: the package is missing, or the account.
uint32_t CredentialStatus(OM_uint32 major) {
  return GSS_ROUTINE_ERROR(major) == GSS_S_BAD_MECH ? SEC_E_SECPKG_NOT_FOUND : SEC_E_NO_CREDENTIALS;
}

// The acceptor's credentials, one for the process: it names no account and
// holds nothing of one (the mechanism reads the account's secret at each
// acceptance), and the mechanism keeps a little of every acquisition.
// Acquired at the first acceptance that can have them.
NtlmStatus AcceptorCredential(gss_cred_id_t* cred) {
  static std::mutex lock;
  static gss_cred_id_t shared = GSS_C_NO_CREDENTIAL;
  std::lock_guard<std::mutex> g(lock);
  if (shared == GSS_C_NO_CREDENTIAL) {
    OM_uint32 minor = 0;
    const OM_uint32 major = gss_acquire_cred(&minor, GSS_C_NO_NAME, GSS_C_INDEFINITE, &gNtlmSet, GSS_C_ACCEPT,
                                             &shared, nullptr, nullptr);
    if (GSS_ERROR(major)) {
      shared = GSS_C_NO_CREDENTIAL;
      return Failure(CredentialStatus(major), major, minor);
    }
  }
  *cred = shared;
  NtlmStatus s;
  s.ok = true;
  return s;
}

struct Conversation {
  gss_cred_id_t cred = GSS_C_NO_CREDENTIAL;
  bool ownsCred = true;  // not the shared acceptor's
  gss_ctx_id_t context = GSS_C_NO_CONTEXT;
  bool started = false;
  bool complete = false;

  ~Conversation() {
    OM_uint32 minor = 0;
    if (context != GSS_C_NO_CONTEXT) gss_delete_sec_context(&minor, &context, GSS_C_NO_BUFFER);
    if (ownsCred && cred != GSS_C_NO_CREDENTIAL) gss_release_cred(&minor, &cred);
  }

  // The end of a round: the token out, or the failure that ends the
  // conversation.
  NtlmStatus EndRound(OM_uint32 major, OM_uint32 minor, gss_buffer_desc& out, std::vector<uint8_t>* output,
                      bool accepting) {
    if (GSS_ERROR(major)) {
      OM_uint32 ignored = 0;
      gss_release_buffer(&ignored, &out);
      complete = true;
      return Failure(SspiStatus(major, accepting), major, minor);
    }
    NtlmStatus s = TakeOutput(out, output, major);
    complete = !s.ok || !s.continueNeeded;
    return s;
  }
};

}  // namespace

struct NtlmClient::State : Conversation {
  bool hasIdentity = false;
  std::string name;  // "DOMAIN\user" or "user"
  std::string password;
  gss_name_t target = GSS_C_NO_NAME;

  ~State() {
    WipeSecret(password);
    OM_uint32 minor = 0;
    if (target != GSS_C_NO_NAME) gss_release_name(&minor, &target);
  }

  NtlmStatus Acquire() {
    MendNtlmDigests();
    OM_uint32 minor = 0;
    gss_buffer_desc targetText{std::strlen(kTarget), const_cast<char*>(kTarget)};
    OM_uint32 major = gss_import_name(&minor, &targetText, GSS_C_NT_HOSTBASED_SERVICE, &target);
    if (GSS_ERROR(major)) return Failure(SspiStatus(major, false), major, minor);
    if (!hasIdentity) {
      // The caller's own account (the mechanism's $NTLMUSER where set): left
      // nameless, the mechanism would take the first account it knows.
      const char* env = std::getenv("NTLMUSER");
      std::string own = env && *env ? std::string(env) : CurrentAccount().user;
      gss_name_t user = GSS_C_NO_NAME;
      gss_buffer_desc userText{own.size(), own.data()};
      major = gss_import_name(&minor, &userText, GSS_C_NT_USER_NAME, &user);
      if (!GSS_ERROR(major)) {
        major = gss_acquire_cred(&minor, user, GSS_C_INDEFINITE, &gNtlmSet, GSS_C_INITIATE, &cred, nullptr,
                                 nullptr);
        OM_uint32 ignored = 0;
        gss_release_name(&ignored, &user);
      }
    } else {
      gss_name_t user = GSS_C_NO_NAME;
      gss_buffer_desc userText{name.size(), name.data()};
      major = gss_import_name(&minor, &userText, GSS_C_NT_USER_NAME, &user);
      if (!GSS_ERROR(major)) {
        gss_buffer_desc secret{password.size(), password.data()};
        major = gss_acquire_cred_with_password(&minor, user, &secret, GSS_C_INDEFINITE, &gNtlmSet,
                                               GSS_C_INITIATE, &cred, nullptr, nullptr);
        OM_uint32 ignored = 0;
        gss_release_name(&ignored, &user);
      }
      // The credentials hold what they need; this copy goes now.
      WipeSecret(password);
    }
    if (GSS_ERROR(major)) {
      return Failure(CredentialStatus(major), major, minor);
    }
    NtlmStatus s;
    s.ok = true;
    return s;
  }
};

NtlmClient::NtlmClient() : mpState(std::make_unique<State>()) {}

NtlmClient::NtlmClient(const std::string& user, const std::string& domain, const std::string& password)
    : mpState(std::make_unique<State>()) {
  mpState->hasIdentity = true;
  mpState->name = domain.empty() ? user : domain + "\\" + user;
  mpState->password = password;
}

NtlmClient::~NtlmClient() = default;

NtlmStatus NtlmClient::Step(const std::vector<uint8_t>& input, std::vector<uint8_t>* output) {
  output->clear();
  State& st = *mpState;
  if (st.complete) return Failure(SEC_E_OUT_OF_SEQUENCE, "The NTLM exchange is already complete.");
  if (!InputFits(input)) return Failure(SEC_E_INVALID_TOKEN, "The NTLM token is too long.");
  if (!st.started) {
    st.started = true;
    NtlmStatus s = st.Acquire();
    if (!s.ok) {
      st.complete = true;
      return s;
    }
  }
  gss_buffer_desc in{input.size(), const_cast<uint8_t*>(input.data())};
  gss_buffer_desc out = GSS_C_EMPTY_BUFFER;
  OM_uint32 minor = 0;
  const OM_uint32 major = gss_init_sec_context(
      &minor, st.cred, &st.context, st.target, &gNtlmOid, 0, 0, GSS_C_NO_CHANNEL_BINDINGS,
      input.empty() ? GSS_C_NO_BUFFER : &in, nullptr, &out, nullptr, nullptr);
  return st.EndRound(major, minor, out, output, false);
}

struct NtlmServer::State : Conversation {
  gss_name_t source = GSS_C_NO_NAME;
  bool accepted = false;
  // The flags of the challenge given, by which the mechanism reads the
  // last token; 0 until one was.
  uint32_t negotiated = 0;
  bool challenged = false;
  // The account the last token claimed, as the mechanism reads it.
  std::string claimedUser;
  std::string claimedDomain;

  ~State() {
    OM_uint32 minor = 0;
    if (source != GSS_C_NO_NAME) gss_release_name(&minor, &source);
  }
};

namespace {

// The messages: "NTLMSSP\0", their type, then (in an AUTHENTICATE one)
// fields of (u16 length, u16 room, u32 offset); its flags follow the six
// fields. A CHALLENGE carries the flags the server chose at 20.
constexpr uint8_t kSignature[8] = {'N', 'T', 'L', 'M', 'S', 'S', 'P', 0};
constexpr uint32_t kNegotiateType = 1;
constexpr uint32_t kChallengeType = 2;
constexpr uint32_t kAuthenticateType = 3;
constexpr size_t kTypeAt = 8;
constexpr size_t kChallengeFlagsAt = 20;
constexpr size_t kDomainFieldAt = 28;
constexpr size_t kUserFieldAt = 36;
constexpr size_t kFlagsAt = 60;
constexpr size_t kHeaderBytes = 64;
constexpr uint32_t kNegotiateUnicode = 0x1;
constexpr uint32_t kHighSurrogate = 0xD800;
constexpr uint32_t kLowSurrogate = 0xDC00;
constexpr uint32_t kSurrogateMask = 0xFC00;
constexpr uint8_t kFirstNonAscii = 0x80;

uint32_t Le32(const std::vector<uint8_t>& b, size_t at) {
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

bool IsMessage(const std::vector<uint8_t>& b, uint32_t type, size_t minimum) {
  return b.size() >= minimum && std::memcmp(b.data(), kSignature, sizeof kSignature) == 0 &&
         Le32(b, kTypeAt) == type;
}

// One name field as UTF-8, read as the mechanism reads it: UTF-16 where
// Unicode was negotiated, else OEM bytes. False for what the mechanism
// would read otherwise or not at all, so that no reading of ours differs
// from its: a field outside the token or of half a UTF-16 unit, a NUL (the
// mechanism's name ends there), a lone surrogate, OEM text beyond ASCII
// (taken as raw bytes there), more than kNtlmMaxName characters.
bool NameField(const std::vector<uint8_t>& b, size_t fieldAt, bool unicode, std::string* out) {
  const size_t length = size_t(b[fieldAt]) | size_t(b[fieldAt + 1]) << 8;
  const size_t offset = Le32(b, fieldAt + 4);
  if (length == 0) return true;
  if (offset > b.size() || length > b.size() - offset || (unicode && length % 2 != 0)) return false;
  if (length / (unicode ? 2 : 1) > kNtlmMaxName) return false;
  const uint8_t* p = b.data() + offset;
  std::u16string text;
  for (size_t i = 0; i < length; i += unicode ? 2 : 1) {
    const uint32_t unit = unicode ? uint32_t(p[i]) | uint32_t(p[i + 1]) << 8 : p[i];
    if (unit == 0 || (!unicode && unit >= kFirstNonAscii)) return false;
    text += char16_t(unit);
  }
  // Surrogates only in pairs.
  for (size_t i = 0; i < text.size(); ++i) {
    const uint32_t unit = text[i] & kSurrogateMask;
    if (unit == kLowSurrogate) return false;
    if (unit != kHighSurrogate) continue;
    if (i + 1 == text.size() || (text[i + 1] & kSurrogateMask) != kLowSurrogate) return false;
    ++i;
  }
  return FromWide(CP_UTF8, text, *out);
}

}  // namespace

bool NtlmClaimedAccount(const std::vector<uint8_t>& token, uint32_t negotiatedFlags, std::string* user,
                        std::string* domain) {
  user->clear();
  domain->clear();
  if (token.size() > kNtlmMaxToken || !IsMessage(token, kAuthenticateType, kHeaderBytes)) return false;
  // Flags of its own may say how the message means its names; the
  // mechanism goes by the negotiated ones.
  if (Le32(token, kFlagsAt) != negotiatedFlags) return false;
  const bool unicode = (negotiatedFlags & kNegotiateUnicode) != 0;
  if (!NameField(token, kUserFieldAt, unicode, user) || !NameField(token, kDomainFieldAt, unicode, domain) ||
      user->empty()) {
    user->clear();
    domain->clear();
    return false;
  }
  return true;
}

NtlmServer::NtlmServer() : mpState(std::make_unique<State>()) {}
NtlmServer::~NtlmServer() = default;

NtlmStatus NtlmServer::Step(const std::vector<uint8_t>& input, std::vector<uint8_t>* output) {
  output->clear();
  State& st = *mpState;
  if (st.complete) return Failure(SEC_E_OUT_OF_SEQUENCE, "The NTLM exchange is already complete.");
  if (input.empty() || !InputFits(input))
    return Failure(SEC_E_INVALID_TOKEN, "The NTLM token is empty or too long.");
  // The mechanism sees a first token only as a NEGOTIATE message, and a
  // last one only once the account it will check is known: the caller
  // counts the proof against it (ClaimedAccount), and the account proved
  // must be that one (Account).
  if (!st.challenged && !IsMessage(input, kNegotiateType, sizeof kSignature + 4)) {
    st.complete = true;
    return Failure(SEC_E_INVALID_TOKEN, "The first NTLM token is no NEGOTIATE message.");
  }
  if (st.challenged && !ClaimedAccount(input, &st.claimedUser, &st.claimedDomain)) {
    st.complete = true;
    return Failure(SEC_E_INVALID_TOKEN,
                   "The NTLM message does not name its account as the exchange negotiated.");
  }
  OM_uint32 minor = 0;
  if (!st.started) {
    st.started = true;
    MendNtlmDigests();
    st.ownsCred = false;
    const NtlmStatus s = AcceptorCredential(&st.cred);
    if (!s.ok) {
      st.complete = true;
      return s;
    }
  }
  gss_buffer_desc in{input.size(), const_cast<uint8_t*>(input.data())};
  gss_buffer_desc out = GSS_C_EMPTY_BUFFER;
  if (st.source != GSS_C_NO_NAME) gss_release_name(&minor, &st.source);
  const OM_uint32 major = gss_accept_sec_context(&minor, &st.context, st.cred, &in, GSS_C_NO_CHANNEL_BINDINGS,
                                                 &st.source, nullptr, &out, nullptr, nullptr, nullptr);
  NtlmStatus s = st.EndRound(major, minor, out, output, true);
  if (s.ok && s.continueNeeded && !st.challenged) {
    if (!IsMessage(*output, kChallengeType, kChallengeFlagsAt + 4)) {
      st.complete = true;
      return Failure(SEC_E_INTERNAL_ERROR, "The mechanism made no CHALLENGE message.");
    }
    st.challenged = true;
    st.negotiated = Le32(*output, kChallengeFlagsAt);
  }
  st.accepted = s.ok && !s.continueNeeded;
  return s;
}

bool NtlmServer::ClaimedAccount(const std::vector<uint8_t>& token, std::string* user,
                                std::string* domain) const {
  const State& st = *mpState;
  if (!st.challenged) {
    user->clear();
    domain->clear();
    return false;
  }
  return NtlmClaimedAccount(token, st.negotiated, user, domain);
}

NtlmStatus NtlmServer::Account(std::string* user, std::string* domain) {
  user->clear();
  domain->clear();
  State& st = *mpState;
  if (!st.accepted || st.source == GSS_C_NO_NAME) {
    return Failure(SEC_E_OUT_OF_SEQUENCE, "The NTLM exchange is not complete.");
  }
  OM_uint32 minor = 0;
  gss_buffer_desc text = GSS_C_EMPTY_BUFFER;
  const OM_uint32 major = gss_display_name(&minor, st.source, &text, nullptr);
  if (GSS_ERROR(major)) return Failure(SEC_E_LOGON_DENIED, major, minor);
  std::string name(static_cast<const char*>(text.value), text.length);
  // The mechanism counts the terminator in the length.
  while (!name.empty() && name.back() == '\0') name.pop_back();
  gss_release_buffer(&minor, &text);
  const size_t slash = name.find('\\');
  *user = slash == std::string::npos ? name : name.substr(slash + 1);
  *domain = slash == std::string::npos ? std::string() : name.substr(0, slash);
  if (user->empty()) {
    domain->clear();
    return Failure(SEC_E_LOGON_DENIED, "The NTLM exchange names no account.");
  }
  // The account proved is the one the last token claimed, or the proof
  // counted against another.
  if (!AsciiEqualNoCase(*user, st.claimedUser) || !AsciiEqualNoCase(*domain, st.claimedDomain)) {
    user->clear();
    domain->clear();
    return Failure(SEC_E_LOGON_DENIED, "The NTLM exchange proved another account than it claimed.");
  }
  NtlmStatus s;
  s.ok = true;
  return s;
}

}  // namespace plat
