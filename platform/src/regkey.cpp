// The owned registry key over the store's C-style calls.
#include "plat/regkey.h"

#include <cstring>

#include "plat/error.h"
#include "regkey_read.h"

namespace plat {

namespace {

// Name buffers grow to this many characters at most (the store's names are
// far shorter).
constexpr size_t kMaxName = size_t{1} << 16;
// First buffers of an enumeration: most names and values fit.
constexpr size_t kFirstName = 256;
constexpr size_t kFirstData = 256;

bool IsString(uint32_t t) { return t == REG_SZ || t == REG_EXPAND_SZ; }

template <class Buffer, class Accept>
long ReadGrowing(HKEY key, const char* name, uint32_t* typeOut, Buffer* buf, Accept accept) {
  auto query = [&](uint32_t* type, uint8_t* data, uint32_t* size) {
    return RegQueryValueEx(key, name, type, data, size);
  };
  return regread::ReadGrowing(query, typeOut, buf, accept);
}

long ReadText(HKEY key, const char* name, std::string* out, uint32_t wanted) {
  std::string text;
  long rc = ReadGrowing(key, name, nullptr, &text, [&](uint32_t t) { return t == wanted; });
  if (rc) return rc;
  size_t end = text.find('\0');
  if (end != std::string::npos) text.resize(end);
  *out = std::move(text);
  return 0;
}

}  // namespace

RegKey& RegKey::operator=(RegKey&& other) noexcept {
  if (this != &other) {
    Close();
    mKey = other.Release();
  }
  return *this;
}

long RegKey::Open(HKEY parent, const char* subKey, uint32_t access) {
  // The parent may be the key held now: it closes after the call.
  HKEY h = nullptr;
  long rc = RegOpenKeyEx(parent, subKey, access, &h);
  Close();
  if (rc == 0) mKey = h;
  return rc;
}

long RegKey::Create(HKEY parent, const char* subKey, uint32_t access, bool openToAll, bool* created) {
  // The parent may be the key held now: it closes after the call.
  HKEY h = nullptr;
  long rc = RegCreateKeyEx(parent, subKey, access, openToAll, &h, created);
  Close();
  if (rc == 0) mKey = h;
  return rc;
}

long RegKey::CreateProtected(HKEY parent, const char* subKey, uint32_t access) {
  RegKey made;
  long rc = made.Create(parent, subKey, KEY_ALL_ACCESS);
  if (rc == 0) rc = RegProtectKey(made.Get());
  made.Close();
  // Opened again: a handle from before the protection stays on the old place.
  if (rc == 0) return Open(parent, subKey, access);
  Close();
  return rc;
}

void RegKey::Close() noexcept {
  if (mKey) RegCloseKey(mKey);
  mKey = nullptr;
}

long RegKey::QueryInfo(const char* name, uint32_t* type, uint32_t* size) const {
  return RegQueryValueEx(mKey, name, type, nullptr, size);
}

long RegKey::ReadValue(const char* name, uint32_t* type, std::vector<uint8_t>* data) const {
  return ReadGrowing(mKey, name, type, data, [](uint32_t) { return true; });
}

long RegKey::ReadString(const char* name, std::string* out) const {
  return ReadText(mKey, name, out, REG_SZ);
}

long RegKey::ReadExpandString(const char* name, std::string* out) const {
  return ReadText(mKey, name, out, REG_EXPAND_SZ);
}

long RegKey::ReadMultiString(const char* name, std::vector<std::string>* out) const {
  std::string bytes;
  long rc = ReadGrowing(mKey, name, nullptr, &bytes, [](uint32_t t) { return t == REG_MULTI_SZ; });
  if (rc) return rc;
  std::vector<std::string> list;
  size_t pos = 0;
  while (pos < bytes.size()) {
    size_t end = bytes.find('\0', pos);
    if (end == std::string::npos) end = bytes.size();  // the last one lacks its terminator
    if (end == pos) break;                             // the empty string closes the list
    list.emplace_back(bytes, pos, end - pos);
    pos = end + 1;
  }
  *out = std::move(list);
  return 0;
}

long RegKey::ReadDword(const char* name, uint32_t* out) const {
  uint32_t type = REG_NONE, size = 4;
  uint8_t b[4] = {0, 0, 0, 0};
  long rc = RegQueryValueEx(mKey, name, &type, b, &size);
  if (rc) return rc;  // 234 for anything wider than four bytes, whatever its type
  if (type != REG_DWORD) return kRegWrongType;
  *out = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
  return 0;
}

long RegKey::ReadBinary(const char* name, std::vector<uint8_t>* out) const {
  return ReadGrowing(mKey, name, nullptr, out, [](uint32_t t) { return t == REG_BINARY; });
}

long RegKey::WriteValue(const char* name, uint32_t type, const void* data, uint32_t size) {
  static const uint8_t kNothing = 0;
  const uint8_t* bytes = data ? static_cast<const uint8_t*>(data) : &kNothing;
  return RegSetValueEx(mKey, name, type, bytes, size);
}

long RegKey::WriteString(const char* name, const std::string& text, uint32_t type) {
  if (!IsString(type)) return long(ERROR_INVALID_PARAMETER);
  return WriteValue(name, type, text.c_str(), uint32_t(text.size() + 1));
}

long RegKey::WriteMultiString(const char* name, const std::vector<std::string>& list) {
  std::string bytes;
  for (const std::string& s : list) {
    // An empty or NUL-holding string would end the list early when read.
    if (s.empty() || s.find('\0') != std::string::npos) return long(ERROR_INVALID_PARAMETER);
    bytes += s;
    bytes += '\0';
  }
  bytes += '\0';
  return WriteValue(name, REG_MULTI_SZ, bytes.data(), uint32_t(bytes.size()));
}

long RegKey::WriteDword(const char* name, uint32_t value) {
  uint8_t b[4] = {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)};
  return WriteValue(name, REG_DWORD, b, 4);
}

