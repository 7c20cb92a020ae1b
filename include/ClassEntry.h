#pragma once
// Class records a plug-in library reports through LibEnumClasses, and the
// three exports by which the class manager talks to a plug-in.
#include <type_traits>
#include <vector>
#include "BaseFace.h"
#include "BaseString.h"
#include "Binary.h"
#include "FacePtr.h"

struct InterfaceEntry {
  BaseString interfaceId;  // "IID_..."
  Binary interfaceData;    // usually empty
};

struct ClassEntry {
  BaseString classId;  // "CID_..."
  Binary classData;    // usually empty
  std::vector<InterfaceEntry> interfaces;
};

// Appends the id of interface F, then the ids of the interfaces it derives
// from, up to and including "IID_BaseFace".
template <class F>
void AppendFaceIds(std::vector<InterfaceEntry>& list) {
  list.push_back(InterfaceEntry{BaseString(F::FaceId()), Binary()});
  if constexpr (!std::is_same_v<F, BaseFace>) AppendFaceIds<typename F::FaceBaseType>(list);
}

namespace face_detail {
template <class... F>
void AppendAll(std::vector<InterfaceEntry>& list, FaceList<F...>*) {
  (AppendFaceIds<F>(list), ...);
}
}  // namespace face_detail

// The interface list of a class: AppendFaceIds for each of its Faces, in the
// order the class lists them.
template <class T>
std::vector<InterfaceEntry> FaceIdsOf() {
  std::vector<InterfaceEntry> list;
  face_detail::AppendAll(list, static_cast<typename T::Faces*>(nullptr));
  return list;
}

// The plug-in exports, looked up by these names.
constexpr const char kLibEnumClasses[] = "LibEnumClasses";
constexpr const char kLibCreateInstance[] = "LibCreateInstance";
constexpr const char kLibCanUnload[] = "LibCanUnload";
// Appends one entry per served class, after the entries already there.
using LibEnumClassesFn = void (*)(std::vector<ClassEntry>& classes);
// Creates an object of the class into out (one reference, the caller's); an
// unknown class id leaves out empty. Errors of constructors pass through.
using LibCreateInstanceFn = void (*)(const BaseString& cid, FacePtr<BaseFace>& out);
// True when the library may be freed: no live object and, unless forced, its
// idle time has passed. Never throws.
using LibCanUnloadFn = bool (*)(bool force);
