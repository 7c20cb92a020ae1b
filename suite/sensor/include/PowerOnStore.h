#pragma once
// The simulated sensor's power-on template memory: the templates the
// machine's power-on authentication compares with, whether that
// authentication is switched on, and the template it matched last.
//
// Kept in <data root>/sensor/poweron.dat, readable only by its owner and
// replaced atomically on every change, so a writer killed at any moment
// leaves the old or the new store. The file is checked on every read.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "LibDevQx.h"

namespace sensorsim {

// Template slots of a store that has never been written.
constexpr uint32_t kDefaultCapacity = 8;
// Largest stored template the store keeps.
constexpr uint32_t kMaxTemplateSize = 64 * 1024;
constexpr uint32_t kMaxUserIdLength = 256;

struct PowerOnData {
  uint32_t capacity = kDefaultCapacity;
  uint32_t enabled = 0;
  std::vector<TbxEntry> entries;
  // The account that stored each entry, in the same order; entries past its
  // end (a store from before owners were kept) are root's, owners past the
  // entries' end are not written.
  std::vector<uint32_t> owners;
  Binary matched;  // template of the last power-on authentication, or empty
  BaseString extraText;
};

// Who reads or changes the store. An administrator sees and changes all of
// it; another account sees only its own templates, adds templates that are
// then its own (labelled with its account name, whatever label it gave) and
// removes only those, holds at most its share of the slots, and may not
// switch power-on security on or off nor replace the extra text.
struct StoreCaller {
  uint32_t uid = 0;
  bool administrator = true;
};

uint32_t OwnerOf(const PowerOnData& data, size_t index);
// The account name of an owner, or "uid N" when the id has no account.
std::string OwnerName(uint32_t uid);
// Slots one account that is no administrator may fill, and slots such
// accounts together leave free for an administrator: a quarter each.
uint32_t AccountShare(uint32_t capacity);
// Entry index as the caller sees it: an administrator sees another
// account's template as "LABEL (owner NAME)", so that a label never passes
// one account's template off as another's.
TbxEntry ShownEntry(const PowerOnData& data, size_t index, const StoreCaller& caller);
// The store as the caller may see it. Another account than an
// administrator sees its own templates only, in the slots the other
// accounts' templates leave (capacity less theirs), so that free slots are
// counted over the whole store.
PowerOnData VisibleTo(const PowerOnData& data, const StoreCaller& caller);

class PowerOnStore {
 public:
  PowerOnStore();  // the file below the data root
  explicit PowerOnStore(std::string path);

  // The store as it is; a missing file is an empty, disabled store.
  PowerOnData Read();
  // Replaces the store. Refused (Error, file unchanged) when it holds more
  // entries than its capacity or a field outside the limits.
  void Write(const PowerOnData& data);
  // Applies changes as one write: removals (same user id, finger and bytes)
  // first, then additions; enabled as for UpdatePowerOnTemplates. Switching
  // power-on security off also forgets the matched template. Returns the
  // new store. Additions belong to the caller; removals name entries as
  // ShownEntry shows them to it. A change the caller may not make refuses
  // the whole write (ERROR_SENSOR_STORE_ACCESS), and so does an addition
  // beyond the caller's share (ERROR_SENSOR_STORE_FULL).
  PowerOnData Update(uint32_t enabled, const std::vector<TbxUpdateRecord>& changes,
                     const BaseString& extraText, const StoreCaller& caller = {});
  // The matched template; take forgets it. Another account than an
  // administrator learns it only when it is one of its own templates.
  Binary MatchedTemplate(bool take, const StoreCaller& caller = {});

  const std::string& Path() const { return mPath; }
  // Tests: runs inside each write, with part of the new store on disk.
  void SetMidWriteHook(std::function<void()> hook) { mMidWrite = std::move(hook); }

 private:
  template <class F>
  auto Locked(F&& body);
  PowerOnData ReadFile();
  void WriteLocked(const PowerOnData& data);
  std::string mPath;
  std::function<void()> mMidWrite;
};

}  // namespace sensorsim
