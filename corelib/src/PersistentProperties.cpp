// The registry bag: one key per bag, one value per property, on the
// project's registry store.
#include "PersistentProperties.h"

#include <string>
#include <utility>

#include "Error.h"
#include "plat/error.h"
#include "Trace.h"

TRACE_MODULE("pprops");

using namespace plat;

namespace {

constexpr uint32_t kWriteAccess = KEY_READ | KEY_CREATE_SUB_KEY | KEY_SET_VALUE;  // 0x2001F

// An Error for a registry failure e; text holds %1 for the display path.
[[noreturn]] void ThrowRegistryError(long e, const char* text, const BaseString& path) {
  BaseString formatted = FormatMessageString(text, path.c_str());
  Error error;
  if (e == long(ERROR_FILE_NOT_FOUND)) {
    error = Error(ERROR_FILE_NOT_FOUND, formatted + "The registry value was not found.");
  } else {
    error = MakeSystemError(uint32_t(e), BaseString(), true);
    error.AddLayer(ERROR_SAME_CODE, formatted);
  }
  TRACE(1, "%s: %s(%08x)", "^ PersistentProperties; RegistryError", error.GetText().c_str(),
        error.GetCode());
  throw error;
}

[[noreturn]] void ThrowTypeError(const BaseString& path, const char* required) {
  Error error(ERROR_PROPERTY_TYPE,
              FormatMessageString("Type of registry value '%1' is unexpected, '%2' type is required.",
                                  path.c_str(), required));
  TRACE(1, "%s: %s(%08x)", "^ PersistentProperties; wrong type error", error.GetText().c_str(),
        error.GetCode());
  throw error;
}

// Runs one operation; any Error gets the operation's layer, whose code
// follows the newest caught code (2 not found, 5 access denied).
template <class F>
auto Operation(const char* text, const char* marker, F&& body) -> decltype(body()) {
  try {
    return body();
  } catch (Error& error) {
    uint32_t inner = error.GetCode();
    uint32_t code = inner == ERROR_FILE_NOT_FOUND    ? ERROR_PROPERTY_MISSING
                    : inner == ERROR_ACCESS_DENIED ? ERROR_PROPERTY_ACCESS
                                                   : ERROR_SAME_CODE;
    error.AddLayer(code, text);
    TRACE(1, "%s: %s(%08x)", marker, error.GetText().c_str(), error.GetCode());
    throw;
  }
}

// Deletes subKey of parent with everything below it; missing counts as done.
long DeleteTree(HKEY parent, const char* subKey) {
  HKEY key = nullptr;
  long r = RegOpenKeyEx(parent, subKey, KEY_READ, &key);
  if (r == long(ERROR_FILE_NOT_FOUND)) return 0;
  if (r) return r;
  for (;;) {
    uint32_t maxLen = 0;
    r = RegQueryInfoKey(key, nullptr, &maxLen, nullptr, nullptr, nullptr);
    if (r) break;
    std::string name(size_t(maxLen) + 1, '\0');
    uint32_t len = uint32_t(name.size());
    r = RegEnumKeyEx(key, 0, name.data(), &len);
    if (r == long(ERROR_NO_MORE_ITEMS)) {
      r = 0;
      break;
    }
    if (r) break;
    r = DeleteTree(key, name.c_str());
    if (r) break;
  }
  RegCloseKey(key);
  if (r) return r;
  return RegDeleteKey(parent, subKey);
}

}  // namespace

PersistentProperties::PersistentProperties() : mKey(nullptr), mWritable(false), mMachine(true) {}

PersistentProperties::~PersistentProperties() { CloseKey(); }

void PersistentProperties::CloseKey() const {
  if (mKey) RegCloseKey(mKey);
  mKey = nullptr;
  mWritable = false;
}

HKEY PersistentProperties::Root() const {
  return mMachine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
}

BaseString PersistentProperties::DisplayPath(const BaseString& valueName) const {
  BaseString path(mMachine ? "HKEY_LOCAL_MACHINE\\" : "HKEY_CURRENT_USER\\");
  path += mPath;
  if (!valueName.IsEmpty()) {
    path += "\\";
    path += valueName;
  }
  return path;
}

void PersistentProperties::Open(const BaseString& bag, bool perUser) {
  BaseString path = BaseString("SOFTWARE\\") + bag;
  if (path.Compare(mPath) != 0 || mMachine == perUser) {
    CloseKey();
    mPath = path;
    mMachine = !perUser;
  }
}

