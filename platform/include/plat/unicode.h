#pragma once
// The numbers of the UTF-8 and UTF-16 encodings, named once for every
// converter and text control that takes a code point apart; and the one
// check of names for format characters.
#include <cstddef>
#include <cstdint>

#include "plat/api.h"

namespace plat::unicode {

// UTF-16: a code point above U+FFFF is a high surrogate (its top ten bits)
// followed by a low one (its bottom ten).
constexpr uint32_t kSurrogateFirst = 0xD800;  // also the first high surrogate
constexpr uint32_t kHighSurrogateLast = 0xDBFF;
constexpr uint32_t kLowSurrogateFirst = 0xDC00;
constexpr uint32_t kSurrogateLast = 0xDFFF;
constexpr uint32_t kSurrogateShift = 10;
constexpr uint32_t kSurrogateMask = 0x3FF;
constexpr uint32_t kSupplementaryFirst = 0x10000;
constexpr uint32_t kMaxCodePoint = 0x10FFFF;

// UTF-8: a lead byte carries the length in its top bits, each continuation
// byte (10xxxxxx) six bits of the code point.
constexpr uint32_t kContShift = 6;
constexpr uint8_t kContFirst = 0x80;
constexpr uint8_t kContLast = 0xBF;
constexpr uint8_t kTopTwoBits = 0xC0;  // masks a byte to tell a continuation
constexpr uint8_t kLead2Mark = 0xC0;
constexpr uint8_t kLead3Mark = 0xE0;
constexpr uint8_t kLead4Mark = 0xF0;
// The lead bytes of well-formed sequences: 0xC0 and 0xC1 could only start
// overlong forms, and nothing past 0xF4 stays within U+10FFFF.
constexpr uint8_t kLead2First = 0xC2;
constexpr uint8_t kLead2Last = 0xDF;
constexpr uint8_t kLead3First = 0xE0;
constexpr uint8_t kLead3Last = 0xEF;
constexpr uint8_t kLead4First = 0xF0;
constexpr uint8_t kLead4Last = 0xF4;

// Whether the n bytes at s hold, as well-formed UTF-8, a format character
// (category Cf: the bidirectional controls, the zero-width characters, the
// byte order mark and the like). Names must not: one with such a character
// shows as another name.
[[nodiscard]] PLAT_API bool HasFormatCharacter(const char* s, size_t n);

}  // namespace plat::unicode
