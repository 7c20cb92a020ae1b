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
  Binary matched;  // template of the last power-on authentication, or empty
  BaseString extraText;
};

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
  // new store.
  PowerOnData Update(uint32_t enabled, const std::vector<TbxUpdateRecord>& changes,
                     const BaseString& extraText);
  // The matched template; take forgets it.
  Binary MatchedTemplate(bool take);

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
