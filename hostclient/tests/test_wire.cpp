// The token-server interfaces on the wire: for every operation the method
// number and the exact bytes of request and reply, the locator's numbers
// that differ from its slot order, the faces beside the archive, and list
// counts that cannot fit the bytes left.
#include <gtest/gtest.h>
#include <cstring>
#include <functional>
#include "Error.h"
#include "WireTest.h"
#include "plat/caller.h"
#include "plat/error.h"
#include "plat/text.h"

namespace {

using namespace wiretest;
using PassportServer::Administration;
using PassportServer::AdministrationFactory;
using PassportServer::Enumerator;
using PassportServer::NTLogonClient;

// The expected bytes of one message, built field by field.
class Msg {
 public:
  Msg& U8(uint8_t v) {
    Head();
    mBytes.push_back(v);
    return *this;
  }
  // Appends the value low byte first, so U32(0x1234) adds 34 12 00 00.
  Msg& U32(uint32_t v) {
    Head();
    for (int i = 0; i < 4; ++i) mBytes.push_back(uint8_t(v >> (8 * i)));
    return *this;
  }
  // String record: length with terminator, code page, text, terminator.
  Msg& Str(const std::string& s) {
    // An empty string is the count 0 alone, four bytes with no code page and no terminator. The
    // list tests further down count on this as the smallest string.
    if (s.empty()) return U32(0);
    // For "ann" this gives the count 4, the code page word, then 61 6E 6E 00, twelve bytes in all.
    // The code page is asked for at run time, so the expectation holds whatever GetACP answers.
    // The text goes straight into mBytes because U32 has already put the header there.
    U32(uint32_t(s.size() + 1)).U32(plat::GetACP());
    for (char c : s) mBytes.push_back(uint8_t(c));
    mBytes.push_back(0);
    return *this;
  }
  // Empty data still writes its length, so Bin({}) is a count of 0 and not an empty message.
  Msg& Bin(const Bytes& data) {
    U32(uint32_t(data.size()));
    mBytes.insert(mBytes.end(), data.begin(), data.end());
    return *this;
  }
  // A bag is one fixed word, the number of entries, then the entries. At eight bytes, the empty
  // bag is the smallest one.
  Msg& EmptyBag() { return U32(0x80000001).U32(0); }
  // After the entry's name comes its type, 1 for a number and 2 for a string in StringBag, and
  // then the value in the form that type needs.
  Msg& NumberBag(const std::string& name, uint32_t value) {
    return U32(0x80000001).U32(1).Str(name).U32(1).U32(value);
  }
  Msg& StringBag(const std::string& name, const std::string& value) {
    return U32(0x80000001).U32(1).Str(name).U32(2).Str(value);
  }
  // A Msg to which nothing was added yields no bytes at all, not even the header. Tests therefore
  // write Msg() for a call without arguments or a reply without values.
  Bytes Get() const { return mBytes; }

