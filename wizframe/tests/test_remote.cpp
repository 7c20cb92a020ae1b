// IID_WizardProcess across processes: the proxy and stub carried through a
// loopback line (method numbers and message contents), and a wizard run in a
// service process through its proxy.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>
#include <chrono>
#include <mutex>
#include <thread>
#include "CountedObject.h"
#include "RemoteManager.h"
#include "WizProc.h"
#include "fmtest.h"
#include "plat/process.h"
#include "plat/regkey.h"
#include "plat/testhooks.h"
#include "plat/ui.h"
#include "wizframe/WizardFaces.h"

namespace {

using namespace std::chrono_literals;

// Hands every call straight to a stub and records what the proxy sent.
class Loopback : public ProxyConnection {
 public:
  using Faces = FaceList<ProxyConnection>;
  void Attach(BaseFace*) override {}
  void Reserved() override {}
  // The size and face count are taken before the stub runs, so they describe the request as the
  // proxy sent it. There is no catch here: an Error that leaves the stub goes straight on to the
  // proxy's caller. The face count is overwritten by each call, while methods and bytes gain one
  // entry per call.
  void Call(uint32_t method, MarshalReader& request, MarshalWriter& reply) override {
    methods.push_back(method);
    faces = request.GetMessage().faces.size();
    bytes.push_back(request.GetMessage().data.GetSize());
    stub->Call(method, request, reply);
  }
  // Must be set before the first call on the line, since Call uses it without a check; Wired does
  // this before it creates the proxy.
  FacePtr<Stub> stub;
  std::vector<uint32_t> methods;
  size_t faces = 0;
  std::vector<uint32_t> bytes;  // request archive sizes, per call
};

// The wizard behind the stub. It keeps what reaches it so that a test can compare that with what
// went in at the proxy.
class FakeWizard : public WizardProcess {
 public:
  using Faces = FaceList<WizardProcess>;
  // The handle is stored before the throw, so a failing run still updates ranWith.
  void Run(uint32_t parent) override {
    ranWith = parent;
    if (fail) throw Error(ERROR_CANCELLED, BaseString(""));
  }
  MemoryProperties GetProperties() override { return bag; }
  // Clearing first makes each call replace the bag, so a name from an earlier call does not
  // survive.
  void SetProperties(const Properties& properties) override {
    bag.Clear();
    bag.Merge(properties, {}, true);
  }
  BaseString GetHelpFile() override { return help; }
  uint32_t ranWith = 0;
  bool fail = false;
  MemoryProperties bag;
  BaseString help{""};
};

// Repeated calls give the same handle, as dlopen only counts references. Nothing closes it, so the
// module's code stays mapped for as long as objects made by it may live.
void* Wizframe() { return ::dlopen(fmtest::BinPath("wizframe.so").c_str(), RTLD_NOW); }
LibCreateInstanceFn WizframeCreate() {
  return reinterpret_cast<LibCreateInstanceFn>(::dlsym(Wizframe(), kLibCreateInstance));
}

// wizframe's proxy and stub joined by a loopback line, over a fake wizard.
struct Wired {
  // Builds the chain from the far end: stub, its target, then the proxy that talks to the line. If
  // either object cannot be created the constructor returns early and proxy stays empty, which is
  // why the tests assert w.proxy before they use Wizard().
  Wired() {
    FacePtr<BaseFace> stubFace, proxyFace;
    WizframeCreate()(BaseString("CID_Stub_IID_WizardProcess"), stubFace);
    if (!stubFace) return;
    line->stub.QueryFace(stubFace);
    // SetTarget is given a raw pointer; this reference is taken for that hand-over, on top of the
    // one target itself holds.
    target->AddRef();
    line->stub->SetTarget(static_cast<WizardProcess*>(target.Get()));
    WizframeCreate()(BaseString("CID_Proxy_IID_WizardProcess"), proxyFace);
    if (!proxyFace) return;
    FacePtr<Proxy> p;
    p.QueryFace(proxyFace);
    p->Init(FacePtr<ProxyConnection>(static_cast<ProxyConnection*>(line.Get())), &lock);
    proxy = proxyFace;
  }
  WizardProcess* Wizard() const { return static_cast<WizardProcess*>(proxy.Get()); }
  // Calls a number no table holds on the stub; the error it throws.
  uint32_t CallUnknown(uint32_t method) {
    // Nothing is written to the request, so the stub has only the method number to go by. The
    // request reader is built on the writer's message; for the reply it is the other way round,
    // with the writer filling the reader's message.
    MarshalWriter requestWriter;
    MarshalReader request(requestWriter.GetMessage());
    MarshalReader replyReader;
    MarshalWriter reply(replyReader.GetMessage());
    try {
      line->stub->Call(method, request, reply);
    } catch (const Error& e) {
      return e.GetCode();
    }
    // Reached when the stub accepts the number; 0 then fails the callers' comparison with
    // ERROR_GENERAL.
    return 0;
  }

