// An ordinary shared object, no plug-in: notes its loads.
#include "cm_load_log.h"

namespace {
const int gLoaded = CmNoteLoad("cm_plain");
}

extern "C" __attribute__((visibility("default"))) int CmPlain() { return gLoaded; }