 private:
  // The archive header comes before the first field.
  void Head() {
    // Writes the header only while the buffer is empty, so it appears once however many fields
    // follow. U8 and U32 both call this first, and the longer records start with a U32.
    if (mBytes.empty()) mBytes = {0x00, 0x13, 0x48, 0x5B};
  }
  Bytes mBytes;
};

// Makes a real property bag to pass to a call or return from a fake. The Msg member of the same
// name writes the bytes that such a bag should turn into.
MemoryProperties NumberBag(const char* name, uint32_t value) {
  MemoryProperties bag;
  bag.SetNumber(BaseString(name), value);
  return bag;
}
MemoryProperties StringBag(const char* name, const char* value) {
  MemoryProperties bag;
  bag.SetString(BaseString(name), BaseString(value));
  return bag;
}

// ---- fakes that record their arguments and answer fixed values ----

class FakeEnumerator : public Enumerator {
 public:
  using Faces = FaceList<Enumerator>;
  void Reset() override { ++resets; }
  // Returns two bags whatever count is asked for. The test can then tell the count that went out,
  // kept in asked, from the length of the list that came back.
  std::vector<MemoryProperties> Next(uint32_t count) override {
    asked = count;
    return {NumberBag("A", 1), StringBag("B", "x")};
  }
  int resets = 0;
  uint32_t asked = 0;
};

// Begin, Logon and the operations that change something add a line to calls, in the order they
// arrive. The pure queries only answer, so they leave no trace there and a test checks them by
// their reply.
class FakeAdministration : public Administration {
 public:
  using Faces = FaceList<Administration>;
  void Begin() override { calls.push_back("Begin"); }
  // Answers on two ways at once, the return value and the reply bag, so the wire has to carry
  // both.
  bool Logon(const Properties& request, Properties& reply) override {
    calls.push_back(std::string("Logon ") + request.GetString(BaseString("Name"), BaseString("")).c_str());
    reply.SetNumber(BaseString("R"), 7);
    return true;
  }
  // Hands out the same enumerator at each call, the one made together with this fake.
  FacePtr<Enumerator> GetEnumerator() override { return FacePtr<Enumerator>(enumerator.Get()); }
  MemoryProperties GetUserInfo(const BaseString& user) override { return StringBag("U", user.c_str()); }
  void DeletePassport(const BaseString& user) override {
    calls.push_back(std::string("Delete ") + user.c_str());
  }
  void SetUserFlag(const BaseString& user, bool flag) override {
    calls.push_back(std::string("Flag ") + user.c_str() + (flag ? " 1" : " 0"));
  }
  bool GetUserFlag(const BaseString&) override { return false; }
  bool HasPassport(const BaseString& user) override { return std::string(user.c_str()) == "ann"; }
  // Records the size of the data and not its content, so empty data for ann shows up as "Create
  // ann 0 ann".
  void CreateUser(const BaseString& user, const Binary& data, const BaseString& fullName) override {
    calls.push_back(std::string("Create ") + user.c_str() + " " + std::to_string(data.GetSize()) + " " +
                    fullName.c_str());
  }
  void SetUserSettings(const BaseString& user, const Properties& settings) override {
    calls.push_back(std::string("Set ") + user.c_str() + " " +
                    std::to_string(settings.GetNumber(BaseString("S"), 0)));
  }
  MemoryProperties GetUserSettings(const BaseString&) override { return MemoryProperties(); }
  // The second name is empty on purpose: it has to keep its place in the list and not be dropped.
  std::vector<BaseString> ListNames(const BaseString&) override { return {BaseString("a"), BaseString("")}; }
  MemoryProperties GetSettings() override { return StringBag("LogonType", "1,3"); }
  FacePtr<ModuleObject<FakeEnumerator>> enumerator = ModuleObject<FakeEnumerator>::CreateObject();
  std::vector<std::string> calls;
};

class FakeFactory : public AdministrationFactory {
 public:
  using Faces = FaceList<AdministrationFactory>;
  // Returns whatever the test last put into modules. The list starts empty, which gives the case
  // without modules first.
  std::vector<ModuleStatus> GetModulesStatus() override { return modules; }
  FacePtr<Administration> OpenAdministration(const BaseString& id) override {
    opened = id.c_str();
    return FacePtr<Administration>(admin.Get());
  }
  MemoryProperties GetProperties() override { return NumberBag("P", 2); }
  std::vector<ModuleStatus> modules;
  std::string opened;
  FacePtr<ModuleObject<FakeAdministration>> admin = ModuleObject<FakeAdministration>::CreateObject();
};

class FakeData : public ServerBioPassport::Data {
 public:
  using Faces = FaceList<ServerBioPassport::Data>;
  MemoryProperties Load(uint32_t level) override { return NumberBag("ST", level); }
  // The result depends on both arguments, so a lost or swapped one shows: a VR of 40 stored at
  // level 2 gives 42.
  uint32_t Store(const Properties& data, uint32_t level) override {
    return data.GetNumber(BaseString("VR"), 0) + level;
  }
  // Fills the reply whatever the request says, but succeeds only when SO is 1, so true also proves
  // that the request arrived.
  bool Verify(const Properties& request, Properties& reply) override {
    reply.SetString(BaseString("Challenge"), BaseString("c"));
    return request.GetNumber(BaseString("SO"), 0) == 1;
  }
  Binary GetRaw() override { return Binary(reinterpret_cast<const uint8_t*>("\x01\x02"), 2); }
};

class FakeBioFactory : public ServerBioPassport::Factory {
 public:
  using Faces = FaceList<ServerBioPassport::Factory>;
  FacePtr<ServerBioPassport::Data> Open(const Properties& id) override {
    // This one ID gives a null face, which lets a test see how a missing object crosses the wire.
    if (id.GetString(BaseString("ID"), BaseString("")).Compare("nobody") == 0) return {};
    return FacePtr<ServerBioPassport::Data>(data.Get());
  }
  // Echoes the request but returns false, to show that the out value is carried even when the
  // result is false.
  bool Exchange(const Binary& request, Binary& reply) override {
    reply = request;
    return false;
  }
  FacePtr<ModuleObject<FakeData>> data = ModuleObject<FakeData>::CreateObject();
};

class FakeLocator : public TokenServerLocator {
 public:
  using Faces = FaceList<TokenServerLocator>;
  FacePtr<BaseFace> GetServerObject(const BaseString& cid, const BaseString& db) override {
    // Joins both arguments, so class C with an empty database reads "C@". The string stays empty
    // until the first call, and that is how a test can tell that a request never got this far.
    asked = std::string(cid.c_str()) + "@" + db.c_str();
    return FacePtr<BaseFace>(static_cast<BaseFace*>(other.Get()));
  }
  BaseString GetLastBinding(const BaseString& db) override { return BaseString("ssl://") + db; }
  BaseString GetDefault() override { return BaseString("CORP"); }
  std::vector<BaseString> GetDatabases() override { return {BaseString("A"), BaseString("B")}; }
  std::string asked;
  FacePtr<ModuleObject<FakeData>> other = ModuleObject<FakeData>::CreateObject();
};

class FakeNtClient : public NTLogonClient {
 public:
  using Faces = FaceList<NTLogonClient>;
  Binary Start() override { return Binary(reinterpret_cast<const uint8_t*>("N"), 1); }
  // Appends one byte to the challenge, turning "N" into "N!", so the reply cannot be mistaken for
  // the request sent back unchanged.
  Binary Finish(const Binary& challenge) override {
    Binary out = challenge;
    out.Append(reinterpret_cast<const uint8_t*>("!"), 1);
    return out;
  }
};

class FakeRefresh : public ConfigurationRefresh {
 public:
  using Faces = FaceList<ConfigurationRefresh>;
  void Changed(const BaseString& key) override { keys.push_back(key.c_str()); }
  std::vector<std::string> keys;
};

class WireTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The texts of the marshalling errors.
    GetClassMgr()->Register(BaseString(fmtest::BinPath("remote.so").c_str()));
  }
  // One call: its number and both messages.
  template <class X>
  void Expect(Wired<X>& w, const std::function<void()>& call, uint32_t method, const Msg& request,
              const Msg& reply, std::vector<std::string> replyFaces = {}) {
    // These checks are shared by many calls, so a failure has to name the face and the method to
    // be of use.
    SCOPED_TRACE(testing::Message() << X::FaceId() << " method " << method);
    // The call has to run before the checks, because it fills the record in w.line that they read.
    // The record describes the latest call, so one Wired can serve several calls in a row.
    call();
    EXPECT_EQ(method, w.line->method);
    EXPECT_EQ(request.Get(), w.line->requestBytes);
    EXPECT_EQ(reply.Get(), w.line->replyBytes);
    // Faces travel beside the bytes. With the default empty list, a call that returns no face is
    // also checked for not passing one.
    EXPECT_EQ(replyFaces, w.line->replyFaces);
    // None of the operations tested here takes a face as an argument.
    EXPECT_TRUE(w.line->requestFaces.empty());
  }
  // Handed to each Wire made in the test, so several proxies of one test share it. Being
  // recursive, it lets a thread that already holds it lock it again.
  std::recursive_mutex mLock;
};

