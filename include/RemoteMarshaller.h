#pragma once
// The two messages of one remote call and the writer and reader over them.
// Plain values go into an archive; interface pointers go into an ordered
// list of (interface name, face) that the remote manager carries beside the
// archive and turns into proxies on the far side.
//
// Header-only: every deliverable that serves proxies and stubs compiles its
// own copy, as it does with the module glue.
#include <cstdint>
#include <cstring>
#include <list>
#include <utility>
#include <vector>
#include "Archive.h"
#include "BaseFace.h"
#include "BaseString.h"
#include "Binary.h"
#include "Error.h"
#include "ErrorCodes.h"
#include "FacePtr.h"
#include "Properties.h"
#include "Trace.h"

// Texts of the two face errors; created in the calling process.
struct MarshallerUtils : BaseFace {
  FACE_ID(BaseFace, "IID_MarshallerUtils");
  virtual BaseString GetNoFaceText() = 0;     // slot 3
  virtual BaseString GetWrongFaceText() = 0;  // slot 4
};

struct FaceEntry {
  BaseString first;  // interface name
  FacePtr<BaseFace> second;
  FaceEntry() = default;
  FaceEntry(const BaseString& name, const FacePtr<BaseFace>& face) : first(name), second(face) {}
  FaceEntry(const FaceEntry&) = default;
  FaceEntry(FaceEntry&&) = default;
  FaceEntry& operator=(const FaceEntry&) = default;
  FaceEntry& operator=(FaceEntry&&) = default;
  // The face goes before the name.
  ~FaceEntry() { second.Release(); }
};

struct RemoteMessage {
  Binary data;
  std::vector<FaceEntry> faces;
};

class MarshalWriter {
 public:
  MarshalWriter() : MarshalWriter(mOwn) {}
  explicit MarshalWriter(RemoteMessage& message)
      : mpMessage(&message), mpFaces(&message.faces), mFacesPos(0) {
    mArchive.SetStream(message.data, ARCHIVE_FORMAT_DEFAULT);
  }
  MarshalWriter(const MarshalWriter&) = delete;
  MarshalWriter& operator=(const MarshalWriter&) = delete;

  WriteArchive& GetArchive() { return mArchive; }
  RemoteMessage& GetMessage() { return *mpMessage; }

  // Appends {name, face} with a reference of its own; a null face is fine.
  void WriteFace(const BaseString& iid, const FacePtr<BaseFace>& face) {
    TRACE_ASSERT(mpFaces != 0);
    TRACE_ASSERT(mFacesPos == mpFaces->size());
    mpFaces->emplace_back(iid, face);
    ++mFacesPos;
  }
  template <class T>
  void WriteFace(const FacePtr<T>& face) {
    WriteFace(BaseString(T::FaceId()), FacePtr<BaseFace>(static_cast<BaseFace*>(face.Get())));
  }
  // Moves the position (tests of the writing order use it).
  void SetFacesPos(size_t pos) { mFacesPos = pos; }

  void WriteBool(bool value) {
    const uint8_t b = value ? 1 : 0;
    mArchive.WriteData(&b, 1);
  }
  void WriteU32(uint32_t value) { mArchive << value; }
  void WriteI32(int32_t value) { mArchive << value; }
  void WriteString(const BaseString& text) { mArchive.WriteString(text); }
  void WriteBinary(const Binary& data) { mArchive.WriteBinary(data); }
  void WriteProperties(const Properties& bag) { mArchive << bag; }
  void WriteError(const Error& error) { mArchive << error; }
  template <class C>
  void WriteStrings(const C& strings) {
    WriteU32(static_cast<uint32_t>(strings.size()));
    for (const BaseString& s : strings) WriteString(s);
  }
  void WriteStringVector(const std::vector<BaseString>& v) { WriteStrings(v); }
  void WriteStringList(const std::list<BaseString>& l) { WriteStrings(l); }
  // A u32 count, then each face under "IID_BaseFace".
  void WriteFaceVector(const std::vector<FacePtr<BaseFace>>& faces) {
    WriteU32(static_cast<uint32_t>(faces.size()));
    for (const FacePtr<BaseFace>& f : faces) WriteFace(f);
  }

 private:
  RemoteMessage mOwn;
  RemoteMessage* mpMessage;
  WriteArchive mArchive;
  std::vector<FaceEntry>* mpFaces;
  size_t mFacesPos;
};