  // Declared first and therefore destroyed last: the proxy was given its address in Init and must
  // be gone before it.
  std::recursive_mutex lock;
  FacePtr<ModuleObject<FakeWizard>> target = ModuleObject<FakeWizard>::CreateObject();
  FacePtr<ModuleObject<Loopback>> line = ModuleObject<Loopback>::CreateObject();
  FacePtr<BaseFace> proxy;  // its primary face is the WizardProcess
};

TEST(WizardProcessProxy, CarriesEachOperationWithItsNumberAndForm) {
  Wired w;
  ASSERT_TRUE(w.proxy);
  auto& target = w.target;
  auto& line = w.line;
  WizardProcess* wizard = w.Wizard();

  // Four different bytes, so a swapped or shortened handle would show.
  wizard->Run(0x12345678);
  EXPECT_EQ(0x12345678u, target->ranWith);
  EXPECT_EQ(0u, line->faces);

  // One string and one number, to see both kinds of value cross in each direction.
  MemoryProperties in;
  in.SetString(BaseString("Name"), BaseString("alice"));
  in.SetNumber(BaseString("Administrator"), 1);
  wizard->SetProperties(in);
  const MemoryProperties out = wizard->GetProperties();
  EXPECT_STREQ("alice", out.GetString(BaseString("Name"), BaseString("")).c_str());
  EXPECT_EQ(1u, out.GetNumber(BaseString("Administrator"), 0));

  EXPECT_STREQ("", wizard->GetHelpFile().c_str());
  target->help = BaseString("wiz.hlp");
  EXPECT_STREQ("wiz.hlp", wizard->GetHelpFile().c_str());
  // The calls above in order: Run is 1, SetProperties 3, GetProperties 2 and GetHelpFile 4. The
  // second 4 shows that the help file is asked for again each time and not remembered by the
  // proxy.
  EXPECT_EQ((std::vector<uint32_t>{1, 3, 2, 4, 4}), line->methods);
  EXPECT_EQ(0u, line->bytes[2]) << "GetProperties sends nothing";
  EXPECT_EQ(4u + 4u, line->bytes[0]) << "the archive's header and the 4-byte handle, nothing more";

  target->fail = true;
  try {
    wizard->Run(0);
    ADD_FAILURE() << "the cancel must cross";
  } catch (const Error& e) {
    EXPECT_EQ(ERROR_CANCELLED, e.GetCode());
  }
  // This goes to the stub directly, past the line, so it adds nothing to the recorded methods.
  EXPECT_EQ(ERROR_GENERAL, w.CallUnknown(5)) << "method 5 does not exist";
}

// The trace of the proxy and the stub, in a process of its own so that
// wizframe's trace starts with the target set here.
FMTEST_CHILD_TEST(WizardProxyStubChild, TracesEachCall) {
  const std::string log = plat::DataRoot() + "/wizframe.log";
  // The administrator override spans just the writes below HKEY_LOCAL_MACHINE and is set back to
  // -1 after the last one.
  plat::SetAdministratorForTest(1);
  plat::RegKey key;
  ASSERT_EQ(
      0, key.Create(plat::HKEY_LOCAL_MACHINE, "SOFTWARE\\zdbg_trace\\1.0\\wizframe", plat::KEY_ALL_ACCESS));
  ASSERT_EQ(0, key.WriteString(" option_target", log.c_str()));
  // Puts the component's name and a bar before each text; the filter that collects the lines below
  // relies on this prefix.
  ASSERT_EQ(0, key.WriteString(" option_format", "%2!s!|"));
  ASSERT_EQ(0, key.WriteString("WizardProxyStub", "d"));
  ASSERT_EQ(0, key.WriteString(" option_autoassert", "i"));  // for the unknown number's forced assertion
  plat::SetAdministratorForTest(-1);
  // With RTLD_NOLOAD dlopen returns null unless the module is already loaded. This proves that the
  // settings above were written before wizframe came into the process; creating Wired first would
  // break that.
  ASSERT_EQ(nullptr, ::dlopen(fmtest::BinPath("wizframe.so").c_str(), RTLD_NOW | RTLD_NOLOAD));

  Wired w;
  ASSERT_TRUE(w.proxy);
  w.Wizard()->Run(0xabc);
  w.Wizard()->SetProperties(MemoryProperties());
  w.Wizard()->GetProperties();
  w.target->help = BaseString("wiz.hlp");
  w.Wizard()->GetHelpFile();
  w.target->help = BaseString("");
  w.Wizard()->GetHelpFile();
  w.target->fail = true;
  EXPECT_THROW(w.Wizard()->Run(1), Error);
  EXPECT_EQ(ERROR_GENERAL, w.CallUnknown(5));

  std::vector<std::string> lines;  // of the proxy and the stub
  // Cuts the log at each CR LF and keeps the lines with the component's prefix, so other output is
  // dropped. A last line without an ending is taken whole and ends the loop.
  for (std::string text = fmtest::ReadFile(log); !text.empty();) {
    const size_t end = text.find("\r\n");
    if (text.rfind("WizardProxyStub|", 0) == 0) lines.push_back(text.substr(0, end));
    text.erase(0, end == std::string::npos ? text.size() : end + 2);
  }
  // Each call nests: the proxy's opening line, the stub's pair, the proxy's closing line. Run
  // prints its handle as eight hex digits, so 0xabc reads 00000abc. The stub writes its closing
  // line even when the call throws. Call(5) has no proxy lines because it was made on the stub.
  const std::vector<std::string> expected = {
      "WizardProxyStub|-> WizardProcessProxyImpl::Run(00000abc)",
      "WizardProxyStub|==> WizardProcessStubImpl::Call(1)",
      "WizardProxyStub|<== WizardProcessStubImpl::Call(1)",
      "WizardProxyStub|<- WizardProcessProxyImpl::Run(-)",
      "WizardProxyStub|-> WizardProcessProxyImpl::SetProperties(?)",
      "WizardProxyStub|==> WizardProcessStubImpl::Call(3)",
      "WizardProxyStub|<== WizardProcessStubImpl::Call(3)",
      "WizardProxyStub|<- WizardProcessProxyImpl::SetProperties(-)",
      "WizardProxyStub|-> WizardProcessProxyImpl::GetProperties()",
      "WizardProxyStub|==> WizardProcessStubImpl::Call(2)",
      "WizardProxyStub|<== WizardProcessStubImpl::Call(2)",
      "WizardProxyStub|<- WizardProcessProxyImpl::GetProperties()",
      "WizardProxyStub|-> WizardProcessProxyImpl::GetHelpFile()",
      "WizardProxyStub|==> WizardProcessStubImpl::Call(4)",
      "WizardProxyStub|<== WizardProcessStubImpl::Call(4)",
      "WizardProxyStub|<- WizardProcessProxyImpl::GetHelpFile() = wiz.hlp",
      "WizardProxyStub|-> WizardProcessProxyImpl::GetHelpFile()",
      "WizardProxyStub|==> WizardProcessStubImpl::Call(4)",
      "WizardProxyStub|<== WizardProcessStubImpl::Call(4)",
      "WizardProxyStub|<- WizardProcessProxyImpl::GetHelpFile() = ",
      // A call that throws has no closing line at the proxy.
      "WizardProxyStub|-> WizardProcessProxyImpl::Run(00000001)",
      "WizardProxyStub|==> WizardProcessStubImpl::Call(1)",
      "WizardProxyStub|<== WizardProcessStubImpl::Call(1)",
      "WizardProxyStub|==> WizardProcessStubImpl::Call(5)",
      "WizardProxyStub|<== WizardProcessStubImpl::Call(5)",
  };
  EXPECT_EQ(expected, lines);
}

TEST(WizardProcessProxy, TheProxyAndTheStubTraceEachCall) {
  EXPECT_EQ(0, fmtest::RunChildTest("WizardProxyStubChild.TracesEachCall", {}));
}

TEST(WizframePlugin, ListsEachClassWithItsInterfaces) {
  auto enumClasses = reinterpret_cast<LibEnumClassesFn>(::dlsym(Wizframe(), kLibEnumClasses));
  ASSERT_NE(nullptr, enumClasses);
  std::vector<ClassEntry> classes(1);  // entries already there stay first
  classes[0].classId = BaseString("CID_Earlier");
  enumClasses(classes);
  std::vector<std::pair<std::string, std::vector<std::string>>> listed;
  for (const ClassEntry& c : classes) {
    std::vector<std::string> ids;
    for (const InterfaceEntry& i : c.interfaces) {
      ids.emplace_back(i.interfaceId.c_str());
      EXPECT_TRUE(i.interfaceData.IsEmpty());
    }
    EXPECT_TRUE(c.classData.IsEmpty());
    listed.emplace_back(c.classId.c_str(), ids);
  }
  // The comparison is exact, so order and repeats count. IID_BaseFace comes twice where a class
  // lists two chains of interfaces, each ending in the base.
  const std::vector<std::pair<std::string, std::vector<std::string>>> expected = {
      {"CID_Earlier", {}},
      {"CID_WizardDialog",
       {"IID_WizardDialogImpl", "IID_WizardDialog", "IID_BaseFace", "IID_WizardDialogForPage",
        "IID_BaseFace"}},
      {"CID_Proxy_IID_WizardProcess", {"IID_WizardProcess", "IID_BaseFace", "IID_Proxy", "IID_BaseFace"}},
      {"CID_Stub_IID_WizardProcess", {"IID_Stub", "IID_BaseFace"}},
  };
  EXPECT_EQ(expected, listed);
}

// Gives every test a fresh service process, so no wizard state carries over from one test to the
// next.
class RemoteWizardTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { WizProcRegister(); }
  void SetUp() override {
    ::unlink((plat::DataRoot() + "/wizservice.ready").c_str());
    // The ready file was removed just before; one left by an earlier service would end the wait
    // below before this service is up.
    mService = fmtest::Spawn({fmtest::BinPath("wiz_service")});
    ASSERT_GT(mService, 0);
    ASSERT_TRUE(fmtest::WaitUntil(
        [] { return !fmtest::ReadFile(plat::DataRoot() + "/wizservice.ready").empty(); }, 20s));
  }
  void TearDown() override {
    // TearDown also runs when SetUp failed, and the check matters then: kill with -1 would signal
    // every process the user may signal. Waiting afterwards reaps the child.
    if (mService > 0) {
      ::kill(mService, SIGKILL);
      fmtest::Wait(mService);
    }
  }
  int mService = -1;
};

