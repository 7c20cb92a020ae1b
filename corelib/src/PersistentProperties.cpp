// The registry bag: one key per bag, one value per property, on the
// project's registry store.
#include "PersistentProperties.h"

#include <string.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "Error.h"
#include "Trace.h"
#include "plat/error.h"

// Keeps typed properties as values of one registry key, whose handle is opened on first use and
// cached in mKey. Open only selects the path and root; the property operations then get the handle
// from OpenKey, which swaps a read handle for a writable one when needed. The Query methods do the
// strict reads: plain getters wrap them in Operation, which adds an error layer, while getters
// with a default turn any Error into that default. Since mKey and mWritable change inside const
// methods, even a read alters the object's state.
TRACE_MODULE("pprops");

using namespace plat;

namespace {

// Read access is included so that a handle opened for writing can also serve later reads.
constexpr uint32_t kWriteAccess = KEY_READ | KEY_CREATE_SUB_KEY | KEY_SET_VALUE;  // 0x2001F

// An Error for a registry failure e; text holds %1 for the display path.
[[noreturn]] void ThrowRegistryError(long e, const char* text, const BaseString& path) {
  BaseString formatted = FormatMessageString(text, path.c_str());
  Error error;
  // Operation compares the code with this value to report a missing property, so it is set here
  // directly. Other failures take their code from the system error and get the formatted text as a
  // further layer.
  if (e == long(ERROR_FILE_NOT_FOUND)) {
    error = Error(ERROR_FILE_NOT_FOUND, formatted + "The registry value was not found.");
  } else {
    error = MakeSystemError(uint32_t(e), BaseString(), true);
    error.AddLayer(ERROR_SAME_CODE, formatted);
  }
  TRACE(1, "%s: %s(%08x)", "^ PersistentProperties; RegistryError", error.GetText().c_str(), error.GetCode());
  throw error;
}

// Operation translates only the not-found and access-denied codes, so this one passes through it
// under ERROR_SAME_CODE.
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
    // Returning the call also works for bodies that return void, as those of the setters do.
    return body();
  } catch (Error& error) {
    uint32_t inner = error.GetCode();
    // A read of a missing value arrives as ERROR_FILE_NOT_FOUND and leaves as
    // ERROR_PROPERTY_MISSING, the code by which Properties::WriteRecord recognises a vanished
    // property.
    uint32_t code = inner == ERROR_FILE_NOT_FOUND  ? ERROR_PROPERTY_MISSING
                    : inner == ERROR_ACCESS_DENIED ? ERROR_PROPERTY_ACCESS
                                                   : ERROR_SAME_CODE;
    error.AddLayer(code, text);
    TRACE(1, "%s: %s(%08x)", marker, error.GetText().c_str(), error.GetCode());
    // The error was caught by reference, so this rethrows the same object with the new layer on
    // it.
    throw;
  }
}

// The bytes of a value read on their way into a BaseString or Binary are
// wiped like theirs.
template <class Buffer>
void Wipe(Buffer& b) {
  // explicit_bzero is not optimized away, as a memset on a buffer about to be freed may be. The
  // test keeps a possibly null data() out of the call.
  if (!b.empty()) explicit_bzero(b.data(), b.size());
}

}  // namespace

PersistentProperties::PersistentProperties() : mWritable(false), mMachine(true) {}

PersistentProperties::~PersistentProperties() { CloseKey(); }

// mWritable describes the handle held in mKey, so the two are reset together.
void PersistentProperties::CloseKey() const {
  mKey.Close();
  mWritable = false;
}

HKEY PersistentProperties::Root() const { return mMachine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER; }

// Serves error texts only; registry calls take Root() and mPath separately. An empty valueName
// gives the path of the key itself.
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
  // The second test is true when the root changes, for example mMachine true and perUser true.
  // Choosing the same bag and root again keeps the open handle; otherwise it belongs to the old
  // path and must be closed. The registry is not touched, so a missing bag shows only at the first
  // access.
  if (path.Compare(mPath) != 0 || mMachine == perUser) {
    CloseKey();
    mPath = path;
    mMachine = !perUser;
  }
}

