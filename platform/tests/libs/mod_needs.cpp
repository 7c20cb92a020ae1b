// Uses one platform function, so that a test can make the loader miss it (by
// renaming the reference in a copy) or miss the library that provides it.
#include "plat/msgbox.h"

#define MOD_EXPORT extern "C" __attribute__((visibility("default")))

MOD_EXPORT unsigned ModNeedsAssertions() { return plat::FailedAssertionCount(); }