void PersistentProperties::SetLocation(const BaseString& systemLocation,
                                       const BaseString& userLocation) {
  if (systemLocation.CompareNoCase("cfg://localhost") == 0 &&
      userLocation.CompareNoCase("cfg://localuser") == 0)
    return;
  Error error(ERROR_PROPERTY_LOCATION, "Specified persistent property location is not supported.");
  TRACE(1, "%s: %s(%08x)", "^ PersistentProperties::SetLocation()", error.GetText().c_str(),
        error.GetCode());
  throw error;
}

HKEY PersistentProperties::OpenKey(bool write, bool fail, bool failWhenMissing) const {
  if (mKey && !mWritable && write) CloseKey();
  if (mKey) return mKey;
  HKEY key = nullptr;
  long r = write ? RegCreateKeyEx(Root(), mPath.c_str(), kWriteAccess, false, &key)
                 : RegOpenKeyEx(Root(), mPath.c_str(), KEY_READ, &key);
  if (r) {
    if (!fail || (!failWhenMissing && r == long(ERROR_FILE_NOT_FOUND))) return nullptr;
    ThrowRegistryError(r, "Failed to open registry key '%1'. ", DisplayPath(BaseString()));
  }
  mKey = key;
  mWritable = write;
  return mKey;
}

// ---- Strict reads (no operation layer) ----

BaseString PersistentProperties::QueryString(const BaseString& name) const {
  HKEY key = OpenKey(false, true, true);
  uint32_t type = 0, size = 0;
  long r = RegQueryValueEx(key, name.c_str(), &type, nullptr, &size);
  if (r) ThrowRegistryError(r, "Failed to query registry value '%1'. ", DisplayPath(name));
  if (type != REG_SZ) ThrowTypeError(DisplayPath(name), "REG_SZ");
  if (size == 0) return BaseString();
  BaseString text;
  uint32_t room = size * 2 + 1;
  char* buf = text.PrepareWriting(room, false);
  uint32_t got = room;
  r = RegQueryValueEx(key, name.c_str(), &type, reinterpret_cast<uint8_t*>(buf), &got);
  if (r) {
    text.Clear();
    ThrowRegistryError(r, "Failed to query registry value '%1'. ", DisplayPath(name));
  }
  if (type != REG_SZ) {
    text.Clear();
    ThrowTypeError(DisplayPath(name), "REG_SZ");
  }
  // The text ends at the returned size even when the stored value lacks its
  // terminator.
  buf[got < room ? got : room - 1] = 0;
  return text;
}

uint32_t PersistentProperties::QueryNumber(const BaseString& name) const {
  HKEY key = OpenKey(false, true, true);
  uint32_t type = 0, size = 4;
  uint8_t bytes[4] = {0, 0, 0, 0};
  long r = RegQueryValueEx(key, name.c_str(), &type, bytes, &size);
  if (r) ThrowRegistryError(r, "Failed to query registry value '%1'. ", DisplayPath(name));
  if (type != REG_DWORD) ThrowTypeError(DisplayPath(name), "REG_DWORD");
  return uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 |
         uint32_t(bytes[3]) << 24;
}

Binary PersistentProperties::QueryBinary(const BaseString& name) const {
  HKEY key = OpenKey(false, true, true);
  uint32_t type = 0, size = 0;
  long r = RegQueryValueEx(key, name.c_str(), &type, nullptr, &size);
  if (r) ThrowRegistryError(r, "Failed to query registry value '%1'. ", DisplayPath(name));
  if (type != REG_BINARY) ThrowTypeError(DisplayPath(name), "REG_BINARY");
  Binary data;
  if (size == 0) return data;
  data.SetSize(size, false);
  uint32_t got = size;
  r = RegQueryValueEx(key, name.c_str(), &type, data.GetWritable(), &got);
  if (r) ThrowRegistryError(r, "Failed to query registry value '%1'. ", DisplayPath(name));
  if (type != REG_BINARY) ThrowTypeError(DisplayPath(name), "REG_BINARY");
  data.SetSize(got < size ? got : size);
  return data;
}

// ---- Getters ----

BaseString PersistentProperties::GetString(const BaseString& name) const {
  return Operation("Failed to get the value of property.", "^ PersistentProperties::GetString()",
                   [&] { return QueryString(name); });
}

