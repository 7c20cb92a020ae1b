// libFuzzer target for the readers of external records: the archive reader
// with every field kind, the error import and the property-bag import. Each
// must fail with an Error or succeed, never read past the data.
#include <cstddef>
#include <cstdint>

#include "Archive.h"
#include "Error.h"
#include "Properties.h"
#include "Value.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  Binary input(data, uint32_t(size));
  // 1. Error import.
  try {
    Error e = Error::Import(input);
    (void)e.Format();
    Binary again = e.Export();
    (void)again;
  } catch (Error&) {
  }
  // 2. Property-bag import; what was read round-trips.
  try {
    MemoryProperties bag;
    bag.Import(input);
    MemoryProperties copy;
    copy.Import(bag.Export());
    if (!copy.IsSubsetOf(bag, true) || !bag.IsSubsetOf(copy, true)) __builtin_trap();
  } catch (Error&) {
  }
  // 3. A reader driven by the data itself: the first bytes after the header
  // pick the next field kind.
  try {
    ReadArchive r(input);
    for (int i = 0; i < 64 && !r.IsEof(); ++i) {
      uint8_t kind = 0;
      r >> kind;
      switch (kind % 8) {
        case 0: { uint16_t v; r >> v; break; }
        case 1: { uint32_t v; r >> v; break; }
        case 2: { uint64_t v; r >> v; break; }
        case 3: { BaseString s; r >> s; break; }
        case 4: { Binary b; r >> b; break; }
        case 5: { Value v; r >> v; break; }
        case 6: { Error e; r >> e; break; }
        default: { uint32_t n = 0; r >> n; r.ReadDataTest(n, nullptr); break; }
      }
    }
  } catch (Error&) {
  }
  return 0;
}
