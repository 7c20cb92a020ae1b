// Entry of the server body, called by the idhost launcher once corelib is
// loaded.
#include "Module.h"

// Forces corelib to be bound with the body.
[[maybe_unused]] static const int gsCoreBound = DelayLoadMe();

extern "C" __attribute__((visibility("default"))) int IdHostMain(int argc, char** argv) {
  (void)argc;
  (void)argv;
  return 0;
}
