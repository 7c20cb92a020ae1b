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

// The mark among the class's interface entries. The class answers no such
// interface: the entry only says where the class may be created, and the
// class manager keeps it with the class's record.
inline constexpr char kServedToAnyAccount[] = "IID_ServedToAnyAccount";

// The interface list of a class served to any account: its own and the mark.
template <class T>
std::vector<InterfaceEntry> ServedFaceIdsOf() {
  std::vector<InterfaceEntry> list = FaceIdsOf<T>();
  list.push_back(InterfaceEntry{BaseString(kServedToAnyAccount), Binary()});
  return list;
}

// The entry of a class that the service creates for any account.
template <class T>
ClassTableEntry MakeServedClassTableEntry(const char* classId, Binary (*classData)() = nullptr) {
  return ClassTableEntry{classId, &ServedFaceIdsOf<T>, [] { return ModuleObject<T>::CreateFace(); },
                         classData};
}

// Whether the class manager of this process knows cid as served to any
// account; false for a class without a source.
CORELIB_API bool IsServedToAnyAccount(const BaseString& cid);
