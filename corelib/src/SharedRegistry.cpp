// The shared class registry. Every value taken from the area is checked before
// it addresses memory: the index is copied and validated under the mutex, and
// block fields are re-checked against the validated block bounds at each use,
// so a damaged or hostile area yields misses or a re-initialisation, never an
// access outside the 64 KiB.
#include "SharedRegistry.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "Archive.h"
#include "Error.h"
#include "Trace.h"
#include "plat/named.h"
#include "plat/process.h"
#include "plat/text.h"
#include "plat/time.h"
#include "plat/wait.h"
#include "testoverrides.h"

TRACE_MODULE("SharedReg");

using namespace shared_area;

namespace {

uint32_t Get32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
uint64_t Get64(const uint8_t* p) { return uint64_t(Get32(p)) | uint64_t(Get32(p + 4)) << 32; }
void Put64(uint8_t* p, uint64_t v) {
  Put32(p, uint32_t(v));
  Put32(p + 4, uint32_t(v >> 32));
}

// Key of the block at entry (bounded by the validated block length).
std::string BlockKey(const uint8_t* view, uint32_t offset, uint32_t length) {
  const char* key = reinterpret_cast<const char*>(view + offset + kBlockHeader);
  return std::string(key, strnlen(key, length - kBlockHeader));
}

// Smallest block: a one-byte key and no payload.
constexpr uint32_t kMinBlock = BlockLength(1, 0);
static_assert(kMinBlock == 3 * kBlockAlign);

}  // namespace

// A validated copy of the index: entries in ascending offset order, the
// order column a permutation of the entry numbers in key order.
struct SharedRegistry::Index {
  uint32_t count = 0;
  IndexEntry entry[kIndexCapacity];
  uint32_t order[kIndexCapacity];
};

SharedRegistry::SharedRegistry() = default;

SharedRegistry::~SharedRegistry() { Close(); }

uint64_t SharedRegistry::Now() const {
  if (corelib::TestOverrides* o = corelib::ActiveTestOverrides()) {
    if (auto clock = o->registryClock.load(std::memory_order_acquire)) return clock();
  }
  return plat::GetSystemTimeAsFileTime();
}

bool SharedRegistry::Open() {
  const std::string uid = std::to_string(static_cast<unsigned>(geteuid()));
  // The backing file lives in a directory of this account only; one that is
  // a link, someone else's or open to others is not used (memory only).
  std::string backing;
  const std::string& root = plat::DataRoot();
  if (!root.empty()) {
    const std::string dir = root + "/clsreg-" + uid;
    mkdir(dir.c_str(), S_IRWXU);
    struct stat st;
    if (lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() &&
        (st.st_mode & (S_IWGRP | S_IWOTH)) == 0) {
      const std::string file = dir + "/ovclrg41.tmp";
      if (lstat(file.c_str(), &st) != 0 || (S_ISREG(st.st_mode) && st.st_uid == geteuid())) backing = file;
    } else {
      TRACE(0, "The directory '%s' is not the account's own: no backing file.", dir.c_str());
    }
  }
  return Open("Global\\ov41_clsmgr_mtx_" + uid, "Global\\ov41_clsmgr_map_" + uid, backing);
}

bool SharedRegistry::Open(const std::string& mutexName, const std::string& mappingName,
                          const std::string& backingFile) {
  TRACE_SCOPE(3, "SharedRegistry::Open()");
  Close();
  if (!Attach(mutexName, mappingName, backingFile)) {
    TRACE(1, "No shared class registry: every registration loads its libraries.");
    Close();
    return false;
  }
  return true;
}

