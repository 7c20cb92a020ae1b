// The proxies and stubs of the wizards' six faces: method numbers, the
// bytes of requests and replies, and refusals, through a connection that
// hands each request to the stub right here.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ClassManager.h"
#include "CountedObject.h"
#include "RemoteManager.h"
#include "fingerwiz/FingerWizFaces.h"
#include "fmtest.h"
#include "sensordev/SensorDevFaces.h"

namespace {

using Bytes = std::vector<uint8_t>;
// Every archive starts with its format header.
const Bytes kHeader = {0x00, 0x13, 0x48, 0x5B};

// Appends four bytes for each word, lowest first, behind the format header. Msg({7}) is the header
// followed by 7, 0, 0, 0.
Bytes Msg(std::initializer_list<uint32_t> words) {
  Bytes b = kHeader;
  for (uint32_t w : words)
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(w >> (8 * i)));
  return b;
}

// Joins proxy and stub in one call stack. Call notes the request before the stub reads it and the
// reply once the stub returns, so entry i of the four recordings belongs to the same call. If the
// stub throws, replies gets no entry and falls one behind the others.
class Loopback : public ProxyConnection {
 public:
  // Counting does nothing here: the fixture's unique_ptr owns the link, so the FacePtr handed to
  // the proxy neither prolongs nor ends its life.
  uint32_t AddRef() override { return 1; }
  bool Release() override { return false; }
  // The proxy attached answers for the far object.
  BaseFace* QueryInterface(const char* iid) override {
    // Answers for just the one face that Wire named last; other ids, a null id or a link without a
    // proxy give null.
    if (!attached || !iid || attachedIid != iid) return nullptr;
    // The caller receives a reference of its own, so it is counted before the pointer goes out.
    attached->AddRef();
    return attached;
  }
  // Kept as a bare pointer without a reference; the proxy's life is up to whoever holds it.
  void Attach(BaseFace* proxy) override { attached = proxy; }
  BaseFace* attached = nullptr;
  std::string attachedIid;
  void Reserved() override {}
  void Call(uint32_t method, MarshalReader& request, MarshalWriter& reply) override {
    methods.push_back(method);
    const Binary& d = request.GetMessage().data;
    // The bytes are copied, so the test can compare them after the message is gone. A request
    // without arguments leaves an empty entry, which keeps the indexes aligned.
    requests.emplace_back(d.GetData(), d.GetData() + d.GetSize());
    std::vector<std::string> names;
    // Just the face ids are noted, not the objects, so the recording keeps no servant alive.
    for (const FaceEntry& f : request.GetMessage().faces) names.emplace_back(f.first.c_str());
    requestFaces.push_back(names);
    // Needs a stub from Wire. An Error thrown by the target or the stub passes straight through to
    // the proxy.
    stub->Call(method, request, reply);
    const Binary& r = reply.GetMessage().data;
    replies.emplace_back(r.GetData(), r.GetData() + r.GetSize());
  }
  FacePtr<Stub> stub;
  std::vector<uint32_t> methods;
  std::vector<Bytes> requests;
  std::vector<Bytes> replies;
  std::vector<std::vector<std::string>> requestFaces;
};

class EditServant : public ZerEd::TemplateSetEditServant {
 public:
  using Faces = FaceList<ZerEd::TemplateSetEditServant>;
  void Enroll(uint32_t f) override { calls.push_back("Enroll " + std::to_string(f)); }
  void Delete(uint32_t f) override { calls.push_back("Delete " + std::to_string(f)); }
  // Finger 6 comes twice, so a transport that sorted or merged the list would be noticed.
  void GetFingers(std::vector<uint32_t>& f) override { f = {1, 6, 6}; }
  std::vector<std::string> calls;
};

