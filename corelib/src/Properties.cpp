// The abstract bag's shared operations (merge, subset test, record form) and
// the in-memory bag.
#include "Properties.h"

#include <map>

#include "Archive.h"
#include "Error.h"
#include "Trace.h"

// Provides the operations common to property bags, written against their getters and setters, and
// a bag held in memory. WriteRecord stores a marker, a count and then name, type and value per
// entry; the reading operator expects the same order and applies each entry through the setters.
// Export and Import wrap this in a Binary. MemoryProperties holds a counted Data block that bags
// can share, so its changes go through MakeWritable, which first copies a block others still use.
TRACE_MODULE("mprops");

namespace {

// Each record entry takes at least a name record, a type and a 4-byte value.
constexpr uint32_t kMinEntryBytes = 12;

// Makes names that differ only in case one key. Setting "Name" and then "NAME" replaces the value
// but keeps the first spelling, since the map does not change an existing key.
struct NoCaseLess {
  bool operator()(const BaseString& a, const BaseString& b) const { return a.CompareNoCase(b) < 0; }
};

// type tells which of the other fields holds the value; the rest stay at their defaults.
struct Entry {
  Properties::PropertyType type = Properties::TYPE_NONE;
  uint32_t number = 0;
  BaseString text;
  Binary data;
};

const char* TypeName(Properties::PropertyType type) {
  switch (type) {
    case Properties::TYPE_NUMBER:
      return "TYPE_NUMBER";
    case Properties::TYPE_STRING:
      return "TYPE_STRING";
    case Properties::TYPE_BINARY:
      return "TYPE_BINARY";
    default:
      return "";
  }
}

// A value read for the record, collected before anything is written so that
// a property vanishing meanwhile never gives an entry without a value.
struct RecordEntry {
  BaseString name;
  Entry value;
};

}  // namespace

struct MemoryProperties::Data {
  // Starts at 1 for the bag that creates the block, so Release needs no special case for the first
  // owner.
  AtomicCounter count{1};
  std::map<BaseString, Entry, NoCaseLess> entries;
};

// ---- Properties ----

Properties::~Properties() = default;

void Properties::Merge(const Properties& other, const std::vector<BaseString>& names, bool exclude) {
  for (const BaseString& name : other.EnumProperties()) {
    bool listed = false;
    for (const BaseString& n : names) {
      // This comparison is exact, unlike lookups in a MemoryProperties: "name" in the list does
      // not match a property "Name".
      if (n.Compare(name) == 0) {
        listed = true;
        break;
      }
    }
    // With exclude false only listed names are copied, with true all but those. An empty list
    // therefore copies nothing or everything.
    if (listed == exclude) continue;
    switch (other.GetType(name)) {
      case TYPE_NUMBER:
        SetNumber(name, other.GetNumber(name));
        break;
      case TYPE_STRING:
        SetString(name, other.GetString(name));
        break;
      case TYPE_BINARY:
        SetBinary(name, other.GetBinary(name));
        break;
      default:
        break;  // vanished meanwhile
    }
  }
}

// Each property here must exist in other with the same type and value; extra ones in other do not
// matter, and an empty bag is a subset of any. caseSensitive affects string values only.
bool Properties::IsSubsetOf(const Properties& other, bool caseSensitive) const {
  for (const BaseString& name : EnumProperties()) {
    PropertyType type = GetType(name);
    if (type == TYPE_NONE) continue;  // vanished since it was listed
    // This also catches a property missing from other, whose type there is TYPE_NONE.
    if (other.GetType(name) != type) return false;
    switch (type) {
      case TYPE_NUMBER:
        if (GetNumber(name) != other.GetNumber(name)) return false;
        break;
      case TYPE_STRING: {
        BaseString mine = GetString(name), theirs = other.GetString(name);
        int r = caseSensitive ? mine.Compare(theirs) : mine.CompareNoCase(theirs);
        if (r != 0) return false;
        break;
      }
      case TYPE_BINARY:
        if (GetBinary(name).Compare(other.GetBinary(name)) != 0) return false;
        break;
      default:
        return false;
    }
  }
  return true;
}

