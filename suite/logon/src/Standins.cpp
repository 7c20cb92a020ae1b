// logonstandins.so: the single logon store and the password generator that
// the logon library calls. The store keeps, per calling account (the one
// the service serves the call for), what each logon handed it, and is
// reached in the service through its proxy and stub. Every account may call
// it, so what one account keeps is bounded (names of 1 to 256 characters
// without control characters, at most 32 of them) and its own: it lists
// what it holds for an account in "<data root>/unilogon/records.<uid>", one
// line per record: caller, name and flag, tab-separated, '%' and control
// characters percent-encoded. A change rewrites only the caller's list. The
// generator draws from the crypto library's random source.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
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
#include "plat/error.h"
#include "plat/module.h"
#include "plat/process.h"
#include "plat/text.h"
#include "plat/unicode.h"

TRACE_MODULE("standins");

namespace {

constexpr uint32_t kPasswordLength = 14;
// Printable ASCII from '!' to '~'.
constexpr uint8_t kFirstPrintable = 0x21;
constexpr uint8_t kPrintableCount = 0x7E - kFirstPrintable + 1;
// The lists of records are the service account's own.
constexpr mode_t kListDirMode = 0700;
constexpr uint32_t kListFileMode = 0600;
// What one account may keep: as many names as a person has logons to
// remember, each as long as a user name may be.
constexpr size_t kMaxNameLength = 256;
constexpr size_t kMaxNamesPerAccount = 32;

struct Record {
  FacePtr<BaseFace> passport;
  bool flag = false;
};

std::string ListDir() { return plat::DataRoot() + "/unilogon"; }

struct Store {
  // A list whose writer was killed leaves its temporary file: gone when the
  // store starts, before anything writes.
  Store() {
    plat::RemoveUnfinishedWrites(ListDir(),
                                 [](const std::string& name) { return name.starts_with("records"); });
  }
  std::mutex lock;
  // Calling account -> name -> record.
  std::map<uid_t, std::map<std::string, Record>> records;
  bool oldListGone = false;
};

Store& Records() {
  static Store store;
  return store;
}

// A field of a list line: '%' and every control character encoded, so no
// text can end a field or a line.
std::string ListField(const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7F || c == '%') {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

Error ListError(const char* what, const std::string& path, uint32_t system) {
  return MakeFileError(
      ERROR_UNILOGON_STORE,
      BaseString(("The single logon store cannot " + std::string(what) + " '" + path + "'.").c_str()),
      system);
}

// Rewrites the caller's list after a change, the store's lock held: whoever
// watches the stand-in (a person trying the suite, a test) sees what it
// holds. An account that keeps nothing has no list. Throws when the list
// could not be written (or removed): the change is then not made.
void ListRecords(Store& store, uid_t uid, const std::string& caller) {
  const std::string dir = ListDir();
  ::mkdir(dir.c_str(), kListDirMode);
  if (!store.oldListGone) {
    // The one list of every account that earlier versions kept: it only
    // mirrored a former run's memory, and would stay stale.
    ::unlink((dir + "/records").c_str());
    store.oldListGone = true;
  }
  const std::string path = dir + "/records." + std::to_string(uid);
  const auto it = store.records.find(uid);
  if (it == store.records.end()) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
      throw ListError("remove", path, plat::Win32FromErrno(errno));
    return;
  }
  std::string text;
  for (const auto& [name, record] : it->second)
    text += ListField(caller) + '\t' + ListField(name) + '\t' + (record.flag ? "1\n" : "0\n");
  if (!plat::WriteFileAtomic(path, text.data(), text.size(), kListFileMode))
    throw ListError("write", path, plat::GetLastError());
}

std::string CallerName(const plat::Account& account) { return account.domain + "\\" + account.user; }

// A name the store keeps: 1 to 256 characters of text, that is well-formed
// UTF-8 without a control character (C0, DEL or C1) or a format character
// (with one it would show as another name).
std::string CheckedName(const BaseString& name) {
  const size_t length = name.GetLength();
  if (length == 0 || length > kMaxNameLength)
    throw Error(ERROR_UNILOGON_NAME, BaseString("A single logon name has 1 to 256 characters."));
  std::string text = name.c_str();
  if (!plat::IsUtf8Text(text.data(), text.size()))
    throw Error(ERROR_UNILOGON_NAME,
                BaseString("A single logon name is UTF-8 text without control characters."));
  if (plat::unicode::HasFormatCharacter(text.data(), text.size()))
    throw Error(ERROR_UNILOGON_NAME,
                BaseString("A single logon name holds no invisible or bidirectional format character."));
  return text;
}

class UnilogonImpl : public Unilogon {
 public:
  using Faces = FaceList<Unilogon>;
  void Store(const BaseString& name, const FacePtr<BaseFace>& passport, bool flag) override {
    const std::string key = CheckedName(name);
    const plat::Account caller = plat::CurrentAccount();
    TRACE(2, "Store %s for %u (flag %d)", key.c_str(), unsigned(caller.uid), flag ? 1 : 0);
    std::lock_guard<std::mutex> g(Records().lock);
    auto& mine = Records().records[caller.uid];
    if (mine.count(key) == 0 && mine.size() >= kMaxNamesPerAccount)
      throw Error(ERROR_UNILOGON_FULL, BaseString("This account keeps 32 single logon names already."));
    const auto before = mine.find(key);
    const std::optional<Record> kept =
        before == mine.end() ? std::nullopt : std::optional<Record>(before->second);
    mine[key] = Record{passport, flag};
    try {
      ListRecords(Records(), caller.uid, CallerName(caller));
    } catch (const Error&) {
      // Not stored unless listed: the call fails and the store holds what
      // it held.
      if (kept)
        mine[key] = *kept;
      else
        mine.erase(key);
      if (mine.empty()) Records().records.erase(caller.uid);
      throw;
    }
  }
  void Operation2() override { throw Error(ERROR_GENERAL, BaseString("Not implemented.")); }
  void Operation3() override { throw Error(ERROR_GENERAL, BaseString("Not implemented.")); }
  void Forget(const BaseString& name) override {
    const std::string key = CheckedName(name);
    const plat::Account caller = plat::CurrentAccount();
    TRACE(2, "Forget %s for %u", key.c_str(), unsigned(caller.uid));
    std::lock_guard<std::mutex> g(Records().lock);
    auto it = Records().records.find(caller.uid);
    if (it == Records().records.end()) return;
    const auto at = it->second.find(key);
    if (at == it->second.end()) return;
    const Record kept = at->second;
    it->second.erase(at);
    if (it->second.empty()) Records().records.erase(it);
    try {
      ListRecords(Records(), caller.uid, CallerName(caller));
    } catch (const Error&) {
      Records().records[caller.uid][key] = kept;
      throw;
    }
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