bool SharedRegistry::Attach(const std::string& mutexName, const std::string& mappingName,
                            const std::string& backingFile) {
  // The account's own: another account can neither hold the mutex nor fill
  // the area this account's processes load classes from.
  mpMutex = plat::NamedMutex::Create(mutexName, false, plat::NamedAccess::kOwnerOnly);
  if (!mpMutex) return false;
  const uint32_t wait = mpMutex->Acquire(plat::INFINITE);
  if (wait != plat::WAIT_OBJECT_0 && wait != plat::WAIT_ABANDONED_0) return false;
  struct Unlock {
    plat::NamedMutex* m;
    ~Unlock() { m->Release(); }
  } unlock{mpMutex.get()};

  const plat::NamedAccess own = plat::NamedAccess::kOwnerOnly;
  mpMapping = plat::FileMapping::Create(mappingName, kSize, backingFile, own);
  if (!mpMapping && !backingFile.empty()) mpMapping = plat::FileMapping::Create(mappingName, kSize, {}, own);
  if (!mpMapping || mpMapping->Size() < kSize || !mpMapping->Data()) return false;
  mpView = static_cast<uint8_t*>(mpMapping->Data());
  if (!mpMapping->Existed()) {
    InitHeader();
    return true;
  }
  // Contents of another kind or version: work without the area.
  if (Get32(mpView + kOffFormat) != kFormat || Get32(mpView + kOffMagic1) != kMagic1 ||
      Get32(mpView + kOffMagic2) != kMagic2) {
    TRACE(0, "The shared class registry has an unknown header.");
    mpView = nullptr;
    return false;
  }
  CheckOnAcquire(wait == plat::WAIT_ABANDONED_0);
  return true;
}

void SharedRegistry::Close() {
  while (mDepth > 0) Release();
  mpView = nullptr;
  mpMapping.reset();
  mpMutex.reset();
}

uint32_t SharedRegistry::AddRef() {
  if (!mpMutex) return 0;
  const uint32_t wait = mpMutex->Acquire(plat::INFINITE);
  if (wait != plat::WAIT_OBJECT_0 && wait != plat::WAIT_ABANDONED_0) return mDepth;
  if (mDepth == 0) CheckOnAcquire(wait == plat::WAIT_ABANDONED_0);
  return ++mDepth;
}

bool SharedRegistry::Release() {
  if (mpMutex && mDepth > 0) {
    --mDepth;
    mpMutex->Release();
  }
  return false;
}

void SharedRegistry::InitHeader() {
  std::memset(mpView, 0, kDataStart);
  Put32(mpView + kOffFormat, kFormat);
  Put32(mpView + kOffMagic1, kMagic1);
  Put32(mpView + kOffMagic2, kMagic2);
  Put32(mpView + kOffAreaSize, kSize);
  Put32(mpView + kOffBusy, 0);
  Put32(mpView + kOffDataStart, kDataStart);
  Put32(mpView + kOffCapacity, kIndexCapacity);
  Put32(mpView + kOffLast, 0xFFFFFFFFu);
}

bool SharedRegistry::HeaderValid() const {
  return Get32(mpView + kOffFormat) == kFormat && Get32(mpView + kOffMagic1) == kMagic1 &&
         Get32(mpView + kOffMagic2) == kMagic2 && Get32(mpView + kOffAreaSize) == kSize &&
         Get32(mpView + kOffDataStart) == kDataStart && Get32(mpView + kOffCapacity) == kIndexCapacity;
}

// The area left mid-write by a holder that died, or not matching the layout:
// it is only a cache, so it starts again empty.
void SharedRegistry::CheckOnAcquire(bool abandoned) {
  if (!mpView) return;
  if (!IsSound()) {
    TRACE(1, "The shared class registry is damaged%s: it is cleared.",
          abandoned ? " (its last holder died)" : "");
    InitHeader();
    ++mResets;
  }
}

