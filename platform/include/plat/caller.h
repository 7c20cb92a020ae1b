#pragma once
// The account a thread acts for, and whether that account is an
// administrator: the one place where the platform and everything above it
// decide "administrator". A service serving a call of another account
// (the remote manager opens a CallAs around it) takes every decision about
// rights for that account, never for itself.
#include <sys/types.h>

#include "plat/api.h"

namespace plat {

// The account the calling thread acts for: the innermost CallAs of the
// thread, else the process's effective user.
PLAT_API uid_t CallerUid();

// Whether the thread acts for an account other than the process's own.
PLAT_API bool ActsForAnotherAccount();

// Whether the account the thread acts for counts as an administrator. For
// the process's own account: root, unless $FENMARK_ADMIN ("0" or "1") or a
// test says otherwise. For another account (a served call): root only; what
// the service was told about itself says nothing about its callers.
// Writes to machine keys not created open to all need it.
PLAT_API bool IsAdministrator();

// Makes the thread act for another user for its lifetime ("impersonation"):
// the remote manager opens one around a call it serves, with the user the
// kernel names for the calling process. Nests; ends in reverse order. A
// thread that plat::Thread starts meanwhile acts for the same user, so the
// work a call hands to a thread of its own keeps its caller's rights.
class PLAT_API CallAs {
 public:
  explicit CallAs(uid_t uid);
  ~CallAs();
  CallAs(const CallAs&) = delete;
  CallAs& operator=(const CallAs&) = delete;

 private:
  bool mHadOuter;
  uid_t mOuter;
};

}  // namespace plat
