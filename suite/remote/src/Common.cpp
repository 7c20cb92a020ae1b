#include "Common.h"
#include <cstdarg>
#include <cstdio>
#include "Error.h"

namespace remote {

void Fail(const char* format, ...) {
  char buffer[512];
  va_list ap;
  va_start(ap, format);
  vsnprintf(buffer, sizeof buffer, format, ap);
  va_end(ap);
  throw Error(ERROR_GENERAL, BaseString(buffer));
}

}  // namespace remote
