#pragma once
// Tests run the service's classes in their own process: they name the
// location where the passport manager and the caption getter are made
// (empty: this process) before the first Initialize, and register the
// plug-ins they want themselves. They set it in the library state they link,
// so the shared object exports nothing for them.
#include <mutex>
#include "BaseString.h"
#include "State.h"

namespace lvtest {

inline void SetServiceBinding(const BaseString& binding) {
  logonver::LibraryState& s = logonver::State();
  std::lock_guard<std::recursive_mutex> lock(s.initLock);
  s.serviceBinding = binding;
  s.serviceBindingSet = true;
}

}  // namespace lvtest
