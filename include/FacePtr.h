#pragma once
// FacePtr<T>: holds one counted reference of a face.
#include <cstddef>
#include <type_traits>
#include <utility>
#include "BaseFace.h"
#include "BaseString.h"
#include "Trace.h"

template <class T>
class FacePtr;

// Creates a class by id at a location ("" = in this process) and answers the
// asked interface; throws Error when the class is not registered or does not
// serve the interface.
CORELIB_API FacePtr<BaseFace> CreateInstance(const BaseString& location, const BaseString& cid,
                                             const BaseString& iid);

template <class T>
class FacePtr {
 public:
  using FaceType = T;

  FacePtr() noexcept : mpFace(nullptr) {}
  FacePtr(std::nullptr_t) noexcept : mpFace(nullptr) {}
  // Adds a reference when face is not null.
  FacePtr(T* face) noexcept : mpFace(face) {
    if (mpFace) mpFace->AddRef();
  }
  FacePtr(const FacePtr& other) noexcept : mpFace(other.mpFace) {
    if (mpFace) mpFace->AddRef();
  }
  FacePtr(FacePtr&& other) noexcept : mpFace(other.mpFace) { other.mpFace = nullptr; }
  // Asks source for T's interface; throws 0xE7230002 naming it when refused.
  // An empty source gives an empty pointer.
  // A face that already is a T (a derived class or interface) is taken
  // directly, without asking; a BaseFace is always asked for, so that every
  // face of an object gives the same primary face.
  template <class U, class = std::enable_if_t<!std::is_same_v<U, T>>>
  FacePtr(const FacePtr<U>& source) : mpFace(nullptr) {
    if constexpr (std::is_convertible_v<U*, T*> && !std::is_same_v<T, BaseFace>) {
      mpFace = source.mpFace;
      if (mpFace) source.mpFace->AddRef();
    } else {
      QueryFace(source);
    }
  }
  // The same, taking over the source's reference.
  template <class U, class = std::enable_if_t<!std::is_same_v<U, T> && !std::is_same_v<T, BaseFace> &&
                                              std::is_convertible_v<U*, T*>>>
  FacePtr(FacePtr<U>&& source) noexcept : mpFace(source.mpFace) {
    source.mpFace = nullptr;
  }
  // Creates a new instance of cid at location through CreateInstance.
  FacePtr(const BaseString& cid, const BaseString& location) : mpFace(nullptr) { Create(cid, location); }
  ~FacePtr() { Release(); }

  FacePtr& operator=(const FacePtr& other) noexcept {
    if (other.mpFace) other.mpFace->AddRef();
    T* old = mpFace;
    mpFace = other.mpFace;
    if (old) old->Release();
    return *this;
  }
  FacePtr& operator=(FacePtr&& other) noexcept {
    if (this != &other) {
      T* old = mpFace;
      mpFace = other.mpFace;
      other.mpFace = nullptr;
      if (old) old->Release();
    }
    return *this;
  }
  FacePtr& operator=(T* face) noexcept { return *this = FacePtr(face); }
  template <class U, class = std::enable_if_t<!std::is_same_v<U, T>>>
  FacePtr& operator=(const FacePtr<U>& source) {
    return *this = FacePtr(source);
  }

  // Takes over a reference the caller already owns (a new object's first).
  static FacePtr Adopt(T* face) noexcept {
    FacePtr p;
    p.mpFace = face;
    return p;
  }

  // Releases the held face, then creates as the creating constructor does.
  void Create(const BaseString& cid, const BaseString& location) {
    Release();
    FacePtr<BaseFace> created = CreateInstance(location, cid, BaseString(T::FaceId()));
    // The created face answers T (CreateInstance asked for it).
    QueryFaceOrNull(created);
    TRACE_ASSERT(mpFace != 0);
  }

  // Holds source's face of interface T; refusal throws 0xE7230002.
  template <class U>
  FacePtr& QueryFace(const FacePtr<U>& source) {
    QueryFaceOrNull(source);
    if (!mpFace && source.mpFace) ThrowFaceNotSupportedError(T::FaceId());
    return *this;
  }
  // The same, but a refusal leaves this pointer empty.
  template <class U>
  FacePtr& QueryFaceOrNull(const FacePtr<U>& source) {
    T* answer = nullptr;
    if (source.mpFace) answer = static_cast<T*>(source.mpFace->QueryInterface(T::FaceId()));
    T* old = mpFace;
    mpFace = answer;
    if (old) old->Release();
    return *this;
  }

  // Releases the held face, if any, and leaves the pointer empty.
  void Release() noexcept {
    if (mpFace) {
      T* old = mpFace;
      mpFace = nullptr;
      old->Release();
    }
  }
  // Moves the face with its reference into target, which must be empty.
  void Detach(FacePtr& target) noexcept {
    TRACE_ASSERT(target.mpFace == 0);
    if (target.mpFace) target.Release();
    target.mpFace = mpFace;
    mpFace = nullptr;
  }
  // Hands the face out with its reference; the pointer is left empty.
  T* Detach() noexcept {
    T* face = mpFace;
    mpFace = nullptr;
    return face;
  }

  T* operator->() const noexcept {
    TRACE_ASSERT(mpFace != 0);
    return mpFace;
  }
  T& operator*() const noexcept {
    TRACE_ASSERT(mpFace != 0);
    return *mpFace;
  }
  T* Get() const noexcept { return mpFace; }
  bool IsEmpty() const noexcept { return mpFace == nullptr; }
  explicit operator bool() const noexcept { return mpFace != nullptr; }
  // The empty test: p == 0 / p != 0; comparing with anything but 0 is wrong.
  bool operator==(int zero) const noexcept {
    TRACE_ASSERT(zero == 0);
    return mpFace == nullptr;
  }
  bool operator!=(int zero) const noexcept { return !(*this == zero); }
  bool operator==(std::nullptr_t) const noexcept { return mpFace == nullptr; }
  template <class U>
  bool operator==(const FacePtr<U>& other) const noexcept {
    return static_cast<const void*>(mpFace) == static_cast<const void*>(other.Get());
  }
  bool operator<(const FacePtr& other) const noexcept { return mpFace < other.mpFace; }

 private:
  template <class U>
  friend class FacePtr;
  T* mpFace;
};
