// Password checks and changes as PAM conversations.
#include <security/pam_appl.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "plat/account.h"
#include "plat/ascii.h"

namespace plat {

namespace {

// Turns password questions into PAM transactions and PAM's codes into a PasswordResult holding a
// verdict, a Windows error number, the PAM code and its text. CheckPassword and ChangePassword put
// pointers to the caller's strings into an Answers and hand Transaction a lambda. While that
// lambda runs, PAM calls back into Converse, which picks an answer for each prompt. The service
// name is the one state shared between calls; it is read under a mutex as each transaction starts,
// so a change affects later transactions only.
constexpr const char* kDefaultService = "fenmark";

std::mutex gServiceMutex;
std::string gService;  // empty: the default

// What the conversation answers. Echo-off prompts get a password: the new one
// where the prompt speaks of a new password, the old one first otherwise.
struct Answers {
  const std::string* user;
  const std::string* password;     // current (or only) password
  const std::string* newPassword;  // null outside a change
  // Set once the current password has been handed out. During a change, later hidden prompts then
  // get the new password even if their text lacks "new", as in "Password:" followed by "Retype
  // password:".
  bool passwordGiven = false;
};

// The copy comes from malloc because PAM's side releases each answer with free. Returns null when
// memory runs out.
char* CopySecret(const std::string& text) {
  char* copy = static_cast<char*>(std::malloc(text.size() + 1));
  if (copy) std::memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

// Ignores case, so "New password:" and "Retype new password:" both match; a null prompt does not.
bool AsksForNew(const char* prompt) { return prompt && AsciiLower(prompt).find("new") != std::string::npos; }

int Converse(int count, const pam_message** messages, pam_response** responses, void* context) {
  // Verbose modules call without a place for answers.
  if (!responses) return PAM_SUCCESS;
  *responses = nullptr;
  if (count <= 0 || count > PAM_MAX_NUM_MSG) return PAM_CONV_ERR;
  auto* answers = static_cast<Answers*>(context);
  // Zeroed memory leaves resp null for messages that need no answer, and lets the cleanup below
  // tell which entries were filled.
  auto* out = static_cast<pam_response*>(std::calloc(size_t(count), sizeof(pam_response)));
  if (!out) return PAM_BUF_ERR;
  for (int i = 0; i < count; ++i) {
    const pam_message* m = messages[i];
    const std::string* text = nullptr;
    switch (m->msg_style) {
      case PAM_PROMPT_ECHO_OFF:
        // A module that asks for no old password, opening with "New password:", gets the new one
        // at once. Outside a change newPassword is null, so each hidden prompt gets the one
        // password.
        if (answers->newPassword && (AsksForNew(m->msg) || answers->passwordGiven)) {
          text = answers->newPassword;
        } else {
          text = answers->password;
          answers->passwordGiven = true;
        }
        break;
      case PAM_PROMPT_ECHO_ON:
        text = answers->user;
        break;
      default:  // PAM_ERROR_MSG, PAM_TEXT_INFO: nothing to answer
        break;
    }
    if (!text) continue;
    out[i].resp = CopySecret(*text);
    if (!out[i].resp) {
      // Entry i holds nothing yet, so only the earlier ones are wiped and freed. *responses stays
      // null, leaving the caller nothing to release.
      for (int j = 0; j < i; ++j) {
        if (out[j].resp) {
          WipeSecret(out[j].resp, std::strlen(out[j].resp));
          std::free(out[j].resp);
        }
      }
      std::free(out);
      return PAM_BUF_ERR;
    }
  }
  *responses = out;
  return PAM_SUCCESS;
}

// Copies PAM's message into the result, so it stays valid after the handle is ended.
PasswordResult Result(PasswordCheck check, uint32_t winError, pam_handle_t* h, int code) {
  PasswordResult r;
  r.check = check;
  r.winError = winError;
  r.pamCode = code;
  const char* text = pam_strerror(h, code);
  r.pamText = text ? text : "";
  return r;
}

// Authentication failures: the password was wrong, or this process may not
// read the secrets it would be compared with.
PasswordResult AuthFailure(pam_handle_t* h, int code) {
  switch (code) {
    case PAM_AUTH_ERR:
    case PAM_USER_UNKNOWN:
    case PAM_MAXTRIES:
      return Result(PasswordCheck::kWrong, ERROR_LOGON_FAILURE, h, code);
    case PAM_AUTHINFO_UNAVAIL:
    case PAM_CRED_INSUFFICIENT:
    case PAM_PERM_DENIED:
      return Result(PasswordCheck::kNoPrivilege, ERROR_PRIVILEGE_NOT_HELD, h, code);
    default:
      // Codes not listed say nothing about the password, so they are reported as a failed check
      // and not as a wrong password.
      return Result(PasswordCheck::kFailed, ERROR_NO_LOGON_SERVERS, h, code);
  }
}

// The account check after a right password.
PasswordResult AccountVerdict(pam_handle_t* h, int code) {
  switch (code) {
    case PAM_SUCCESS:
      return Result(PasswordCheck::kOk, 0, h, code);
    case PAM_ACCT_EXPIRED:
      return Result(PasswordCheck::kExpired, ERROR_ACCOUNT_EXPIRED, h, code);
    case PAM_NEW_AUTHTOK_REQD:
      return Result(PasswordCheck::kMustChange, ERROR_PASSWORD_MUST_CHANGE, h, code);
    case PAM_USER_UNKNOWN:
      return Result(PasswordCheck::kWrong, ERROR_LOGON_FAILURE, h, code);
    default:  // PAM_PERM_DENIED, PAM_AUTH_ERR, ...: may not log on this way
      return Result(PasswordCheck::kRestricted, ERROR_ACCOUNT_RESTRICTION, h, code);
  }
}

// One PAM transaction; `body` runs between start and end.
template <typename Body>
PasswordResult Transaction(const std::string& user, Answers& answers, Body body) {
  // PAM keeps the pointer to answers and passes it to Converse as context, so answers must outlive
  // pam_end.
  const pam_conv conv{Converse, &answers};
  pam_handle_t* h = nullptr;
  const std::string service = PamService();
  int code = pam_start(service.c_str(), user.c_str(), &conv, &h);
  if (code != PAM_SUCCESS) {
    PasswordResult r = Result(PasswordCheck::kFailed, ERROR_NO_LOGON_SERVERS, nullptr, code);
    if (h) pam_end(h, code);
    return r;
  }
  PasswordResult r = body(h);
  // Modules' cleanup receives the body's last PAM code, so a body must return a result carrying
  // it.
  pam_end(h, r.pamCode);
  return r;
}

}  // namespace

void SetPamService(const std::string& name) {
  std::lock_guard<std::mutex> g(gServiceMutex);
  gService = name;
}

std::string PamService() {
  {
    std::lock_guard<std::mutex> g(gServiceMutex);
    if (!gService.empty()) return gService;
  }
  const char* env = std::getenv("FENMARK_PAM_SERVICE");
  // A variable set to an empty string counts as unset.
  return env && *env ? env : kDefaultService;
}

PasswordResult CheckPassword(const std::string& user, const std::string& password) {
  Answers answers{&user, &password, nullptr};
  // An empty name is refused as an unknown user without starting a transaction.
  if (user.empty()) {
    PasswordResult r;
    r.check = PasswordCheck::kWrong;
    r.winError = ERROR_LOGON_FAILURE;
    r.pamCode = PAM_USER_UNKNOWN;
    return r;
  }
  return Transaction(user, answers, [](pam_handle_t* h) {
    const int code = pam_authenticate(h, 0);
    if (code != PAM_SUCCESS) return AuthFailure(h, code);
    // Reached only after the password was accepted, so expired, must-change and restricted
    // verdicts imply a right password.
    return AccountVerdict(h, pam_acct_mgmt(h, 0));
  });
}

bool HasEmptyPassword(const std::string& user) {
  const PasswordResult r = CheckPassword(user, std::string());
  // Those verdicts therefore count as true here: an expired account whose empty password was
  // accepted still has an empty password.
  return r.check != PasswordCheck::kWrong && r.check != PasswordCheck::kNoPrivilege &&
         r.check != PasswordCheck::kFailed;
}

PasswordResult ChangePassword(const std::string& user, const std::string& oldPassword,
                              const std::string& newPassword) {
  Answers answers{&user, &oldPassword, &newPassword};
  return Transaction(user, answers, [](pam_handle_t* h) {
    const int code = pam_chauthtok(h, 0);
    switch (code) {
      case PAM_SUCCESS:
        return Result(PasswordCheck::kOk, 0, h, code);
      case PAM_AUTH_ERR:
      case PAM_USER_UNKNOWN:
        return Result(PasswordCheck::kWrong, ERROR_LOGON_FAILURE, h, code);
      case PAM_PERM_DENIED:
      case PAM_AUTHINFO_UNAVAIL:
      case PAM_CRED_INSUFFICIENT:
        return Result(PasswordCheck::kNoPrivilege, ERROR_PRIVILEGE_NOT_HELD, h, code);
      case PAM_AUTHTOK_ERR:  // the new password was refused
        return Result(PasswordCheck::kFailed, NERR_PasswordTooShort, h, code);
      default:
        return Result(PasswordCheck::kFailed, ERROR_NO_LOGON_SERVERS, h, code);
    }
  });
}

}  // namespace plat
