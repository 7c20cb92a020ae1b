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
// Results: 1 formatted (outLen = characters, without the terminator),
// 0 buffer too small (last error 122), -1 bad template or missing argument
// (last error 87).
//
// Argument-array form: args[i] is insert %(i+1): a pointer for "s", the value
// for numeric specs.
PLAT_API int FormatMessageArray(char* buf, size_t size, const char* tmpl, const uintptr_t* args,
                                size_t nargs, size_t* outLen = nullptr);
// va_list form: each insert's C type follows from its spec ("s" const char*,
// c d i u x X o 32-bit int, with "l"/"ll"/"I64" sizes), fetched in insert order
// 1..max; inserts not used by the template are taken as pointers.
PLAT_API int FormatMessageV(char* buf, size_t size, const char* tmpl, va_list ap,
                            size_t* outLen = nullptr);
// Wide forms: the template and "s" arguments are UTF-16 (char16_t).
PLAT_API int FormatMessageArrayW(char16_t* buf, size_t size, const char16_t* tmpl,
                                 const uintptr_t* args, size_t nargs, size_t* outLen = nullptr);
PLAT_API int FormatMessageVW(char16_t* buf, size_t size, const char16_t* tmpl, va_list ap,
                             size_t* outLen = nullptr);
// Convenience: formats into a std::string (grows as needed); throws nothing,
// returns false on a bad template.
PLAT_API bool FormatMessageToString(std::string& out, const char* tmpl, const uintptr_t* args,
                                    size_t nargs);

// ---- Code pages ----
// The process's ANSI code page: 65001 unless FENMARK_ACP names another, or a
// test set one.
PLAT_API uint32_t GetACP();
PLAT_API void SetACPForTest(uint32_t cp);  // 0 restores the default
// 1200, 65001, or a page iconv knows as "CP<n>".
PLAT_API bool IsValidCodePage(uint32_t cp);

// Windows semantics: srcLen -1 means zero-terminated (terminator converted
// too); dstLen 0 asks for the needed size. Returns the units written (or
// needed), 0 on failure with last error 122 (too small), 87 (bad arguments)
// or 1114 (unknown page). cp 0 is the ANSI page. Unconvertible characters
// become '?' and set *usedDefault.
PLAT_API int MultiByteToWideChar(uint32_t cp, const char* src, int srcLen, char16_t* dst, int dstLen);
PLAT_API int WideCharToMultiByte(uint32_t cp, const char16_t* src, int srcLen, char* dst, int dstLen,
                                 bool* usedDefault = nullptr);
// Whole-string helpers over the two above (empty result and false on failure).
PLAT_API bool ToWide(uint32_t cp, const std::string& src, std::u16string& out);
PLAT_API bool FromWide(uint32_t cp, const std::u16string& src, std::string& out);

// ---- Multibyte helpers of the ANSI code page ----
// With 65001 a valid UTF-8 sequence is one character and an invalid byte is
// one character; lead bytes are 0xC2..0xF4. DBCS pages (932, 936, 949, 950)
// use their lead-byte ranges; other pages are one byte a character.
// A character's value is its bytes packed high byte first (C3 A9 -> 0xC3A9).
// Case folding is ASCII only.
PLAT_API bool IsLeadByte(uint8_t b);
PLAT_API size_t MbCharBytes(const char* p);  // bytes of the character at p (0 at the terminator)
PLAT_API size_t mbslen(const char* s);
PLAT_API const char* mbsinc(const char* s);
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
