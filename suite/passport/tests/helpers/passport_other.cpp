// A client of the passport manager's test service as another account (the
// tests start it through setpriv): does one thing to a local passport, as an
// ordinary account could through "kvserver", and says how it went.
//   identify [IDENT]    opens whoever's finger comes next (of IDENT's type,
//                       else the default type), takes its password
//   open IDENT          opens the passport IDENT names, as a wizard that
//                       edits it does, and prints its ident
//   create NAME         creates a passport of the type, names it NAME by
//                       Init, enrols the finger on the reader and stores it
//   create-named NAME   the same with NAME in the identification string
//   strip NAME          opens NAME by its name, deletes its public objects
//                       and stores it
//   delete NAME         opens NAME by its name, deletes it and stores that
// Exit 0 when it was done (identify prints the passport's ident), 3 when the
// service refused (its error on stderr), 2 on usage errors.
#include <cstdio>
#include <cstring>
#include <string>

#include "PassportManager.h"
#include "PpSetup.h"
#include "passvault/ObjectFaces.h"
#include "passvault/Objects.h"

namespace {

BaseString S(const std::string& s) { return BaseString(s.c_str()); }

FacePtr<Passport> ByName(PassportManager& m, const std::string& name) {
  BaseString ident = S("PASSTYPE=LocalPassport;PASSPORT=" + name);
  return m.OpenPassport(nullptr, ident, 0);
}

int Act(const std::string& action, const std::string& name) {
  FacePtr<PassportManager> m(S("CID_PassportManager"), S("kvserver"));
  if (action == "identify") {
    BaseString ident = S(name);
    MemoryProperties none;
    FacePtr<Passport> p = m->OpenPassport(&none, ident, 1);
    const Binary password = p->GetImpersonatePassword();
    std::printf("%s\n", ident.c_str());
    return password.IsEmpty() ? 3 : 0;
  }
  if (action == "open") {
    BaseString ident = S(name);
    FacePtr<Passport> p = m->OpenPassport(nullptr, ident, 0);
    std::printf("%s\n", ident.c_str());
    return 0;
  }
  if (action == "create" || action == "create-named") {
    const bool named = action == "create-named";
    FacePtr<Passport> p = m->CreatePassport(
        nullptr, S(named ? "PASSTYPE=LocalPassport;PASSPORT=" + name : "PASSTYPE=LocalPassport"));
    p->Init(0, 0, S(name), 0, 1, S(name));
    p->Enroll(nullptr);
    p->Update();
    return 0;
  }
  if (action == "strip") {
    FacePtr<Passport> p = ByName(*m, name);
    MemoryProperties pattern;
    pattern.SetNumber(BaseString(passvault::attr::kClass), passvault::kPublicKey);
    for (const FacePtr<BaseFace>& o : p->FindObjects(&pattern)) FacePtr<PassportObject>(o)->Delete();
    p->Update();
    return 0;
  }
  if (action == "delete") {
    FacePtr<Passport> p = ByName(*m, name);
    p->Delete();
    p->Update();
    return 0;
  }
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || (argc < 3 && std::strcmp(argv[1], "identify") != 0)) {
    std::fprintf(stderr,
                 "usage: passport_other identify | open IDENT | create|create-named|strip|delete NAME\n");
    return 2;
  }
  try {
    PpRegister(false);
    return Act(argv[1], argc > 2 ? argv[2] : "");
  } catch (const Error& e) {
    std::fprintf(stderr, "passport_other: %s\n", e.Format().c_str());
    return 3;
  }
}
