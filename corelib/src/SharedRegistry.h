#pragma once
// Cache of plug-in class lists shared by the processes of one account: a
// named 64 KiB area, guarded by a named mutex and kept in a backing file
// below the data root, that maps (full path, last-write time) of a library
// file to the class records it reported when it was last enumerated. A file
// that is no plug-in gets an empty record.
//
// Usage (the class manager does this under its own lock):
//
//     FacePtr<SharedRegistry> lock(&registry);   // AddRef waits for the mutex
//     SharedRecordCursor cursor;
//     if (lock->Find(path, fileTime, cursor)) cursor.Read(records);
//     else { ...load and enumerate...; cursor.Write(&records); }
//                                                // ~FacePtr releases it
//
// The area is only a cache: nothing in it is trusted. Every offset, length
// and count is checked against the area before use, and a damaged area (or
// one left half-written by a process that died holding the mutex) is
// re-initialised. The registry never throws, except Read for a payload that
// is no valid record list (the archive's error).
#include <cstdint>
#include <memory>
#include <string>
#include <vector>
#include "BaseFace.h"
#include "BaseString.h"
#include "Binary.h"
#include "FacePtr.h"

namespace plat {
class NamedMutex;
class FileMapping;
}  // namespace plat

// One interface of a class as the class manager keeps it.
struct InterfaceRecord {
  BaseString interfaceId;
  uint32_t hash = 0;
  Binary interfaceData;
};

// One class as a source reported it; interfaces in key order (hash, then id).
struct ClassRecord {
  BaseString classId;
  uint32_t hash = 0;
  Binary classData;
  std::vector<InterfaceRecord> interfaces;
};

// Area layout.
namespace shared_area {
constexpr uint32_t kSize = 0x10000;
constexpr uint32_t kFormat = 65;
constexpr uint32_t kMagic1 = 0x1D06A085;
constexpr uint32_t kMagic2 = 0x8C46418F;
constexpr uint32_t kIndexOffset = 32;
constexpr uint32_t kIndexCapacity = 256;
constexpr uint32_t kEntrySize = 12;
constexpr uint32_t kDataStart = kIndexOffset + kIndexCapacity * kEntrySize;  // 3104
constexpr uint32_t kBlockHeader = 28;  // last use, file time, payload offset, size, hash
// Block word offsets; the key follows the header, the payload follows the
// key's terminator and four bytes more.
constexpr uint32_t kOffBlockFileTime = 8, kOffBlockPayload = 16, kOffBlockPayloadSize = 20,
                   kOffBlockHash = 24;
constexpr uint32_t kPayloadAfterKey = kBlockHeader + 1 + 4;
// Index row word offsets: the block's offset, its length, its place in key order.
constexpr uint32_t kOffRowLength = 4, kOffRowOrder = 8;
constexpr uint32_t kBlockAlign = 16;
// Header word offsets.
constexpr uint32_t kOffFormat = 0, kOffMagic1 = 4, kOffMagic2 = 8, kOffAreaSize = 12, kOffBusy = 16,
                   kOffDataStart = 20, kOffCapacity = 24, kOffLast = 28;
struct IndexEntry {
  uint32_t offset;
  uint32_t length;
};
// Block length for key length k and payload size p.
constexpr uint32_t BlockLength(uint32_t k, uint32_t p) {
  return (k + p + kPayloadAfterKey + kBlockAlign - 1) & ~(kBlockAlign - 1);
}
}  // namespace shared_area

class SharedRegistry;

// Result of SharedRegistry::Find; valid only while the registry stays locked.
class CORELIB_API SharedRecordCursor {
 public:
  SharedRecordCursor() = default;
  // Whether a block with the key exists (whatever its file time).
  bool HasBlock() const { return mEntry >= 0; }
  const BaseString& GetKey() const { return mKey; }
  uint32_t GetHash() const { return mHash; }
  uint64_t GetFileTime() const { return mFileTime; }
  // Clears list and fills it from the found block's payload (empty payload:
  // empty list); marks the block used now. Throws the archive's Error for a
  // payload that is no record list. No block or no registry: empty list.
  void Read(std::vector<ClassRecord>& list);
  // Stores list (null or empty: an empty record) with the cursor's file time.
  // Answers whether it was stored: false when there is no registry or the
  // record does not fit the area.
  bool Write(const std::vector<ClassRecord>* list);

 private:
  friend class SharedRegistry;
  SharedRegistry* mpRegistry = nullptr;
  BaseString mKey;
  uint32_t mHash = 0;
  uint64_t mFileTime = 0;
  uint32_t mPosition = 0;  // position in key order, found or to insert
  int32_t mEntry = -1;     // entry number of the found block, -1 none
};

class CORELIB_API SharedRegistry : public BaseFace {
 public:
  SharedRegistry();
  ~SharedRegistry();
  SharedRegistry(const SharedRegistry&) = delete;
  SharedRegistry& operator=(const SharedRegistry&) = delete;

  // The account's area: mutex "Global\ov41_clsmgr_mtx_<uid>", mapping
  // "Global\ov41_clsmgr_map_<uid>", backing file "ovclrg41.tmp" in the
  // account's own directory below the data root. False = no registry.
  bool Open();
  // The same with other names and backing file (empty: memory only).
  bool Open(const std::string& mutexName, const std::string& mappingName, const std::string& backingFile);
  void Close();
  bool IsOpen() const { return mpView != nullptr; }

  // Waits for the mutex without time-out (recursive per thread); the first
  // level checks the area and re-initialises it when damaged.
  uint32_t AddRef() override;
  // Releases one level of the mutex. Never destroys the object.
  bool Release() override;
  BaseFace* QueryInterface(const char*) override { return nullptr; }

  // Looks up path (case kept) and answers whether its record exists with
  // exactly fileTime; the cursor also serves a later Write. Call locked.
  bool Find(const BaseString& path, uint64_t fileTime, SharedRecordCursor& cursor);

  // Whether the area keeps every rule of the layout and no write is left
  // half done; the first lock level clears an area that does not. False
  // when closed.
  bool IsSound() const;

  // Test support: the raw area (null when closed).
  uint8_t* GetViewForTest() const { return mpView; }
  // Number of re-initialisations of a damaged area since Open.
  uint32_t GetResetCountForTest() const { return mResets; }

 private:
  friend class SharedRecordCursor;
  struct Index;  // validated copy of the index

  bool Attach(const std::string& mutexName, const std::string& mappingName, const std::string& backingFile);
  void InitHeader();
  bool HeaderValid() const;
  bool LoadIndex(Index& index) const;
  void StoreIndex(const Index& index);
  void CheckOnAcquire(bool abandoned);
  bool ReadRecord(SharedRecordCursor& cursor, Binary& payload);
  bool WriteRecord(SharedRecordCursor& cursor, const Binary& payload);
  int32_t Allocate(Index& index, uint32_t& position, uint32_t needed);
  uint32_t Evict(Index& index, uint32_t* position);
  void Compact(Index& index);
  uint64_t Now() const;

  std::unique_ptr<plat::NamedMutex> mpMutex;
  std::unique_ptr<plat::FileMapping> mpMapping;
  uint8_t* mpView = nullptr;
  uint32_t mDepth = 0;  // lock levels of the owning thread
  uint32_t mResets = 0;
};
