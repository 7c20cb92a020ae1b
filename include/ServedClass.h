#pragma once
// The classes the service creates for any account. Whatever the service
// creates runs with its rights, so for a caller of another account that is
// no administrator it creates only a class whose entry in its plug-in's class
// table says so (MakeServedClassTableEntry); such a class takes every
// decision about rights for its caller itself (plat/caller.h). Every other
// class is created there for an administrator only.
#include <vector>
#include "BaseString.h"
#include "Binary.h"
#include "ClassEntry.h"
#include "CoreApi.h"
#include "PluginExports.h"

//
// A server that listens on the network creates for a connection it accepted
// only the classes marked as served to the network; every other class is
// refused there, whoever asks.

// The marks among the class's interface entries. The class answers no such
// interface: the entry only says where the class may be created, and the
// class manager keeps it with the class's record.
inline constexpr char kServedToAnyAccount[] = "IID_ServedToAnyAccount";
inline constexpr char kServedToNetwork[] = "IID_ServedToNetwork";

// Where a class is served, beside its own process and administrators.
enum ServedTo : unsigned { kToAnyAccount = 1, kToNetwork = 2 };

// The marks of where.
inline void AddServedMarks(std::vector<InterfaceEntry>& list, unsigned where) {
  if (where & kToAnyAccount) list.push_back(InterfaceEntry{BaseString(kServedToAnyAccount), Binary()});
  if (where & kToNetwork) list.push_back(InterfaceEntry{BaseString(kServedToNetwork), Binary()});
}

// The interface list of a served class: its own and the marks.
template <class T, unsigned kWhere = kToAnyAccount>
std::vector<InterfaceEntry> ServedFaceIdsOf() {
  std::vector<InterfaceEntry> list = FaceIdsOf<T>();
  AddServedMarks(list, kWhere);
  return list;
}

// The entry of a class that the service creates for any account (and, with
// kToNetwork, for a network peer).
template <class T, unsigned kWhere = kToAnyAccount>
ClassTableEntry MakeServedClassTableEntry(const char* classId, Binary (*classData)() = nullptr) {
  return ClassTableEntry{classId, &ServedFaceIdsOf<T, kWhere>, [] { return ModuleObject<T>::CreateFace(); },
                         classData};
}

// Whether the class manager of this process knows cid as served to any
// account, or to the network; false for a class without a source.
CORELIB_API bool IsServedToAnyAccount(const BaseString& cid);
CORELIB_API bool IsServedToNetwork(const BaseString& cid);
