#pragma once
// Registers the remote manager and the test plug-in with the class manager
// of this process; both lie beside the running program.
#include <unistd.h>
#include <string>
#include "ClassManager.h"

inline std::string RtBinDir() {
  char buffer[4096];
  const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  std::string path(buffer, n > 0 ? size_t(n) : 0);
  return path.substr(0, path.rfind('/'));
}

inline void RtRegister() {
  static const bool done = [] {
    GetClassMgr()->Register(BaseString((RtBinDir() + "/remote.so").c_str()));
    GetClassMgr()->Register(BaseString((RtBinDir() + "/remotetestlib.so").c_str()));
    return true;
  }();
  (void)done;
}
