#pragma once
// Shared set-up of userswitch's tests: the registry bags the library reads,
// and the recorder of the common dialogs.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ClassManager.h"
#include "PersistentProperties.h"
#include "fmtest.h"

namespace ustest {

inline BaseString S(const char* text) { return BaseString(text); }

inline void ClearBag(const char* name) {
  PersistentProperties p;
  p.Open(S(name), false);
  p.DeleteBag();
}

// The values fast user switching reads; a null text or a negative number
// leaves the value out.
struct Settings {
  int logonType = 1;
  const char* gina = nullptr;
  int multipleSessions = 1;
  int fus = 1;
};

inline void Write(const Settings& s) {
  ClearBag("Microsoft\\Windows NT\\CurrentVersion\\Winlogon");
  ClearBag("Kestrune\\Gatemark\\1.0");
  PersistentProperties winlogon, gatemark;
  winlogon.Open(S("Microsoft\\Windows NT\\CurrentVersion\\Winlogon"), false);
  gatemark.Open(S("Kestrune\\Gatemark\\1.0"), false);
  if (s.logonType >= 0) winlogon.SetNumber(S("LogonType"), uint32_t(s.logonType));
  if (s.multipleSessions >= 0) winlogon.SetNumber(S("AllowMultipleTSSessions"), uint32_t(s.multipleSessions));
  if (s.gina) winlogon.SetString(S("GinaDll"), S(s.gina));
  if (s.fus >= 0) gatemark.SetNumber(S("FUS"), uint32_t(s.fus));
}

inline uint32_t Fus() {
  PersistentProperties gatemark;
  gatemark.Open(S("Kestrune\\Gatemark\\1.0"), false);
  return gatemark.GetNumber(S("FUS"), 99);
}

// The recording common dialogs, registered once per process.
struct Dialogs {
  using TakeFn = std::vector<std::string> (*)();
  using AnswerFn = void (*)(int);
  TakeFn take = nullptr;
  AnswerFn answer = nullptr;
  static Dialogs& Get() {
    static Dialogs d = [] {
      const std::string path = fmtest::BinPath("usfakedialogs.so");
      GetClassMgr()->Register(BaseString(path.c_str()));
      void* lib = ::dlopen(path.c_str(), RTLD_NOW);
      Dialogs r;
      r.take = reinterpret_cast<TakeFn>(::dlsym(lib, "UsFakeDialogsTake"));
      r.answer = reinterpret_cast<AnswerFn>(::dlsym(lib, "UsFakeDialogsAnswer"));
      return r;
    }();
    return d;
  }
};

}  // namespace ustest
