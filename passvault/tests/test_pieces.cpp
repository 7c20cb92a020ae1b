// The small pieces: identification strings, raw passport data, the
// configuration provider with its class table, and the local match callback.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <cstring>
#include "Archive.h"
#include "ClassEntry.h"
#include "Dialogs.h"
#include "ErrorCodes.h"
#include "Names.h"
#include "PassportData.h"
#include "Setup.h"
#include "passvault/RawData.h"
#include "wizframe/ParamMap.h"

namespace pvtest {
namespace {

// Parse brings differently written strings to one form: keys regardless of letter case, blanks
// around keys and values dropped, empty entries skipped. Format writes the keys in upper case and
// sorted, so equal content gives equal text.
TEST(ParamMapTest, ReadsAndWritesIdentificationStrings) {
  const char* provider = "PASSTYPE=ServerPassport/a|b; REMOTE=1; BIODEV=/Device/x; BIOACCESS=/Driver/y";
  ParamMap exact;
  exact.Parse(S(provider));
  ParamMap loose;
  // The result counts the entries taken over: the runs of semicolons add nothing, so four pairs
  // give 4.
  EXPECT_EQ(
      4u,
      loose.Parse(S(" passtype = ServerPassport/a|b ;;remote=1;;; biodev =/Device/x; BIOACCESS=/Driver/y")));
  EXPECT_STREQ(exact.Format().c_str(), loose.Format().c_str());
  EXPECT_STREQ("", exact.Get("DATABASE").c_str());
  EXPECT_STREQ("/Device/x", exact.Get("biodev").c_str());

  struct Case {
    const char* text;
    const char* lgn;
  };
  // A key without a value reads as empty. "LGN=1=2" keeps the part up to the next equals sign,
  // "LGN==1" treats the run of signs as one, and of two entries for a key the later wins, here 1
  // over 0. An entry without a key does not disturb the one after it.
  for (const Case& c : {Case{"LGN", ""}, Case{"LGN=1=2", "1"}, Case{"LGN==1", "1"}, Case{"LGN=0;lgn=1", "1"},
                        Case{"=x;LGN=", ""}}) {
    SCOPED_TRACE(c.text);
    ParamMap m;
    m.Parse(S(c.text));
    EXPECT_STREQ(c.lgn, m.Get("LGN").c_str());
  }
  // Set ignores letter case as well: the key typed as "passport" comes out as PASSPORT, in its
  // sorted place.
  exact.Set("passport", S("ann"));
  exact.Set("DATABASE", S("CORP"));
  EXPECT_STREQ(
      "BIOACCESS=/Driver/y;BIODEV=/Device/x;DATABASE=CORP;PASSPORT=ann;PASSTYPE=ServerPassport/a|b;REMOTE=1",
      exact.Format().c_str());
  ParamMap kept;
  kept.Parse(S("A=1"));
  // With true as second argument the old entries stay and are overwritten by key. Of the two pairs
  // only B is new to the map, so the result is 1 while A changes from 1 to 3.
  EXPECT_EQ(1u, kept.Parse(S("B=2;A=3"), true));
  EXPECT_STREQ("A=3;B=2", kept.Format().c_str());
}

// The two dialogs share their rules but not their limit: the name dialog takes up to 255
// characters, the identification dialog up to 256. Each check either fills the outputs or gives a
// message.
TEST(DialogChecksTest, NamesTypedIntoTheDialogs) {
  struct Case {
    std::string name;
    bool nameDialog;  // else the identification dialog
    const char* message;
  };
  const std::string longest(255, 'a');
  // The string of 256 characters appears twice on purpose: it is too long for the name dialog and
  // still valid for the identification dialog, which refuses 257. Blanks alone count as a missing
  // name.
  for (const Case& c :
       {Case{" ann\t", true, ""}, Case{longest, true, ""}, Case{longest + "a", true, "Username is too long."},
        Case{longest + "a", false, ""}, Case{std::string(257, 'a'), false, "Username is too long."},
        Case{" \n", false, "Username is missing."},
        Case{"a|b", true,
             "Username: a|b is invalid. Wrong characters were used (Illegal characters: "
             "\"/\\[]:;|=,+*?<>)."}}) {
    SCOPED_TRACE(c.name.size());
    BaseString message;
    BaseString first;
    BaseString second;
    const std::vector<BaseString> values = {BaseString(c.name.c_str()), S(" pw ")};
    const bool ok = c.nameDialog ? passvault::dialogs::CheckNameAndPassword(0, values, message, first, second)
                                 : passvault::dialogs::CheckUserId(0, values, message, first, second);
    // The result and the message must agree: success exactly when the message is empty.
    EXPECT_EQ(*c.message == 0, ok);
    EXPECT_STREQ(c.message, message.c_str());
    if (ok) {
      // The name comes back trimmed, but the second value keeps its blanks, because they may be
      // part of a password.
      EXPECT_EQ(nullptr, std::strpbrk(first.c_str(), " \t\n"));
      EXPECT_STREQ(" pw ", second.c_str());
    }
  }
  BaseString message;
  BaseString first;
  BaseString second;
  EXPECT_TRUE(
      passvault::dialogs::CheckUserId(1, {S("a|b")}, message, first, second));  // cancel checks nothing
  // A name with an illegal character was passed, yet the call succeeds and hands out nothing,
  // since button 1 ends the dialog without a check.
  EXPECT_TRUE(first.IsEmpty());
}

// The user and database names that become keys of the local copy: a name
// that would show as another (a byte order mark before it, a bidirectional
// control or a zero-width character in it) is refused, with an error that
// does not repeat it; letters beyond ASCII are names like any other.
TEST(NameChecksTest, NamesThatShowAsOthersAreRefused) {
  // Some literals are split because a hex escape runs on for as long as hex digits follow: joined
  // to "ecila", the last escape would swallow the e as well.
  const struct {
    const char* name;
    bool key;
  } cases[] = {
      {"alice", true},
      {"\xC3\xA9l\xC3\xA8ve", true},
      {"\xEF\xBB\xBFroot", false},
      {"\xE2\x80\xAE"
       "ecila",
       false},
      {"al\xE2\x80\x8D"
       "ice",
       false},
      {"\xE2\x81\xA6"
       "alice\xE2\x81\xA9",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // IsKeyName and CheckUserName have to give the same verdict, one as a result and the other by
    // throwing. A difference would let a name pass one check and fail later at the other.
    EXPECT_EQ(c.key, passvault::IsKeyName(S(c.name)));
    try {
      passvault::CheckUserName(S(c.name));
      // Reached only if the check did not throw, so a bad name that slips through fails here, and
      // a good name that is refused fails in the handler.
      EXPECT_TRUE(c.key);
    } catch (const Error& e) {
      EXPECT_FALSE(c.key);
      EXPECT_EQ(ERROR_PASSPORT_USER_NAME, e.GetCode());
      // The refused name must not appear in the message, where it would mislead the reader in the
      // same way as in a list of names.
      EXPECT_EQ(nullptr, std::strstr(e.GetText(0).c_str(), c.name)) << e.GetText(0).c_str();
    }
  }
}

// Export writes the number of access entries, the entries and then the property bag. Import
// replaces the access entries but merges the properties, and a deleted object refuses nearly
// everything.
TEST(RawDataTest, ExportImportAndDeletedObjects) {
  passvault::PassportRawData fresh;
  const Binary empty = fresh.Export();
  {
    ReadArchive a(empty);
    // Both start with values that an empty export must overwrite, so that a read which leaves them
    // untouched cannot pass for a zero count and an empty bag.
    uint32_t count = 1;
    Binary bag = Bytes("x");
    a >> count >> bag;
    EXPECT_EQ(0u, count);
    EXPECT_TRUE(bag.IsEmpty());
  }
  passvault::PassportRawData object;
  object.SetString(S("0x00000003"), S("label"));
  object.SetNumber(S("0x00000001"), 1);
  object.AddAccessData(0, S("0x00000003"));
  object.AddAccessData(7, S("b"));
  object.AddAccessData(7, S("a"));
  passvault::PassportRawData copy;
  // Gives the target content of its own before the import. The property "kept" must still be there
  // afterwards, the access entry for 9 must not.
  copy.SetNumber(S("kept"), 5);
  copy.AddAccessData(9, S("gone"));
  copy.Import(object.Export());
  EXPECT_STREQ("label", copy.GetString(S("0x00000003")).c_str());
  EXPECT_EQ(5u, copy.GetNumber(S("kept")));
  EXPECT_TRUE(copy.IsInAccessData(7, S("a")));
  EXPECT_FALSE(copy.IsInAccessData(9, S("gone")));
  copy.Import(empty);  // clears the access data, keeps the properties
  EXPECT_FALSE(copy.IsInAccessData(7, S("a")));
  EXPECT_EQ(5u, copy.GetNumber(S("kept")));

  // A count beyond the data is refused before anything that large is made.
  Binary huge;
  {
    WriteArchive w(huge);
    // Announces 0x7FFFFFFF entries, but just one more number follows. Import has to compare the
    // count with the remaining bytes before it allocates for it.
    w << uint32_t{0x7FFFFFFF} << uint32_t{1};
  }
  EXPECT_EQ(ERROR_ARCHIVE_END_OF_DATA, CodeOf([&] { copy.Import(huge); }));

  object.DeleteAll();
  EXPECT_TRUE(object.IsDeleted());
  // The access entries outlive the deletion and can still be queried, so it can be told who had
  // access to an object that is gone.
  EXPECT_TRUE(object.IsInAccessData(0, S("0x00000003")));
  // Each of these must throw on the deleted object, reads and writes alike. The last shows that a
  // second deletion is an error and not a silent repeat.
  for (auto op : std::vector<std::function<void()>>{
           [&] { object.GetNumber(S("0x00000001"), 0); }, [&] { object.SetNumber(S("x"), 1); },
           [&] { object.Export(); }, [&] { object.Import(empty); }, [&] { object.DeleteAll(); }})
    EXPECT_EQ(ERROR_PASSPORT_OBJECT_DELETED, CodeOf(op));
}

// Matches a template against a set held in this process. MatchResult is 0 for a hit and 1 for a
// miss, and after a hit LastAnswer names the entry that fitted.
TEST(MatchOperationTest, AnswersFromTheTemplateSet) {
  auto set = ModuleObject<FakeSet>::CreateObject(SetExport({{5, "five"}, {9, "nine"}}));
  auto made = ModuleObject<passvault::TemplateMatchOperation>::CreateObject(FacePtr<ZerEd::TemplateSet>(set));
  // The reference is good only while made holds the object, so that pointer stays in scope for the
  // whole test.
  passvault::TemplateMatchOperation& op = *made;
  MemoryProperties result;
  TemplateRecord r;
  r.data = Bytes("other");
  op.Do(result, r);
  EXPECT_EQ(1u, result.GetNumber(S("MatchResult")));
  // After a miss there is no ident at all. Reading it as a number would give a value that could be
  // taken for a real entry.
  EXPECT_EQ(Properties::TYPE_NONE, op.LastAnswer().GetType(S("TemplateIdent")));
  r.data = Bytes("five");
  // The same bag is used again, so the call must overwrite the 1 left by the miss.
  op.Do(result, r);
  EXPECT_EQ(0u, result.GetNumber(S("MatchResult")));
  EXPECT_EQ(5u, op.LastAnswer().GetNumber(S("TemplateIdent")));
  EXPECT_FALSE(op.NeedsThread());
}

class ProviderTest : public StoreTest {
 protected:
  // A static function of this name hides the one in the base, and the test framework calls the one
  // it finds through this class. The base's set-up therefore has to be called explicitly.
  static void SetUpTestSuite() {
    StoreTest::SetUpTestSuite();
    // Makes the classes of the plug-in known by name, which the tests need to create the provider
    // through its class id.
    GetClassMgr()->Register(BaseString(fmtest::BinPath("passvault.so").c_str()));
  }
  // Adds a device or driver node to the configuration. All nodes get the class of the scripted
  // device, as the provider pairs them by their paths.
  void Node(const char* path, const char* name, const char* description) {
    Config::NodeInfo n;
    n.name = S(name);
    n.description = S(description);
    n.data.SetString(S("ClassId"), S("CID_PvTest::Device"));
    mConfig->SetNode(S(path), n);
  }
  FacePtr<Config::Manager> mConfig{S("CID_Config::Manager"), S("")};
};

// Reads the class table straight from the library's exported functions, then lets the
// configuration register the provider. The order of the table is part of what is checked.
TEST_F(ProviderTest, ClassTableAndSelfRegistration) {
  void* lib = ::dlopen(fmtest::BinPath("passvault.so").c_str(), RTLD_NOW);
  ASSERT_NE(nullptr, lib);
  auto enumClasses = reinterpret_cast<LibEnumClassesFn>(::dlsym(lib, kLibEnumClasses));
  auto create = reinterpret_cast<LibCreateInstanceFn>(::dlsym(lib, kLibCreateInstance));
  std::vector<ClassEntry> classes;
  enumClasses(classes);
  // The store's two classes, then the proxies and stubs of the passport
  // faces, then those of the object faces.
  ASSERT_LE(8u, classes.size());
  std::vector<std::string> remotes;
  // Entries 2 to 7 are three pairs of proxy and stub, one pair for each passport face.
  for (size_t i = 2; i < 8; ++i) remotes.emplace_back(classes[i].classId.c_str());
  EXPECT_EQ((std::vector<std::string>{"CID_Proxy_IID_Passport", "CID_Stub_IID_Passport",
                                      "CID_Proxy_IID_Notification", "CID_Stub_IID_Notification",
                                      "CID_Proxy_IID_PassportManagerNotification",
                                      "CID_Stub_IID_PassportManagerNotification"}),
            remotes);
  // The number of object faces is left open, so just the form of their ids is checked.
  for (size_t i = 8; i < classes.size(); ++i) {
    const std::string id = classes[i].classId.c_str();
    EXPECT_TRUE(id.rfind("CID_Proxy_IID_", 0) == 0 || id.rfind("CID_Stub_IID_", 0) == 0) << id;
  }
  // A proxy lists its interface's chain, then "IID_Proxy" with its base; a
  // stub "IID_Stub" with its base.
  for (size_t i = 2; i < classes.size(); ++i) {
    const std::string id = classes[i].classId.c_str();
    std::vector<std::string> faces;
    for (const InterfaceEntry& f : classes[i].interfaces) faces.emplace_back(f.interfaceId.c_str());
    if (id.rfind("CID_Stub_", 0) == 0) {
      EXPECT_EQ((std::vector<std::string>{"IID_Stub", "IID_BaseFace"}), faces) << id;
    } else {
      // At least four: the proxied interface itself and the three fixed entries at the end.
      // Checked first, because the range below steps back three from the end.
      ASSERT_LE(4u, faces.size()) << id;
      // Cutting the prefix from CID_Proxy_IID_Passport leaves IID_Passport, which must be the
      // first interface listed.
      EXPECT_EQ(id.substr(std::strlen("CID_Proxy_")), faces[0]);
      EXPECT_EQ((std::vector<std::string>{"IID_BaseFace", "IID_Proxy", "IID_BaseFace"}),
                std::vector<std::string>(faces.end() - 3, faces.end()))
          << id;
    }
  }
  EXPECT_STREQ("CID_ServerPassportSet", classes[0].classId.c_str());
  ASSERT_EQ(1u, classes[0].interfaces.size());
  EXPECT_STREQ("CID_ServerPassportConfig", classes[1].classId.c_str());
  std::vector<std::string> ids;
  for (const InterfaceEntry& i : classes[1].interfaces) ids.emplace_back(i.interfaceId.c_str());
  // IID_Config::Provider appears twice: first as the head of its inheritance chain, and last as
  // the entry that carries the mount data.
  EXPECT_EQ((std::vector<std::string>{"IID_Config::Provider", "IID_BaseFace", "IID_Config::SelfRegister",
                                      "IID_BaseFace", "IID_Config::Provider"}),
            ids);
  for (size_t i = 0; i + 1 < ids.size(); ++i) EXPECT_TRUE(classes[1].interfaces[i].interfaceData.IsEmpty());
  // The data of the last entry is an archive of a count and that many paths. The single path is
  // where the provider is mounted in the configuration tree.
  ReadArchive mount(classes[1].interfaces.back().interfaceData);
  uint32_t count = 0;
  BaseString path;
  mount >> count >> path;
  EXPECT_EQ(1u, count);
  EXPECT_STREQ("/Passport/ServerPassport", path.c_str());
  FacePtr<BaseFace> none;
  // Class ids are compared with their letter case, unlike the keys of an identification string, so
  // this spelling creates nothing.
  create(S("cid_serverpassportset"), none);
  EXPECT_FALSE(bool(none));
  // Any object from the library has to be released before the library is closed, since its release
  // would run code that is no longer loaded.
  none = nullptr;
  ::dlclose(lib);

  const std::vector<BaseString> registered = mConfig->RegisterAll();
  ASSERT_FALSE(registered.empty());
  // The mount path appears again below /Driver: registering wrote the provider's own node there,
  // with its name and description.
  const Config::NodeInfo driver = mConfig->GetNode(S("/Driver/Passport/ServerPassport"), 0);
  EXPECT_STREQ("Server Passport Orvane", driver.name.c_str());
  EXPECT_STREQ("This Orvane is storing its passports on server.", driver.description.c_str());
}

// The provider offers one node for each pair of a device and a driver. The id of a node holds both
// paths, encoded and joined by a bar, and GetData turns it back into an identification string.
TEST_F(ProviderTest, NodesPairDevicesWithDriversAndKeepTheDefault) {
  FacePtr<Config::Provider> provider(S("CID_ServerPassportConfig"), S(""));
  provider->Mount(mConfig, {S("Passport"), S("ServerPassport")});
  // Removes the devices that the set-up may have left. Drivers without a device make no pairs, so
  // the list must be empty.
  mConfig->DeleteNode(S("/Device/Biometrics"));
  EXPECT_TRUE(provider->GetSubnodes({}).empty());
  Node("/Device/Biometrics/Vorlane/Q1", "Reader one", "First reader");
  Node("/Device/Biometrics/Keltro/K2", "Reader two", "Second reader");
  Node("/Driver/Biometrics/Alg/A", "A", "");
  Node("/Driver/Biometrics/Alg/B", "B", "");
  const std::vector<BaseString> ids = provider->GetSubnodes({});
  // Two devices times two drivers give 4 nodes.
  ASSERT_EQ(4u, ids.size());
  FacePtr<Config::Utils> utils(S("CID_Config::Utils"), S(""));
  const std::vector<BaseString> first = ids[0].Split("|");
  const std::vector<BaseString> second = ids[1].Split("|");
  EXPECT_STREQ(utils->Decode(first[0]).c_str(),
               utils->Decode(second[0]).c_str());  // one device's pairs first
  // The paths contain slashes, but the id is itself one step of a path and part of a PASSTYPE
  // value. An unencoded slash or semicolon would split it there.
  for (const BaseString& id : ids) EXPECT_EQ(nullptr, std::strpbrk(id.c_str(), "/\\*;"));

  MemoryProperties data;
  BaseString name;
  BaseString description;
  provider->GetData({ids[0]}, data, name, description);
  // The expected texts are built from the decoded id, so the test does not depend on which of the
  // two devices is listed first.
  const BaseString device = utils->Decode(first[0]);
  const Config::NodeInfo node = mConfig->GetNode(device, 0);
  EXPECT_STREQ((std::string("Server Passport - ") + node.name.c_str()).c_str(), name.c_str());
  BaseString dsn;
  dsn.Format("PASSTYPE=ServerPassport/%s; REMOTE=1; BIODEV=%s; BIOACCESS=%s", ids[0].c_str(), device.c_str(),
             utils->Decode(first[1]).c_str());
  EXPECT_STREQ(dsn.c_str(), data.GetString(S("DSN")).c_str());
  EXPECT_STREQ("CID_ServerPassportSet", data.GetString(S("ClassId")).c_str());

  MemoryProperties untouched;
  BaseString keep = S("kept");
  // An id without a bar names no pair. GetData then leaves its outputs as they were and does not
  // throw; keep is passed for both name and description.
  provider->GetData({S("no-bar")}, untouched, keep, keep);
  EXPECT_STREQ("kept", keep.c_str());
  EXPECT_TRUE(untouched.EnumProperties().empty());

  EXPECT_STREQ("", provider->GetDefault({}).c_str());
  provider->SetDefault({}, S("PASSTYPE=x"));
  // There is one default for the whole provider, so the path given makes no difference.
  EXPECT_STREQ("PASSTYPE=x", provider->GetDefault({S("any")}).c_str());
  EXPECT_EQ(ERROR_PASSPORT_READ_ONLY, CodeOf([&] { provider->DeleteNode({ids[0]}); }));
  // The type follows the depth of the path alone: the root is 1, one step down is 2, and anything
  // deeper tested here is 0. The node "x" does not have to exist.
  EXPECT_EQ(1u, provider->GetNodeType({}));
  EXPECT_EQ(2u, provider->GetNodeType({S("x")}));
  EXPECT_EQ(0u, provider->GetNodeType({S("x"), S("y")}));
  EXPECT_STREQ("/Driver/Passport/ServerPassport", provider->GetParent({S("nothing")}).c_str());
}

}  // namespace
}  // namespace pvtest