// Getters answer with fixed values and setters write to calls, so a test can tell from both ends
// whether a value survived the trip. It carries two faces, which is why its users cast to the one
// they mean.
class PowerOn : public ZerEd::TbxUpdateServant, public Bio::TbxUpdateServantFriendlyName {
 public:
  using Faces = FaceList<ZerEd::TbxUpdateServant, Bio::TbxUpdateServantFriendlyName>;
  uint32_t GetState() override { return 1; }
  void SetState(uint32_t s) override { calls.push_back("SetState " + std::to_string(s)); }
  void EnumTemplates(std::vector<TbxTemplateInfo>& t) override { t = {{4, BaseString("ab"), 7, 0}}; }
  void AddTemplate(const BaseString& u, uint32_t f) override {
    calls.push_back(std::string("AddTemplate ") + u.c_str() + " " + std::to_string(f));
  }
  void MarkTemplates(const std::set<uint32_t>& c) override { marked = c; }
  void SetUserId(const BaseString& t) override { calls.push_back(std::string("SetUserId ") + t.c_str()); }
  void GetSlotCounts(uint32_t& capacity, uint32_t& used) override {
    // Two different numbers, so that capacity and used cannot change places unnoticed.
    capacity = 8;  // NOLINT(readability-magic-numbers)
    used = 3;
  }
  void Update(int32_t m) override { calls.push_back("Update " + std::to_string(m)); }
  bool HasPassportTemplates() override { return true; }
  void EnumPassportTemplates(std::vector<TbxTemplateInfo>& s, std::vector<TbxTemplateInfo>& p) override {
    // One entry for the store and two for the passport: the lists differ in length, so swapped
    // outputs would show.
    s = {{9, BaseString(""), 2, 3}};
    p = {{1, BaseString(""), 2, 3}, {2, BaseString(""), 5, 0}};
  }
  void AddPassportTemplate(uint32_t n) override {
    calls.push_back("AddPassportTemplate " + std::to_string(n));
  }
  void SetFriendlyName(const BaseString& n) override {
    calls.push_back(std::string("SetFriendlyName ") + n.c_str());
  }
  std::vector<std::string> calls;
  // Starts with a code that no test sends, so a set that never arrived cannot pass for an empty
  // one.
  std::set<uint32_t> marked{99};
};

// Both methods hand out the same servant and log their own name, which tells the test which of
// them a method number reached.
class Factory : public ZerEd::TbxUpdateServantFactory {
 public:
  using Faces = FaceList<ZerEd::TbxUpdateServantFactory>;
  FacePtr<ZerEd::TbxUpdateServant> CreateForTemplateSet(const BaseString& n,
                                                        const FacePtr<ZerEd::TemplateSet>& s) override {
    // The log also says whether a set came along, so a null face can be followed to the far side.
    calls.push_back(std::string("CreateForTemplateSet ") + n.c_str() + (s ? " set" : " none"));
    // PowerOn has two faces; the cast picks the one the factory promises.
    return FacePtr<ZerEd::TbxUpdateServant>(static_cast<ZerEd::TbxUpdateServant*>(servant.Get()));
  }
  FacePtr<ZerEd::TbxUpdateServant> Create(const BaseString& n) override {
    calls.push_back(std::string("Create ") + n.c_str());
    return FacePtr<ZerEd::TbxUpdateServant>(static_cast<ZerEd::TbxUpdateServant*>(servant.Get()));
  }
  FacePtr<ModuleObject<PowerOn>> servant = ModuleObject<PowerOn>::CreateObject();
  std::vector<std::string> calls;
};

// Both faces have a SetServant, told apart by the pointer type alone. The servant is kept in edit
// or tbx, so the test sees which overload the stub called.
class Takers : public ZerEd::TemplateSetEditProc, public ZerEd::TbxUpdateWizard {
 public:
  using Faces = FaceList<ZerEd::TemplateSetEditProc, ZerEd::TbxUpdateWizard>;
  void SetServant(const FacePtr<ZerEd::TemplateSetEditServant>& s) override { edit = s; }
  void SetServant(const FacePtr<ZerEd::TbxUpdateServant>& s) override { tbx = s; }
  FacePtr<ZerEd::TemplateSetEditServant> edit;
  FacePtr<ZerEd::TbxUpdateServant> tbx;
};

class Remotes : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The proxies and stubs are created by class id, so their library is registered before the
    // first test. The cookie is what Unregister needs at the end.
    gsCookie = GetClassMgr()->Register(BaseString(fmtest::BinPath("fingerwiz.so").c_str()));
  }
  static void TearDownTestSuite() { GetClassMgr()->Unregister(gsCookie); }
  // Builds the chain proxy, link, stub, target for face X, whose id completes both class ids. A
  // second Wire on the same link replaces the stub and the answered id, but the recordings go on
  // growing.
  template <class X>
  FacePtr<X> Wire(BaseFace* target) {
    const BaseString iid(X::FaceId());
    FacePtr<BaseFace> s =
        GetClassMgr()->CreateInstance(BaseString("CID_Stub_") + iid, BaseString("IID_Stub"));
    mLink->stub = FacePtr<Stub>(s);
    // The stub gets a bare pointer, so a reference is taken on its behalf first.
    target->AddRef();
    mLink->stub->SetTarget(target);
    FacePtr<BaseFace> p =
        GetClassMgr()->CreateInstance(BaseString("CID_Proxy_") + iid, BaseString("IID_Proxy"));
    // Set ahead of Init, so the link can already answer for X once the proxy is attached.
    mLink->attachedIid = X::FaceId();
    FacePtr<Proxy>(p)->Init(FacePtr<ProxyConnection>(&*mLink), nullptr);
    FacePtr<X> out;
    // Leaves out null if the proxy does not offer X, hence the ASSERT_TRUE on the result in the
    // tests.
    out.QueryFaceOrNull(p);
    return out;
  }
  // Calls the stub directly, past proxy and link, with a handmade body. Numbers that no proxy
  // would send can be tried this way, and the recordings stay as they are. Returns the code of the
  // Error thrown, or 0 if the call went through.
  uint32_t StubCode(uint32_t method, const Bytes& body = {}) {
    RemoteMessage m;
    m.data = Binary(body.data(), static_cast<uint32_t>(body.size()));
    MarshalReader rq(m);
    MarshalWriter rp;
    try {
      mLink->stub->Call(method, rq, rp);
    } catch (const Error& e) {
      return e.GetCode();
    }
    return 0;
  }
  // Static because the suite's set-up and tear-down run without a fixture object.
  static inline uint32_t gsCookie = 0;
  // gtest builds a new fixture for every test, so each starts with empty recordings.
  std::unique_ptr<Loopback> mLink = std::make_unique<Loopback>();
};

