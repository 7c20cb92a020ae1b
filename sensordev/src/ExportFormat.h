#pragma once
// The byte layouts a template set is exported in: the current one (marker
// 0xFFFF0001, written and read) and the legacy one (marker 1, only read).
// Readers fill what they are given only after the whole stream was read, so
// malformed data never leave a half-read set behind.
#include <cstdint>
#include <utility>
#include <vector>

#include "Archive.h"
#include "sensordev/SensorDevFaces.h"

namespace sensordev {

constexpr uint32_t kExportCurrent = 0xFFFF0001;
constexpr uint32_t kExportLegacy = 1;

// The first number of exported bytes (the archive's errors when there is
// none).
uint32_t DetectExportFormat(const Binary& data);
// The path of the configuration node a current-format export names.
BaseString ReadExportPath(const Binary& data);

Binary WriteCurrent(const BaseString& path, uint32_t type, const Properties& bag,
                    const TemplateMap& templates);

struct CurrentContents {
  MemoryProperties bag;  // starts as a copy of the set's bag; read names are set in it
  // In stream order with their stored ids, as the bytes hold them: whether
  // an id can be kept is the set's to decide.
  std::vector<std::pair<uint32_t, TemplateRecord>> templates;
};
void ReadCurrent(const Binary& data, CurrentContents& out);

struct LegacyContents {
  MemoryProperties bag;
  std::vector<TemplateRecord> templates;  // in stream order, number 11
};
void ReadLegacy(const Binary& data, LegacyContents& out);

}  // namespace sensordev
