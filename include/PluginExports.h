#pragma once
// The plug-in side of the class protocol: a class table and the three
// exports built from it. In exactly one source file of a plug-in:
//
//     namespace {
//     const ClassTableEntry kClasses[] = {
//         MakeClassTableEntry<Greeting>("CID_Greeting"),
//     };
//     }
//     DEFINE_PLUGIN_EXPORTS(kClasses, 300)
//
// A plug-in with more to serve (proxies and stubs found by prefix) writes its
// own exports with the helpers below.
#include <cstddef>
#include <cstring>
#include <vector>
#include "ClassEntry.h"
#include "CountedObject.h"
#include "Module.h"

#define PLUGIN_EXPORT extern "C" __attribute__((visibility("default")))

struct ClassTableEntry {
  const char* classId;
  std::vector<InterfaceEntry> (*faceIds)();
  FacePtr<BaseFace> (*create)();
  Binary (*classData)();  // null: empty class data
};

template <class T>
ClassTableEntry MakeClassTableEntry(const char* classId, Binary (*classData)() = nullptr) {
  return ClassTableEntry{classId, &FaceIdsOf<T>, [] { return ModuleObject<T>::CreateFace(); }, classData};
}

// Appends the table's classes, in table order, after the entries in classes.
template <size_t N>
void AppendClassEntries(const ClassTableEntry (&table)[N], std::vector<ClassEntry>& classes) {
  for (const ClassTableEntry& e : table)
    classes.push_back(ClassEntry{BaseString(e.classId), e.classData ? e.classData() : Binary(), e.faceIds()});
}

// The first entry whose id equals cid exactly creates the object into out
// (which must be empty); true when one did. Constructor errors pass through.
template <size_t N>
bool CreateFromTable(const ClassTableEntry (&table)[N], const BaseString& cid, FacePtr<BaseFace>& out) {
  for (const ClassTableEntry& e : table) {
    if (std::strcmp(cid.c_str(), e.classId) != 0) continue;
    TRACE_ASSERT(out == 0);
    out = e.create();
    return true;
  }
  return false;
}

// True when classId is prefix followed by exactly interfaceName.
inline bool MatchPrefixedClassId(const char* classId, const char* prefix, const char* interfaceName) {
  const size_t n = std::strlen(prefix);
  if (std::strncmp(classId, prefix, n) != 0) return false;
  return std::strcmp(classId + n, interfaceName) == 0;
}

#define DEFINE_PLUGIN_EXPORTS(table, idleSeconds)                                       \
  PLUGIN_EXPORT void LibEnumClasses(std::vector<ClassEntry>& classes) {                 \
    AppendClassEntries(table, classes);                                                 \
  }                                                                                     \
  PLUGIN_EXPORT void LibCreateInstance(const BaseString& cid, FacePtr<BaseFace>& out) { \
    CreateFromTable(table, cid, out);                                                   \
  }                                                                                     \
  PLUGIN_EXPORT bool LibCanUnload(bool force) {                                         \
    return Module::CanUnload(force ? 0u : static_cast<uint32_t>(idleSeconds));          \
  }
