// The passport tab with server passports against the real token server
// (fmtokensrv in a process of its own over TLS on loopback), reached
// through the real locator: editing asks to create the missing server
// user, goes on with an existing one, and deletion removes the user's
// passport only when the user agrees and the server lets users do it.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <fstream>
#include <memory>
#include <string>

#include "ConfigManager.h"
#include "RemoteManager.h"
#include "TabFakes.h"
#include "TsServer.h"
#include "plat/account.h"
#include "plat/testhooks.h"

namespace {

using tabfake::Lines;
using tabfake::S;
using tabfake::TheWorld;

const char kPassword[] = "Me-pass-1";

std::string Me() {
  plat::Account a;
  return plat::AccountOfUid(plat::CallerUid(), &a) ? a.user : std::to_string(plat::CallerUid());
}

// The remote manager as the tab sees it in the control centre's process:
// "kvserver" (the service) is this process, everything else goes to the
// real remote manager.
class ServiceHere : public RemoteManager {
 public:
  using Faces = FaceList<RemoteManager>;
  ServiceHere() {
    using Create = void (*)(const BaseString&, FacePtr<BaseFace>&);
    auto create = reinterpret_cast<Create>(
        ::dlsym(::dlopen(fmtest::BinPath("remote.so").c_str(), RTLD_NOW), "LibCreateInstance"));
    FacePtr<BaseFace> real;
    create(S("CID_RemoteManager"), real);
    mReal = FacePtr<RemoteManager>(real);
  }
  void CreateInstance(FacePtr<BaseFace>& out, const BaseString& location, const BaseString& cid,
                      const BaseString& iid) override {
    if (std::string(location.c_str()) == "kvserver") {
      out = GetClassMgr()->CreateInstance(cid, iid);
      return;
    }
    mReal->CreateInstance(out, location, cid, iid);
  }
  void Listen(const BaseString& binding) override { mReal->Listen(binding); }
  void Reserved5() override {}
  void Reserved6() override {}
  void Serve(bool wait) override { mReal->Serve(wait); }
  void Stop(bool wait) override { mReal->Stop(wait); }

 private:
  FacePtr<RemoteManager> mReal;
};

class ServiceFactory : public ClassFactory {
 public:
  using Faces = FaceList<ClassFactory>;
  void CreateInstance(const BaseString&, FacePtr<BaseFace>& out) override {
    out = ModuleObject<ServiceHere>::CreateFace();
  }
  void EnumClasses(std::vector<ClassEntry>& classes) override {
    classes.push_back(
        ClassEntry{S("CID_RemoteManager"), Binary(), {InterfaceEntry{S("IID_RemoteManager"), Binary()}}});
  }
};

class TabServer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { GetClassMgr()->Register(BaseString(fmtest::BinPath("passwiz.so").c_str())); }
  void SetUp() override {
    ASSERT_TRUE(mServer.HasCredentials()) << "no credentials: is the openssl tool there?";
    plat::SetAdministratorForTest(1);
    // The account of this process is a directory user with a password, so
    // that a passport can be stored for it.
    std::ofstream(std::getenv("NTLM_USER_FILE"), std::ios::app)
        << tstest::kDomain << ":" << Me() << ":" << kPassword << "\n";
    mServiceCookie =
        GetClassMgr()->Register(FacePtr<ClassFactory>(ModuleObject<ServiceFactory>::CreateObject()));
    TheWorld() = tabfake::World();
    TheWorld().manager = ModuleObject<tabfake::Manager>::CreateObject();
    TheWorld().dialogs = ModuleObject<tabfake::Dialogs>::CreateObject();
    TheWorld().manager->types = {{S("PASSTYPE=ServerPassport;REMOTE=1"), S("Server passport"),
                                  S("On the server"), S("ServerPassport/t")}};
    TheWorld().manager->defaultKey = "ServerPassport/t";
    mServed = std::make_unique<tabfake::Served>(
        Lines{"CID_PassportManager", "CID_Gui::CommonDialogs", "CID_EnrollPassportProcess"});
    ASSERT_TRUE(StartServer(true));
    FacePtr<Config::Manager> config(S("CID_Config::Manager"), S(""));
    Config::NodeInfo servers;
    servers.data.SetString(S("Servers"), S("127.0.0.1"));
    config->SetNode(BaseString("/Servers/TokenServers/") + tstest::kDomain, servers);
    mTab = FacePtr<TabController2>(S("CID_AdminTabCtl"), S(""));
    mTab->Activate(0);
  }
  void TearDown() override {
    mTab.Release();
    mServed.reset();
    TheWorld() = tabfake::World();
    GetClassMgr()->Unregister(mServiceCookie);
    plat::SetAdministratorForTest(-1);
  }
  // usersMayChange: the server's "Conv" (users create and delete their
  // own passports).
  bool StartServer(bool usersMayChange) {
    mServer.Kill();
    plat::RegKey key;
    if (key.Create(plat::HKEY_LOCAL_MACHINE, "SOFTWARE\\Orvane", plat::KEY_ALL_ACCESS) != 0 ||
        key.WriteDword("Conv", usersMayChange ? 1 : 0) != 0 || !mServer.Start())
      return false;
    return key.WriteDword("Port", mServer.Port()) == 0 && key.WriteDword("Timeout", 20) == 0;
  }
  // What control does, the messages it showed and the wizard runs.
  bool Activate(uint32_t control, std::deque<int> answers = {}) {
    TheWorld().dialogs->answers = std::move(answers);
    TheWorld().runs.clear();
    bool changed = false;
    mTab->OnActivateControl(control, ControlActivation{0, 0}, &changed);
    return changed;
  }
  bool HasPassport() { return Administration()->HasPassport(S(Me().c_str())); }
  bool IsUser() {
    for (const BaseString& name : Administration()->ListNames(S(Me().c_str())))
      if (std::string(name.c_str()) == Me()) return true;
    return false;
  }
  // The server's administrator's view.
  FacePtr<PassportServer::Administration> Administration() { return mServer.Admin(); }
  void StorePassport() {
    FacePtr<ServerBioPassport::Data> data = mServer.Open(Me().c_str());
    MemoryProperties reply;
    ASSERT_TRUE(data->Verify(tstest::PasswordRequest(Me().c_str(), kPassword), reply));
    MemoryProperties bag;
    bag.SetNumber(S("ST"), 2);
    bag.SetString(S("FN"), S(Me().c_str()));
    data->Store(bag, 3);
  }

