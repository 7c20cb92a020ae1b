#pragma once
// Line-break opportunities of text, shaped as Windows' script calls: a text
// (UTF-16) is cut into items, then each item gets per code unit whether a
// line may break before it, whether it is white space and whether the
// caret may stop there. Breaks follow the Unicode line-breaking rules.
#include <cstdint>

#include "plat/api.h"

namespace plat {

using HRESULT = int32_t;
constexpr HRESULT S_OK = 0;
constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057);
constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000E);

struct SCRIPT_ANALYSIS {
  uint16_t eScript = 0;
  uint16_t fRTL = 0;
};
struct SCRIPT_ITEM {
  int iCharPos = 0;  // first code unit of the item
  SCRIPT_ANALYSIS a;
};
struct SCRIPT_LOGATTR {
  uint8_t fSoftBreak : 1;   // a line may break before this code unit
  uint8_t fWhiteSpace : 1;  // white space
  uint8_t fCharStop : 1;    // a caret stop (not inside a character)
  uint8_t fWordStop : 1;    // the start of a word
  uint8_t fInvalid : 1;
  uint8_t fReserved : 3;
};

// Items of chars[0..count): *itemCount of them in items, plus one more
// whose iCharPos is count. E_INVALIDARG for no text, count < 1 or
// maxItems < 2; E_OUTOFMEMORY when the items do not fit.
PLAT_API HRESULT ScriptItemize(const char16_t* chars, int count, int maxItems, const void* control,
                               const void* state, SCRIPT_ITEM* items, int* itemCount);
// The attributes of each code unit of one item (count units from chars).
// E_INVALIDARG for no text or count < 1.
PLAT_API HRESULT ScriptBreak(const char16_t* chars, int count, const SCRIPT_ANALYSIS* analysis,
                             SCRIPT_LOGATTR* attrs);

}  // namespace plat