bool SharedRegistry::LoadIndex(Index& index) const {
  if (!HeaderValid()) return false;
  const int32_t last = static_cast<int32_t>(Get32(mpView + kOffLast));
  if (last < -1 || last >= static_cast<int32_t>(kIndexCapacity)) return false;
  index.count = static_cast<uint32_t>(last + 1);
  bool seen[kIndexCapacity] = {};
  uint32_t end = kDataStart;
  for (uint32_t i = 0; i < index.count; ++i) {
    const uint8_t* row = mpView + kIndexOffset + size_t{i} * kEntrySize;
    const uint32_t offset = Get32(row), length = Get32(row + kOffRowLength),
                   order = Get32(row + kOffRowOrder);
    if (offset < end || offset > kSize || length < kMinBlock || length % kBlockAlign != 0 ||
        length > kSize - offset)
      return false;
    end = offset + length;
    if (order >= index.count || seen[order]) return false;
    seen[order] = true;
    index.entry[i] = IndexEntry{offset, length};
    index.order[i] = order;
  }
  // Each block: its key ends inside it, the payload offset follows the key,
  // the payload lies inside the block and the hash is the key's.
  for (uint32_t i = 0; i < index.count; ++i) {
    const uint8_t* block = mpView + index.entry[i].offset;
    const uint32_t length = index.entry[i].length;
    const char* key = reinterpret_cast<const char*>(block + kBlockHeader);
    const size_t k = strnlen(key, length - kBlockHeader);
    if (k == 0 || k >= length - kBlockHeader) return false;
    const uint32_t payloadOffset = Get32(block + kOffBlockPayload),
                   payloadSize = Get32(block + kOffBlockPayloadSize);
    if (payloadOffset != k + kPayloadAfterKey || payloadSize > length - payloadOffset) return false;
    if (Get32(block + kOffBlockHash) != GetSimpleStringHash(key)) return false;
  }
  // Key order, so that binary searches find what is there.
  for (uint32_t j = 1; j < index.count; ++j) {
    const IndexEntry& a = index.entry[index.order[j - 1]];
    const IndexEntry& b = index.entry[index.order[j]];
    const uint32_t ha = Get32(mpView + a.offset + kOffBlockHash),
                   hb = Get32(mpView + b.offset + kOffBlockHash);
    if (ha > hb || (ha == hb && plat::mbscmp(BlockKey(mpView, a.offset, a.length).c_str(),
                                             BlockKey(mpView, b.offset, b.length).c_str()) >= 0))
      return false;
  }
  return true;
}

void SharedRegistry::StoreIndex(const Index& index) {
  for (uint32_t i = 0; i < index.count; ++i) {
    uint8_t* row = mpView + kIndexOffset + size_t{i} * kEntrySize;
    Put32(row, index.entry[i].offset);
    Put32(row + kOffRowLength, index.entry[i].length);
    Put32(row + kOffRowOrder, index.order[i]);
  }
  // Rows past the last are not part of the index; cleared for a tidy image.
  std::memset(mpView + kIndexOffset + size_t{index.count} * kEntrySize, 0,
              size_t{kIndexCapacity - index.count} * kEntrySize);
  Put32(mpView + kOffLast, index.count - 1);
}

namespace {

// Binary search in key order: answers the entry number or -1, and the
// position where the key is or belongs.
int32_t Search(const uint8_t* view, const uint32_t count, const uint32_t* order, const uint32_t hash,
               const char* key, const IndexEntry* e, uint32_t& position) {
  uint32_t lo = 0, hi = count;
  while (lo < hi) {
    const uint32_t mid = lo + (hi - lo) / 2;
    const IndexEntry& b = e[order[mid]];
    const uint32_t h = Get32(view + b.offset + 24);
    int cmp = h < hash ? -1 : h > hash ? 1 : 0;
    if (cmp == 0) cmp = plat::mbscmp(BlockKey(view, b.offset, b.length).c_str(), key);
    if (cmp == 0) {
      position = mid;
      return static_cast<int32_t>(order[mid]);
    }
    if (cmp < 0)
      lo = mid + 1;
    else
      hi = mid;
  }
  position = lo;
  return -1;
}

}  // namespace

bool SharedRegistry::Find(const BaseString& path, uint64_t fileTime, SharedRecordCursor& cursor) {
  cursor = SharedRecordCursor();
  cursor.mpRegistry = this;
  cursor.mKey = path;
  cursor.mHash = GetSimpleStringHash(path.c_str());
  cursor.mFileTime = fileTime;
  if (!mpView || path.IsEmpty()) return false;
  Index index;
  if (!LoadIndex(index)) return false;
  cursor.mEntry =
      Search(mpView, index.count, index.order, cursor.mHash, path.c_str(), index.entry, cursor.mPosition);
  if (cursor.mEntry < 0) return false;
  return Get64(mpView + index.entry[cursor.mEntry].offset + kOffBlockFileTime) == fileTime;
}

