#include "PowerOnStore.h"

#include <cstring>

#include "Archive.h"
#include "Error.h"
#include "ErrorCodes.h"
#include "Files.h"
#include "plat/module.h"

namespace sensorsim {

namespace {

constexpr uint32_t kMagic = 0x4F504D46;  // "FMPO"
// Version 2 adds each entry's owner; version 1 stores are read as root's.
constexpr uint32_t kVersion = 2;
constexpr uint32_t kFirstVersion = 1;
constexpr uint32_t kMaxCapacity = 64;
constexpr uint32_t kMaxFinger = 10;
constexpr size_t kMaxFile = size_t(kMaxCapacity + 1) * (kMaxTemplateSize + 1024);

[[noreturn]] void Refuse(const std::string& path, const std::string& why) {
  throw Error(ERROR_SENSOR_STORE,
              FormatMessageString("The power-on store '%1' is refused: %2.", path.c_str(), why.c_str()));
}

// Why the store cannot hold data, or "" when it can.
std::string Check(const PowerOnData& d) {
  if (d.capacity == 0 || d.capacity > kMaxCapacity)
    return "its capacity " + std::to_string(d.capacity) + " is out of range";
  if (d.entries.size() > d.capacity)
    return std::to_string(d.entries.size()) + " templates exceed its " + std::to_string(d.capacity) +
           " slots";
  if (d.matched.GetSize() > kMaxTemplateSize) return "the matched template is too large";
  if (d.extraText.GetLength() > kMaxUserIdLength) return "the extra text is too long";
  for (const TbxEntry& e : d.entries) {
    if (e.userId.GetLength() > kMaxUserIdLength) return "a user id is too long";
    if (e.finger < 1 || e.finger > kMaxFinger)
      return "the finger index " + std::to_string(e.finger) + " is not 1 to 10";
    if (e.data.IsEmpty() || e.data.GetSize() > kMaxTemplateSize) return "a template is empty or too large";
  }
  return {};
}

bool SameEntry(const TbxEntry& a, const TbxEntry& b) {
  return a.finger == b.finger && std::strcmp(a.userId.c_str(), b.userId.c_str()) == 0 && a.data == b.data;
}

}  // namespace

uint32_t OwnerOf(const PowerOnData& d, size_t index) { return index < d.owners.size() ? d.owners[index] : 0; }

PowerOnData VisibleTo(const PowerOnData& d, const StoreCaller& caller) {
  if (caller.administrator) return d;
  PowerOnData out;
  out.capacity = d.capacity;
  out.enabled = d.enabled;
  out.extraText = d.extraText;
  for (size_t i = 0; i < d.entries.size(); ++i)
    if (OwnerOf(d, i) == caller.uid) {
      out.entries.push_back(d.entries[i]);
      out.owners.push_back(caller.uid);
    }
  return out;
}

PowerOnStore::PowerOnStore() : mPath(SensorFolder() + "/poweron.dat") {}

PowerOnStore::PowerOnStore(std::string path) : mPath(std::move(path)) {}

template <class F>
auto PowerOnStore::Locked(F&& body) {
  FileLock hold(mPath + ".lock");
  return body();
}

PowerOnData PowerOnStore::ReadFile() {
  bool missing = false;
  std::string bytes = ReadCheckedFile(mPath, kMaxFile, &missing);
  PowerOnData d;
  if (missing) return d;
  // Templates are biometric data: the raw copy is wiped once parsed.
  struct Wipe {
    std::string& s;
    ~Wipe() { explicit_bzero(s.data(), s.size()); }
  } wipe{bytes};
  try {
    const Binary data(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<uint32_t>(bytes.size()));
    ReadArchive r(data);
    uint32_t magic = 0, version = 0, count = 0;
    r >> magic >> version;
    if (magic != kMagic || version < kFirstVersion || version > kVersion)
      Refuse(mPath, "it is no power-on store of version 1 or 2");
    r >> d.capacity >> d.enabled >> d.matched >> d.extraText >> count;
    if (count > kMaxCapacity) Refuse(mPath, "it claims too many templates");
    d.entries.resize(count);
    if (version > kFirstVersion) d.owners.resize(count);
    for (size_t i = 0; i < count; ++i) {
      TbxEntry& e = d.entries[i];
      r >> e.userId >> e.finger >> e.data >> e.flags;
      if (version > kFirstVersion) r >> d.owners[i];
    }
    if (r.GetRemaining() != 0) Refuse(mPath, "data follow its last template");
  } catch (const Error& e) {
    if (e.GetCode() == ERROR_SENSOR_STORE) throw;
    Refuse(mPath, std::string("it is malformed (") + e.GetText().c_str() + ")");
  }
  const std::string why = Check(d);
  if (!why.empty()) Refuse(mPath, why);
  return d;
}

PowerOnData PowerOnStore::Read() {
  return Locked([&] { return ReadFile(); });
}

void PowerOnStore::Write(const PowerOnData& d) {
  Locked([&] { WriteLocked(d); });
}

void PowerOnStore::WriteLocked(const PowerOnData& d) {
  const std::string why = Check(d);
  if (!why.empty())
    throw Error(d.entries.size() > d.capacity ? ERROR_SENSOR_STORE_FULL : ERROR_SENSOR_STORE,
                FormatMessageString("The power-on store cannot take the change: %1.", why.c_str()));
  Binary out;
  WriteArchive w(out, ARCHIVE_FORMAT_DEFAULT);
  w << kMagic << kVersion << d.capacity << d.enabled << d.matched << d.extraText
    << static_cast<uint32_t>(d.entries.size());
  for (size_t i = 0; i < d.entries.size(); ++i) {
    const TbxEntry& e = d.entries[i];
    w << e.userId << e.finger << e.data << e.flags << OwnerOf(d, i);
  }
  if (!plat::WriteFileAtomic(mPath, out.GetData(), out.GetSize(), kPrivateFileMode, mMidWrite))
    throw Error(ERROR_SENSOR_STORE,
                FormatMessageString("The power-on store '%1' cannot be written.", mPath.c_str()));
}

PowerOnData PowerOnStore::Update(uint32_t enabled, const std::vector<TbxUpdateRecord>& changes,
                                 const BaseString& extraText, const StoreCaller& caller) {
  return Locked([&] {
    PowerOnData d = ReadFile();
    d.owners.resize(d.entries.size(), 0);
    auto refuse = [](const char* why) {
      throw Error(ERROR_SENSOR_STORE_ACCESS,
                  FormatMessageString("The power-on store refuses the change: %1.", why));
    };
    if (!caller.administrator) {
      if (enabled != kTbxKeepEnabled && enabled != d.enabled)
        refuse("only an administrator switches power-on security on or off");
      if (extraText.GetLength() != 0 && std::strcmp(extraText.c_str(), d.extraText.c_str()) != 0)
        refuse("only an administrator sets the store's text");
    }
    for (const TbxUpdateRecord& c : changes) {
      if (c.action != kTbxRemove) continue;
      // The caller's own entry first; an administrator's removal takes any.
      size_t found = d.entries.size();
      bool othersOnly = false;
      for (size_t i = 0; i < d.entries.size() && found == d.entries.size(); ++i) {
        if (!SameEntry(d.entries[i], c.entry)) continue;
        if (caller.administrator || d.owners[i] == caller.uid)
          found = i;
        else
          othersOnly = true;
      }
      if (found == d.entries.size()) {
        if (othersOnly) refuse("a template of another account cannot be removed");
        continue;
      }
      d.entries.erase(d.entries.begin() + static_cast<std::ptrdiff_t>(found));
      d.owners.erase(d.owners.begin() + static_cast<std::ptrdiff_t>(found));
    }
    for (const TbxUpdateRecord& c : changes)
      if (c.action == kTbxAdd) {
        d.entries.push_back(c.entry);
        d.owners.push_back(caller.uid);
      }
    if (enabled != kTbxKeepEnabled) d.enabled = enabled;
    if (d.enabled == 0) d.matched = Binary();
    if (caller.administrator || extraText.GetLength() != 0) d.extraText = extraText;
    WriteLocked(d);
    return d;
  });
}

Binary PowerOnStore::MatchedTemplate(bool take, const StoreCaller& caller) {
  return Locked([&] {
    PowerOnData d = ReadFile();
    const Binary matched = d.matched;
    // Another account learns only a match of one of its own templates.
    if (!caller.administrator && !matched.IsEmpty()) {
      bool own = false;
      for (size_t i = 0; i < d.entries.size() && !own; ++i)
        own = OwnerOf(d, i) == caller.uid && d.entries[i].data == matched;
      if (!own) return Binary();
    }
    if (take && !matched.IsEmpty()) {
      d.matched = Binary();
      WriteLocked(d);
    }
    return matched;
  });
}

}  // namespace sensorsim
