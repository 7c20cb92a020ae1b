#pragma once
// A small class-object ABI for plug-ins that outside hosts load by a
// registered class id: the host dlopens the module named in the registry,
// asks its exported DllGetClassObject for a class factory and creates the
// object through it. Objects are reference counted; results are 32-bit
// status codes (negative = failure).
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace com {

using HResult = int32_t;

constexpr HResult S_OK = 0;
constexpr HResult S_FALSE = 1;
constexpr HResult E_NOINTERFACE = static_cast<HResult>(0x80004002U);
constexpr HResult E_POINTER = static_cast<HResult>(0x80004003U);
constexpr HResult E_OUTOFMEMORY = static_cast<HResult>(0x8007000EU);
constexpr HResult CLASS_E_NOAGGREGATION = static_cast<HResult>(0x80040110U);
constexpr HResult CLASS_E_CLASSNOTAVAILABLE = static_cast<HResult>(0x80040111U);
// Registration failures (SELFREG_E_CLASS).
constexpr HResult SELFREG_E_CLASS = static_cast<HResult>(0x80040201U);

struct Guid {
  uint32_t data1;
  uint16_t data2;
  uint16_t data3;
  uint8_t data4[8];
  bool operator==(const Guid& other) const { return std::memcmp(this, &other, sizeof(Guid)) == 0; }
};

struct IUnknown {
  virtual HResult QueryInterface(const Guid& iid, void** object) = 0;
  virtual uint32_t AddRef() = 0;
  virtual uint32_t Release() = 0;

 protected:
  ~IUnknown() = default;
};

struct IClassFactory : IUnknown {
  // outer: the aggregating object, or null.
  virtual HResult CreateInstance(IUnknown* outer, const Guid& iid, void** object) = 0;
  virtual HResult LockServer(bool lock) = 0;

 protected:
  ~IClassFactory() = default;
};

inline constexpr Guid IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr Guid IID_IClassFactory = {0x00000001, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

// "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}", lower-case hex, as registry values carry it.
inline std::string FormatGuid(const Guid& g) {
  char text[40];  // 38 characters and the terminator
  std::snprintf(text, sizeof text, "{%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x}", g.data1, g.data2,
                g.data3, g.data4[0], g.data4[1], g.data4[2], g.data4[3], g.data4[4], g.data4[5], g.data4[6],
                g.data4[7]);
  return text;
}

// Accepts FormatGuid's form in either letter case; anything else is refused.
inline bool ParseGuid(const std::string& text, Guid* g) {
  constexpr size_t kGuidTextSize = 38;
  if (text.size() != kGuidTextSize || text.front() != '{' || text.back() != '}') return false;
  for (size_t i = 1; i + 1 < text.size(); ++i) {
    const bool dash =
        i == 9 || i == 14 || i == 19 || i == 24;  // NOLINT(readability-magic-numbers): the dashes
    const char c = text[i];
    if (dash ? c != '-' : !std::isxdigit(static_cast<unsigned char>(c))) return false;
  }
  unsigned v[11];  // NOLINT(readability-magic-numbers): the eleven fields
  if (std::sscanf(text.c_str(), "{%8x-%4x-%4x-%2x%2x-%2x%2x%2x%2x%2x%2x}", &v[0], &v[1], &v[2], &v[3], &v[4],
                  &v[5], &v[6], &v[7], &v[8], &v[9], &v[10]) != 11)  // NOLINT(readability-magic-numbers)
    return false;
  g->data1 = v[0];
  g->data2 = static_cast<uint16_t>(v[1]);
  g->data3 = static_cast<uint16_t>(v[2]);
  for (int i = 0; i < 8; ++i) g->data4[i] = static_cast<uint8_t>(v[3 + i]);
  return true;
}

// The exports a class-object module carries (C linkage).
using DllGetClassObjectFn = HResult (*)(const Guid& clsid, const Guid& iid, void** object);
using DllCanUnloadNowFn = HResult (*)();
using DllRegisterServerFn = HResult (*)();

}  // namespace com