bool SharedRegistry::ReadRecord(SharedRecordCursor& cursor, Binary& payload) {
  payload = Binary();
  if (!mpView || cursor.mEntry < 0) return false;
  Index index;
  if (!LoadIndex(index)) return false;
  uint32_t position = 0;
  const int32_t entry =
      Search(mpView, index.count, index.order, cursor.mHash, cursor.mKey.c_str(), index.entry, position);
  if (entry < 0) return false;
  uint8_t* block = mpView + index.entry[entry].offset;
  const uint32_t length = index.entry[entry].length;
  // Read once, checked once: the copy uses only these values.
  const uint32_t payloadOffset = Get32(block + kOffBlockPayload),
                 payloadSize = Get32(block + kOffBlockPayloadSize);
  if (payloadOffset > length || payloadSize > length - payloadOffset) return false;
  payload.Assign(block + payloadOffset, payloadSize);
  Put64(block, Now());
  return true;
}

void SharedRegistry::Compact(Index& index) {
  uint32_t end = kDataStart;
  for (uint32_t i = 0; i < index.count; ++i) {
    if (index.entry[i].offset != end) {
      std::memmove(mpView + end, mpView + index.entry[i].offset, index.entry[i].length);
      index.entry[i].offset = end;
    }
    end += index.entry[i].length;
  }
}

namespace {

// Removes entry number `entry` from both columns; a key position behind the
// removed row moves down by one.
void RemoveEntry(uint32_t& count, IndexEntry* e, uint32_t* order, uint32_t entry, uint32_t* position) {
  uint32_t row = 0;
  while (row < count && order[row] != entry) ++row;
  for (uint32_t j = row; j + 1 < count; ++j) order[j] = order[j + 1];
  for (uint32_t j = 0; j + 1 < count; ++j)
    if (order[j] > entry) --order[j];
  for (uint32_t i = entry; i + 1 < count; ++i) e[i] = e[i + 1];
  --count;
  if (position && *position > row) --*position;
}

}  // namespace

uint32_t SharedRegistry::Evict(Index& index, uint32_t* position) {
  if (index.count == 0) return 0;
  uint32_t oldest = 0;
  uint64_t oldestUse = Get64(mpView + index.entry[0].offset);
  for (uint32_t i = 1; i < index.count; ++i) {
    const uint64_t use = Get64(mpView + index.entry[i].offset);
    if (use < oldestUse) {
      oldest = i;
      oldestUse = use;
    }
  }
  const uint32_t freed = index.entry[oldest].length;
  RemoveEntry(index.count, index.entry, index.order, oldest, position);
  return freed;
}

int32_t SharedRegistry::Allocate(Index& index, uint32_t& position, uint32_t needed) {
  if (needed > kSize - kDataStart) return -1;
  if (index.count == kIndexCapacity) Evict(index, &position);
  uint32_t entry = index.count;
  uint32_t offset = 0;
  bool placed = false;
  uint32_t end = kDataStart;
  for (uint32_t i = 0; i < index.count; ++i) {
    if (index.entry[i].offset - end >= needed) {
      entry = i;
      offset = end;
      placed = true;
      break;
    }
    end = index.entry[i].offset + index.entry[i].length;
  }
  if (!placed && kSize - end >= needed) {
    entry = index.count;
    offset = end;
    placed = true;
  }
  if (!placed) {
    auto used = [&index] {
      uint32_t sum = 0;
      for (uint32_t i = 0; i < index.count; ++i) sum += index.entry[i].length;
      return sum;
    };
    while (index.count > 0 && kSize - kDataStart - used() < needed) Evict(index, &position);
    Compact(index);
    entry = index.count;
    offset = kDataStart + used();
  }
  // Open the order column at the key position and the entry columns at the
  // new entry number.
  for (uint32_t j = 0; j < index.count; ++j)
    if (index.order[j] >= entry) ++index.order[j];
  for (uint32_t j = index.count; j > position; --j) index.order[j] = index.order[j - 1];
  index.order[position] = entry;
  for (uint32_t i = index.count; i > entry; --i) index.entry[i] = index.entry[i - 1];
  index.entry[entry] = IndexEntry{offset, needed};
  ++index.count;
  return static_cast<int32_t>(entry);
}