  tstest::Server mServer;
  uint32_t mServiceCookie = 0;
  std::unique_ptr<tabfake::Served> mServed;
  FacePtr<TabController2> mTab;
};

const char kNoPassport[] =
    "Passport Settings|52|There is no passport for the current user on the server.\r\n\r\nDo you want to "
    "create a "
    "new passport?";
const char kReallyDelete[] =
    "Passport Settings|52|Do you really want to delete the passport of the current user on the central "
    "server?";

TEST_F(TabServer, EditAsksForAServerUserAndGoesOnWithAnExistingOne) {
  // No: the edit ends as cancelled (not shown), nothing is created.
  EXPECT_FALSE(Activate(4, {7}));
  EXPECT_EQ((Lines{kNoPassport, "cancel not shown"}), TheWorld().dialogs->Take());
  EXPECT_TRUE(TheWorld().runs.empty());
  EXPECT_FALSE(IsUser());

  // Yes: the server user is made and the wizard creates the passport.
  EXPECT_TRUE(Activate(4, {6}));
  EXPECT_EQ((Lines{kNoPassport}), TheWorld().dialogs->Take());
  ASSERT_EQ(1u, TheWorld().runs.size());
  EXPECT_FALSE(TheWorld().runs[0].editExisting);
  EXPECT_EQ(1u, TheWorld().runs[0].properties.GetNumber(S("Server"), 0));
  EXPECT_STREQ(Me().c_str(), TheWorld().runs[0].properties.GetString(S("User"), S("")).c_str());
  EXPECT_TRUE(IsUser());

  // With a passport on the server the wizard edits it without a question.
  StorePassport();
  EXPECT_TRUE(Activate(4));
  EXPECT_TRUE(TheWorld().dialogs->Take().empty());
  ASSERT_EQ(1u, TheWorld().runs.size());
  EXPECT_TRUE(TheWorld().runs[0].editExisting);
}

TEST_F(TabServer, DeleteRemovesThePassportOnlyWhenAgreedAndAllowed) {
  EXPECT_FALSE(Activate(5));
  EXPECT_EQ((Lines{"Passport Settings|64|Passport was not found on the server."}),
            TheWorld().dialogs->Take());

  Administration()->CreateUser(S(Me().c_str()), Binary(), S(Me().c_str()));
  StorePassport();
  EXPECT_FALSE(Activate(5, {7}));
  EXPECT_EQ((Lines{kReallyDelete}), TheWorld().dialogs->Take());
  EXPECT_TRUE(HasPassport());
  EXPECT_FALSE(Activate(5, {6}));
  EXPECT_EQ((Lines{kReallyDelete}), TheWorld().dialogs->Take());
  EXPECT_FALSE(HasPassport());

  // A server that keeps passport changes to its administrators.
  StorePassport();
  ASSERT_TRUE(StartServer(false));
  EXPECT_FALSE(Activate(5, {6}));
  EXPECT_EQ((Lines{kReallyDelete,
                   "Passport Settings|64|The remote server does not allow deleting passports by users."}),
            TheWorld().dialogs->Take());
  EXPECT_TRUE(HasPassport());
  // Editing there goes on without asking.
  EXPECT_TRUE(Activate(4));
  EXPECT_TRUE(TheWorld().dialogs->Take().empty());
  EXPECT_EQ(1u, TheWorld().runs.size());
}

// An account that is no administrator, whose domain is the computer's name
// (a local account): Manage and Delete are offered once the token server
// holds its own passport, and work for it through its own process, as for
// a local passport.
TEST_F(TabServer, ALocalAccountManagesAndDeletesItsOwnServerPassport) {
  plat::SetAdministratorForTest(0);
  const auto manageAndDelete = [&] {
    ControlStatusMap map;
    mTab->GetControlsStatus(map);
    return std::to_string(map[4].enabled) + std::to_string(map[5].enabled);
  };
  EXPECT_EQ("00", manageAndDelete());

  Administration()->CreateUser(S(Me().c_str()), Binary(), S(Me().c_str()));
  StorePassport();
  EXPECT_EQ("11", manageAndDelete());
  EXPECT_TRUE(Activate(4));
  EXPECT_TRUE(TheWorld().dialogs->Take().empty());
  ASSERT_EQ(1u, TheWorld().runs.size());
  EXPECT_TRUE(TheWorld().runs[0].editExisting);

  EXPECT_FALSE(Activate(5, {6}));
  EXPECT_EQ((Lines{kReallyDelete}), TheWorld().dialogs->Take());
  EXPECT_FALSE(HasPassport());
  EXPECT_EQ("00", manageAndDelete());
}

}  // namespace