// Accepts just this one pair of locations, in any letter case, and changes nothing for it.
void PersistentProperties::SetLocation(const BaseString& systemLocation, const BaseString& userLocation) {
  if (systemLocation.CompareNoCase("cfg://localhost") == 0 &&
      userLocation.CompareNoCase("cfg://localuser") == 0)
    return;
  Error error(ERROR_PROPERTY_LOCATION, "Specified persistent property location is not supported.");
  TRACE(1, "%s: %s(%08x)", "^ PersistentProperties::SetLocation()", error.GetText().c_str(), error.GetCode());
  throw error;
}

// Returns null only when fail is false, or when the key is missing and failWhenMissing is false.
// With all three flags true it returns a key or throws, which is why such callers use the result
// unchecked.
RegKey* PersistentProperties::OpenKey(bool write, bool fail, bool failWhenMissing) const {
  // A read handle cannot be upgraded in place, so it is dropped and the key opened again below
  // with write access.
  if (mKey && !mWritable && write) CloseKey();
  if (mKey) return &mKey;
  // Writing creates the key if needed, so the first setter brings a bag into being; reading never
  // does.
  long r =
      write ? mKey.Create(Root(), mPath.c_str(), kWriteAccess) : mKey.Open(Root(), mPath.c_str(), KEY_READ);
  if (r) {
    if (!fail || (!failWhenMissing && r == long(ERROR_FILE_NOT_FOUND))) return nullptr;
    ThrowRegistryError(r, "Failed to open registry key '%1'. ", DisplayPath(BaseString()));
  }
  // Set only after success; after a failed open the flag stays false beside an empty handle.
  mWritable = write;
  return &mKey;
}

// ---- Strict reads (no operation layer) ----

BaseString PersistentProperties::QueryString(const BaseString& name) const {
  std::string text;
  long r = OpenKey(false, true, true)->ReadString(name.c_str(), &text);
  // Tested before the general failure so that the error names the type that was needed.
  if (r == kRegWrongType) ThrowTypeError(DisplayPath(name), "REG_SZ");
  if (r) ThrowRegistryError(r, "Failed to query registry value '%1'. ", DisplayPath(name));
  BaseString result(text.c_str());
  // The wipe has to follow the construction of result, which reads from text.
  Wipe(text);
  return result;
}

uint32_t PersistentProperties::QueryNumber(const BaseString& name) const {
  uint32_t number = 0;
  long r = OpenKey(false, true, true)->ReadDword(name.c_str(), &number);
  if (r == kRegWrongType) ThrowTypeError(DisplayPath(name), "REG_DWORD");
  if (r) ThrowRegistryError(r, "Failed to query registry value '%1'. ", DisplayPath(name));
  return number;
}

Binary PersistentProperties::QueryBinary(const BaseString& name) const {
  std::vector<uint8_t> bytes;
  long r = OpenKey(false, true, true)->ReadBinary(name.c_str(), &bytes);
  if (r == kRegWrongType) ThrowTypeError(DisplayPath(name), "REG_BINARY");
  if (r) ThrowRegistryError(r, "Failed to query registry value '%1'. ", DisplayPath(name));
  Binary data;
  // An empty value is valid and gives an empty Binary; there is nothing to copy or wipe.
  if (bytes.empty()) return data;
  data.SetSize(uint32_t(bytes.size()), false);
  memcpy(data.GetWritable(), bytes.data(), bytes.size());
  Wipe(bytes);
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

// Calls QueryString without Operation, so a fallback adds no layer. A missing bag, a missing
// value, a wrong type and denied access all give def.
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
// key is used without a null test, so callers must pass the result of OpenKey with all flags true.
void SetValue(RegKey* key, const BaseString& name, uint32_t type, const void* data, uint32_t size,
              const BaseString& path) {
  long r = key->WriteValue(name.c_str(), type, data, size);
  if (r) ThrowRegistryError(r, "Failed to set registry value '%1'. ", path);
}
}  // namespace

