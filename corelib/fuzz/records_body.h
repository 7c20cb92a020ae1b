#pragma once
// One input through every reader of external records: the error import, the
// property-bag import and an archive reader driven by the data itself. Each
// must fail with an Error or succeed, never read past the data; a bag that
// was read must export and read back to the same bag.
#include <cstddef>
#include <cstdint>

#include "Archive.h"
#include "Error.h"
#include "Properties.h"
#include "Value.h"

namespace recordfuzz {

// Field kinds of the data-driven reader; the test builds valid seeds with the
// same numbering.
enum FieldKind : uint8_t {
  FIELD_U16 = 0,
  FIELD_U32,
  FIELD_U64,
  FIELD_STRING,
  FIELD_BINARY,
  FIELD_VALUE,
  FIELD_ERROR,
  FIELD_RAW,  // u32 length, then that many bytes
  FIELD_BAG,
  FIELD_KINDS
};

inline void RunOne(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return;
  Binary input(data, uint32_t(size));
  try {
    Error e = Error::Import(input);
    (void)e.Format();
    (void)Error::Import(e.Export()).Format();
  } catch (Error&) {
  }
  try {
    MemoryProperties bag;
    bag.Import(input);
    MemoryProperties copy;
    copy.Import(bag.Export());
    if (!copy.IsSubsetOf(bag, true) || !bag.IsSubsetOf(copy, true)) __builtin_trap();
  } catch (Error&) {
  }
  try {
    ReadArchive r(input);
    for (int i = 0; i < 64 && !r.IsEof(); ++i) {
      uint8_t kind = 0;
      r >> kind;
      switch (kind % FIELD_KINDS) {
        case FIELD_U16: {
          uint16_t v;
          r >> v;
          break;
        }
        case FIELD_U32: {
          uint32_t v;
          r >> v;
          break;
        }
        case FIELD_U64: {
          uint64_t v;
          r >> v;
          break;
        }
        case FIELD_STRING: {
          BaseString s;
          r >> s;
          break;
        }
        case FIELD_BINARY: {
          Binary b;
          r >> b;
          break;
        }
        case FIELD_VALUE: {
          Value v;
          r >> v;
          Binary out;
          WriteArchive w(out);
          w << v;  // whatever was read can be written again
          break;
        }
        case FIELD_ERROR: {
          Error e;
          r >> e;
          (void)e.Format();
          break;
        }
        case FIELD_RAW: {
          uint32_t n = 0;
          r >> n;
          r.ReadDataTest(n, nullptr);
          break;
        }
        default: {
          MemoryProperties bag;
          r >> bag;
          break;
        }
      }
    }
  } catch (Error&) {
  }
}

}  // namespace recordfuzz
