#pragma once
// For the picture tools (dlgshot, wizshot, sensorshot): registers the named
// plug-ins with the class manager, found in the program's folder when built
// or in the library folder when installed. The including program defines
// FM_BIN_TO_LIB, the way from its folder to the library folder.
#include <filesystem>
#include <initializer_list>
#include <string>

#include "BaseString.h"
#include "ClassManager.h"
#include "plat/module.h"

inline void RegisterPluginsBesideProgram(std::initializer_list<const char*> libs) {
  const std::string self = plat::ModuleFileName(
      plat::ModuleOfAddress(reinterpret_cast<const void*>(&RegisterPluginsBesideProgram)));
  const std::string dir = std::filesystem::path(self).parent_path().string();
  for (const char* lib : libs)
    for (const std::string& c : {dir + "/" + lib, dir + "/" FM_BIN_TO_LIB "/" + lib})
      if (std::filesystem::exists(c)) {
        GetClassMgr()->Register(BaseString(c.c_str()));
        break;
      }
}
