// security.so: the class table of the security wizards and the plug-in's
// exports.
#include <unistd.h>

#include "Module.h"
#include "PluginExports.h"
#include "SecurityWizards.h"
#include "Trace.h"
#include "plat/thread.h"

// Hands two class entries and an idle time to the export macro, while a file-scope object traces
// the library's load and unload.
TRACE_MODULE("security");

namespace security {
namespace {

constexpr uint32_t kIdleSeconds = 300;

struct LibraryTrace {
  LibraryTrace() {
    // Both ids print as eight hex digits: process 4660 shows as 00001234.
    TRACE(2, "DLL_PROCESS_ATTACH, ProcessID: %08x, ThreadID: %08x\n", unsigned(::getpid()),
          unsigned(plat::GetCurrentThreadId()));
  }
  ~LibraryTrace() {
    TRACE(2, "DLL_PROCESS_DETACH, ProcessID: %08x, ThreadID: %08x\n", unsigned(::getpid()),
          unsigned(plat::GetCurrentThreadId()));
  }
  // A copy's destructor would trace a second detach.
  LibraryTrace(const LibraryTrace&) = delete;
  LibraryTrace& operator=(const LibraryTrace&) = delete;
} gLibraryTrace;

// The array takes its size from this list.
const ClassTableEntry kClasses[] = {
    SwitchProcessClassEntry(),
    AdminProcessClassEntry(),
};

}  // namespace
}  // namespace security

DEFINE_PLUGIN_EXPORTS(security::kClasses, security::kIdleSeconds)