TEST_F(Remotes, EditServantWire) {
  auto target = ModuleObject<EditServant>::CreateObject();
  auto p = Wire<ZerEd::TemplateSetEditServant>(static_cast<ZerEd::TemplateSetEditServant*>(target.Get()));
  ASSERT_TRUE(p);
  p->Enroll(7);
  p->Delete(3);
  // Filled beforehand: the list read back must replace the 42, not follow it.
  std::vector<uint32_t> fingers{42};
  p->GetFingers(fingers);
  EXPECT_EQ((std::vector<uint32_t>{1, 2, 3}), mLink->methods);
  EXPECT_EQ(Msg({7}), mLink->requests[0]);
  EXPECT_EQ(Msg({3}), mLink->requests[1]);
  EXPECT_TRUE(mLink->requests[2].empty());          // no argument, no archive
  // The leading 3 is the count; the fingers 1, 6, 6 follow it.
  EXPECT_EQ(Msg({3, 1, 6, 6}), mLink->replies[2]);  // duplicates travel as they are
  EXPECT_EQ((std::vector<uint32_t>{1, 6, 6}), fingers);
  EXPECT_EQ((std::vector<std::string>{"Enroll 7", "Delete 3"}), target->calls);
  // The methods run from 1 to 3, so the numbers on either side of that range are refused.
  EXPECT_EQ(ERROR_GENERAL, StubCode(4));
  EXPECT_EQ(ERROR_GENERAL, StubCode(0));
}

TEST_F(Remotes, PowerOnServantWire) {
  auto target = ModuleObject<PowerOn>::CreateObject();
  auto p = Wire<ZerEd::TbxUpdateServant>(static_cast<ZerEd::TbxUpdateServant*>(target.Get()));
  ASSERT_TRUE(p);
  EXPECT_EQ(1u, p->GetState());
  p->SetState(0);
  std::vector<TbxTemplateInfo> list;
  p->EnumTemplates(list);
  ASSERT_EQ(1u, list.size());
  EXPECT_EQ(4u, list[0].code);
  EXPECT_STREQ("ab", list[0].userId.c_str());
  EXPECT_EQ(7u, list[0].finger);
  p->AddTemplate(BaseString("Joe"), 6);
  p->MarkTemplates({5, 2});
  EXPECT_EQ((std::set<uint32_t>{2, 5}), target->marked);
  p->MarkTemplates({});
  EXPECT_TRUE(target->marked.empty());
  p->SetUserId(BaseString("x"));
  uint32_t capacity = 0;
  uint32_t used = 0;
  p->GetSlotCounts(capacity, used);
  EXPECT_EQ(8u, capacity);
  EXPECT_EQ(3u, used);
  // A signed argument: -1 travels as the word 0xFFFFFFFF, checked below.
  p->Update(-1);
  EXPECT_TRUE(p->HasPassportTemplates());
  std::vector<TbxTemplateInfo> store;
  std::vector<TbxTemplateInfo> passport;
  p->EnumPassportTemplates(store, passport);
  ASSERT_EQ(1u, store.size());
  EXPECT_EQ(9u, store[0].code);
  ASSERT_EQ(2u, passport.size());
  EXPECT_EQ(5u, passport[1].finger);
  p->AddPassportTemplate(2);

  // MarkTemplates was called twice, so 5 appears twice and the indexes shift: up to index 4 the
  // method is index + 1, from index 5 on it equals the index. GetSlotCounts, method 7, is
  // therefore replies[7].
  EXPECT_EQ((std::vector<uint32_t>{1, 2, 3, 4, 5, 5, 6, 7, 8, 9, 10, 11}), mLink->methods);
  EXPECT_EQ(Msg({1}), mLink->replies[0]);
  EXPECT_EQ(Msg({0}), mLink->requests[1]);
  EXPECT_EQ(Msg({2, 2, 5}), mLink->requests[4]);  // the codes ascending
  EXPECT_EQ(Msg({0}), mLink->requests[5]);        // an empty set is its count alone
  EXPECT_EQ(Msg({8, 3}), mLink->replies[7]);      // capacity, then used
  EXPECT_EQ(Msg({0xFFFFFFFF}), mLink->requests[8]);
  // A bool takes one byte, which Msg cannot build as it writes four per word.
  Bytes yes = kHeader;
  yes.push_back(1);
  EXPECT_EQ(yes, mLink->replies[9]);
  EXPECT_EQ(Msg({2}), mLink->requests[11]);
  // AddTemplate: the user id, then the finger.
  const Bytes& add = mLink->requests[3];
  // Header and finger make eight bytes at least; without them, stepping back four from the end
  // would prove nothing.
  ASSERT_GE(add.size(), 8u);
  EXPECT_EQ(Bytes({6, 0, 0, 0}), Bytes(add.end() - 4, add.end()));
  EXPECT_EQ((std::vector<std::string>{"SetState 0", "AddTemplate Joe 6", "SetUserId x", "Update -1",
                                      "AddPassportTemplate 2"}),
            target->calls);
  EXPECT_EQ(ERROR_GENERAL, StubCode(12));
  // A count the request cannot hold is refused before anything is read.
  EXPECT_NE(0u, StubCode(5, Msg({1000000})));
}

