/*
 * Maps slash-separated configuration paths to registry keys and keeps each node's record as one
 * binary value. SplitPath turns a path into checked components, from which the Store methods build
 * the key's name; records go in through BuildRecord and come out through ParseRecord. Store keeps
 * no state and no open key between calls, so another process may change the tree between two
 * calls, or between two steps of one.
 */
#include "ConfigStore.h"

#include "Archive.h"
#include "Error.h"
#include "ErrorCodes.h"
#include "plat/ascii.h"
#include "plat/error.h"
#include "plat/regkey.h"

namespace config {

namespace {

BaseString Text(const std::string& s) { return BaseString(s.c_str()); }

// Keeps the store's result code as the underlying system error and adds a layer that names the
// node. The format gets one insert, %1, the path.
[[noreturn]] void ThrowStore(long rc, const char* format, const std::string& path) {
  Error error = MakeSystemError(static_cast<uint32_t>(rc), BaseString(), true);
  error.AddLayer(ERROR_CONFIG_STORE, FormatMessageString(format, path.c_str()));
  throw error;
}

[[noreturn]] void ThrowDamaged(const std::string& path, const BaseString& why) {
  throw Error(ERROR_CONFIG_DATA, FormatMessageString("The stored configuration node '%1' is damaged: %2",
                                                     path.c_str(), why.c_str()));
}

// {"Device", "Biometrics"} gives kRootKey\Device\Biometrics, and no components give kRootKey
// itself. Each component must have passed ValidComponent: a backslash inside one would add a key
// level.
std::string KeyPath(const Components& components) {
  std::string key = kRootKey;
  for (const std::string& c : components) key += "\\" + c;
  return key;
}

// The value's presence decides, not its type: a key whose value is not binary still counts as a
// node here, and ParseRecord refuses it later.
bool IsNodeKey(const plat::RegKey& key) {
  uint32_t type = 0;
  return key.QueryInfo(kRecordValue, &type) == 0;
}

// A component of a path: not empty, no separator of either kind, no control
// characters, short enough for a key name.
bool ValidComponent(const std::string& part) {
  if (part.empty() || part.size() > kMaxComponentBytes) return false;
  for (char c : part)
    if (c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
  return true;
}

// Walks depth first and stops at each node key: with nodes at /a/b and /a/b/c, a walk from the
// root reports only /a/b. Plain folders are entered, not reported. The depth limit bounds the
// recursion and matches SplitPath, which accepts at most 64 components.
void CollectChildren(const plat::RegKey& key, const Components& at, std::vector<Components>& out) {
  if (at.size() >= kMaxComponents)
    throw Error(ERROR_CONFIG_DATA,
                FormatMessageString("The configuration store holds keys deeper than %1!u! levels below '%2'.",
                                    static_cast<uint32_t>(kMaxComponents), JoinPath(at).c_str()));
  // All names are gathered and the enumeration's error is checked before a child is opened, so a
  // listing that broke off is not taken for a complete one.
  std::vector<std::string> names;
  auto range = key.SubKeys();
  for (const std::string& name : range) names.push_back(name);
  if (range.Error())
    ThrowStore(range.Error(), "Cannot list the configuration nodes below '%1'.", JoinPath(at));
  // A key written past this manager (with the registry tool, say) whose name
  // no path can spell is refused rather than listed under a wrong path.
  for (const std::string& name : names)
    if (!ValidComponent(name))
      throw Error(
          ERROR_CONFIG_DATA,
          FormatMessageString(
              "The configuration store holds the key '%1' below '%2', whose name cannot be part of a path.",
              name.c_str(), JoinPath(at).c_str()));
  for (const std::string& name : names) {
    plat::RegKey child;
    const long rc = child.Open(key.Get(), name.c_str(), plat::KEY_READ);
    if (rc == long(plat::ERROR_FILE_NOT_FOUND)) continue;  // removed meanwhile
    Components path = at;
    path.push_back(name);
    if (rc) ThrowStore(rc, "Cannot open the configuration node '%1'.", JoinPath(path));
    if (IsNodeKey(child))
      out.push_back(std::move(path));
    else
      CollectChildren(child, path, out);
  }
}

// The components with the spelling the store keeps for the keys that
// exist; the rest as asked.
Components StoredSpelling(const Components& components) {
  // Goes down one key at a time, matching names without regard to ASCII case. With only /Device
  // stored, /device/New/x becomes /Device/New/x: the first component without a match clears found,
  // and the rest are copied without a lookup.
  Components out;
  plat::RegKey key;
  bool found = key.Open(plat::HKEY_LOCAL_MACHINE, kRootKey, plat::KEY_READ) == 0;
  for (const std::string& c : components) {
    std::string stored;
    if (found) {
      found = false;
      for (const std::string& name : key.SubKeys())
        if (plat::AsciiEqualNoCase(name, c)) {
          stored = name;
          found = true;
          break;
        }
    }
    if (found) {
      plat::RegKey child;
      found = child.Open(key.Get(), stored.c_str(), plat::KEY_READ) == 0;
      key = std::move(child);
    }
    out.push_back(found ? stored : c);
  }
  return out;
}

}  // namespace

// Empty parts are skipped, so "/Driver/Biometrics/" and "Driver//Biometrics" both give {"Driver",
// "Biometrics"}, while "" and "/" give no components, which means the root.
Components SplitPath(const BaseString& path) {
  const std::string text = path.c_str();
  Components out;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('/', start);
    if (end == std::string::npos) end = text.size();
    std::string part = text.substr(start, end - start);
    start = end + 1;
    if (part.empty()) continue;
    if (!ValidComponent(part) || out.size() == kMaxComponents)
      throw Error(ERROR_CONFIG_PATH,
                  FormatMessageString("The configuration path '%1' is not valid.", text.c_str()));
    out.push_back(std::move(part));
  }
  return out;
}

std::string JoinPath(const Components& components) {
  if (components.empty()) return "/";
  std::string path;
  for (const std::string& c : components) path += "/" + c;
  return path;
}

// The path is left out because the key already gives it. ParseRecord reads the same order and
// accepts kRecordVersion alone, so a new layout needs a change there and a new version.
Binary BuildRecord(const Config::NodeInfo& node) {
  Binary bytes;
  WriteArchive archive(bytes);
  archive << kRecordVersion;
  archive.WriteString(node.secondPath);
  archive << node.flag;
  archive << static_cast<const Properties&>(node.data);
  archive.WriteString(node.name);
  archive.WriteString(node.description);
  return bytes;
}

Config::NodeInfo ParseRecord(const std::string& path, uint32_t type, const std::vector<uint8_t>& bytes) {
  if (type != plat::REG_BINARY)
    ThrowDamaged(path, FormatMessageString("its record has the value type %1!u!, not binary.", type));
  if (bytes.size() > kMaxRecordBytes)
    ThrowDamaged(path, FormatMessageString("its record of %1!u! bytes is larger than %2!u! bytes.",
                                           static_cast<uint32_t>(bytes.size()), kMaxRecordBytes));
  const Binary data(bytes.data(), static_cast<uint32_t>(bytes.size()));
  Config::NodeInfo node;
  try {
    ReadArchive archive(data);
    if (archive.GetFormat() != ARCHIVE_FORMAT_DEFAULT)
      ThrowDamaged(path, BaseString("its record is no archive."));
    uint32_t version = 0;
    archive >> version;
    if (version != kRecordVersion)
      ThrowDamaged(
          path, FormatMessageString("its record has the version %1!u!, not %2!u!.", version, kRecordVersion));
    archive.ReadString(node.secondPath);
    uint8_t flag = 0;
    archive >> flag;
    // Read as a number rather than a bool, so that a byte such as 2 is refused instead of becoming
    // true.
    if (flag > 1) ThrowDamaged(path, FormatMessageString("its flag is %1!u!, not 0 or 1.", uint32_t{flag}));
    node.flag = flag != 0;
    archive >> node.data;
    archive.ReadString(node.name);
    archive.ReadString(node.description);
    if (archive.GetRemaining() != 0)
      ThrowDamaged(path, FormatMessageString("%1!u! bytes follow its record.", archive.GetRemaining()));
  } catch (const Error& e) {
    // Errors from ThrowDamaged carry this code and already name the node; other errors get a layer
    // that does.
    if (e.GetCode() == ERROR_CONFIG_DATA) throw;
    Error error(e);
    error.AddLayer(ERROR_CONFIG_DATA,
                   FormatMessageString("The stored configuration node '%1' is damaged.", path.c_str()));
    throw error;
  }
  node.path = Text(path);
  return node;
}

// A null node asks only whether a readable record is there. Otherwise node is assigned last, so a
// false return or an error leaves it unchanged.
bool Store::Read(const Components& components, Config::NodeInfo* node) const {
  const std::string path = JoinPath(components);
  plat::RegKey key;
  long rc = key.Open(plat::HKEY_LOCAL_MACHINE, KeyPath(components).c_str(), plat::KEY_READ);
  if (rc == long(plat::ERROR_FILE_NOT_FOUND)) return false;
  if (rc) ThrowStore(rc, "Cannot open the configuration node '%1'.", path);
  uint32_t type = 0;
  std::vector<uint8_t> bytes;
  // The size is checked before the bytes are fetched.
  uint32_t size = 0;
  rc = key.QueryInfo(kRecordValue, &type, &size);
  if (rc == long(plat::ERROR_FILE_NOT_FOUND)) return false;
  if (rc) ThrowStore(rc, "Cannot read the configuration node '%1'.", path);
  // An oversized value is not fetched. A buffer one byte over the limit, 1048577 bytes, takes its
  // place and makes ParseRecord refuse the node.
  if (size > kMaxRecordBytes) bytes.resize(size_t{kMaxRecordBytes} + 1);
  if (size <= kMaxRecordBytes) {
    // The value may have been replaced since the query, so the type is taken again with the bytes,
    // and ParseRecord tests the size once more.
    rc = key.ReadValue(kRecordValue, &type, &bytes);
    if (rc == long(plat::ERROR_FILE_NOT_FOUND)) return false;  // removed meanwhile
    if (rc) ThrowStore(rc, "Cannot read the configuration node '%1'.", path);
  }
  if (!node) {
    (void)ParseRecord(path, type, bytes);  // a damaged record is no node to rely on
    return true;
  }
  *node = ParseRecord(JoinPath(StoredSpelling(components)), type, bytes);
  return true;
}

void Store::Write(const Components& components, const Config::NodeInfo& node) const {
  const std::string path = JoinPath(components);
  if (components.empty())
    throw Error(ERROR_CONFIG_PATH, BaseString("The root of the configuration tree holds no record."));
  // Built and measured before Create, so a record that is too large leaves no new key behind.
  // Exactly 1048576 bytes are accepted, here and in ParseRecord.
  const Binary record = BuildRecord(node);
  if (record.GetSize() > kMaxRecordBytes)
    throw Error(ERROR_CONFIG_DATA,
                FormatMessageString("The record of configuration node '%1' is larger than %2!u! bytes.",
                                    path.c_str(), kMaxRecordBytes));
  plat::RegKey key;
  long rc = key.Create(plat::HKEY_LOCAL_MACHINE, KeyPath(components).c_str(), plat::KEY_ALL_ACCESS);
  if (rc) ThrowStore(rc, "Cannot create the configuration node '%1'.", path);
  rc = key.WriteBinary(kRecordValue, record.GetData(), record.GetSize());
  if (rc) ThrowStore(rc, "Cannot write the configuration node '%1'.", path);
}

// The key at components is not in the result, even when it is a node itself. A missing key gives
// an empty list, just as a folder without nodes does.
std::vector<Components> Store::Children(const Components& components) const {
  std::vector<Components> out;
  plat::RegKey key;
  const long rc = key.Open(plat::HKEY_LOCAL_MACHINE, KeyPath(components).c_str(), plat::KEY_READ);
  if (rc == long(plat::ERROR_FILE_NOT_FOUND)) return out;
  if (rc) ThrowStore(rc, "Cannot open the configuration node '%1'.", JoinPath(components));
  CollectChildren(key, StoredSpelling(components), out);
  return out;
}

void Store::RemoveBelow(const Components& components) const {
  const std::string path = JoinPath(components);
  plat::RegKey key;
  long rc = key.Open(plat::HKEY_LOCAL_MACHINE, KeyPath(components).c_str(), plat::KEY_ALL_ACCESS);
  if (rc == long(plat::ERROR_FILE_NOT_FOUND)) return;
  if (rc) ThrowStore(rc, "Cannot open the configuration node '%1'.", path);
  // Index 0 each time: the store keeps enumeration stable under deletion.
  std::string name;
  // With three subkeys, three rounds delete and the fourth call ends the loop with
  // ERROR_NO_MORE_ITEMS. A failed delete has to throw, because index 0 could give the same name
  // again without end.
  while ((rc = key.SubKeyAt(0, &name)) == 0) {
    rc = plat::RegKey::DeleteTree(key.Get(), name.c_str());
    if (rc) ThrowStore(rc, "Cannot remove the configuration nodes below '%1'.", path);
  }
  if (rc != long(plat::ERROR_NO_MORE_ITEMS))
    ThrowStore(rc, "Cannot remove the configuration nodes below '%1'.", path);
}

void Store::Remove(const Components& components) const {
  // Removing the root empties the tree but keeps the root key.
  if (components.empty()) {
    RemoveBelow(components);
    return;
  }
  const long rc = plat::RegKey::DeleteTree(plat::HKEY_LOCAL_MACHINE, KeyPath(components).c_str());
  if (rc) ThrowStore(rc, "Cannot remove the configuration node '%1'.", JoinPath(components));
}

}  // namespace config