TEST_F(WireTest, AdministrationFactoryCarriesModulesFacesAndBags) {
  auto target = ModuleObject<FakeFactory>::CreateObject();
  auto w = Wire<AdministrationFactory>(target.Get(), mLock);

  // No module: the single count 0.
  std::vector<ModuleStatus> got;
  Expect(
      w, [&] { got = w.proxy->GetModulesStatus(); }, 1, Msg(), Msg().U32(0));
  EXPECT_TRUE(got.empty());

  // Sets all the fields to different values and leaves secondText empty, so that a swapped field
  // or a skipped empty string shifts the expected bytes.
  ModuleStatus m;
  m.identifier = BaseString("ldap");
  m.secondText = BaseString("");
  m.displayName = BaseString("Dir");
  m.servedNames = {BaseString("CORP"), BaseString("X")};
  m.report = BaseString("ok");
  m.status.SetNumber(BaseString("Oper"), 1);
  // The proxy made above stays in use. The next call reads the new list from the same target.
  target->modules = {m};
  // The order on the wire is identifier, second text, display name, the count of served names and
  // the names, report, and the status bag last. The empty second text is the lone 0 between "ldap"
  // and "Dir".
  Expect(
      w, [&] { got = w.proxy->GetModulesStatus(); }, 1, Msg(),
      Msg().U32(1).Str("ldap").Str("").Str("Dir").U32(2).Str("CORP").Str("X").Str("ok").NumberBag("Oper", 1));
  ASSERT_EQ(1u, got.size());
  EXPECT_STREQ("Dir", got[0].displayName.c_str());
  ASSERT_EQ(2u, got[0].servedNames.size());
  EXPECT_STREQ("X", got[0].servedNames[1].c_str());
  EXPECT_EQ(1u, got[0].status.GetNumber(BaseString("Oper"), 0));

  FacePtr<Administration> admin;
  // A returned face adds nothing to the bytes: the reply is empty and only the face list names the
  // interface.
  Expect(w, [&] { admin = w.proxy->OpenAdministration(BaseString("ldap")); }, 2, Msg().Str("ldap"), Msg(),
         {"IID_PassportServer::Administration"});
  EXPECT_EQ("ldap", target->opened);
  // In this process the face crosses as it is.
  EXPECT_EQ(static_cast<Administration*>(target->admin.Get()), admin.Get());

  MemoryProperties props;
  Expect(
      w, [&] { props = w.proxy->GetProperties(); }, 3, Msg(), Msg().NumberBag("P", 2));
  EXPECT_EQ(2u, props.GetNumber(BaseString("P"), 0));
}