class MarshalReader {
 public:
  MarshalReader() : MarshalReader(mOwn) {}
  explicit MarshalReader(RemoteMessage& message) : mpMessage(&message), mpFaces(&message.faces) {
    mArchive.SetStream(message.data);
  }
  MarshalReader(const MarshalReader&) = delete;
  MarshalReader& operator=(const MarshalReader&) = delete;

  ReadArchive& GetArchive() { return mArchive; }
  RemoteMessage& GetMessage() { return *mpMessage; }
  size_t GetFacesPos() const { return mFacesPos; }

  // The next face entry, which must carry the expected interface name.
  FacePtr<BaseFace> ReadFace(const BaseString& iid) {
    TRACE_ASSERT(mpFaces != 0);
    if (mFacesPos >= mpFaces->size()) throw Error(ERROR_ARCHIVE_END_OF_DATA, UtilsText(false));
    const FaceEntry& r = (*mpFaces)[mFacesPos];
    if (std::strcmp(r.first.c_str(), iid.c_str()) != 0) {
      if (::zdbg::AssertFailed("r.first == rIid", __FILE__, __LINE__)) ::zdbg::DebugBreak();
      throw Error(ERROR_GENERAL, UtilsText(true));
    }
    ++mFacesPos;
    return r.second;
  }
  template <class T>
  FacePtr<T> ReadFace() {
    FacePtr<BaseFace> face = ReadFace(BaseString(T::FaceId()));
    // The entry was written as a T face under T's name.
    return FacePtr<T>(static_cast<T*>(face.Get()));
  }

  // Refuses a count that neither the remaining faces nor the remaining
  // bytes can hold, each element taking at least bytesEach, before anything
  // is allocated for it.
  bool TestCount(uint32_t count, uint32_t bytesEach = 1) {
    TRACE_ASSERT(mpFaces != 0);
    if (mFacesPos + count > mpFaces->size()) {
      const uint64_t need = uint64_t(count) * bytesEach;
      mArchive.ReadDataTest(need > UINT32_MAX ? UINT32_MAX : uint32_t(need), nullptr);
    }
    return true;
  }

  bool ReadBool() {
    uint8_t b = 0;
    mArchive.ReadDataEx(&b, 1);
    return b != 0;
  }
  uint32_t ReadU32() {
    uint32_t v = 0;
    mArchive >> v;
    return v;
  }
  int32_t ReadI32() {
    int32_t v = 0;
    mArchive >> v;
    return v;
  }
  BaseString ReadString() {
    BaseString s;
    mArchive.ReadString(s);
    return s;
  }
  Binary ReadBinary() {
    Binary b;
    mArchive.ReadBinary(b);
    return b;
  }
  void ReadProperties(Properties& bag) { mArchive >> bag; }
  Error ReadError() {
    Error e;
    mArchive >> e;
    return e;
  }
  void ReadStringVector(std::vector<BaseString>& v) {
    v.clear();
    const uint32_t count = ReadU32();
    TestCount(count, kMinStringBytes);
    v.resize(count);
    for (BaseString& s : v) mArchive.ReadString(s);
  }
  void ReadStringList(std::list<BaseString>& l) {
    l.clear();
    const uint32_t count = ReadU32();
    TestCount(count, kMinStringBytes);
    for (uint32_t i = 0; i < count; ++i) {
      l.emplace_back();
      mArchive.ReadString(l.back());
    }
  }
  // Every face of the count needs an entry of the face list: a count the
  // entries left cannot hold is refused before anything is allocated.
  std::vector<FacePtr<BaseFace>> ReadFaceVector() {
    const uint32_t count = ReadU32();
    TRACE_ASSERT(mpFaces != 0);
    if (count > mpFaces->size() - mFacesPos) throw Error(ERROR_ARCHIVE_END_OF_DATA, UtilsText(false));
    std::vector<FacePtr<BaseFace>> out;
    out.reserve(count);
    for (uint32_t i = 0; i < count; ++i) out.push_back(ReadFace<BaseFace>());
    return out;
  }

 private:
  // An empty string's record: its length alone.
  static constexpr uint32_t kMinStringBytes = 4;

  static BaseString UtilsText(bool wrongFace) {
    FacePtr<BaseFace> created =
        CreateInstance(BaseString(""), BaseString("CID_MarshallerUtils"), BaseString("IID_MarshallerUtils"));
    FacePtr<MarshallerUtils> utils;
    utils.QueryFace(created);
    return wrongFace ? utils->GetWrongFaceText() : utils->GetNoFaceText();
  }

  RemoteMessage mOwn;
  RemoteMessage* mpMessage;
  ReadArchive mArchive;
  std::vector<FaceEntry>* mpFaces;
  size_t mFacesPos = 0;
};
