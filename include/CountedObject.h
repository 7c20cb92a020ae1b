#pragma once
// ModuleObject<T>: turns a class into a served object with its own reference
// count and one module lock for its whole life. StaticObject<T>: an object
// that lives as long as its module and does not count references.
//
//     class Greeting : public Greeter {
//      public:
//       using Faces = FaceList<Greeter>;
//       BaseString Greet() override;
//     };
//     FacePtr<Greeter> g = ModuleObject<Greeting>::CreateObject();
#include <cstdint>
#include <utility>
#include "AtomicCounter.h"
#include "BaseFace.h"
#include "FacePtr.h"
#include "Module.h"

template <class T>
class ModuleObject final : public T {
 public:
  // The count starts at 1 (owned by the creator); the module lock is taken
  // once the class's own constructor has succeeded.
  template <class... Args>
  explicit ModuleObject(Args&&... args) : T(std::forward<Args>(args)...), mRefCnt(1) {
    Module::Lock();
  }

  // A new object whose first reference the returned pointer owns; it
  // converts to a FacePtr of any interface the class serves.
  template <class... Args>
  static FacePtr<ModuleObject> CreateObject(Args&&... args) {
    return FacePtr<ModuleObject>::Adopt(new ModuleObject(std::forward<Args>(args)...));
  }
  // The same, handed over as the object's primary face.
  template <class... Args>
  static FacePtr<BaseFace> CreateFace(Args&&... args) {
    ModuleObject* object = new ModuleObject(std::forward<Args>(args)...);
    return FacePtr<BaseFace>::Adopt(PrimaryFaceOf(object));
  }

  uint32_t AddRef() override { return static_cast<uint32_t>(mRefCnt.Increment()); }
  bool Release() override {
    if (mRefCnt.Decrement() != 0) return false;
    delete this;
    return true;
  }
  BaseFace* QueryInterface(const char* iid) override {
    BaseFace* face = FindFaceOf<T>(this, iid);
    if (face) AddRef();
    return face;
  }
  const AtomicCounter& GetRefCounter() const noexcept { return mRefCnt; }

 private:
  // The module lock goes first, then the class's own destructor runs.
  ~ModuleObject() { Module::Unlock(); }

  AtomicCounter mRefCnt;
};

template <class T>
class StaticObject final : public T {
 public:
  template <class... Args>
  explicit StaticObject(Args&&... args) : T(std::forward<Args>(args)...) {}
  uint32_t AddRef() override { return 1; }
  bool Release() override { return false; }
  // Answers "IID_BaseFace" only.
  BaseFace* QueryInterface(const char* iid) override {
    if (iid && std::strcmp(iid, BaseFace::FaceId()) == 0) return PrimaryFaceOf<T>(this);
    return nullptr;
  }
};
