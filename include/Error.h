#pragma once
// The one exception type of the system: a stack of layers (code, text), the
// oldest from where the failure was found. Copies share their data.
//
// Archive form: u8 has-layers (0: nothing follows); u32 version 2; binary
// extra; string suggestion; i32 marked position (oldest = 0, -1 none); u32
// count; per layer, oldest first: u32 code, string text.
#include <cstdint>
#include <vector>
#include "BaseString.h"
#include "Binary.h"
#include "CoreApi.h"
#include "ErrorCodes.h"

class WriteArchive;
class ReadArchive;

class CORELIB_API Error {
 public:
  struct Layer {
    uint32_t code;
    BaseString text;
  };

  Error() : mpData(nullptr) {}
  Error(uint32_t code, const BaseString& text, bool mark = false);
  Error(const Error& other);
  Error& operator=(const Error& other);
  ~Error();

  // Appends a newest layer; ERROR_SAME_CODE takes the newest layer's code.
  void AddLayer(uint32_t code, const BaseString& text, bool mark = false);
  bool HasCode(uint32_t code) const;
  // Newest-first index; 0 / empty out of range.
  uint32_t GetCode(uint32_t index = 0) const;
  BaseString GetText(uint32_t index = 0) const;
  bool HasLayers() const;
  uint32_t GetLayerCount() const;
  // Newest-first index of the marked layer, -1 for none.
  int32_t GetMarkedIndex() const;
  BaseString GetSuggestion() const;
  Binary GetExtra() const;
  void Clear();
  void SetSuggestion(const BaseString& text);
  void SetSystemError(uint32_t code, const BaseString& text, bool mark);
  BaseString Format() const;
  Binary Export() const;
  static Error Import(const Binary& data);

  friend CORELIB_API WriteArchive& operator<<(WriteArchive& archive, const Error& error);
  friend CORELIB_API ReadArchive& operator>>(ReadArchive& archive, Error& error);

 private:
  struct Data;
  void MakeWritable(bool keepContent);
  bool TranslateIndex(uint32_t& index) const;

  Data* mpData;
};

CORELIB_API WriteArchive& operator<<(WriteArchive& archive, const Error& error);
CORELIB_API ReadArchive& operator>>(ReadArchive& archive, Error& error);

// An Error whose layer carries a Windows error code and the system's text for
// it; callers add their own layer on top.
CORELIB_API Error MakeSystemError(uint32_t code, const BaseString& text, bool mark);

// A failed read or write of a file: text says what failed and where (it
// names the file) under the caller's code; the marked layer below it is the
// system's reason for the Windows error `system` (as plat::GetLastError
// gives it, "There is not enough space on the disk." for 112), so that
// Format always shows both. Without a reason (0) only the caller's layer.
CORELIB_API Error MakeFileError(uint32_t code, const BaseString& text, uint32_t system);
