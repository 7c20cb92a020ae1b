/*
 * Throws printf-style text as an Error and traces shortages at a limited rate, using atomics so
 * that threads can report at the same time without a lock.
 */
#include "Common.h"
#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include "Error.h"
#include "Trace.h"

TRACE_MODULE("remote");

namespace remote {

bool OncePer(std::atomic<int64_t>& last, int64_t ms) {
  const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now().time_since_epoch())
                          .count();
  int64_t before = last.load();
  // When several threads read the same old time, the exchange lets one of them through and the
  // others get false.
  return now - before >= ms && last.compare_exchange_strong(before, now);
}

void LogShortage(const char* where, const char* what) {
  static std::atomic<int64_t> last{0};
  static std::atomic<uint32_t> unlogged{0};
  if (!OncePer(last, 1000)) {
    unlogged.fetch_add(1);
    return;
  }
  TRACE(1, "remote: %s failed, the process is short: %s (%u more since the last such line)", where, what,
        unsigned(unlogged.exchange(0)));
}

void Fail(const char* format, ...) {
  char buffer[512];
  va_list ap;
  va_start(ap, format);
  vsnprintf(buffer, sizeof buffer, format, ap);
  va_end(ap);
  throw Error(ERROR_GENERAL, BaseString(buffer));
}

}  // namespace remote