// Create is method 1 and CreateForTemplateSet method 2, though Factory declares them the other way
// round.
TEST_F(Remotes, FactoryNumbersRunAgainstSlotOrder) {
  auto target = ModuleObject<Factory>::CreateObject();
  auto p = Wire<ZerEd::TbxUpdateServantFactory>(static_cast<ZerEd::TbxUpdateServantFactory*>(target.Get()));
  ASSERT_TRUE(p);
  EXPECT_TRUE(p->Create(BaseString("n1")));
  EXPECT_TRUE(p->CreateForTemplateSet(BaseString("n2"), nullptr));
  EXPECT_EQ((std::vector<uint32_t>{1, 2}), mLink->methods);
  EXPECT_EQ((std::vector<std::string>{"Create n1", "CreateForTemplateSet n2 none"}), target->calls);
  EXPECT_TRUE(mLink->requestFaces[0].empty());
  // A null face still takes its place in the request, under its id; the target then sees "none".
  EXPECT_EQ((std::vector<std::string>{"IID_ZerEd::TemplateSet"}), mLink->requestFaces[1]);
  EXPECT_EQ(ERROR_GENERAL, StubCode(3));
}

// Three faces are wired one after another over one link, so the checks look at the last recorded
// entry. Each proxy goes out of scope before the next is wired.
TEST_F(Remotes, ServantTakersAndFriendlyName) {
  auto takers = ModuleObject<Takers>::CreateObject();
  auto edit = ModuleObject<EditServant>::CreateObject();
  auto tbx = ModuleObject<PowerOn>::CreateObject();
  {
    auto p = Wire<ZerEd::TemplateSetEditProc>(static_cast<ZerEd::TemplateSetEditProc*>(takers.Get()));
    p->SetServant(FacePtr<ZerEd::TemplateSetEditServant>(edit.Get()));
    EXPECT_TRUE(takers->edit);
    EXPECT_EQ((std::vector<std::string>{"IID_ZerEd::TemplateSetEditServant"}), mLink->requestFaces.back());
    EXPECT_EQ(ERROR_GENERAL, StubCode(2));
  }
  {
    auto p = Wire<ZerEd::TbxUpdateWizard>(static_cast<ZerEd::TbxUpdateWizard*>(takers.Get()));
    p->SetServant(FacePtr<ZerEd::TbxUpdateServant>(tbx.Get()));
    EXPECT_TRUE(takers->tbx);
    EXPECT_EQ((std::vector<std::string>{"IID_ZerEd::TbxUpdateServant"}), mLink->requestFaces.back());
    EXPECT_EQ(ERROR_GENERAL, StubCode(2));
  }
  {
    auto p =
        Wire<Bio::TbxUpdateServantFriendlyName>(static_cast<Bio::TbxUpdateServantFriendlyName*>(tbx.Get()));
    p->SetFriendlyName(BaseString("Ann"));
    EXPECT_EQ((std::vector<std::string>{"SetFriendlyName Ann"}), tbx->calls);
  }
  // The refused StubCode(2) calls went past the link, so just the three real calls are here, all
  // of them method 1.
  for (uint32_t m : mLink->methods) EXPECT_EQ(1u, m);
}

}  // namespace
