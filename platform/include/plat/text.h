#pragma once
// Message texts with inserts, code pages and the multibyte string helpers.
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>
#include "plat/api.h"

namespace plat {

constexpr uint32_t CP_ACP = 0;
constexpr uint32_t CP_UTF16LE = 1200;
constexpr uint32_t CP_UTF8 = 65001;

// ---- Message-insert engine ----
// Templates use "%1".."%99" with an optional "!printf-spec!" (default "s"),
// and the escapes "%%", "%n" (line break), "%0" (stop), "%.", "%!", "% ".
// Any other character after '%' stands for itself ("%x" gives "x").
// Results: 1 formatted (outLen = characters, without the terminator),
// 0 buffer too small (last error 122; buf then holds the text cut to size-1
// characters, terminated, and outLen its length), -1 bad template, a spec
// this engine does not format, or an insert beyond the arguments (last error
// 87; buf empty). Nothing is ever written beyond size characters.
// Specs: flags "-+ #0", width, ".precision", sizes h hh l ll I32 I64 j z t,
// conversions s c d i u o x X p ("*" widths and floating point are refused).
//
// Argument-array form: args[i] is insert %(i+1): a pointer for "s", the value
// for numeric specs (32-bit specs use its low 32 bits). A null string
// prints "(null)".
PLAT_API int FormatMessageArray(char* buf, size_t size, const char* tmpl, const uintptr_t* args, size_t nargs,
                                size_t* outLen = nullptr);
// va_list form: each insert's C type follows from its spec ("s" const char*,
// c d i u x X o 32-bit int; "l" is this platform's long (64-bit), "ll"/"I64"
// 64-bit), fetched in insert order 1..max; inserts not used by the template
// are taken as pointers. The first use of an insert decides its type.
PLAT_API int FormatMessageV(char* buf, size_t size, const char* tmpl, va_list ap, size_t* outLen = nullptr);
// Wide forms: the template and "s" arguments are UTF-16 (char16_t).
PLAT_API int FormatMessageArrayW(char16_t* buf, size_t size, const char16_t* tmpl, const uintptr_t* args,
                                 size_t nargs, size_t* outLen = nullptr);
PLAT_API int FormatMessageVW(char16_t* buf, size_t size, const char16_t* tmpl, va_list ap,
                             size_t* outLen = nullptr);
// Convenience: formats into a std::string (grows as needed); throws nothing,
// returns false on a bad template.
[[nodiscard]] PLAT_API bool FormatMessageToString(std::string& out, const char* tmpl, const uintptr_t* args,
                                                  size_t nargs);

// ---- Code pages ----
// The process's ANSI code page: 65001 unless FENMARK_ACP names another, or a
// test set one.
PLAT_API uint32_t GetACP();
// 1200, 65001, or a page iconv knows as "CP<n>".
PLAT_API bool IsValidCodePage(uint32_t cp);

// Windows semantics: srcLen -1 means zero-terminated (terminator converted
// too); dstLen 0 asks for the needed size. Returns the units written (or
// needed), 0 on failure with last error 122 (too small) or 87 (bad
// arguments, unknown page, or 1200 which is no multibyte page). cp 0 is the
// ANSI page. Invalid input becomes U+FFFD (single-byte pages: the code point
// of the byte's value, as Windows maps their undefined bytes). Unconvertible
// characters become '?' (one per code point) and set *usedDefault; with
// 65001 a lone surrogate becomes U+FFFD and *usedDefault stays false.
[[nodiscard]] PLAT_API int MultiByteToWideChar(uint32_t cp, const char* src, int srcLen, char16_t* dst,
                                               int dstLen);
[[nodiscard]] PLAT_API int WideCharToMultiByte(uint32_t cp, const char16_t* src, int srcLen, char* dst,
                                               int dstLen, bool* usedDefault = nullptr);
// Whole-string helpers over the two above (empty result and false on failure).
[[nodiscard]] PLAT_API bool ToWide(uint32_t cp, const std::string& src, std::u16string& out);
[[nodiscard]] PLAT_API bool FromWide(uint32_t cp, const std::u16string& src, std::string& out);
// Whether the n bytes at s are well-formed UTF-8 (no overlong form, no
// surrogate, nothing above U+10FFFF) holding no control character: none of
// C0 (U+0000-U+001F), DEL (U+007F) and C1 (U+0080-U+009F).
[[nodiscard]] PLAT_API bool IsUtf8Text(const char* s, size_t n);

// ---- Multibyte helpers of the ANSI code page ----
// With 65001 a valid UTF-8 sequence is one character and an invalid byte is
// one character; lead bytes are 0xC2..0xF4. DBCS pages (932, 936, 949, 950)
// use their lead-byte ranges; other pages are one byte a character.
// A character's value is its bytes packed high byte first (C3 A9 -> 0xC3A9).
// Case folding is ASCII only; comparisons order by those character values
// and return -1, 0 or 1. A null string counts as empty.
PLAT_API bool IsLeadByte(uint8_t b);
PLAT_API size_t MbCharBytes(const char* p);  // bytes of the character at p (0 at the terminator)
PLAT_API size_t mbslen(const char* s);
PLAT_API const char* mbsinc(const char* s);  // at the terminator: s + 1, as Windows
PLAT_API uint32_t mbsnextc(const char* s);
PLAT_API const char* mbschr(const char* s, uint32_t c);
PLAT_API const char* mbsrchr(const char* s, uint32_t c);
PLAT_API const char* mbsstr(const char* s, const char* sub);
PLAT_API size_t mbscspn(const char* s, const char* set);  // in bytes
PLAT_API size_t mbsspn(const char* s, const char* set);   // in bytes
PLAT_API int mbscmp(const char* a, const char* b);
PLAT_API int mbsncmp(const char* a, const char* b, size_t nchars);
PLAT_API int mbsicmp(const char* a, const char* b);
PLAT_API int mbsnicmp(const char* a, const char* b, size_t nchars);
PLAT_API char* mbslwr(char* s);
PLAT_API char* mbsupr(char* s);
// ASCII case-insensitive compare of UTF-16 text (wide string helpers).
PLAT_API int wcsicmp16(const char16_t* a, const char16_t* b);
PLAT_API size_t wcslen16(const char16_t* s);

}  // namespace plat
