// A library whose only content is its string resources; the tests load it
// to see that resources belong to the module that links them.
#include <cstdint>
extern "C" __attribute__((visibility("default"))) uint32_t ResStringsMarker() { return 1; }
