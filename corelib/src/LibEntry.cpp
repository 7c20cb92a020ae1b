// corelib as a loaded library: DelayLoadMe and the registry of traced
// objects, reported at unload when still alive.
#include <map>
#include <mutex>

#include "BaseString.h"
#include "Module.h"
#include "plat/module.h"

TRACE_MODULE("Module");

namespace {

struct TracedObject {
  zdbg::TraceModule* module;
  BaseString className;
  const AtomicCounter* counter;
};

class TracedObjects {
 public:
  std::mutex mLock;
  std::map<const void*, TracedObject> mMap;

  // Static destruction of corelib: what is left has leaked.
  ~TracedObjects() {
    std::lock_guard<std::mutex> guard(mLock);
    for (auto& [object, record] : mMap) {
      // A record of a library that has since been unloaded is reported under
      // corelib's own module: the other library's record is gone.
      zdbg::TraceModule& module = plat::ModuleOfAddress(record.module) ? *record.module : gTraceModule;
      const unsigned address = static_cast<unsigned>(reinterpret_cast<uintptr_t>(object));
      if (record.counter)
        ::zdbg::TraceWrite(module, 1, false, __FILE__, __LINE__,
                           "Object LEAK: class = %s, address = %08x, ref.cnt. = %i.",
                           record.className.c_str(), address, static_cast<int>(record.counter->Get()));
      else
        ::zdbg::TraceWrite(module, 1, false, __FILE__, __LINE__, "Object LEAK: class = %s, address = %08x.",
                           record.className.c_str(), address);
    }
    mMap.clear();
  }
};

TracedObjects gsTracedObjects;

}  // namespace

int DelayLoadMe() { return 0; }

void TraceObjectRegister(const void* object, zdbg::TraceModule& module, const char* className) {
  std::lock_guard<std::mutex> guard(gsTracedObjects.mLock);
  const bool fresh = gsTracedObjects.mMap.find(object) == gsTracedObjects.mMap.end();
  TRACE_ASSERT(fresh);
  if (!fresh) return;
  gsTracedObjects.mMap.emplace(object,
                               TracedObject{&module, BaseString(className ? className : ""), nullptr});
}

void TraceObjectUnregister(const void* object) {
  std::lock_guard<std::mutex> guard(gsTracedObjects.mLock);
  auto it = gsTracedObjects.mMap.find(object);
  TRACE_ASSERT(it != gsTracedObjects.mMap.end());
  if (it != gsTracedObjects.mMap.end()) gsTracedObjects.mMap.erase(it);
}

void TraceObjectRefCounter(const void* object, const AtomicCounter* counter) {
  std::lock_guard<std::mutex> guard(gsTracedObjects.mLock);
  auto it = gsTracedObjects.mMap.find(object);
  if (it != gsTracedObjects.mMap.end()) it->second.counter = counter;
}