void PersistentProperties::SetString(const BaseString& name, const BaseString& value) {
  Operation("Failed to set the value of property.", "^ PersistentProperties::SetString()", [&] {
    // The stored size includes the terminating zero: "abc" takes 4 bytes and an empty string 1.
    SetValue(OpenKey(true, true, true), name, REG_SZ, value.c_str(), uint32_t(std::strlen(value.c_str()) + 1),
             DisplayPath(name));
  });
}

void PersistentProperties::SetNumber(const BaseString& name, uint32_t value) {
  Operation("Failed to set the value of property.", "^ PersistentProperties::SetNumber()", [&] {
    // Shifting fixes the byte order as little-endian whatever the host's is: 0x12345678 is stored
    // as 78 56 34 12.
    uint8_t bytes[4] = {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)};
    SetValue(OpenKey(true, true, true), name, REG_DWORD, bytes, 4, DisplayPath(name));
  });
}

void PersistentProperties::SetBinary(const BaseString& name, const Binary& value) {
  Operation("Failed to set the value of property.", "^ PersistentProperties::SetBinary()", [&] {
    // GetBegin is not called on an empty Binary; the value is then written with a null pointer and
    // size 0.
    SetValue(OpenKey(true, true, true), name, REG_BINARY, value.GetSize() ? value.GetBegin() : nullptr,
             value.GetSize(), DisplayPath(name));
  });
}

void PersistentProperties::Delete(const BaseString& name) {
  Operation("Failed to delete property.", "^ PersistentProperties::Delete()", [&] {
    // Probes for reading first, because opening for writing would create a missing bag just to
    // delete from it.
    if (!OpenKey(false, true, false)) return;
    long r = OpenKey(true, true, true)->DeleteValue(name.c_str());
    // A value that is already gone counts as deleted.
    if (r && r != long(ERROR_FILE_NOT_FOUND))
      ThrowRegistryError(r, "Failed to delete registry value '%1'. ", DisplayPath(name));
  });
}

Properties::PropertyType PersistentProperties::GetType(const BaseString& name) const {
  return Operation("Failed to query the type of property.", "^ PersistentProperties::GetType()",
                   [&]() -> PropertyType {
                     RegKey* key = OpenKey(false, true, false);
                     // A missing bag and a missing value both give TYPE_NONE rather than an error,
                     // so callers can use GetType as an existence test.
                     if (!key) return TYPE_NONE;
                     uint32_t type = 0;
                     long r = key->QueryInfo(name.c_str(), &type);
                     if (r == long(ERROR_FILE_NOT_FOUND)) return TYPE_NONE;
                     if (r) ThrowRegistryError(r, "Failed to query registry value '%1'. ", DisplayPath(name));
                     switch (type) {
                       case REG_SZ:
                         return TYPE_STRING;
                       case REG_DWORD:
                         return TYPE_NUMBER;
                       case REG_BINARY:
                         return TYPE_BINARY;
                       // Values of other registry types look absent here, in line with
                       // EnumProperties, which leaves them out.
                       default:
                         return TYPE_NONE;
                     }
                   });
}

std::vector<BaseString> PersistentProperties::EnumProperties() const {
  return Operation("Failed to enumerate properties.", "^ PersistentProperties::EnumProperties()", [&] {
    std::vector<BaseString> names;
    RegKey* key = OpenKey(false, true, false);
    // A bag that does not exist has no properties, so the list is empty and no error is raised.
    if (!key) return names;
    uint32_t values = 0;
    long r = key->QueryKeyInfo(nullptr, nullptr, &values, nullptr, nullptr);
    if (r)
      ThrowRegistryError(r, "Failed to query information about registry key '%1'. ",
                         DisplayPath(BaseString()));
    // The count covers values of every type, so it is only an upper estimate for the filtered
    // list.
    names.reserve(values);
    auto all = key->Values(false);
    for (const RegValue& v : all)
      if (v.type == REG_SZ || v.type == REG_DWORD || v.type == REG_BINARY) names.emplace_back(v.name.c_str());
    // The loop also ends when the enumeration fails, so the error has to be looked at afterwards;
    // a partial list is thrown away.
    if (all.Error())
      ThrowRegistryError(all.Error(), "Failed to enumerate values of registry key '%1'. ",
                         DisplayPath(BaseString()));
    return names;
  });
}

