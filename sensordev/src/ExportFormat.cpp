/*
 * Turns a template set into bytes and back through the stream archives. The bytes carry no field
 * names, so each reader must take the fields in exactly the order they were written. ReadCurrent
 * and ReadLegacy pass over the marker without testing it; the caller chooses between them by
 * DetectExportFormat first.
 */
#include "ExportFormat.h"

#include "Error.h"

namespace sensordev {
namespace {

// A count must be plausible before anything is allocated for it: each entry
// takes at least one byte of what remains.
uint32_t ReadCount(ReadArchive& r) {
  uint32_t count = 0;
  r >> count;
  r.ReadDataTest(count, nullptr);
  return count;
}

}  // namespace

uint32_t DetectExportFormat(const Binary& data) {
  ReadArchive r(data);
  uint32_t marker = 0;
  r >> marker;
  return marker;
}

BaseString ReadExportPath(const Binary& data) {
  ReadArchive r(data);
  uint32_t marker = 0;
  r >> marker;
  BaseString path;
  r.ReadString(path);
  return path;
}

Binary WriteCurrent(const BaseString& path, uint32_t type, const Properties& bag,
                    const TemplateMap& templates) {
  Binary out;
  WriteArchive w(out);
  w << kExportCurrent;
  w.WriteString(path);
  w << type;
  w << bag;
  w << static_cast<uint32_t>(templates.size());
  for (const auto& [id, record] : templates) {
    // Id, number, properties, data: ReadCurrent depends on this order.
    w << id << record.number;
    w << record.properties;
    w.WriteBinary(record.data);
  }
  return out;
}

void ReadCurrent(const Binary& data, CurrentContents& out) {
  ReadArchive r(data);
  uint32_t marker = 0;
  uint32_t type = 0;
  BaseString path;
  r >> marker;
  r.ReadString(path);
  r >> type;
  // Reading into a copy keeps the values of names the stream lacks and leaves out.bag alone if a
  // read throws.
  MemoryProperties bag = out.bag;
  r >> bag;
  std::vector<std::pair<uint32_t, TemplateRecord>> templates;
  const uint32_t count = ReadCount(r);
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t id = 0;
    TemplateRecord record;
    r >> id >> record.number;
    r >> record.properties;
    r.ReadBinary(record.data);
    templates.emplace_back(id, record);
  }
  out.bag = bag;
  out.templates.swap(templates);
}

void ReadLegacy(const Binary& data, LegacyContents& out) {
  ReadArchive r(data);
  uint32_t marker = 0;
  uint32_t unused = 0;
  BaseString text;
  r >> marker;
  r.ReadString(text);
  r >> unused;
  MemoryProperties bag = out.bag;
  r >> bag;
  std::vector<TemplateRecord> templates;
  const uint32_t count = ReadCount(r);
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t id = 0;
    uint32_t number = 0;
    Binary properties;
    TemplateRecord record;
    r >> id >> number;
    // Here the data come before the properties, which are a nested block to import, unlike in the
    // current layout.
    r.ReadBinary(record.data);
    r.ReadBinary(properties);
    // The stored number is read only to get past it, and the id is dropped.
    record.number = kTemplateType;
    record.properties.Import(properties);
    templates.push_back(record);
  }
  out.bag = bag;
  out.templates.swap(templates);
}

}  // namespace sensordev