// Uses one remote wizard for two runs, first finished and then cancelled, so the second half also
// checks what is left over from the first.
TEST_F(RemoteWizardTest, RunInTheOtherProcessReturnsItsPropertiesOrTheCancel) {
  FacePtr<WizardProcess> wizard(BaseString("CID_TestWizard"), BaseString("kvserver"));
  MemoryProperties in;
  in.SetString(BaseString("Name"), BaseString("alice"));
  in.SetString(BaseString("Mode"), BaseString("finish"));
  wizard->SetProperties(in);
  EXPECT_STREQ("", wizard->GetHelpFile().c_str());
  // The caller's own window, which is none in the wizard's process.
  const plat::HWND mine =
      plat::CreateWindowEx(0, "STATIC", "Caller", plat::WS_POPUP, 0, 0, 100, 100, 0, 0, nullptr, nullptr);
  ASSERT_NE(0u, mine);
  wizard->Run(mine);
  plat::DestroyWindow(mine);
  // The wizard in the service built this from the Name sent above: "alice" gives "alice done".
  EXPECT_STREQ("alice done", wizard->GetProperties().GetString(BaseString("Echo"), BaseString("")).c_str());

  in.SetString(BaseString("Mode"), BaseString("cancel"));
  in.SetString(BaseString("Name"), BaseString("bob"));
  in.SetString(BaseString("HelpFile"), BaseString("remote.hlp"));
  // The set given here never held Echo, so the empty Echo checked below also shows that "alice
  // done" from the first run is gone.
  wizard->SetProperties(in);
  try {
    wizard->Run(0);
    ADD_FAILURE() << "a cancelled wizard throws";
  } catch (const Error& e) {
    EXPECT_EQ(ERROR_CANCELLED, e.GetCode());
  }
  const MemoryProperties out = wizard->GetProperties();
  EXPECT_STREQ("", out.GetString(BaseString("Echo"), BaseString("")).c_str())
      << "the cancelled run wrote nothing";
  EXPECT_STREQ("bob", out.GetString(BaseString("Name"), BaseString("")).c_str());
  EXPECT_STREQ("remote.hlp", wizard->GetHelpFile().c_str());
}

