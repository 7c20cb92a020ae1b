// Layered errors: sharing, formatting for users, export and import.
#include "Error.h"

#include <cstdio>
#include <utility>

#include "Archive.h"
#include "Trace.h"

// Keeps an error as a stack of layers, each a code and a text, with the first cause at the bottom
// and later context on top. Copies share one counted block, and changes to it go through
// MakeWritable or Clear, so that other owners do not see them. A null block stands for an empty
// error, which the readers check for. Layers are stored oldest first, while the public indices
// count from the newest. Export and Import pass the same data through the archive operators.
TRACE_MODULE("error");

namespace {
constexpr uint32_t kVersion = 2;
// Each archived layer takes at least a u32 code and an empty string record.
constexpr uint32_t kMinLayerBytes = 8;
// Room for the archive's fixed part before the layers (a guess, not a limit).
constexpr uint32_t kArchiveHeadBytes = 20;
}  // namespace

struct Error::Data {
  AtomicCounter count{1};
  uint32_t version = kVersion;
  Binary extra;
  std::vector<Layer> layers;
  BaseString suggestion;
  // Storage index of the layer that Format shows besides the newest one, or -1 for none.
  int32_t marked = -1;
};

Error::Error(uint32_t code, const BaseString& text, bool mark) : mpData(nullptr) {
  AddLayer(code, text, mark);
}

Error::Error(const Error& other) : mpData(other.mpData) {
  if (mpData) mpData->count.Increment();
}

Error& Error::operator=(const Error& other) {
  // Copy and swap: the copy takes a reference, and its destructor drops the
  // one this object held (self-assignment included).
  Error copy(other);
  std::swap(mpData, copy.mpData);
  return *this;
}

Error::~Error() {
  if (mpData && mpData->count.Decrement() == 0) delete mpData;
}

void Error::MakeWritable(bool keepContent) {
  // A sole owner keeps its block with all content, even when keepContent is false.
  if (mpData && mpData->count.Get() == 1) return;
  Data* fresh = new Data;
  if (keepContent && mpData) {  // layers and texts shared, not copied
    fresh->version = mpData->version;
    fresh->extra = mpData->extra;
    fresh->layers = mpData->layers;
    fresh->suggestion = mpData->suggestion;
    fresh->marked = mpData->marked;
  }
  // Another owner may have let go since the count was read, so this release can be the last one
  // and must then delete.
  if (mpData && mpData->count.Decrement() == 0) delete mpData;
  mpData = fresh;
}

bool Error::TranslateIndex(uint32_t& index) const {
  uint32_t count = GetLayerCount();
  if (index >= count) return false;
  // With 3 layers, index 0 becomes 2 (the newest) and index 2 becomes 0.
  index = count - 1 - index;
  return true;
}

void Error::AddLayer(uint32_t code, const BaseString& text, bool mark) {
  MakeWritable(true);
  // Repeats the code of the newest layer, so that GetCode(0) stays the same when only context is
  // added.
  if (code == ERROR_SAME_CODE) {
    TRACE_ASSERT(!mpData->layers.empty());
    code = mpData->layers.empty() ? 0 : mpData->layers.back().code;
  }
  mpData->layers.push_back(Layer{code, text});
  if (mark) mpData->marked = int32_t(mpData->layers.size() - 1);
}

bool Error::HasCode(uint32_t code) const {
  if (!mpData) return false;
  for (const Layer& layer : mpData->layers)
    if (layer.code == code) return true;
  return false;
}

uint32_t Error::GetCode(uint32_t index) const {
  return TranslateIndex(index) ? mpData->layers[index].code : 0;
}

BaseString Error::GetText(uint32_t index) const {
  return TranslateIndex(index) ? mpData->layers[index].text : BaseString();
}

bool Error::HasLayers() const { return GetLayerCount() != 0; }

uint32_t Error::GetLayerCount() const { return mpData ? uint32_t(mpData->layers.size()) : 0; }

int32_t Error::GetMarkedIndex() const {
  if (!mpData || mpData->marked < 0) return -1;
  // Turns the storage index into a public one: mark 0 among 3 layers gives 2, the oldest.
  return int32_t(mpData->layers.size()) - 1 - mpData->marked;
}

BaseString Error::GetSuggestion() const { return mpData ? mpData->suggestion : BaseString(); }

Binary Error::GetExtra() const { return mpData ? mpData->extra : Binary(); }

void Error::Clear() {
  if (!mpData) return;
  if (mpData->count.Get() == 1) {
    mpData->layers.clear();
    mpData->suggestion.Clear();
    mpData->extra.Clear();
    mpData->marked = -1;
    mpData->version = kVersion;
    return;
  }
  Data* old = mpData;  // shared: released, not emptied under the other owners
  mpData = nullptr;
  if (old->count.Decrement() == 0) delete old;
}

