#pragma once
// The root interface of every component and the helpers that let a class
// answer interfaces by name.
//
// An interface derives (singly, non-virtually) from BaseFace or from another
// interface and names itself with FACE_ID:
//
//     struct Greeter : BaseFace {
//       FACE_ID(BaseFace, "IID_Greeter");
//       virtual BaseString Greet() = 0;
//     };
//
// A class lists the interfaces it serves, the first one being its primary
// face:   using Faces = FaceList<Greeter, Counter>;
// and becomes an object through ModuleObject<Class> (CountedObject.h).
#include <cstdint>
#include <cstring>
#include <type_traits>
#include "CoreApi.h"
#include "ErrorCodes.h"

class BaseFace {
 public:
  // Slot 0: the count after the increment.
  virtual uint32_t AddRef() = 0;
  // Slot 1: true when this call destroyed the object.
  virtual bool Release() = 0;
  // Slot 2: the face of the asked interface with one reference added for the
  // caller, or null.
  virtual BaseFace* QueryInterface(const char* iid) = 0;

  using FaceBaseType = void;
  static constexpr const char* FaceId() { return "IID_BaseFace"; }
  static constexpr uint32_t FaceHash();

 protected:
  ~BaseFace() = default;
};

// Sum of the bytes taken as signed 8-bit values, low 16 bits shifted left by
// 16, plus the length. Usable at compile time.
constexpr uint32_t SimpleStringHash(const char* name) {
  uint32_t sum = 0;
  uint32_t length = 0;
  for (; name[length]; ++length) sum += static_cast<uint32_t>(static_cast<int8_t>(name[length]));
  return (sum << 16) + length;
}
constexpr uint32_t BaseFace::FaceHash() { return SimpleStringHash("IID_BaseFace"); }
static_assert(SimpleStringHash("IID_BaseFace") == 0x041F000C);

// The same hash, exported by corelib; a null name hashes as the empty one.
CORELIB_API uint32_t GetSimpleStringHash(const char* name);

// Throws Error 0xE7230002 "The interface '%1' is not supported." naming iid.
[[noreturn]] CORELIB_API void ThrowFaceNotSupportedError(const char* iid);

#define FACE_ID(BaseInterface, IidText)                     \
  using FaceBaseType = BaseInterface;                       \
  static constexpr const char* FaceId() { return IidText; } \
  static constexpr uint32_t FaceHash() { return ::SimpleStringHash(IidText); }

template <class... Faces>
struct FaceList {};

namespace face_detail {

inline bool Names(uint32_t askedHash, const char* asked, uint32_t hash, const char* id) {
  return askedHash == hash && std::strcmp(asked, id) == 0;
}

// Walks the chain of interface F (F, its base, ..., up to but excluding
// BaseFace) for the asked name; answers the face of the matching link.
template <class F>
BaseFace* CastChain(F* face, uint32_t askedHash, const char* asked) {
  if (Names(askedHash, asked, F::FaceHash(), F::FaceId())) return face;
  using B = typename F::FaceBaseType;
  if constexpr (!std::is_same_v<B, BaseFace> && !std::is_same_v<B, void>) {
    return CastChain<B>(static_cast<B*>(face), askedHash, asked);
  } else {
    return nullptr;
  }
}

template <class Obj, class First, class... Rest>
BaseFace* PrimaryFace(Obj* obj, FaceList<First, Rest...>*) {
  return static_cast<First*>(obj);
}

template <class Obj, class... F>
BaseFace* FindFace(Obj* obj, uint32_t askedHash, const char* asked, FaceList<F...>*) {
  BaseFace* found = nullptr;
  ((found = found ? found : CastChain<F>(static_cast<F*>(obj), askedHash, asked)), ...);
  return found;
}

}  // namespace face_detail

// The primary face of an object whose class lists its Faces.
template <class Obj>
BaseFace* PrimaryFaceOf(Obj* obj) {
  return face_detail::PrimaryFace(obj, static_cast<typename Obj::Faces*>(nullptr));
}

// Finds the face of obj that the name asks for, without adding a reference:
// "IID_BaseFace" gives the primary face, otherwise the served interfaces (and
// the interfaces they derive from) are tried in the order the class lists
// them. The hash only shortens the test; the names decide.
template <class Obj>
BaseFace* FindFaceOf(Obj* obj, const char* asked) {
  if (!asked) return nullptr;
  const uint32_t askedHash = SimpleStringHash(asked);
  if (face_detail::Names(askedHash, asked, BaseFace::FaceHash(), BaseFace::FaceId()))
    return PrimaryFaceOf(obj);
  return face_detail::FindFace(obj, askedHash, asked, static_cast<typename Obj::Faces*>(nullptr));
}
