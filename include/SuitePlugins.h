#pragma once
// Registers the suite's plug-ins with the class manager from the suite's
// library folder, found as every program of the suite finds it
// (plat/libfolder.h). The class manager's Error says when one cannot be
// registered.
#include <initializer_list>
#include <string>

#include "BaseString.h"
#include "ClassManager.h"
#include "plat/libfolder.h"

// Each named plug-in, from the first library folder that holds it.
inline void RegisterSuitePlugins(std::initializer_list<const char*> libs) {
  for (const char* lib : libs) {
    const std::string path = plat::LibraryFolder(lib) + "/" + lib;
    GetClassMgr()->Register(BaseString(path.c_str()));
  }
}

// Every plug-in of the first library folder that holds `probe`; answers
// that folder.
inline std::string RegisterSuiteFolder(const char* probe) {
  const std::string folder = plat::LibraryFolder(probe);
  GetClassMgr()->Register(BaseString(folder.c_str()));
  return folder;
}
