// The choice of the back end, made once at the process's first use of it.
#include "backend.h"

namespace plat::internal {

Backend& TheBackend() {
  // The off-screen back end is the only one so far; a back end on a real
  // display will be chosen here when one is asked for. Immortal: windows may
  // be touched during exit.
  static Backend* backend = MakeOffscreenBackend().release();
  return *backend;
}

}  // namespace plat::internal
