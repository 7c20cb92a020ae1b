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
//   manage IDENT PASSWORD
//                       what the wizard that manages a passport does to the
//                       one IDENT names: opens it by its name, logs on with
//                       the finger the test lays on the sensor, goes on only
//                       with the account's own passport, stores PASSWORD in
//                       its user record; then opens it again (another
//                       finger) and prints whether the record holds PASSWORD
//   delete-server       what the passport tab does to delete the account's
//                       passport on the token server of the default type:
//                       logs on to the server's administration as the
//                       account (NTLM) and deletes it there
// Exit 0 when it was done (identify prints the passport's ident), 3 when the
// service or the token server refused or holds nothing to delete (the error
// on stderr), 2 on usage errors.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Accounts.h"
#include "PassportFill.h"
#include "PassportManager.h"
#include "PpSetup.h"
#include "ServerUser.h"
#include "passvault/ObjectFaces.h"
#include "passvault/Objects.h"
#include "passwiz/UserRecord.h"
#include "plat/ascii.h"
#include "plat/directory.h"

namespace {

BaseString S(const std::string& s) { return BaseString(s.c_str()); }

FacePtr<Passport> ByName(PassportManager& m, const std::string& name) {
  BaseString ident = S("PASSTYPE=LocalPassport;PASSPORT=" + name);
  return m.OpenPassport(nullptr, ident, 0);
}

int Act(const std::string& action, const std::string& name, const std::string& password) {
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
  if (action == "manage") {
    BaseString ident = S(name);
    FacePtr<Passport> p = m->OpenPassport(nullptr, ident, 0);
    p->Logon(nullptr, false);
    BaseString domain;
    const BaseString account = passwiz::GetCurrentAccount(domain);
    const BaseString owner = p->GetInfo().GetString(S("FNAME"), S(""));
    if (!passwiz::IsOwnPassport(owner, account, domain, true)) {
      std::fprintf(stderr, "passport_other: the passport of '%s' is not this account's\n", owner.c_str());
      return 3;
    }
    // The bag as the passport tab hands it to the wizard, with the password
    // the person typed.
    MemoryProperties bag;
    bag.SetString(S("User"), account);
    bag.SetString(S("Domain"), plat::AsciiEqualNoCase(domain.c_str(), plat::ComputerName()) ? S("") : domain);
    bag.SetNumber(S("PassPresent"), 1);
    bag.SetString(S("Password"), S(password));
    passwiz::FillPassport(*p, bag, true, S(plat::ComputerName()), [](const BaseString&) {});
    p.Release();
    BaseString again = S(name);
    FacePtr<Passport> q = m->OpenPassport(nullptr, again, 0);
    q->Logon(nullptr, false);
    const std::vector<FacePtr<BaseFace>> records =
        passwiz::FindRecords(*q, passwiz::RecordTemplate(true, false));
    if (records.size() != 1) return 3;
    const MemoryProperties record = passwiz::ReadRecord(records[0]);
    const bool changed =
        std::string(record.GetString(S(passwiz::kRecordPassword), S("")).c_str()) == password;
    std::printf("password %s\n", changed ? "changed" : "unchanged");
    return 0;
  }
  if (action == "delete-server") {
    BaseString domain;
    const BaseString account = passwiz::GetCurrentAccount(domain);
    FacePtr<PassportServer::Administration> administration = passwiz::OpenServerAdministration(*m);
    if (!administration || !administration->HasPassport(account)) return 3;
    if (!passwiz::LogonByName(*administration, account, domain)) return 3;
    administration->DeletePassport(account);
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
  if (argc < 2 ||
      (argc < 3 && std::strcmp(argv[1], "identify") != 0 && std::strcmp(argv[1], "delete-server") != 0) ||
      (argc < 4 && std::strcmp(argv[1], "manage") == 0)) {
    std::fprintf(stderr,
                 "usage: passport_other identify | delete-server | open IDENT | manage IDENT PASSWORD |\n"
                 "       create|create-named|strip|delete NAME\n");
    return 2;
  }
  try {
    // The managing wizard's logon reads the finger in the sensor's real
    // dialogs, which end by themselves once it matches.
    const bool manage = std::strcmp(argv[1], "manage") == 0;
    PpRegister(false, !manage);
    if (manage) GetClassMgr()->Register(BaseString(fmpaths::Find("sensorgui.so").c_str()));
    // The tab reaches the token server from this process.
    if (std::strcmp(argv[1], "delete-server") == 0)
      for (const char* lib : {"config.so", "hostclient.so", "tlsproto.so"})
        GetClassMgr()->Register(BaseString(fmpaths::Find(lib).c_str()));
    return Act(argv[1], argc > 2 ? argv[2] : "", argc > 3 ? argv[3] : "");
  } catch (const Error& e) {
    std::fprintf(stderr, "passport_other: %s\n", e.Format().c_str());
    for (uint32_t i = 1; i < e.GetLayerCount(); ++i) std::fprintf(stderr, "  %s\n", e.GetText(i).c_str());
    return 3;
  }
}