void Error::SetSuggestion(const BaseString& text) {
  MakeWritable(true);
  mpData->suggestion = text;
}

void Error::SetSystemError(uint32_t code, const BaseString& text, bool mark) {
  Clear();
  AddLayer(code, GetSystemErrorText(code, ""), mark);
  // Left unmarked, so that a mark on the system text stays there and Format can print both.
  if (!text.IsEmpty()) AddLayer(ERROR_SAME_CODE, text, false);
}

Error MakeSystemError(uint32_t code, const BaseString& text, bool mark) {
  Error error;
  error.SetSystemError(code, text, mark);
  return error;
}

Error MakeFileError(uint32_t code, const BaseString& text, uint32_t system) {
  if (system == 0) return Error(code, text);
  // The system failure becomes the marked bottom layer and the file error the newest: GetCode(0)
  // returns code, while Format still shows the system text.
  Error e = MakeSystemError(system, BaseString(), true);
  e.AddLayer(code, text);
  return e;
}

BaseString Error::Format() const {
  uint32_t count = GetLayerCount();
  BaseString text = count ? mpData->layers.back().text : BaseString();
  int32_t marked = mpData ? mpData->marked : -1;
  // Without a text or a mark the code itself is shown, "00000005" for 5; code 0 and a cancelled
  // action give no message.
  if (text.IsEmpty() && marked < 0) {
    uint32_t code = count ? mpData->layers.back().code : 0;
    if (code == 0 || code == ERROR_CANCELLED) return BaseString();
    char hex[16];
    std::snprintf(hex, sizeof hex, "%08x", code);
    text = hex;
  }
  // With 2 layers, mark 0 adds the older text; mark 1 adds nothing, since that text is already
  // there.
  if (marked >= 0 && uint32_t(marked) + 1 != count) {
    text += "\n";
    text += mpData->layers[size_t(marked)].text;
  }
  if (mpData && !mpData->suggestion.IsEmpty()) {
    if (!text.IsEmpty()) text += "\n";
    text += "\nSuggestion: ";
    text += mpData->suggestion;
  }
  return text;
}

Binary Error::Export() const {
  Binary out;
  if (!HasLayers()) return out;
  WriteArchive archive(out);
  archive << *this;
  return out;
}

Error Error::Import(const Binary& data) {
  Error error;
  if (data.IsEmpty()) return error;
  ReadArchive archive(data);
  archive >> error;
  return error;
}

WriteArchive& operator<<(WriteArchive& archive, const Error& error) {
  uint32_t count = error.GetLayerCount();
  if (!count) {
    // The single byte 0 is read back by operator>> as an empty error.
    archive << uint8_t(0);
    return archive;
  }
  const Error::Data& d = *error.mpData;
  archive.Reserve(size_t{count} * kMinLayerBytes + kArchiveHeadBytes);
  archive << uint8_t(1) << d.version;
  // The reader takes the fields in this very order, so both operators must change together.
  archive << d.extra << d.suggestion << d.marked << count;
  for (const Error::Layer& layer : d.layers) archive << layer.code << layer.text;
  return archive;
}

ReadArchive& operator>>(ReadArchive& archive, Error& error) {
  error.Clear();
  try {
    uint8_t hasLayers = 0;
    archive >> hasLayers;
    if (!hasLayers) return archive;
    // Filled apart from the caller's object, which stays empty if reading fails halfway.
    Error read;
    read.MakeWritable(false);
    Error::Data& d = *read.mpData;
    uint32_t version = 0;
    archive >> version;
    if (version != kVersion) {
      // Thrown inside the try, so it also gets the context layer and suggestion of the handler
      // below.
      throw Error(
          ERROR_INCOMPATIBLE_VERSION,
          FormatMessageString("Incompatible version (0x%1!x!) of external data was detected.", version));
    }
    int32_t marked = -1;
    // Multiplied in 64 bits below, since 0x20000000 layers of 8 bytes would wrap to 0 in 32 bits.
    uint32_t count = 0;
    archive >> d.extra >> d.suggestion >> marked >> count;
    // A count the remaining bytes cannot hold fails before anything is allocated.
    if (uint64_t(count) * kMinLayerBytes > archive.GetRemaining()) archive.ReadDataTest(UINT32_MAX, nullptr);
    d.layers.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
      Error::Layer layer{0, BaseString()};
      archive >> layer.code >> layer.text;
      d.layers.push_back(layer);
    }
    // A mark that names no layer read is dropped rather than trusted.
    d.marked = (marked >= 0 && uint32_t(marked) < count) ? marked : -1;
    error = read;
  } catch (Error& failure) {
    // Changes the exception in flight, caught by reference, which the bare throw then passes on.
    failure.AddLayer(ERROR_SAME_CODE, "Failed to deserialize error description from external data.", true);
    failure.SetSuggestion("Make sure that you are not mixing incompatible versions of this software.");
    throw;
  }
  return archive;
}