TEST_F(RemoteWizardTest, TheInterruptMessageBroadcastFromAnotherProcessEndsTheWizard) {
  FacePtr<WizardProcess> wizard(BaseString("CID_TestWizard"), BaseString("kvserver"));
  MemoryProperties in;
  in.SetString(BaseString("Mode"), BaseString("wait"));
  wizard->SetProperties(in);
  const std::string shown = plat::DataRoot() + "/wizard.shown";
  ::unlink(shown.c_str());
  // Run blocks this thread until the wizard ends, so the broadcast has to come from another. It
  // waits for the file to have content, as a message posted before the wizard is up could be
  // missed.
  std::thread interrupter([&] {
    if (fmtest::WaitUntil([&] { return !fmtest::ReadFile(shown).empty(); }, 20s))
      plat::PostMessage(plat::HWND_BROADCAST, plat::RegisterWindowMessage(kWizardInterruptMessage), 0, 0);
  });
  // Stays 0 if Run returns normally, which then fails the check for the cancel.
  uint32_t code = 0;
  try {
    wizard->Run(0);
  } catch (const Error& e) {
    code = e.GetCode();
  }
  // Needed before the scope ends: destroying a thread that was not joined terminates the program,
  // and the thread reads shown by reference.
  interrupter.join();
  EXPECT_EQ(ERROR_CANCELLED, code);
}

}  // namespace
