// logonstandins.so: the single logon store and the password generator that
// the logon library calls. The store keeps, per caller identity, what each
// logon handed it, and is reached in the service through its proxy and
// stub; it lists what it holds in "<data root>/unilogon/records", one line
// per record: caller, name and flag, tab-separated. The generator draws from
// the crypto library's random source.
#include <sys/stat.h>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include "CryptFaces.h"
#include "Error.h"
#include "ErrorCodes.h"
#include "LogonStandins.h"
#include "PluginExports.h"
#include "RemoteMethods.h"
#include "ServedClass.h"
#include "Trace.h"
#include "plat/account.h"
#include "plat/module.h"
#include "plat/process.h"

TRACE_MODULE("standins");

namespace {

constexpr uint32_t kPasswordLength = 14;
// Printable ASCII from '!' to '~'.
constexpr uint8_t kFirstPrintable = 0x21;
constexpr uint8_t kPrintableCount = 0x7E - kFirstPrintable + 1;
// The list of records is the service account's own.
constexpr mode_t kListDirMode = 0700;
constexpr uint32_t kListFileMode = 0600;

struct Record {
  FacePtr<BaseFace> passport;
  bool flag = false;
};

struct Store {
  std::mutex lock;
  // Caller's account name -> name -> record.
  std::map<std::string, std::map<std::string, Record>> records;
};

Store& Records() {
  static Store store;
  return store;
}

// Rewrites the list after a change, the store's lock held: whoever watches
// the stand-in (a person trying the suite, a test) sees what it holds.
void ListRecords(const Store& store) {
  std::string text;
  for (const auto& [caller, names] : store.records)
    for (const auto& [name, record] : names)
      text += caller + '\t' + name + '\t' + (record.flag ? "1\n" : "0\n");
  const std::string dir = plat::DataRoot() + "/unilogon";
  ::mkdir(dir.c_str(), kListDirMode);
  if (!plat::WriteFileAtomic(dir + "/records", text.data(), text.size(), kListFileMode))
    TRACE(1, "cannot list the records in %s", dir.c_str());
}

std::string Caller() {
  const plat::Account account = plat::CurrentAccount();
  return account.domain + "\\" + account.user;
}

class UnilogonImpl : public Unilogon {
 public:
  using Faces = FaceList<Unilogon>;
  void Store(const BaseString& name, const FacePtr<BaseFace>& passport, bool flag) override {
    const std::string caller = Caller();
    TRACE(2, "Store %s for %s (flag %d)", name.c_str(), caller.c_str(), flag ? 1 : 0);
    std::lock_guard<std::mutex> g(Records().lock);
    Records().records[caller][name.c_str()] = Record{passport, flag};
    ListRecords(Records());
  }
  void Operation2() override { throw Error(ERROR_GENERAL, BaseString("Not implemented.")); }
  void Operation3() override { throw Error(ERROR_GENERAL, BaseString("Not implemented.")); }
  void Forget(const BaseString& name) override {
    const std::string caller = Caller();
    TRACE(2, "Forget %s for %s", name.c_str(), caller.c_str());
    std::lock_guard<std::mutex> g(Records().lock);
    auto it = Records().records.find(caller);
    if (it == Records().records.end()) return;
    it->second.erase(name.c_str());
    if (it->second.empty()) Records().records.erase(it);
    ListRecords(Records());
  }
};

class PasswordGeneratorImpl : public PasswordGenerator {
 public:
  using Faces = FaceList<PasswordGenerator>;
  void Operation1() override { throw Error(ERROR_GENERAL, BaseString("Not implemented.")); }
  BaseString Generate() override {
    FacePtr<IID_Rand> random(BaseString("CID_RandImpl"), BaseString(""));
    std::string password;
    // Rejection sampling keeps every printable character equally likely.
    while (password.size() < kPasswordLength) {
      const Binary bytes = random->Generate(kPasswordLength);
      for (uint32_t i = 0; i < bytes.GetSize() && password.size() < kPasswordLength; ++i) {
        const uint8_t b = bytes.GetBegin()[i];
        const uint32_t limit = 256 - 256 % kPrintableCount;
        if (b < limit) password += static_cast<char>(kFirstPrintable + b % kPrintableCount);
      }
    }
    BaseString result(password.c_str());
    plat::WipeSecret(password);
    return result;
  }
};

// The store lives in the service: the logon library calls it across
// processes. Method numbers are the operations' numbers.
using UnilogonMethods = remote::Methods<remote::M<1, &Unilogon::Store>, remote::M<2, &Unilogon::Operation2>,
                                        remote::M<3, &Unilogon::Operation3>, remote::M<4, &Unilogon::Forget>>;

class UnilogonProxy : public RemoteProxy<Unilogon, UnilogonMethods> {
 public:
  void Store(const BaseString& name, const FacePtr<BaseFace>& passport, bool flag) override {
    Call<&Unilogon::Store>(name, passport, flag);
  }
  void Operation2() override { Call<&Unilogon::Operation2>(); }
  void Operation3() override { Call<&Unilogon::Operation3>(); }
  void Forget(const BaseString& name) override { Call<&Unilogon::Forget>(name); }
};

const ClassTableEntry kClasses[] = {
    MakeServedClassTableEntry<UnilogonImpl>("CID_Unilogon"),
    MakeClassTableEntry<PasswordGeneratorImpl>("CID_PasswordGenerator"),
};
const ProxyStubEntry kRemotes[] = {
    MakeRemoteEntry<UnilogonProxy>(),
};

}  // namespace

DEFINE_PLUGIN_EXPORTS_WITH_REMOTES(kClasses, kRemotes, 300)
