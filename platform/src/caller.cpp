// The account a thread acts for and the administrator predicate.
#include "plat/caller.h"

#include <unistd.h>

#include <cstdlib>

#include "caller_state.h"
#include "testoverrides.h"

namespace plat {

namespace {

// The innermost CallAs of the thread.
thread_local bool tCalling = false;
thread_local uid_t tCaller = 0;

// What the process was told about itself.
bool ProcessIsAdministrator() {
  if (const TestOverrides* t = ActiveTestOverrides()) {
    int o = t->administrator.load(std::memory_order_relaxed);
    if (o >= 0) return o != 0;
  }
  if (const char* e = getenv("FENMARK_ADMIN"); e && (e[0] == '0' || e[0] == '1') && e[1] == 0)
    return e[0] == '1';
  return geteuid() == 0;
}

}  // namespace

ActingFor CurrentActingFor() { return ActingFor{tCalling, tCaller}; }

void SetActingFor(const ActingFor& a) {
  tCalling = a.set;
  tCaller = a.uid;
}

uid_t CallerUid() { return tCalling ? tCaller : ::geteuid(); }

bool ActsForAnotherAccount() { return tCalling && tCaller != ::geteuid(); }

bool IsAdministrator() {
  if (ActsForAnotherAccount()) return tCaller == 0;
  return ProcessIsAdministrator();
}

CallAs::CallAs(uid_t uid) : mHadOuter(tCalling), mOuter(tCaller) {
  tCalling = true;
  tCaller = uid;
}

CallAs::~CallAs() {
  tCalling = mHadOuter;
  tCaller = mOuter;
}

}  // namespace plat