TEST_F(WireTest, AdministrationOperationsOneToThirteen) {
  auto target = ModuleObject<FakeAdministration>::CreateObject();
  auto w = Wire<Administration>(target.Get(), mLock);
  auto& p = w.proxy;
  const BaseString ann("ann");

  Expect(
      w, [&] { p->Begin(); }, 1, Msg(), Msg());
  bool ok = false;
  MemoryProperties reply;
  // The reply carries the bool first, as one byte, and the bag after it.
  Expect(
      w, [&] { ok = p->Logon(StringBag("Name", "ann"), reply); }, 2, Msg().StringBag("Name", "ann"),
      Msg().U8(1).NumberBag("R", 7));
  EXPECT_TRUE(ok);
  EXPECT_EQ(7u, reply.GetNumber(BaseString("R"), 0));
  Expect(w, [&] { p->GetEnumerator(); }, 3, Msg(), Msg(), {"IID_PassportServer::Enumerator"});
  Expect(
      w, [&] { p->GetUserInfo(ann); }, 4, Msg().Str("ann"), Msg().StringBag("U", "ann"));
  Expect(
      w, [&] { p->DeletePassport(ann); }, 5, Msg().Str("ann"), Msg());
  // The bool is one byte after the string.
  Expect(
      w, [&] { p->SetUserFlag(ann, true); }, 6, Msg().Str("ann").U8(1), Msg());
  Expect(
      w, [&] { ok = p->GetUserFlag(ann); }, 7, Msg().Str("ann"), Msg().U8(0));
  EXPECT_FALSE(ok);
  Expect(
      w, [&] { ok = p->HasPassport(ann); }, 8, Msg().Str("ann"), Msg().U8(1));
  EXPECT_TRUE(ok);
  // Empty data between two strings is a length of 0, so the full name follows directly after those
  // four bytes.
  Expect(
      w, [&] { p->CreateUser(ann, Binary(), ann); }, 9, Msg().Str("ann").Bin({}).Str("ann"), Msg());
  Expect(
      w, [&] { p->SetUserSettings(ann, NumberBag("S", 3)); }, 10, Msg().Str("ann").NumberBag("S", 3), Msg());
  // An empty bag is still written out in full, eight bytes after the header, unlike the reply of
  // an operation that returns nothing.
  Expect(
      w, [&] { p->GetUserSettings(ann); }, 11, Msg().Str("ann"), Msg().EmptyBag());
  std::vector<BaseString> names;
  // The empty second name takes four bytes at the end of the reply and comes back as a list
  // element of its own.
  Expect(
      w, [&] { names = p->ListNames(BaseString("a*")); }, 12, Msg().Str("a*"), Msg().U32(2).Str("a").Str(""));
  ASSERT_EQ(2u, names.size());
  EXPECT_STREQ("", names[1].c_str());
  MemoryProperties settings;
  Expect(
      w, [&] { settings = p->GetSettings(); }, 13, Msg(), Msg().StringBag("LogonType", "1,3"));
  EXPECT_STREQ("1,3", settings.GetString(BaseString("LogonType"), BaseString("")).c_str());

  // Six entries for thirteen calls, because the fake's queries record nothing. The order shows
  // that each recorded call reached the target once.
  EXPECT_EQ((std::vector<std::string>{"Begin", "Logon ann", "Delete ann", "Flag ann 1", "Create ann 0 ann",
                                      "Set ann 3"}),
            target->calls);
}