bool SharedRegistry::WriteRecord(SharedRecordCursor& cursor, const Binary& payload) {
  if (!mpView) return false;
  const char* key = cursor.mKey.c_str();
  const uint32_t k = static_cast<uint32_t>(strlen(key));
  if (k == 0 || k >= kSize || payload.GetSize() >= kSize) return false;
  const uint32_t needed = BlockLength(k, payload.GetSize());
  if (needed > kSize - kDataStart) return false;

  Index index;
  if (!LoadIndex(index)) {
    InitHeader();
    ++mResets;
    index.count = 0;
  }
  uint32_t position = 0;
  int32_t entry = Search(mpView, index.count, index.order, cursor.mHash, key, index.entry, position);
  // Marks the area as being changed: a holder that dies before the end
  // leaves this set, and the next one clears the area.
  Put32(mpView + kOffBusy, 1);
  bool fresh = entry < 0;
  if (!fresh) {
    const uint32_t offset = index.entry[entry].offset;
    const uint32_t room =
        (static_cast<uint32_t>(entry) + 1 < index.count ? index.entry[entry + 1].offset : kSize) - offset;
    if (room >= needed) {
      index.entry[entry].length = needed;
    } else {
      RemoveEntry(index.count, index.entry, index.order, static_cast<uint32_t>(entry), nullptr);
      fresh = true;
    }
  }
  if (fresh) {
    entry = Allocate(index, position, needed);
    if (entry < 0) {
      StoreIndex(index);
      Put32(mpView + kOffBusy, 0);
      return false;
    }
  }
  uint8_t* block = mpView + index.entry[entry].offset;
  std::memset(block, 0, needed);
  Put32(block + kOffBlockPayload, k + kPayloadAfterKey);
  Put32(block + kOffBlockPayloadSize, payload.GetSize());
  Put32(block + kOffBlockHash, cursor.mHash);
  std::memcpy(block + kBlockHeader, key, k + 1);
  if (payload.GetSize()) std::memcpy(block + k + kPayloadAfterKey, payload.GetData(), payload.GetSize());
  Put64(block + kOffBlockFileTime, cursor.mFileTime);
  Put64(block, Now());
  StoreIndex(index);
  Put32(mpView + kOffBusy, 0);
  cursor.mEntry = entry;
  cursor.mPosition = position;
  return true;
}

bool SharedRegistry::IsSound() const {
  Index index;
  return mpView && Get32(mpView + kOffBusy) == 0 && LoadIndex(index);
}

void SharedRecordCursor::Read(std::vector<ClassRecord>& list) {
  list.clear();
  Binary payload;
  if (!mpRegistry || !mpRegistry->ReadRecord(*this, payload) || payload.IsEmpty()) return;
  ReadArchive archive(payload);
  uint32_t count = 0;
  archive >> count;
  // A count beyond what the data can hold is refused before anything is
  // reserved for it: a record takes at least an empty class id, its hash,
  // an empty data block and its face count; a face all but the count.
  constexpr uint32_t kMinFace = 4 + 4 + 4;
  constexpr uint32_t kMinRecord = kMinFace + 4;
  archive.ReadDataTest(count > UINT32_MAX / kMinRecord ? UINT32_MAX : count * kMinRecord, nullptr);
  list.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    ClassRecord record;
    archive.ReadString(record.classId);
    archive >> record.hash;
    archive.ReadBinary(record.classData);
    uint32_t faces = 0;
    archive >> faces;
    archive.ReadDataTest(faces > UINT32_MAX / kMinFace ? UINT32_MAX : faces * kMinFace, nullptr);
    record.interfaces.reserve(faces);
    for (uint32_t j = 0; j < faces; ++j) {
      InterfaceRecord face;
      archive.ReadString(face.interfaceId);
      archive >> face.hash;
      archive.ReadBinary(face.interfaceData);
      record.interfaces.push_back(std::move(face));
    }
    list.push_back(std::move(record));
  }
}

bool SharedRecordCursor::Write(const std::vector<ClassRecord>* list) {
  if (!mpRegistry) return false;
  Binary payload;
  if (list && !list->empty()) {
    WriteArchive archive(payload);
    archive << static_cast<uint32_t>(list->size());
    for (const ClassRecord& record : *list) {
      archive.WriteString(record.classId);
      archive << record.hash;
      archive.WriteBinary(record.classData);
      archive << static_cast<uint32_t>(record.interfaces.size());
      for (const InterfaceRecord& face : record.interfaces) {
        archive.WriteString(face.interfaceId);
        archive << face.hash;
        archive.WriteBinary(face.interfaceData);
      }
    }
  }
  return mpRegistry->WriteRecord(*this, payload);
}
