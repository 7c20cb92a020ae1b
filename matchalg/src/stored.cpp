// The stored form of a template read back for the matcher.
#include "matchalg/stored.h"

#include <algorithm>

#include "Archive.h"
#include "Error.h"
#include "matchalg/template.h"

namespace ma {

int ParseStoredTemplate(const Binary& stored, Binary& lib) {
  try {
    ReadArchive r(stored);
    uint32_t version = 0;
    r >> version;
    if (version != 1) return 0;
    uint32_t count = 0;
    r >> count;
    r.ReadBinary(lib);
    // Counted only: the matcher decodes the entries itself.
    const int n = CountTemplateEntries(lib.GetData(), lib.GetSize(), int(std::min<uint32_t>(count, 256)));
    return n < 0 ? 0 : n;
  } catch (const Error&) {
    return 0;
  }
}

}  // namespace ma
