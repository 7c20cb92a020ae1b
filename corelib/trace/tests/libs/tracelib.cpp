// A library with its own trace context: it traces under its own file name.
#include "Trace.h"

TRACE_MODULE("lib");

extern "C" __attribute__((visibility("default"))) void TraceLibWrite(const char* text) {
  TRACE(2, "%s", text);
}
