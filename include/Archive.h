#pragma once
// The system's serialisation: a 4-byte header, then untagged fields in the
// writer's order, numbers little-endian.
//
// Header: byte 0 bits 0-3 format (0), bit 4 big-endian numbers (never
// written); bytes 1-3 0x13 0x48 0x5B. Body: u8/bool 1 byte, u16/u32/u64
// little-endian, string record (see BaseString.h), binary = u32 length + bytes.
// An archive nothing was written to is an empty Binary without a header.
#include <cstdint>
#include <type_traits>
#include "BaseString.h"
#include "Binary.h"
#include "CoreApi.h"
#include "ErrorCodes.h"

enum ArchiveFormatType : int32_t {
  ARCHIVE_FORMAT_UNKNOWN = -1,
  ARCHIVE_FORMAT_DEFAULT = 0,
};

class CORELIB_API WriteArchive {
 public:
  WriteArchive() : mpData(nullptr), mPos(0), mFormat(ARCHIVE_FORMAT_DEFAULT) {}
  explicit WriteArchive(Binary& data, ArchiveFormatType format = ARCHIVE_FORMAT_DEFAULT) : WriteArchive() {
    SetStream(data, format);
  }
  WriteArchive(const WriteArchive&) = delete;
  WriteArchive& operator=(const WriteArchive&) = delete;

  // Starts a new archive in data: size 0, 512 bytes reserved.
  void SetStream(Binary& data, ArchiveFormatType format = ARCHIVE_FORMAT_DEFAULT);
  // Room for n more bytes after the position; contents and size kept.
  void Reserve(uint32_t n);
  // Appends raw bytes (numbers in little-endian order); the first non-empty
  // write puts the header first.
  void WriteData(const void* bytes, uint32_t length);
  void WriteString(const BaseString& text);
  void WriteBinary(const Binary& data);
  uint32_t GetPosition() const { return mPos; }

 private:
  uint8_t* Append(uint32_t length);

  Binary* mpData;
  uint32_t mPos;
  ArchiveFormatType mFormat;
};

class CORELIB_API ReadArchive {
 public:
  ReadArchive() : mpData(nullptr), mPos(0), mFormat(ARCHIVE_FORMAT_UNKNOWN), mNative(true) {}
  explicit ReadArchive(const Binary& data) : ReadArchive() { SetStream(data); }
  ReadArchive(const ReadArchive&) = delete;
  ReadArchive& operator=(const ReadArchive&) = delete;

  void SetStream(const Binary& data);
  // Reads the header at the first call; -1 for data that are not an archive.
  ArchiveFormatType GetFormat();
  // Throws 0xE7240002 for data that are not an archive.
  bool IsEof();
  // Checks that size more bytes remain; on failure fills dest (when given)
  // with zeros and throws 0xE7240001.
  void ReadDataTest(uint32_t size, void* dest);
  // Raw bytes, never byte-swapped.
  void ReadData(void* dest, uint32_t size);
  // A number: 2, 4 and 8 bytes reversed when the header says big-endian.
  void ReadDataEx(void* dest, uint32_t size);
  // Malformed record: 0xE7240002.
  void ReadString(BaseString& text);
  // Length past the end: 0xE7240001, target unchanged.
  void ReadBinary(Binary& data);
  uint32_t GetPosition() const { return mPos; }
  // Bytes left after the position.
  uint32_t GetRemaining() const;

 private:
  void CheckArchive();

  const Binary* mpData;
  uint32_t mPos;
  ArchiveFormatType mFormat;
  bool mNative;
};

// A reader and a writer for code that uses the same operators both ways.
class CORELIB_API Archive {
 public:
  enum ModeType { MODE_READ = 0, MODE_WRITE = 1 };
  void SetStream(Binary& data, int mode);
  ReadArchive& GetReader() { return mRead; }
  WriteArchive& GetWriter() { return mWrite; }

 private:
  ReadArchive mRead;
  WriteArchive mWrite;
};

// ---- Operators for numbers, strings and binaries ----
template <class T>
concept ArchiveNumber = std::is_integral_v<T> && !std::is_same_v<T, bool> &&
                        (sizeof(T) == 1 || sizeof(T) == 2 || sizeof(T) == 4 || sizeof(T) == 8);

template <ArchiveNumber T>
inline WriteArchive& operator<<(WriteArchive& archive, T value) {
  uint8_t bytes[sizeof(T)];
  using U = std::make_unsigned_t<T>;
  U u = static_cast<U>(value);
  for (size_t i = 0; i < sizeof(T); ++i) bytes[i] = uint8_t(u >> (8 * i));
  archive.WriteData(bytes, sizeof(T));
  return archive;
}
template <ArchiveNumber T>
inline ReadArchive& operator>>(ReadArchive& archive, T& value) {
  uint8_t bytes[sizeof(T)];
  value = 0;                             // a failed read leaves zeros
  archive.ReadDataEx(bytes, sizeof(T));  // now in little-endian order
  using U = std::make_unsigned_t<T>;
  U u = 0;
  for (size_t i = 0; i < sizeof(T); ++i) u |= U(U(bytes[i]) << (8 * i));
  value = static_cast<T>(u);
  return archive;
}
inline WriteArchive& operator<<(WriteArchive& archive, bool value) {
  uint8_t b = value ? 1 : 0;
  archive.WriteData(&b, 1);
  return archive;
}
inline ReadArchive& operator>>(ReadArchive& archive, bool& value) {
  uint8_t b = 0;
  value = false;
  archive.ReadDataEx(&b, 1);
  value = b != 0;
  return archive;
}
inline WriteArchive& operator<<(WriteArchive& archive, const BaseString& text) {
  archive.WriteString(text);
  return archive;
}
inline ReadArchive& operator>>(ReadArchive& archive, BaseString& text) {
  archive.ReadString(text);
  return archive;
}
inline WriteArchive& operator<<(WriteArchive& archive, const Binary& data) {
  archive.WriteBinary(data);
  return archive;
}
inline ReadArchive& operator>>(ReadArchive& archive, Binary& data) {
  archive.ReadBinary(data);
  return archive;
}
