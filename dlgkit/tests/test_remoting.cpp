// The class table and the proxies and stubs of the dialog interfaces,
// carried through a loopback connection: method numbers, what each message
// holds, errors that cross, and refused numbers and faces.
#include <dlfcn.h>
#include <algorithm>
#include <mutex>
#include "DlgTest.h"
#include "Properties.h"
#include "RemoteManager.h"

namespace {

// Hands every call straight to a stub and records what the proxy sent.
class Loopback : public ProxyConnection {
 public:
  using Faces = FaceList<ProxyConnection>;
  void Attach(BaseFace*) override {}
  void Reserved() override {}
  // Records before it forwards, so a call that the stub refuses with an Error is in the log as
  // well. The methods list grows over the life of the connection, while faces and bytes describe
  // the latest request alone.
  void Call(uint32_t method, MarshalReader& request, MarshalWriter& reply) override {
    methods.push_back(method);
    faces = request.GetMessage().faces.size();
    bytes = request.GetMessage().data.GetSize();
    stub->Call(method, request, reply);
  }
  // Set by Wire before the proxy is connected; Call uses it without a check.
  FacePtr<Stub> stub;
  std::vector<uint32_t> methods;
  size_t faces = 0;
  uint32_t bytes = 0;
};

// A proxy of X talking to a stub of X over target.
template <class X>
struct Wired {
  FacePtr<X> proxy;
  FacePtr<ModuleObject<Loopback>> line;
};
// Builds the chain proxy, Loopback, stub, target, with the class ids formed from the face's name:
// CaptionDialog2 gives "CID_Stub_IID_CaptionDialog2". A call on w.proxy then runs through to the
// target on the same thread before it returns, and w.line shows what was sent. The proxy gets the
// lock's address, so the lock must outlive it.
template <class X>
Wired<X> Wire(X* target, std::recursive_mutex& lock) {
  Wired<X> w;
  w.line = ModuleObject<Loopback>::CreateObject();
  FacePtr<BaseFace> stubFace = Make<BaseFace>((std::string("CID_Stub_") + X::FaceId()).c_str());
  w.line->stub.QueryFace(stubFace);
  // SetTarget is handed a reference for the stub to keep; this one is added for it, so the
  // caller's own stays valid.
  target->AddRef();
  w.line->stub->SetTarget(target);
  // A proxy answers nothing but "IID_Proxy" before it has a connection: it
  // comes from the plug-in's export, as the remote manager takes it.
  void* lib = ::dlopen(fmtest::BinPath("dlgkit.so").c_str(), RTLD_NOW);
  // The proxy's code lives in this library, which therefore has to stay loaded as long as the
  // proxy is used.
  auto create = reinterpret_cast<LibCreateInstanceFn>(::dlsym(lib, kLibCreateInstance));
  FacePtr<BaseFace> proxyFace;
  create(BaseString((std::string("CID_Proxy_") + X::FaceId()).c_str()), proxyFace);
  FacePtr<Proxy> p;
  p.QueryFace(proxyFace);
  p->Init(FacePtr<ProxyConnection>(static_cast<ProxyConnection*>(w.line.Get())), &lock);
  // The cast is right only for the BaseFace that X itself derives from. A proxy has a second one,
  // under its Proxy face.
  w.proxy = FacePtr<X>(static_cast<X*>(proxyFace.Get()));
  return w;
}

// A caption that records what reaches it.
class FakeCaption : public CaptionDialog2 {
 public:
  using Faces = FaceList<CaptionDialog2>;
  // The answers of this class depend on the arguments, so a result seen at the proxy also proves
  // that the argument arrived: 77 can only come from true.
  uint32_t GetParent(bool create) override { return create ? 77 : 0; }
  void SetParent(uint32_t window) override { parent = window; }
  // Inverted, so that a proxy merely echoing its argument would be noticed.
  bool Show(bool show) override { return !show; }
  void Refresh() override {}
  void GetConfig(Properties& out) override { out.SetString(BaseString(kCcdText), BaseString("text")); }
  void SetConfig(const Properties& config) override {
    timeout = config.GetNumber(BaseString(kCcdTimeout), 0);
  }
  BaseString GetInterruptEvent() override { return event; }
  void SetInterruptEvent(const BaseString& name) override { event = name; }
  // 41 stands for autoHide true and 42 for false; the contents are only tested for null and never
  // run.
  int DoModal(const FacePtr<ContentsDialog>& contents, bool autoHide) override {
    gotContents = contents.Get() != nullptr;
    return autoHide ? 41 : 42;
  }
  void SetCanceler(const FacePtr<CaptionCanceler>& canceler) override {
    gotCanceler = canceler.Get() != nullptr;
  }
  uint32_t parent = 0, timeout = 0;
  BaseString event{""};
  bool gotContents = false, gotCanceler = false;
};

// Needs no behaviour, since FakeCaption::DoModal looks only at whether it received a face.
class FakeContents : public ContentsDialog {
 public:
  using Faces = FaceList<ContentsDialog>;
};

class RemotingTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    DlgRegister();
    // The texts of the marshalling errors.
    GetClassMgr()->Register(BaseString(fmtest::BinPath("remote.so").c_str()));
  }
  // Lent by address to each proxy a test wires. As a fixture member it outlives the Wired locals
  // of the test body.
  std::recursive_mutex mLock;
};