bool Properties::WriteRecord(WriteArchive& archive) const {
  std::vector<RecordEntry> entries;
  for (const BaseString& name : EnumProperties()) {
    RecordEntry e{name, Entry{}};
    try {
      e.value.type = GetType(name);
      switch (e.value.type) {
        case TYPE_NUMBER:
          e.value.number = GetNumber(name);
          break;
        case TYPE_STRING:
          e.value.text = GetString(name);
          break;
        case TYPE_BINARY:
          e.value.data = GetBinary(name);
          break;
        default:
          // Goes on to the next name, so an entry without a value never reaches the list.
          continue;
      }
    } catch (Error& error) {
      if (error.GetCode() == ERROR_PROPERTY_MISSING) continue;  // vanished meanwhile
      // Nothing has been written yet, so any other error leaves the archive without a partial
      // record.
      throw;
    }
    entries.push_back(e);
  }
  // The count precedes the entries and is known only now that all values have been collected.
  archive << kPropertiesMarker << uint32_t(entries.size());
  for (const RecordEntry& e : entries) {
    archive << e.name << uint32_t(e.value.type);
    switch (e.value.type) {
      case TYPE_NUMBER:
        archive << e.value.number;
        break;
      case TYPE_STRING:
        archive << e.value.text;
        break;
      // Only TYPE_BINARY can arrive here, as the collecting loop let just three types through.
      default:
        archive << e.value.data;
        break;
    }
  }
  // Tells Export whether there was anything to store; the marker and a count of 0 are written even
  // for an empty bag.
  return !entries.empty();
}

WriteArchive& operator<<(WriteArchive& archive, const Properties& bag) {
  // The result is not needed: in a stream even an empty bag must leave its marker and count for
  // the reader to find.
  bag.WriteRecord(archive);
  return archive;
}

ReadArchive& operator>>(ReadArchive& archive, Properties& bag) {
  // Entries go into the bag as they are read, so properties the record does not name stay, and a
  // failure midway leaves the earlier entries set.
  try {
    uint32_t marker = 0;
    archive >> marker;
    if (marker != kPropertiesMarker) {
      Error error(
          ERROR_PROPERTY_DATA,
          FormatMessageString("Incompatible version (0x%1!x!) of external data was detected.", marker));
      error.SetSuggestion("Make sure that you are not mixing incompatible versions of this software.");
      throw error;
    }
    uint32_t count = 0;
    archive >> count;
    // With 100 bytes left, a count of 8 needs 96 and goes on, while 9 needs 108 and is refused.
    // The product is 64-bit because 357913942 * 12 would wrap to 8 in 32 bits.
    if (uint64_t(count) * kMinEntryBytes > archive.GetRemaining())
      archive.ReadDataTest(UINT32_MAX, nullptr);  // end of data, before any work
    for (uint32_t i = 0; i < count; ++i) {
      BaseString name;
      uint32_t type = 0;
      archive >> name >> type;
      switch (type) {
        case Properties::TYPE_NUMBER: {
          uint32_t n = 0;
          archive >> n;
          bag.SetNumber(name, n);
          break;
        }
        case Properties::TYPE_STRING: {
          BaseString s;
          archive >> s;
          bag.SetString(name, s);
          break;
        }
        case Properties::TYPE_BINARY: {
          Binary b;
          archive >> b;
          bag.SetBinary(name, b);
          break;
        }
        default:
          TRACE_FORCED_ASSERT();
          throw Error(ERROR_PROPERTY_DATA, "Unknown data format or data are corrupted.");
      }
    }
  } catch (Error& error) {
    error.AddLayer(ERROR_PROPERTY_DATA, "Failed to deserialize properties from external data.");
    throw;
  }
  return archive;
}

Binary Properties::Export() const {
  Binary out;
  WriteArchive archive(out);
  // Removes the marker and zero count of an empty bag, so that it exports as an empty Binary.
  if (!WriteRecord(archive)) out.SetSize(0, false);
  return out;
}

void Properties::Import(const Binary& data) {
  // Empty data is what Export gives for an empty bag. It leaves this bag as it is, since importing
  // adds and does not clear.
  if (data.IsEmpty()) return;
  ReadArchive archive(data);
  archive >> *this;
}

// ---- MemoryProperties ----

void MemoryProperties::AddRef(Data* data) { data->count.Increment(); }

void MemoryProperties::Release(Data* data) {
  if (data->count.Decrement() == 0) delete data;
}

// Every change must go through here. If two bags share a block, its count is 2: the writer copies
// the entries into a new block with count 1 and gives up its share, leaving the other bag as sole
// owner of the old one.
MemoryProperties::Data* MemoryProperties::MakeWritable() {
  if (!mpData) {
    mpData = new Data;
  } else if (mpData->count.Get() != 1) {
    Data* fresh = new Data;
    // Must come before Release, which may free the old block if the other owners have let go
    // meanwhile.
    fresh->entries = mpData->entries;  // strings and binaries shared
    Release(mpData);
    mpData = fresh;
  }
  return mpData;
}

