// tracedemo: writes a few trace lines at every level, a scope and a failed
// assertion, so that a person can see how the registry options shape them.
#include <cstdio>

#include "Trace.h"

TRACE_MODULE("main");

namespace {

int Work(int n) {
  TRACE_SCOPE(2, "Work(%d)", n);
  TRACE(3, "working on %d", n);
  return n * 2;
}

}  // namespace

int main() {
  TRACE(0, "an error line");
  TRACE(1, "a warning line");
  int r = Work(21);
  TRACE(3, "result %d", r);
  TRACE_ASSERT(r == 41);
  std::printf("tracedemo: done (result %d)\n", r);
  return 0;
}
