/*
 * Keeps fingerprint templates, an on/off switch, a text and a matched template in one binary file,
 * and decides what a calling account may see or change. The store's operations go through Locked,
 * which holds a lock file for the whole read or read-change-write; ReadFile and WriteLocked take
 * no lock themselves and must run inside it. Check runs after reading and before writing, so both
 * directions keep the same limits. An entry's owner sits at the same index in a parallel vector,
 * and the two must stay in step. Ordinary accounts handle their own entries, within a share of the
 * slots.
 */
#include "PowerOnStore.h"

#include <unistd.h>

#include <cstring>

#include "Archive.h"
#include "Error.h"
#include "ErrorCodes.h"
#include "Files.h"
#include "plat/account.h"
#include "plat/error.h"
#include "plat/module.h"

namespace sensorsim {

namespace {

constexpr uint32_t kMagic = 0x4F504D46;  // "FMPO"
// Version 2 adds each entry's owner; version 1 stores are read as root's.
constexpr uint32_t kVersion = 2;
constexpr uint32_t kFirstVersion = 1;
constexpr uint32_t kMaxCapacity = 64;
constexpr uint32_t kMaxFinger = 10;
// Room for 64 templates of full size plus the matched one, with 1024 bytes beside each for the
// other fields. Raising kMaxCapacity raises this bound with it.
constexpr size_t kMaxFile = size_t(kMaxCapacity + 1) * (kMaxTemplateSize + 1024);

// The error code matters: ReadFile's catch block recognises refusals by it and lets them through
// unwrapped.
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
  // Only the size is limited here. An empty matched template is valid and means that no match is
  // kept, whereas an entry without data is refused below.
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

// Flags are left out of the comparison, so a removal finds its entry even when the two differ
// there.
bool SameEntry(const TbxEntry& a, const TbxEntry& b) {
  return a.finger == b.finger && std::strcmp(a.userId.c_str(), b.userId.c_str()) == 0 && a.data == b.data;
}

// Root's templates, and those of the account the store belongs to (a store
// from before owners were kept is all root's), fill the administrator's slots.
bool AdministratorOwns(uint32_t owner) { return owner == 0 || owner == geteuid(); }

// Refuses an ordinary caller's additions beyond its share, or into the
// slots kept for an administrator.
void CheckShare(const PowerOnData& d, const StoreCaller& caller) {
  // With 8 slots the share is 2: one account may hold 2 entries, and ordinary accounts together 6,
  // since 6 + 2 still fits in 8 and 7 + 2 does not. With a single slot the share is 1, and 1 + 1
  // exceeds 1, so only an administrator can fill it.
  const uint32_t share = AccountShare(d.capacity);
  uint32_t mine = 0;
  uint32_t ordinary = 0;
  for (size_t i = 0; i < d.entries.size(); ++i) {
    mine += OwnerOf(d, i) == caller.uid ? 1 : 0;
    ordinary += AdministratorOwns(OwnerOf(d, i)) ? 0 : 1;
  }
  // The new entries are already in the data when this runs, so the test is for more than the
  // share, not for having reached it.
  if (mine > share)
    throw Error(ERROR_SENSOR_STORE_FULL,
                FormatMessageString("The power-on store cannot take the template: an account that is no "
                                    "administrator holds at most %1!u! of its %2!u! slots.",
                                    share, d.capacity));
  if (ordinary + share > d.capacity)
    throw Error(ERROR_SENSOR_STORE_FULL,
                FormatMessageString("The power-on store cannot take the template: its last %1!u! of %2!u! "
                                    "slots are kept for an administrator.",
                                    share, d.capacity));
}

}  // namespace

// Entries without a recorded owner count as root's, which covers version 1 stores, where the
// owners vector stays empty.
uint32_t OwnerOf(const PowerOnData& d, size_t index) { return index < d.owners.size() ? d.owners[index] : 0; }

// Falls back to the bare number when the uid has no account or its name is empty, so a label can
// still be built for a deleted account.
std::string OwnerName(uint32_t uid) {
  plat::Account account;
  if (plat::AccountOfUid(static_cast<uid_t>(uid), &account) && !account.user.empty()) return account.user;
  return "uid " + std::to_string(uid);
}

// A quarter, rounded down, but at least one: 10 slots give 2, and 3 slots give 1 instead of 0.
uint32_t AccountShare(uint32_t capacity) { return capacity / 4 > 0 ? capacity / 4 : 1; }

// Returns a changed copy; the stored user id stays as it is. Update compares removals with this
// same form, so an entry can be sent back just as it was shown. The index must be below the number
// of entries.
TbxEntry ShownEntry(const PowerOnData& d, size_t index, const StoreCaller& caller) {
  TbxEntry e = d.entries[index];
  const uint32_t owner = OwnerOf(d, index);
  if (caller.administrator && owner != caller.uid)
    e.userId = BaseString((std::string(e.userId.c_str()) + " (owner " + OwnerName(owner) + ")").c_str());
  return e;
}

// An ordinary caller gets a store that looks like its own. With 10 slots, 3 of them filled by
// others and 2 by the caller, it sees a capacity of 7 with 2 entries, so the 5 free slots come out
// right. The matched template is left out for it, because it may belong to someone else.
PowerOnData VisibleTo(const PowerOnData& d, const StoreCaller& caller) {
  PowerOnData out;
  out.capacity = d.capacity;
  out.enabled = d.enabled;
  out.extraText = d.extraText;
  if (caller.administrator) out.matched = d.matched;
  for (size_t i = 0; i < d.entries.size(); ++i) {
    if (caller.administrator || OwnerOf(d, i) == caller.uid) {
      out.entries.push_back(ShownEntry(d, i, caller));
      out.owners.push_back(OwnerOf(d, i));
    } else {
      --out.capacity;  // another account's template fills a slot of the store
    }
  }
  return out;
}

PowerOnStore::PowerOnStore() : mPath(SensorFolder() + "/poweron.dat") {}

PowerOnStore::PowerOnStore(std::string path) : mPath(std::move(path)) {}

template <class F>
auto PowerOnStore::Locked(F&& body) {
  // The lock lives in a file of its own beside the store and is held until body has returned or
  // thrown.
  FileLock hold(mPath + ".lock");
  return body();
}

PowerOnData PowerOnStore::ReadFile() {
  bool missing = false;
  std::string bytes = ReadCheckedFile(mPath, kMaxFile, &missing);
  PowerOnData d;
  // A store that was never written reads as default data, without passing through Check.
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
    // Tested before the vectors are resized, so a damaged count cannot cause a huge allocation.
    // Whether the count fits the store's own capacity is left to Check.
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
    // Refusals from inside the block already name the store and the reason. Other errors, such as
    // the archive running out of data, are turned into a refusal here.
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

// Must run under the lock. The current version is written whatever was read, so a version 1 store
// is upgraded by its first change, with OwnerOf supplying 0 for the owners it lacked.
void PowerOnStore::WriteLocked(const PowerOnData& d) {
  const std::string why = Check(d);
  // Too many entries get a code of their own, so a caller can tell a full store from invalid data.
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
    throw MakeFileError(ERROR_SENSOR_STORE,
                        FormatMessageString("The power-on store '%1' cannot be written.", mPath.c_str()),
                        plat::GetLastError());
}

// Works on a copy read under the lock and writes it once at the end. A refusal at any step throws
// before that write, so the changes are applied together or not at all.
PowerOnData PowerOnStore::Update(uint32_t enabled, const std::vector<TbxUpdateRecord>& changes,
                                 const BaseString& extraText, const StoreCaller& caller) {
  return Locked([&] {
    PowerOnData d = ReadFile();
    // Version 1 data come without owners. Filling them with 0 makes the paired erase and push_back
    // calls below valid.
    d.owners.resize(d.entries.size(), 0);
    auto refuse = [](const char* why) {
      throw Error(ERROR_SENSOR_STORE_ACCESS,
                  FormatMessageString("The power-on store refuses the change: %1.", why));
    };
    if (!caller.administrator) {
      if (enabled != kTbxKeepEnabled && enabled != d.enabled)
        refuse("only an administrator switches power-on security on or off");
      // Sending back the text already stored is no change and passes, so an ordinary caller can
      // return what it has read.
      if (extraText.GetLength() != 0 && std::strcmp(extraText.c_str(), d.extraText.c_str()) != 0)
        refuse("only an administrator sets the store's text");
    }
    for (const TbxUpdateRecord& c : changes) {
      if (c.action != kTbxRemove) continue;
      // The caller's own entry first; an administrator's removal takes any.
      size_t found = d.entries.size();
      bool othersOnly = false;
      for (size_t i = 0; i < d.entries.size() && found == d.entries.size(); ++i) {
        if (!SameEntry(ShownEntry(d, i, caller), c.entry)) continue;
        if (caller.administrator || d.owners[i] == caller.uid)
          found = i;
        else
          othersOnly = true;
      }
      if (found == d.entries.size()) {
        // An entry that matches nothing is skipped without an error, so removing it twice does no
        // harm.
        if (othersOnly) refuse("a template of another account cannot be removed");
        continue;
      }
      d.entries.erase(d.entries.begin() + static_cast<std::ptrdiff_t>(found));
      d.owners.erase(d.owners.begin() + static_cast<std::ptrdiff_t>(found));
    }
    // Additions follow all removals, whatever their order in the list, so a full store can swap
    // one template for another in a single call.
    bool added = false;
    for (const TbxUpdateRecord& c : changes)
      if (c.action == kTbxAdd) {
        d.entries.push_back(c.entry);
        d.owners.push_back(caller.uid);
        // What another account stores carries its own name: a label naming
        // someone else would pass its finger off as theirs.
        if (!caller.administrator) d.entries.back().userId = BaseString(OwnerName(caller.uid).c_str());
        added = true;
      }
    // Checked only after an addition: an account already above its share can still remove entries.
    if (added && !caller.administrator) CheckShare(d, caller);
    if (enabled != kTbxKeepEnabled) d.enabled = enabled;
    // Switching off also drops a match that was waiting to be fetched.
    if (d.enabled == 0) d.matched = Binary();
    // An empty text from an administrator clears the stored one; from anyone else it means no
    // change.
    if (caller.administrator || extraText.GetLength() != 0) d.extraText = extraText;
    WriteLocked(d);
    return d;
  });
}

// With take set, the match is handed out once and then erased under the same lock, so two callers
// cannot both take it.
Binary PowerOnStore::MatchedTemplate(bool take, const StoreCaller& caller) {
  return Locked([&] {
    PowerOnData d = ReadFile();
    const Binary matched = d.matched;
    // Another account learns only a match of one of its own templates.
    if (!caller.administrator && !matched.IsEmpty()) {
      bool own = false;
      for (size_t i = 0; i < d.entries.size() && !own; ++i)
        own = OwnerOf(d, i) == caller.uid && d.entries[i].data == matched;
      // Answers as if there were no match, and leaves the stored one in place for its owner even
      // when take is set.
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
