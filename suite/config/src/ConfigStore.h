#pragma once
// The configuration tree in the registry store. Every node is a key below
// HKEY_LOCAL_MACHINE "SOFTWARE\Orvane\Config" (one key per path component);
// a key that holds the binary value "Node" is a node, any other key a plain
// folder on the way to nodes. "Node" holds the whole record, so a node is
// written and replaced in one change of the store: a reader in another
// process sees the old record or the new one, never a mix.
//
// Record: an archive holding u32 version 1, second path, flag byte, the data
// bag, name, description, and nothing after. Everything read back is checked
// (value type, size, archive, version, trailing bytes) and refused with
// ERROR_CONFIG_DATA naming the node.
#include <string>
#include <vector>
#include "Binary.h"
#include "ConfigManager.h"

namespace config {

using Components = std::vector<std::string>;

constexpr const char kRootKey[] = "SOFTWARE\\Orvane\\Config";
constexpr const char kRecordValue[] = "Node";
constexpr uint32_t kRecordVersion = 1;
constexpr uint32_t kMaxRecordBytes = 1u << 20;
constexpr size_t kMaxComponents = 64;
constexpr size_t kMaxComponentBytes = 255;

// The components of a "/"-separated path; throws ERROR_CONFIG_PATH for a
// component the store cannot hold ("\", control characters, too long) or a
// path too deep.
Components SplitPath(const BaseString& path);
// "/" followed by the components joined with "/"; "/" for none.
std::string JoinPath(const Components& components);

// Record bytes <-> record; ParseRecord throws ERROR_CONFIG_DATA naming path.
Binary BuildRecord(const Config::NodeInfo& node);
Config::NodeInfo ParseRecord(const std::string& path, uint32_t type, const std::vector<uint8_t>& bytes);

class Store {
 public:
  // The record at components; false when there is no node (no key, or a
  // plain folder). The record's path is the stored spelling.
  bool Read(const Components& components, Config::NodeInfo* node) const;
  // Creates the keys on the way and replaces the record.
  void Write(const Components& components, const Config::NodeInfo& node) const;
  // The nearest nodes below components, in the store's (sorted) order, each
  // as its stored spelling.
  std::vector<Components> Children(const Components& components) const;
  // Removes every key below components; the key itself stays.
  void RemoveBelow(const Components& components) const;
  // Removes the key at components and everything below; missing is done.
  void Remove(const Components& components) const;
};

}  // namespace config