TEST_F(RemotingTest, TheClassTableListsItsClassesInOrder) {
  void* lib = ::dlopen(fmtest::BinPath("dlgkit.so").c_str(), RTLD_NOW);
  ASSERT_NE(nullptr, lib);
  auto enumClasses = reinterpret_cast<LibEnumClassesFn>(::dlsym(lib, kLibEnumClasses));
  ASSERT_NE(nullptr, enumClasses);
  std::vector<ClassEntry> classes;
  enumClasses(classes);
  // Has to stop the test on a mismatch, because fixed positions up to 36 are read below. A class
  // added to or moved within the table changes these numbers.
  ASSERT_EQ(37u, classes.size());
  const char* first[] = {"CID_CaptionDialog",
                         "CID_CommonCaptionDialog",
                         "CID_CdUserId",
                         "CID_CdPassword",
                         "CID_CdUserIdPassword",
                         "CID_CdParam",
                         "CID_Gui::CommonDialogs",
                         "CID_Proxy_IID_ClientCaptionDialog",
                         "CID_Stub_IID_ClientCaptionDialog"};
  for (size_t i = 0; i < std::size(first); ++i) EXPECT_STREQ(first[i], classes[i].classId.c_str());
  EXPECT_STREQ("CID_Stub_IID_Gui::CommonDialogs", classes[36].classId.c_str());
  // A class lists IID_BaseFace once for each line of faces that ends in it, so the count tells how
  // many such lines the entry holds.
  auto baseFaces = [](const ClassEntry& e) {
    return std::count_if(e.interfaces.begin(), e.interfaces.end(), [](const InterfaceEntry& i) {
      return std::strcmp(i.interfaceId.c_str(), "IID_BaseFace") == 0;
    });
  };
  EXPECT_EQ(2, baseFaces(classes[0]));
  EXPECT_EQ(4, baseFaces(classes[2]));
  // Entry 11 is the proxy of CaptionDialog2. Its list runs from the most derived face down to
  // BaseFace, then starts again with Proxy and the BaseFace under that.
  std::vector<std::string> proxy2;
  for (const InterfaceEntry& i : classes[11].interfaces) proxy2.emplace_back(i.interfaceId.c_str());
  EXPECT_EQ((std::vector<std::string>{"IID_CaptionDialog2", "IID_CaptionDialog", "IID_ClientCaptionDialog",
                                      "IID_BaseFace", "IID_Proxy", "IID_BaseFace"}),
            proxy2);
  ::dlclose(lib);
}