uint32_t PersistentProperties::GetNumber(const BaseString& name) const {
  return Operation("Failed to get the value of property.", "^ PersistentProperties::GetNumber()",
                   [&] { return QueryNumber(name); });
}

Binary PersistentProperties::GetBinary(const BaseString& name) const {
  return Operation("Failed to get the value of property.", "^ PersistentProperties::GetBinary()",
                   [&] { return QueryBinary(name); });
}

BaseString PersistentProperties::GetString(const BaseString& name, const BaseString& def) const {
  try {
    return QueryString(name);
  } catch (Error&) {
    return def;
  }
}

uint32_t PersistentProperties::GetNumber(const BaseString& name, uint32_t def) const {
  try {
    return QueryNumber(name);
  } catch (Error&) {
    return def;
  }
}

Binary PersistentProperties::GetBinary(const BaseString& name, const Binary& def) const {
  try {
    return QueryBinary(name);
  } catch (Error&) {
    return def;
  }
}

// ---- Setters ----

namespace {
void SetValue(HKEY key, const BaseString& name, uint32_t type, const uint8_t* data, uint32_t size,
              const BaseString& path) {
  long r = RegSetValueEx(key, name.c_str(), type, data, size);
  if (r) ThrowRegistryError(r, "Failed to set registry value '%1'. ", path);
}
}  // namespace

void PersistentProperties::SetString(const BaseString& name, const BaseString& value) {
  Operation("Failed to set the value of property.", "^ PersistentProperties::SetString()", [&] {
    HKEY key = OpenKey(true, true, true);
    SetValue(key, name, REG_SZ, reinterpret_cast<const uint8_t*>(value.c_str()),
             uint32_t(std::strlen(value.c_str()) + 1), DisplayPath(name));
  });
}

void PersistentProperties::SetNumber(const BaseString& name, uint32_t value) {
  Operation("Failed to set the value of property.", "^ PersistentProperties::SetNumber()", [&] {
    HKEY key = OpenKey(true, true, true);
    uint8_t bytes[4] = {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16),
                        uint8_t(value >> 24)};
    SetValue(key, name, REG_DWORD, bytes, 4, DisplayPath(name));
  });
}

void PersistentProperties::SetBinary(const BaseString& name, const Binary& value) {
  Operation("Failed to set the value of property.", "^ PersistentProperties::SetBinary()", [&] {
    HKEY key = OpenKey(true, true, true);
    static const uint8_t kNothing = 0;
    SetValue(key, name, REG_BINARY, value.GetSize() ? value.GetBegin() : &kNothing,
             value.GetSize(), DisplayPath(name));
  });
}

void PersistentProperties::Delete(const BaseString& name) {
  Operation("Failed to delete property.", "^ PersistentProperties::Delete()", [&] {
    if (!OpenKey(false, true, false)) return;
    HKEY key = OpenKey(true, true, true);
    long r = RegDeleteValue(key, name.c_str());
    if (r && r != long(ERROR_FILE_NOT_FOUND))
      ThrowRegistryError(r, "Failed to delete registry value '%1'. ", DisplayPath(name));
  });
}

Properties::PropertyType PersistentProperties::GetType(const BaseString& name) const {
  return Operation("Failed to query the type of property.", "^ PersistentProperties::GetType()",
                   [&]() -> PropertyType {
                     HKEY key = OpenKey(false, true, false);
                     if (!key) return TYPE_NONE;
                     uint32_t type = 0, size = 0;
                     long r = RegQueryValueEx(key, name.c_str(), &type, nullptr, &size);
                     if (r == long(ERROR_FILE_NOT_FOUND)) return TYPE_NONE;
                     if (r)
                       ThrowRegistryError(r, "Failed to query registry value '%1'. ",
                                          DisplayPath(name));
                     switch (type) {
                       case REG_SZ: return TYPE_STRING;
                       case REG_DWORD: return TYPE_NUMBER;
                       case REG_BINARY: return TYPE_BINARY;
                       default: return TYPE_NONE;
                     }
                   });
}