namespace {

// A null block stands for an empty bag. The returned pointer is good only while the entry stays in
// the map and the block lives.
const Entry* Find(const MemoryProperties::Data* data, const BaseString& name) {
  if (!data) return nullptr;
  auto it = data->entries.find(name);
  return it == data->entries.end() ? nullptr : &it->second;
}

// found separates the two cases: null means no such property, anything else a property of the
// wrong type. The first gives ERROR_PROPERTY_MISSING, which WriteRecord skips.
[[noreturn]] void ThrowGetError(const BaseString& name, const Entry* found,
                                Properties::PropertyType required) {
  Error error =
      found
          ? Error(ERROR_PROPERTY_TYPE,
                  FormatMessageString("Type of property '%1' is unexpected, '%2' type is required.",
                                      name.c_str(), TypeName(required)))
          : Error(ERROR_PROPERTY_MISSING, FormatMessageString("Property '%1' does not exist.", name.c_str()));
  TRACE(1, "%s: %s(%08x)", "^ MemoryProperties", error.GetText().c_str(), error.GetCode());
  error.AddLayer(ERROR_SAME_CODE, "Failed to get the value of property.");
  TRACE(1, "%s: %s(%08x)", "^ MemoryProperties", error.GetText().c_str(), error.GetCode());
  throw error;
}

}  // namespace

BaseString MemoryProperties::GetString(const BaseString& name, const BaseString& def) const {
  const Entry* e = Find(mpData, name);
  return (e && e->type == TYPE_STRING) ? e->text : def;
}

BaseString MemoryProperties::GetString(const BaseString& name) const {
  const Entry* e = Find(mpData, name);
  // ThrowGetError does not return, so e is non-null and of the right type below.
  if (!e || e->type != TYPE_STRING) ThrowGetError(name, e, TYPE_STRING);
  return e->text;
}

uint32_t MemoryProperties::GetNumber(const BaseString& name, uint32_t def) const {
  const Entry* e = Find(mpData, name);
  return (e && e->type == TYPE_NUMBER) ? e->number : def;
}

uint32_t MemoryProperties::GetNumber(const BaseString& name) const {
  const Entry* e = Find(mpData, name);
  if (!e || e->type != TYPE_NUMBER) ThrowGetError(name, e, TYPE_NUMBER);
  return e->number;
}

Binary MemoryProperties::GetBinary(const BaseString& name, const Binary& def) const {
  const Entry* e = Find(mpData, name);
  return (e && e->type == TYPE_BINARY) ? e->data : def;
}

Binary MemoryProperties::GetBinary(const BaseString& name) const {
  const Entry* e = Find(mpData, name);
  if (!e || e->type != TYPE_BINARY) ThrowGetError(name, e, TYPE_BINARY);
  return e->data;
}

void MemoryProperties::SetString(const BaseString& name, const BaseString& value) {
  Entry& e = MakeWritable()->entries[name];
  // Resets the entry first, so a property that changes type does not keep its old string or
  // binary.
  e = Entry{};
  e.type = TYPE_STRING;
  e.text = value;
}

void MemoryProperties::SetNumber(const BaseString& name, uint32_t value) {
  Entry& e = MakeWritable()->entries[name];
  e = Entry{};
  e.type = TYPE_NUMBER;
  e.number = value;
}

void MemoryProperties::SetBinary(const BaseString& name, const Binary& value) {
  Entry& e = MakeWritable()->entries[name];
  e = Entry{};
  e.type = TYPE_BINARY;
  e.data = value;
}

void MemoryProperties::Delete(const BaseString& name) {
  // Avoids creating a block for an empty bag. Otherwise a shared block is copied even if the name
  // turns out to be absent.
  if (!mpData) return;
  MakeWritable()->entries.erase(name);
}

Properties::PropertyType MemoryProperties::GetType(const BaseString& name) const {
  const Entry* e = Find(mpData, name);
  return e ? e->type : TYPE_NONE;
}

std::vector<BaseString> MemoryProperties::EnumProperties() const {
  std::vector<BaseString> names;
  if (!mpData) return names;
  names.reserve(mpData->entries.size());
  // The names are collected into a separate list in map order, so a caller may change the bag
  // while walking through them.
  for (const auto& [name, entry] : mpData->entries) names.push_back(name);
  return names;
}

void MemoryProperties::Clear() {
  if (!mpData) return;
  // Gives up only this bag's share; other bags using the block keep their entries. A later setter
  // starts with a new block.
  Data* old = mpData;
  mpData = nullptr;
  Release(old);
}