TEST_F(WireTest, EnumeratorAndServerPassportOperations) {
  auto e = ModuleObject<FakeEnumerator>::CreateObject();
  auto we = Wire<Enumerator>(e.Get(), mLock);
  Expect(
      we, [&] { we.proxy->Reset(); }, 1, Msg(), Msg());
  std::vector<MemoryProperties> bags;
  // Five are asked for and two come back. The reply carries the length of the list itself, not the
  // number requested.
  Expect(
      we, [&] { bags = we.proxy->Next(5); }, 2, Msg().U32(5),
      Msg().U32(2).NumberBag("A", 1).StringBag("B", "x"));
  EXPECT_EQ(5u, e->asked);
  ASSERT_EQ(2u, bags.size());
  EXPECT_STREQ("x", bags[1].GetString(BaseString("B"), BaseString("")).c_str());

  auto d = ModuleObject<FakeData>::CreateObject();
  auto wd = Wire<ServerBioPassport::Data>(d.Get(), mLock);
  Expect(
      wd, [&] { wd.proxy->Load(3); }, 1, Msg().U32(3), Msg().NumberBag("ST", 3));
  uint32_t version = 0;
  // The bag comes before the level, in the order of the arguments. The fake adds 40 and 2, so the
  // 42 proves that both were read back correctly.
  Expect(
      wd, [&] { version = wd.proxy->Store(NumberBag("VR", 40), 2); }, 2, Msg().NumberBag("VR", 40).U32(2),
      Msg().U32(42));
  EXPECT_EQ(42u, version);
  MemoryProperties reply;
  bool ok = false;
  Expect(
      wd, [&] { ok = wd.proxy->Verify(NumberBag("SO", 1), reply); }, 3, Msg().NumberBag("SO", 1),
      Msg().U8(1).StringBag("Challenge", "c"));
  EXPECT_TRUE(ok);
  EXPECT_STREQ("c", reply.GetString(BaseString("Challenge"), BaseString("")).c_str());
  Binary raw;
  Expect(
      wd, [&] { raw = wd.proxy->GetRaw(); }, 4, Msg(), Msg().Bin({1, 2}));
  EXPECT_EQ(2u, raw.GetSize());

  auto f = ModuleObject<FakeBioFactory>::CreateObject();
  auto wf = Wire<ServerBioPassport::Factory>(f.Get(), mLock);
  FacePtr<ServerBioPassport::Data> data;
  // First the case with an object, so that data is not null and the next call has to replace it.
  Expect(wf, [&] { data = wf.proxy->Open(StringBag("ID", "ann")); }, 1, Msg().StringBag("ID", "ann"), Msg(),
         {"IID_ServerBioPassport::Data"});
  EXPECT_NE(nullptr, data.Get());
  // A null face still takes its place in the face list.
  Expect(wf, [&] { data = wf.proxy->Open(StringBag("ID", "nobody")); }, 1, Msg().StringBag("ID", "nobody"),
         Msg(), {"IID_ServerBioPassport::Data"});
  EXPECT_EQ(nullptr, data.Get());
  Binary out;
  // The result byte 0 comes first and the binary after it. The out value must reach the caller
  // although the operation returned false.
  Expect(
      wf, [&] { ok = wf.proxy->Exchange(Binary(reinterpret_cast<const uint8_t*>("\x09"), 1), out); }, 2,
      Msg().Bin({9}), Msg().U8(0).Bin({9}));
  EXPECT_FALSE(ok);
  EXPECT_EQ(1u, out.GetSize());
}