TEST_F(RemotingTest, CaptionOperationsCarryTheirNumbersAndArguments) {
  auto target = ModuleObject<FakeCaption>::CreateObject();
  auto w = Wire<CaptionDialog2>(target.Get(), mLock);
  EXPECT_EQ(77u, w.proxy->GetParent(true));
  w.proxy->SetParent(5);
  EXPECT_FALSE(w.proxy->Show(true));
  // Read straight after Show, as the next call overwrites it; the DoModal check below compares
  // against it.
  const uint32_t oneBool = w.line->bytes;  // the archive holding one bool
  w.proxy->Refresh();
  MemoryProperties config;
  w.proxy->GetConfig(config);
  EXPECT_STREQ("text", config.GetString(BaseString(kCcdText), BaseString("")).c_str());
  // The properties filled by GetConfig go back with a timeout added, so SetConfig carries a text
  // and a number together.
  config.SetNumber(BaseString(kCcdTimeout), 5000);
  w.proxy->SetConfig(config);
  w.proxy->SetInterruptEvent(BaseString("ev"));
  EXPECT_STREQ("ev", w.proxy->GetInterruptEvent().c_str());
  // The calls above are made in the order of their numbers, with SetInterruptEvent as 7 and
  // GetInterruptEvent as 8. The exact list also shows that no call sent a second message.
  EXPECT_EQ((std::vector<uint32_t>{1, 2, 3, 4, 5, 6, 7, 8}), w.line->methods);
  EXPECT_EQ(5u, target->parent);
  EXPECT_EQ(5000u, target->timeout);
  auto contents = ModuleObject<FakeContents>::CreateObject();
  EXPECT_EQ(41,
            w.proxy->DoModal(FacePtr<ContentsDialog>(static_cast<ContentsDialog*>(contents.Get())), true));
  EXPECT_EQ(11u, w.line->methods.back());
  EXPECT_EQ(1u, w.line->faces);
  EXPECT_EQ(oneBool, w.line->bytes) << "the face travels beside the archive, the bool in it";
  EXPECT_TRUE(target->gotContents);
  // An empty pointer is passed here, so the call has to cross without an object behind the face.
  w.proxy->SetCanceler(FacePtr<CaptionCanceler>());
  EXPECT_EQ(12u, w.line->methods.back());
}

// Number 12 is SetCanceler, which the CaptionDialog2 test reaches through its own stub; the stub
// of the base face CaptionDialog must refuse it.
TEST_F(RemotingTest, StubsRefuseNumbersAndFacesTheyDoNotKnow) {
  auto target = ModuleObject<FakeCaption>::CreateObject();
  FacePtr<BaseFace> stubFace = Make<BaseFace>("CID_Stub_IID_CaptionDialog");
  FacePtr<Stub> stub;
  stub.QueryFace(stubFace);
  target->AddRef();
  stub->SetTarget(static_cast<CaptionDialog*>(target.Get()));
  MarshalWriter request;
  MarshalReader reply;
  // Reader and writer are paired over shared messages: rq reads what request holds, and rp writes
  // into the message that reply reads.
  MarshalReader rq(request.GetMessage());
  MarshalWriter rp(reply.GetMessage());
  EXPECT_EQ(ERROR_GENERAL, CodeOf([&] { stub->Call(12, rq, rp); }));

  // SetCallback of IID_CdUserId with a password callback's face entry.
  auto dialog = Make<CdUserId>("CID_CdUserId");
  FacePtr<BaseFace> userStubFace = Make<BaseFace>("CID_Stub_IID_CdUserId");
  FacePtr<Stub> userStub;
  userStub.QueryFace(userStubFace);
  // Detach gives the stub the reference that dialog held, so no AddRef is needed here, and dialog
  // must not be used afterwards.
  userStub->SetTarget(dialog.Detach());
  auto callback = ModuleObject<UserCallback>::CreateObject();
  MarshalWriter wrong;
  // The id and the cast name the same face, so the entry is consistent in itself and wrong only
  // for this method.
  wrong.WriteFace(BaseString("IID_CdPasswordCallback"),
                  FacePtr<BaseFace>(static_cast<CdPasswordCallback*>(callback.Get())));
  MarshalReader wrongReader(wrong.GetMessage());
  MarshalWriter wrongReply;
  EXPECT_EQ(ERROR_GENERAL, CodeOf([&] { userStub->Call(1, wrongReader, wrongReply); }));
}