namespace {
// Name of the value at index, or false at the end; a name longer than the
// buffer (changed meanwhile) grows it.
bool EnumValueName(HKEY key, uint32_t index, std::string& buffer, uint32_t& type, long& result) {
  for (;;) {
    uint32_t len = uint32_t(buffer.size());
    result = RegEnumValue(key, index, buffer.data(), &len, &type, nullptr, nullptr);
    if (result == long(ERROR_MORE_DATA) && buffer.size() < (1u << 16)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    return result == 0;
  }
}
}  // namespace

std::vector<BaseString> PersistentProperties::EnumProperties() const {
  return Operation("Failed to enumerate properties.", "^ PersistentProperties::EnumProperties()",
                   [&] {
                     std::vector<BaseString> names;
                     HKEY key = OpenKey(false, true, false);
                     if (!key) return names;
                     uint32_t values = 0, maxName = 0;
                     long r = RegQueryInfoKey(key, nullptr, nullptr, &values, &maxName, nullptr);
                     if (r)
                       ThrowRegistryError(r, "Failed to query information about registry key '%1'. ",
                                          DisplayPath(BaseString()));
                     names.reserve(values);
                     for (uint32_t i = 0;; ++i) {
                       std::string buf(size_t(maxName) + 1, '\0');
                       uint32_t type = 0;
                       if (!EnumValueName(key, i, buf, type, r)) {
                         if (r == long(ERROR_NO_MORE_ITEMS)) break;
                         ThrowRegistryError(r, "Failed to enumerate values of registry key '%1'. ",
                                            DisplayPath(BaseString()));
                       }
                       if (type == REG_SZ || type == REG_DWORD || type == REG_BINARY)
                         names.emplace_back(buf.c_str());
                     }
                     return names;
                   });
}

void PersistentProperties::Clear() {
  Operation("Failed to clear properties.", "^ PersistentProperties::Clear()", [&] {
    HKEY key = OpenKey(false, true, false);
    if (!key) return;
    uint32_t maxName = 0;
    long r = RegQueryInfoKey(key, nullptr, nullptr, nullptr, &maxName, nullptr);
    if (r)
      ThrowRegistryError(r, "Failed to query information about registry key '%1'. ",
                         DisplayPath(BaseString()));
    for (;;) {
      std::string buf(size_t(maxName) + 1, '\0');
      uint32_t type = 0;
      if (!EnumValueName(mKey, 0, buf, type, r)) {
        if (r == long(ERROR_NO_MORE_ITEMS)) break;
        ThrowRegistryError(r, "Failed to enumerate values of registry key '%1'. ",
                           DisplayPath(BaseString()));
      }
      BaseString name(buf.c_str());
      HKEY writable = OpenKey(true, true, true);
      r = RegDeleteValue(writable, name.c_str());
      if (r && r != long(ERROR_FILE_NOT_FOUND))
        ThrowRegistryError(r, "Failed to delete registry value '%1'. ", DisplayPath(name));
    }
  });
}

bool PersistentProperties::IsBagNew() const {
  try {
    return OpenKey(false, false, false) == nullptr;
  } catch (Error&) {
    return true;
  }
}

std::vector<BaseString> PersistentProperties::EnumBags() const {
  return Operation("Failed to enumerate properties bags.", "^ PersistentProperties::EnumBags()",
                   [&] {
                     std::vector<BaseString> names;
                     HKEY key = OpenKey(false, true, false);
                     if (!key) return names;
                     uint32_t subKeys = 0, maxLen = 0;
                     long r = RegQueryInfoKey(key, &subKeys, &maxLen, nullptr, nullptr, nullptr);
                     if (r)
                       ThrowRegistryError(r, "Failed to query information about registry key '%1'. ",
                                          DisplayPath(BaseString()));
                     names.reserve(subKeys);
                     for (uint32_t i = 0;; ++i) {
                       std::string buf(size_t(maxLen) + 1, '\0');
                       uint32_t len = uint32_t(buf.size());
                       r = RegEnumKeyEx(key, i, buf.data(), &len);
                       if (r == long(ERROR_NO_MORE_ITEMS)) break;
                       if (r)
                         ThrowRegistryError(r, "Failed to enumerate subkeys of registry key '%1'. ",
                                            DisplayPath(BaseString()));
                       names.emplace_back(buf.c_str());
                     }
                     return names;
                   });
}

void PersistentProperties::DeleteBag() {
  long r = DeleteTree(Root(), mPath.c_str());
  CloseKey();
  if (!r) return;
  Operation("Failed to delete property bag.", "^ PersistentProperties::DeleteBag()", [&] {
    ThrowRegistryError(r, "Failed to delete registry key '%1'. ", DisplayPath(BaseString()));
  });
}