// The service's locator connects under the machine's identity: what it
// makes on a token server for a call served for another account that is no
// administrator is refused by its stub, naming the class, before the
// locator is asked. Root's calls, and the service's own, go through.
TEST_F(WireTest, TheLocatorsStubMakesNoServerObjectForAnotherAccount) {
  auto l = ModuleObject<FakeLocator>::CreateObject();
  auto w = Wire<TokenServerLocator>(l.Get(), mLock);
  // Tries both factory classes, since a check covering only one of them would leave the other open
  // to such a caller.
  for (const char* cid : {hostclient::kAdministrationFactoryClass, hostclient::kBioTokenFactoryClass}) {
    // Lives to the end of the loop body, so GetDefault below is called for this account as well
    // and shows that only making objects is refused.
    const plat::CallAs nobody(65534);
    try {
      w.proxy->GetServerObject(BaseString(cid), BaseString(""));
      ADD_FAILURE() << cid << " was made";
    } catch (const Error& e) {
      EXPECT_TRUE(e.HasCode(plat::ERROR_ACCESS_DENIED)) << e.Format().c_str();
      // The text has to contain the class name, so that whoever reads the error can tell which
      // object was refused.
      EXPECT_NE(nullptr, std::strstr(e.Format().c_str(), cid)) << e.Format().c_str();
    }
    // Still empty, so the stub refused by itself and the fake was not called.
    EXPECT_EQ("", l->asked);
    EXPECT_STREQ("CORP", w.proxy->GetDefault().c_str()) << "the rest of the locator stays served";
  }
  {
    const plat::CallAs root(0);
    EXPECT_NE(
        nullptr,
        w.proxy->GetServerObject(BaseString(hostclient::kAdministrationFactoryClass), BaseString("")).Get());
  }
  // Only root's call got through. The database was empty, so nothing follows the "@".
  EXPECT_EQ(std::string(hostclient::kAdministrationFactoryClass) + "@", l->asked);
}

TEST_F(WireTest, LocatorNumbersDifferFromItsSlotOrder) {
  auto l = ModuleObject<FakeLocator>::CreateObject();
  auto w = Wire<TokenServerLocator>(l.Get(), mLock);
  FacePtr<BaseFace> obj;
  Expect(w, [&] { obj = w.proxy->GetServerObject(BaseString("C"), BaseString("")); }, 1,
         Msg().Str("C").Str(""), Msg(), {"IID_BaseFace"});
  EXPECT_EQ("C@", l->asked);
  EXPECT_NE(nullptr, obj.Get());
  BaseString s;
  // GetLastBinding is number 3 and GetDefault number 2, although the fake above declares them the
  // other way round. Numbering the methods by their place in the class would swap the two on the
  // wire.
  Expect(
      w, [&] { s = w.proxy->GetLastBinding(BaseString("corp")); }, 3, Msg().Str("corp"),
      Msg().Str("ssl://corp"));
  EXPECT_STREQ("ssl://corp", s.c_str());
  Expect(
      w, [&] { s = w.proxy->GetDefault(); }, 2, Msg(), Msg().Str("CORP"));
  EXPECT_STREQ("CORP", s.c_str());
  std::vector<BaseString> dbs;
  Expect(
      w, [&] { dbs = w.proxy->GetDatabases(); }, 4, Msg(), Msg().U32(2).Str("A").Str("B"));
  EXPECT_EQ(2u, dbs.size());
}

TEST_F(WireTest, NtLogonClientAndRefresh) {
  auto c = ModuleObject<FakeNtClient>::CreateObject();
  auto wc = Wire<NTLogonClient>(c.Get(), mLock);
  Binary token;
  Expect(
      wc, [&] { token = wc.proxy->Start(); }, 1, Msg(), Msg().Bin({'N'}));
  // The token from Start goes in as the argument and is then replaced by the answer, so this call
  // depends on the one before it.
  Expect(
      wc, [&] { token = wc.proxy->Finish(token); }, 2, Msg().Bin({'N'}), Msg().Bin({'N', '!'}));
  EXPECT_EQ(2u, token.GetSize());

  auto r = ModuleObject<FakeRefresh>::CreateObject();
  auto wr = Wire<ConfigurationRefresh>(r.Get(), mLock);
  Expect(
      wr, [&] { wr.proxy->Changed(BaseString("TokenServerConfig")); }, 1, Msg().Str("TokenServerConfig"),
      Msg());
  EXPECT_EQ((std::vector<std::string>{"TokenServerConfig"}), r->keys);
}

