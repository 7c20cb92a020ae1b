#pragma once
// Named kernel objects shared between processes: mutexes, events and file
// mappings. An object exists while some process holds a handle to it and is
// gone with the last one, also when its holders die. "Global\" names are
// shared by all sessions, other names belong to the caller's session.
// Creating an existing object opens it and sets last error 183; opening a
// missing one fails with last error 2; a name held by another kind of object
// fails with 6; an empty name fails with 123. Names are case-sensitive.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include "plat/api.h"
#include "plat/wait.h"

namespace plat {

// Who may use an object beside the account that creates it.
enum class NamedAccess {
  kShared,  // every account may open, hold and change it
  // Only the creating account (and root) may open, hold or change it; other
  // accounts may only learn whether it exists: opening or creating it fails
  // with 5 while it exists (or while holders that died left it behind, until
  // the owner next uses the name) and opening with 2 when it does not. The
  // name stays reserved to that account in its namespace, also after its
  // last handle: the account's own lookups of the name find only its object
  // (and root's reserved names go before every other account's), whatever
  // another account made of that name before or after. Guards, locks and
  // memory a process of root relies on are made so.
  kOwnerOnly,
};

// Thread-owned, recursive, cross-process mutex.
class PLAT_API NamedMutex : public Waitable {
 public:
  // Creates or opens; initialOwner takes it for the calling thread. Sets last
  // error to 183 when it existed, 0 otherwise. Null on failure.
  [[nodiscard]] static std::unique_ptr<NamedMutex> Create(const std::string& name, bool initialOwner = false,
                                                          NamedAccess access = NamedAccess::kShared);
  [[nodiscard]] static std::unique_ptr<NamedMutex> Open(const std::string& name);
  ~NamedMutex() override;
  // WAIT_OBJECT_0, WAIT_ABANDONED_0 (the previous owner's process died or
  // closed its last handle while owning it; the caller owns it now) or
  // WAIT_TIMEOUT. Re-entry by the owning thread only counts.
  [[nodiscard]] uint32_t Acquire(uint32_t timeoutMs = INFINITE);
  // False (last error 288) when the calling thread does not own it.
  bool Release();
  // No descriptor: a multi-object wait polls it (and then reports
  // WAIT_OBJECT_0 also for an abandoned mutex).
  int PollFd() const override;
  bool TryAcquire() override;
  // Gives back what a failed wait-for-all took.
  void Unacquire() override;

  struct Impl;

 private:
  explicit NamedMutex(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> mImpl;
};

// Manual- or auto-reset event shared between processes; can join a wait with
// local objects.
class PLAT_API NamedEvent : public Waitable {
 public:
  // Creates or opens (last error 183 when it existed; the existing reset
  // mode and state are kept).
  [[nodiscard]] static std::unique_ptr<NamedEvent> Create(const std::string& name, EventReset reset,
                                                          EventState initial = EventState::kNotSignalled,
                                                          NamedAccess access = NamedAccess::kShared);
  [[nodiscard]] static std::unique_ptr<NamedEvent> Open(const std::string& name);
  ~NamedEvent() override;
  void Set();
  void Reset();
  int PollFd() const override;
  bool TryAcquire() override;
  // Gives back what a failed wait-for-all took (auto-reset: sets it again).
  void Unacquire() override;

  struct Impl;

 private:
  explicit NamedEvent(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> mImpl;
};

// Shared memory of a fixed size, in the object directory or in a backing file
// (kept after the last handle). New contents are zeroed.
class PLAT_API FileMapping {
 public:
  // backingFile empty: memory only. backingFile an absolute path: the file
  // (created when missing, grown to size) backs the memory and keeps its
  // contents after the last handle; it must be a regular file, and for root
  // one of root's own. Last error 183 when the object existed; it then keeps
  // its own size and backing. size 0 fails with 87.
  [[nodiscard]] static std::unique_ptr<FileMapping> Create(const std::string& name, size_t size,
                                                           const std::string& backingFile = {},
                                                           NamedAccess access = NamedAccess::kShared);
  [[nodiscard]] static std::unique_ptr<FileMapping> Open(const std::string& name);
  ~FileMapping();
  void* Data() const;
  size_t Size() const;
  // Whether the contents existed: the object existed, or it is new on a
  // backing file that already held data.
  bool Existed() const;

  struct Impl;

 private:
  explicit FileMapping(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> mImpl;
};

// Directory holding the objects (below the data root): "global" for
// "Global\" names, "session-<id>" for the others, each with a
// ".private.<uid>" sibling per account for its names reserved owner-only.
PLAT_API std::string NamedObjectDirectory();

}  // namespace plat
