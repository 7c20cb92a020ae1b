#pragma once
// The stored form of a template, as the component writes it and passports
// keep it: an archive of the version (1), the entry count and the library
// template.
#include "Binary.h"

namespace ma {

// The library template of a stored record into lib; returns its entry
// count as the matcher counts it (at most 256), or 0 for anything the
// matcher cannot use: another version, a damaged archive, no entries.
int ParseStoredTemplate(const Binary& stored, Binary& lib);

}  // namespace ma