TEST_F(RemotingTest, ParameterDialogAndCallbacksThroughProxies) {
  auto param = Make<CdParam>("CID_CdParam");
  auto w = Wire<CdParam>(param.Get(), mLock);
  // Controls are numbered from 0 in the order they are added, edits and combos together: the edit
  // is 0 and the combo 1. SetCombo on 0 below is refused because that control is an edit.
  EXPECT_EQ(0, w.proxy->AddEdit(BaseString("Name:"), BaseString("a"), false, false));
  EXPECT_EQ(1, w.proxy->AddCombo(BaseString("Domain:"), BaseString("b"), {BaseString("c")}, true, true));
  w.proxy->SetControlState(1, false);
  w.proxy->SetAddText(BaseString("text"));
  // The far side's refusal arrives as its Error.
  EXPECT_EQ(ERROR_GENERAL, CodeOf([&] { w.proxy->SetCombo(0, BaseString("x"), {}, false, false); }));
  // In call order: AddEdit 2, AddCombo 4, SetControlState 6, SetAddText 7 and SetCombo 5. The
  // refused SetCombo is listed because Loopback logs a call before the stub sees it.
  EXPECT_EQ((std::vector<uint32_t>{2, 4, 6, 7, 5}), w.line->methods);

  auto cb = ModuleObject<ParamCallback>::CreateObject();
  // Set on the object behind the stub, so the refusal and its text have to travel back through the
  // reply.
  cb->accept = false;
  cb->answerMessage = "No.";
  auto cw = Wire<CdParamCallback>(cb.Get(), mLock);
  BaseString message;
  EXPECT_FALSE(cw.proxy->OnCommand(1, {BaseString("v1"), BaseString("v2")}, message));
  EXPECT_STREQ("No.", message.c_str()) << "the message comes back with a refusal";
  EXPECT_EQ((std::vector<std::string>{"v1", "v2"}), cb->lastValues);
  EXPECT_EQ(1u, cb->lastCancelled);

  auto ucb = ModuleObject<UserCallback>::CreateObject();
  auto uw = Wire<CdUserIdPasswordCallback>(ucb.Get(), mLock);
  // Two different strings, so that a swap of user id and password on the way would show.
  EXPECT_TRUE(uw.proxy->OnCommand(0, BaseString("u"), BaseString("p"), message));
  EXPECT_EQ("u", ucb->first);
  EXPECT_EQ("p", ucb->second);
}

class FakeCommon : public Gui::CommonDialogs {
 public:
  using Faces = FaceList<Gui::CommonDialogs>;
  // True only if both the 3 seconds and the extra text "x" arrive, so one result checks two
  // arguments; the layer count is kept for the test to read.
  bool ShowError(const Error& error, uint32_t, const BaseString& extra, bool, const BaseString&,
                 uint32_t seconds, const BaseString&) override {
    layers = error.GetLayerCount();
    return seconds == 3 && std::strcmp(extra.c_str(), "x") == 0;
  }
  int MessageBox(uint32_t owner, const BaseString&, const BaseString&, uint32_t flags, const BaseString&,
                 uint32_t) override {
    // The sum depends on both numbers: owner 9 and flags 0x34 (52) give 61, and losing either
    // changes it.
    return static_cast<int>(owner + flags);
  }
  int MessageBoxEx(uint32_t, const BaseString&, const BaseString&, uint32_t,
                   const std::list<BaseString>& captions, uint32_t, const BaseString&, uint32_t) override {
    return static_cast<int>(captions.size());
  }
  uint32_t layers = 0;
};

TEST_F(RemotingTest, CommonDialogsCarryErrorsAndCaptionLists) {
  auto target = ModuleObject<FakeCommon>::CreateObject();
  auto w = Wire<Gui::CommonDialogs>(target.Get(), mLock);
  Error e(5, BaseString("a"));
  // The constructor makes the first layer and this adds the second, hence the 2 expected at the
  // target.
  e.AddLayer(6, BaseString("b"));
  EXPECT_TRUE(w.proxy->ShowError(e, 1, BaseString("x"), false, BaseString(""), 3, BaseString("")));
  EXPECT_EQ(2u, target->layers);
  EXPECT_EQ(0x34 + 9, w.proxy->MessageBox(9, BaseString("t"), BaseString("c"), 0x34, BaseString(""), 0));
  EXPECT_EQ(3,
            w.proxy->MessageBoxEx(0, BaseString("c"), BaseString("t"), 0,
                                  {BaseString("1"), BaseString("2"), BaseString("3")}, 0, BaseString(""), 0));
  EXPECT_EQ((std::vector<uint32_t>{1, 2, 3}), w.line->methods);
}

}  // namespace