void PersistentProperties::Clear() {
  Operation("Failed to clear properties.", "^ PersistentProperties::Clear()", [&] {
    RegKey* key = OpenKey(false, true, false);
    // Leaves a missing bag missing, since the writable open further down would create it.
    if (!key) return;
    // Asks for no figures; only the result code matters, and a failure stops the work before any
    // value is deleted.
    long r = key->QueryKeyInfo(nullptr, nullptr, nullptr, nullptr, nullptr);
    if (r)
      ThrowRegistryError(r, "Failed to query information about registry key '%1'. ",
                         DisplayPath(BaseString()));
    for (;;) {
      // The first value each time: deleting it brings the next one to index 0.
      RegValue first;
      // mKey is the object key points to. The first deletion may replace its read handle with a
      // writable one, which does no harm because each pass starts again from index 0. Values of
      // types that EnumProperties hides are removed too, while subkeys stay.
      r = mKey.ValueAt(0, &first, false);
      if (r == long(ERROR_NO_MORE_ITEMS)) break;
      if (r)
        ThrowRegistryError(r, "Failed to enumerate values of registry key '%1'. ", DisplayPath(BaseString()));
      BaseString name(first.name.c_str());
      r = OpenKey(true, true, true)->DeleteValue(name.c_str());
      // If the value vanished between the two calls, the loop just goes on to the next.
      if (r && r != long(ERROR_FILE_NOT_FOUND))
        ThrowRegistryError(r, "Failed to delete registry value '%1'. ", DisplayPath(name));
    }
  });
}

bool PersistentProperties::IsBagNew() const {
  try {
    // With fail false, OpenKey gives null for any failure to open, not only for a missing key. A
    // cached handle gives false without asking the registry again.
    return OpenKey(false, false, false) == nullptr;
  } catch (Error&) {
    return true;
  }
}

// The names are relative to this bag: a subkey "x" of bag "a" is opened by passing "a\x" to Open.
std::vector<BaseString> PersistentProperties::EnumBags() const {
  return Operation("Failed to enumerate properties bags.", "^ PersistentProperties::EnumBags()", [&] {
    std::vector<BaseString> names;
    RegKey* key = OpenKey(false, true, false);
    if (!key) return names;
    uint32_t subKeys = 0;
    long r = key->QueryKeyInfo(&subKeys, nullptr, nullptr, nullptr, nullptr);
    if (r)
      ThrowRegistryError(r, "Failed to query information about registry key '%1'. ",
                         DisplayPath(BaseString()));
    names.reserve(subKeys);
    auto all = key->SubKeys();
    for (const std::string& sub : all) names.emplace_back(sub.c_str());
    // As in EnumProperties, a failed enumeration ends the loop like a normal end and shows only
    // here.
    if (all.Error())
      ThrowRegistryError(all.Error(), "Failed to enumerate subkeys of registry key '%1'. ",
                         DisplayPath(BaseString()));
    return names;
  });
}

void PersistentProperties::DeleteBag() {
  // Works by path and needs no open handle. The cached one is closed whatever the result, so the
  // next access opens the key afresh.
  long r = RegKey::DeleteTree(Root(), mPath.c_str());
  CloseKey();
  if (!r) return;
  // The body always throws; running it inside Operation gives the error the same layer and code
  // mapping as the other methods. Unlike Delete, a not-found result is an error here.
  Operation("Failed to delete property bag.", "^ PersistentProperties::DeleteBag()", [&] {
    ThrowRegistryError(r, "Failed to delete registry key '%1'. ", DisplayPath(BaseString()));
  });
}