long RegKey::WriteBinary(const char* name, const void* data, uint32_t size) {
  return WriteValue(name, REG_BINARY, data, size);
}

long RegKey::DeleteValue(const char* name) { return RegDeleteValue(mKey, name); }

long RegKey::DeleteSubKey(const char* subKey) { return RegDeleteKey(mKey, subKey); }

long RegKey::DeleteTree(HKEY parent, const char* subKey) {
  RegKey child;
  long rc = child.Open(parent, subKey, KEY_READ);
  if (rc == long(ERROR_FILE_NOT_FOUND)) return 0;
  if (rc) return rc;
  std::string name;
  while ((rc = child.SubKeyAt(0, &name)) == 0) {
    if ((rc = DeleteTree(child.Get(), name.c_str())) != 0) return rc;
  }
  if (rc != long(ERROR_NO_MORE_ITEMS)) return rc;
  child.Close();
  return RegDeleteKey(parent, subKey);
}

long RegKey::QueryKeyInfo(uint32_t* subKeys, uint32_t* maxSubKeyLen, uint32_t* values,
                          uint32_t* maxValueNameLen, uint32_t* maxValueLen) const {
  return RegQueryInfoKey(mKey, subKeys, maxSubKeyLen, values, maxValueNameLen, maxValueLen);
}

long RegKey::SubKeyAt(uint32_t index, std::string* name) const {
  std::string buf(kFirstName, '\0');
  for (;;) {
    uint32_t len = uint32_t(buf.size());
    long rc = RegEnumKeyEx(mKey, index, buf.data(), &len);
    // A name that does not fit says nothing of its length.
    if (rc == long(ERROR_MORE_DATA) && buf.size() < kMaxName) {
      buf.resize(buf.size() * 2);
      continue;
    }
    if (rc) return rc;
    buf.resize(len);
    *name = std::move(buf);
    return 0;
  }
}

long RegKey::ValueAt(uint32_t index, RegValue* value, bool withData) const {
  std::string name(kFirstName, '\0');
  std::vector<uint8_t> data(withData ? kFirstData : 0);
  for (int dataRounds = 0;;) {
    uint32_t nameLen = uint32_t(name.size());
    uint32_t dataLen = uint32_t(data.size());
    uint32_t type = REG_NONE;
    long rc = RegEnumValue(mKey, index, name.data(), &nameLen, &type, withData ? data.data() : nullptr,
                           withData ? &dataLen : nullptr);
    if (rc == long(ERROR_MORE_DATA)) {
      // Data that does not fit tells its size (it may grow again before the
      // next look); a name that does not fit does not.
      if (withData && dataLen > data.size() && ++dataRounds < regread::kAttempts) {
        data.resize(dataLen);
        continue;
      }
      if (dataLen <= data.size() && name.size() < kMaxName) {
        name.resize(name.size() * 2);
        continue;
      }
    }
    if (rc) return rc;
    name.resize(nameLen);
    data.resize(withData ? dataLen : 0);
    value->name = std::move(name);
    value->type = type;
    value->data = std::move(data);
    return 0;
  }
}

}  // namespace plat