TEST_F(WireTest, StubsRefuseUnknownNumbers) {
  auto l = ModuleObject<FakeLocator>::CreateObject();
  // Works on the stub directly, because a proxy sends only the numbers of its own methods and
  // could not produce an unknown one.
  FacePtr<BaseFace> stubFace = CreateFromPlugin("CID_Stub_IID_TokenServerLocator");
  FacePtr<Stub> stub;
  stub.QueryFace(stubFace);
  // Takes a further reference for the pointer given to the stub, besides the one that l holds.
  l->AddRef();
  stub->SetTarget(static_cast<TokenServerLocator*>(l.Get()));
  // The locator's methods are numbered 1 to 4, so these are the nearest numbers outside at either
  // end.
  for (uint32_t m : {0u, 5u}) {
    MarshalReader request;
    MarshalWriter reply;
    try {
      stub->Call(m, request, reply);
      ADD_FAILURE() << "method " << m << " was served";
    } catch (const Error& e) {
      EXPECT_EQ(ERROR_GENERAL, e.GetCode());
    }
  }
}

// A reply whose list count cannot fit the bytes left is refused before its
// elements are allocated, also when each element would need more than a byte.
TEST_F(WireTest, ImplausibleListCountsAreRefused) {
  // No target is needed, because the canned replies set below answer these calls.
  auto w = Wire<AdministrationFactory>(nullptr, mLock);
  auto wl = Wire<TokenServerLocator>(nullptr, mLock);
  auto we = Wire<Enumerator>(nullptr, mLock);
  auto wa = Wire<Administration>(nullptr, mLock);
  struct Case {
    const char* what;
    Bytes reply;
    std::function<void()> call;
  };
  // 64 bytes of padding: enough for 64 one-byte elements, too few for 64 of any list here.
  auto padded = [](Msg m) {
    // Sixteen words of four bytes are the 64 bytes of padding. They follow whatever fields the
    // message already has.
    for (int i = 0; i < 16; ++i) m.U32(0);
    return m.Get();
  };
  // A check that only compares the count with the bytes left would accept 64 in 64. The smallest
  // string takes 4 bytes, so 64 of them need 256. The smallest bag takes 8, so 64 need 512.
  const Bytes padded64 = padded(Msg().U32(64));
  // The huge counts also try the arithmetic of the check: 0x40000000 strings of at least 4 bytes
  // make 2 to the power of 32, which is 0 in 32 bits and would look as if it fitted. The case with
  // served names has a valid outer count of 1, so the refusal has to come from the inner list.
  const Case cases[] = {
      {"modules, huge", Msg().U32(0xFFFFFFFF).Get(), [&] { w.proxy->GetModulesStatus(); }},
      {"modules, 64 in 64 bytes", padded64, [&] { w.proxy->GetModulesStatus(); }},
      {"served names of a module, 64 in 64 bytes", padded(Msg().U32(1).Str("").Str("").Str("").U32(64)),
       [&] { w.proxy->GetModulesStatus(); }},
      {"databases, huge", Msg().U32(0x40000000).Str("A").Get(), [&] { wl.proxy->GetDatabases(); }},
      {"names, 64 in 64 bytes", padded64, [&] { wa.proxy->ListNames(BaseString("")); }},
      {"bags, huge", Msg().U32(0xFFFFFFF0).EmptyBag().Get(), [&] { we.proxy->Next(1); }},
      {"bags, 64 in 64 bytes", padded64, [&] { we.proxy->Next(1); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Binary canned(c.reply.data(), uint32_t(c.reply.size()));
    // Set on all four lines, so a case need not say which proxy it uses. The pointer refers to
    // this round's canned, so it has to be set anew before each call.
    for (auto* line : {w.line.Get(), wl.line.Get(), we.line.Get(), wa.line.Get()}) line->canned = &canned;
    try {
      c.call();
      ADD_FAILURE() << "accepted";
    } catch (const Error& e) {
      // Asks for this one code, because another error would mean the reply was refused for a
      // different reason than its count.
      EXPECT_TRUE(e.HasCode(ERROR_ARCHIVE_END_OF_DATA)) << std::hex << e.GetCode();
    }
  }
}

}  // namespace
