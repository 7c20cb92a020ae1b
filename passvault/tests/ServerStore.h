#pragma once
// A user's passport put on the token server as an enrolment leaves it:
// active, with the templates of the passport's biometric driver, saved with
// the user's password as the proof. Shared by the tests and benchmarks that
// need an enrolled server passport before they log on to it.
#include <memory>
#include <mutex>

#include "Binary.h"
#include "PassportData.h"
#include "Properties.h"
#include "wizframe/ParamMap.h"

namespace serverstore {

// ident: the passport's identification string ("PASSPORT", "DATABASE",
// "BIOACCESS"); templates: the exported template set kept under "BIOACCESS".
inline void StoreActive(const BaseString& ident, const Binary& templates, const char* user,
                        const char* password, const BaseString& fullName = BaseString()) {
  auto data = std::make_shared<passvault::PassportDataImpl>();
  data->SetDsn(ident);
  MemoryProperties dsn;
  dsn.SetString(BaseString("DSN"), ident);
  data->LoadPassportData(dsn, 0, nullptr, passvault::kVerifyNone);
  ParamMap map;
  map.Parse(ident);
  {
    std::lock_guard<std::recursive_mutex> guard(data->mLock);
    data->mState = kPassportActive;
    data->mFullName = fullName;
    data->mBio[map.Get("BIOACCESS").c_str()] = templates;
  }
  MemoryProperties proof;
  proof.SetNumber(BaseString("SO"), 0);
  proof.SetString(BaseString("Name"), BaseString(user));
  proof.SetString(BaseString("Password"), BaseString(password));
  data->SavePassportData(3, &proof, passvault::kVerifyPassword);
}

}  // namespace serverstore
