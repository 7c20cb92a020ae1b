// Break opportunities through Pango's text attributes (Unicode line
// breaking), mapped from code points back to the UTF-16 code units callers
// count in. The whole text is one item: breaks do not depend on scripts.
#include "plat/script.h"

#include <pango/pango.h>

#include <cstring>
#include <string>
#include <vector>

namespace plat {

namespace {

constexpr char16_t kHighFirst = 0xD800, kHighLast = 0xDBFF, kLowFirst = 0xDC00, kLowLast = 0xDFFF;
constexpr char16_t kReplacement = 0xFFFD;
constexpr uint32_t kSurrogateBase = 0x10000;
constexpr int kSurrogateShift = 10;
constexpr uint32_t kTenBits = 0x3FF;

}  // namespace

HRESULT ScriptItemize(const char16_t* chars, int count, int maxItems, const void*, const void*,
                      SCRIPT_ITEM* items, int* itemCount) {
  if (!chars || count < 1 || maxItems < 2 || !items) return E_INVALIDARG;
  items[0] = SCRIPT_ITEM{};
  items[1] = SCRIPT_ITEM{};
  items[1].iCharPos = count;
  if (itemCount) *itemCount = 1;
  return S_OK;
}

HRESULT ScriptBreak(const char16_t* chars, int count, const SCRIPT_ANALYSIS*, SCRIPT_LOGATTR* attrs) {
  if (!chars || count < 1 || !attrs) return E_INVALIDARG;
  // Code points (a lone surrogate reads as U+FFFD), each with the index of
  // its first code unit.
  std::string utf8;
  std::vector<int> firstUnit;
  for (int i = 0; i < count; ++i) {
    uint32_t cp = chars[i];
    int start = i;
    if (cp >= kHighFirst && cp <= kHighLast && i + 1 < count && chars[i + 1] >= kLowFirst &&
        chars[i + 1] <= kLowLast) {
      cp =
          kSurrogateBase + (((cp - kHighFirst) << kSurrogateShift) | ((chars[i + 1] - kLowFirst) & kTenBits));
      ++i;
    } else if (cp >= kHighFirst && cp <= kLowLast) {
      cp = kReplacement;
    }
    char buf[8];
    int n = g_unichar_to_utf8(static_cast<gunichar>(cp), buf);
    utf8.append(buf, static_cast<size_t>(n));
    firstUnit.push_back(start);
  }
  std::vector<PangoLogAttr> logs(firstUnit.size() + 1);
  pango_get_log_attrs(utf8.c_str(), static_cast<int>(utf8.size()), -1, pango_language_from_string("en"),
                      logs.data(), static_cast<int>(logs.size()));
  std::memset(attrs, 0, sizeof(SCRIPT_LOGATTR) * static_cast<size_t>(count));
  for (size_t k = 0; k < firstUnit.size(); ++k) {
    SCRIPT_LOGATTR& a = attrs[firstUnit[k]];
    a.fSoftBreak = logs[k].is_line_break && !logs[k].is_mandatory_break && k > 0 ? 1 : 0;
    a.fWhiteSpace = logs[k].is_white ? 1 : 0;
    a.fCharStop = logs[k].is_cursor_position ? 1 : 0;
    a.fWordStop = logs[k].is_word_start ? 1 : 0;
  }
  return S_OK;
}

}  // namespace plat
