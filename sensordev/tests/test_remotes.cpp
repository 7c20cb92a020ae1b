// The servant and dialog proxies and stubs: method numbers and the bytes of
// requests and replies, through a connection that hands the request to the
// stub right here.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ClassManager.h"
#include "CountedObject.h"
#include "RemoteManager.h"
#include "fmtest.h"
#include "sensordev/SensorDevFaces.h"

namespace {

// The proxy's calls come in through Call, which notes the method number and the request bytes and
// then runs the stub on the same reader and writer, so a reply is filled in before the proxy's
// call returns. The fixture's mLink owns the object, hence the fixed answers of AddRef and
// Release: a FacePtr to it never ends its life.
class Loopback : public ProxyConnection {
 public:
  // Lives on the test's stack; the proxy attached answers for the far object.
  uint32_t AddRef() override { return 1; }
  bool Release() override { return false; }
  // Answers for one face id alone, compared as text. The reference added here belongs to the
  // caller, while attached itself is a plain pointer that keeps nothing alive.
  BaseFace* QueryInterface(const char* iid) override {
    if (!attached || !iid || std::strcmp(iid, attachedIid) != 0) return nullptr;
    attached->AddRef();
    return attached;
  }
  void Attach(BaseFace* proxy) override { attached = proxy; }
  BaseFace* attached = nullptr;
  const char* attachedIid = "";
  void Reserved() override {}
  void Call(uint32_t method, MarshalReader& request, MarshalWriter& reply) override {
    // Noted before the stub runs, so a call that the stub refuses with an exception still shows up
    // in methods and requests.
    methods.push_back(method);
    const Binary& d = request.GetMessage().data;
    requests.emplace_back(d.GetData(), d.GetData() + d.GetSize());
    stub->Call(method, request, reply);
  }
  // Must be set before the first call through the proxy; Wire does it before it creates the proxy.
  FacePtr<Stub> stub;
  std::vector<uint32_t> methods;
  std::vector<std::vector<uint8_t>> requests;
};

// Both faces declare Capture, and the one override serves both. Each face brings its own BaseFace,
// so a pointer to a Servant has to be cast to one of the two faces before it can become a BaseFace
// pointer.
class Servant : public ZerEd::EnrollServant, public ZerEd::MatchServant {
 public:
  using Faces = FaceList<ZerEd::EnrollServant, ZerEd::MatchServant>;
  uint32_t Capture(uint32_t* score, uint32_t* quality) override {
    *score = 40;              // NOLINT(readability-magic-numbers)
    *quality = uint32_t(-2);  // a negative quality crosses as its unsigned form
    return 9;                 // NOLINT(readability-magic-numbers)
  }
  bool Accept() override { return true; }
  void Enroll() override { ++enrolls; }
  uint32_t GetEnrollResult() override { return 77; }  // NOLINT(readability-magic-numbers)
  void Match() override { ++matches; }
  uint32_t GetMatchResult() override { return 5; }  // NOLINT(readability-magic-numbers)
  int enrolls = 0;
  int matches = 0;
};

class Dialog : public ZerEd::Gui {
 public:
  using Faces = FaceList<ZerEd::Gui>;
  void SetButtons(const std::vector<BaseString>& l) override {
    labels.clear();
    for (const BaseString& s : l) labels.emplace_back(s.c_str());
  }
  void SetServant(const FacePtr<BaseFace>& s) override { servant = s; }
  // A count that got lost on the way reads as 0, which the test tells apart from the 2 it sent.
  void SetProperties(const Properties& v) override { good = v.GetNumber(BaseString("EnrollCountGood"), 0); }
  void DoModal() override { ++modals; }
  std::vector<std::string> labels;
  FacePtr<BaseFace> servant;
  uint32_t good = 0;
  int modals = 0;
};

class Remotes : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    gsCookie = GetClassMgr()->Register(BaseString(fmtest::BinPath("sensordev.so").c_str()));
  }
  static void TearDownTestSuite() { GetClassMgr()->Unregister(gsCookie); }
  // A proxy of iid wired to a stub whose target is target.
  template <class X>
  FacePtr<X> Wire(const char* iid, BaseFace* target) {
    // Stub and proxy are found by class names built from the face id: "IID_ZerEd::Gui" gives
    // "CID_Stub_IID_ZerEd::Gui" here and "CID_Proxy_IID_ZerEd::Gui" below. The plug-in must be
    // registered by then, which SetUpTestSuite sees to.
    FacePtr<BaseFace> s =
        GetClassMgr()->CreateInstance(BaseString("CID_Stub_") + BaseString(iid), BaseString("IID_Stub"));
    mLink->stub = FacePtr<Stub>(s);
    target->AddRef();
    mLink->stub->SetTarget(target);
    FacePtr<BaseFace> p =
        GetClassMgr()->CreateInstance(BaseString("CID_Proxy_") + BaseString(iid), BaseString("IID_Proxy"));
    // Set before Init, so that a query on the link compares with the right id from the start. Only
    // the pointer is kept, so iid must outlive the link's use; the tests pass literals.
    mLink->attachedIid = iid;
    FacePtr<Proxy>(p)->Init(FacePtr<ProxyConnection>(&*mLink), nullptr);
    FacePtr<X> out;
    // A proxy without face X gives an empty pointer instead of an exception, and the tests check
    // for that first.
    out.QueryFaceOrNull(p);
    return out;
  }
  // Gives 0 when f throws nothing. Exceptions of other types pass through and fail the test.
  static uint32_t CodeOf(const std::function<void()>& f) {
    try {
      f();
    } catch (const Error& e) {
      return e.GetCode();
    }
    return 0;
  }
  static inline uint32_t gsCookie = 0;
  std::unique_ptr<Loopback> mLink = std::make_unique<Loopback>();
};

TEST_F(Remotes, EnrollServantMethodsAndReplies) {
  auto target = ModuleObject<Servant>::CreateObject();
  FacePtr<ZerEd::EnrollServant> p = Wire<ZerEd::EnrollServant>(
      "IID_ZerEd::EnrollServant", static_cast<ZerEd::EnrollServant*>(target.Get()));
  ASSERT_TRUE(p);
  uint32_t score = 0;
  uint32_t quality = 0;
  EXPECT_EQ(9u, p->Capture(&score, &quality));
  EXPECT_EQ(40u, score);
  EXPECT_EQ(0xFFFFFFFEu, quality);
  EXPECT_TRUE(p->Accept());
  p->Enroll();
  EXPECT_EQ(77u, p->GetEnrollResult());
  EXPECT_EQ(1, target->enrolls);
  // Capture is 1, Accept 2, Enroll 3 and GetEnrollResult 4. Both sides of the connection rely on
  // these numbers, so a new method must not shift them.
  EXPECT_EQ((std::vector<uint32_t>{1, 2, 3, 4}), mLink->methods);
  // None of the four sends arguments: Capture's two pointers are outputs, filled from the reply.
  for (const auto& r : mLink->requests) EXPECT_TRUE(r.empty());
  MarshalReader rq;
  MarshalWriter rp;
  // One past the last method. The call goes to the stub directly, so it does not appear in
  // mLink->methods.
  EXPECT_EQ(ERROR_GENERAL, CodeOf([&] { mLink->stub->Call(5, rq, rp); }));
}

TEST_F(Remotes, MatchServantMethodsAndReplies) {
  auto target = ModuleObject<Servant>::CreateObject();
  FacePtr<ZerEd::MatchServant> p =
      Wire<ZerEd::MatchServant>("IID_ZerEd::MatchServant", static_cast<ZerEd::MatchServant*>(target.Get()));
  ASSERT_TRUE(p);
  uint32_t score = 0;
  uint32_t quality = 0;
  EXPECT_EQ(9u, p->Capture(&score, &quality));
  p->Match();
  EXPECT_EQ(5u, p->GetMatchResult());
  EXPECT_EQ(1, target->matches);
  // Each face counts from 1 by itself: Capture is 1 again, but Match is 2 and GetMatchResult 3.
  EXPECT_EQ((std::vector<uint32_t>{1, 2, 3}), mLink->methods);
  MarshalReader rq;
  MarshalWriter rp;
  EXPECT_EQ(ERROR_GENERAL, CodeOf([&] { mLink->stub->Call(4, rq, rp); }));
}

TEST_F(Remotes, GuiMethodNumbersAndRequests) {
  auto target = ModuleObject<Dialog>::CreateObject();
  FacePtr<ZerEd::Gui> p = Wire<ZerEd::Gui>("IID_ZerEd::Gui", static_cast<ZerEd::Gui*>(target.Get()));
  ASSERT_TRUE(p);
  p->SetButtons({});
  p->SetButtons({BaseString("A")});
  auto servant = ModuleObject<Servant>::CreateObject();
  p->SetServant(FacePtr<BaseFace>(static_cast<BaseFace*>(static_cast<ZerEd::EnrollServant*>(servant.Get()))));
  MemoryProperties counts;
  counts.SetNumber(BaseString("EnrollCountGood"), 2);
  p->SetProperties(counts);
  p->DoModal();
  // The numbers follow the calls above: SetButtons twice as 2, SetServant 3, SetProperties 4, and
  // DoModal, called last, is 1.
  EXPECT_EQ((std::vector<uint32_t>{2, 2, 3, 4, 1}), mLink->methods);
  // An empty list is its count alone (after the archive header).
  EXPECT_EQ((std::vector<uint8_t>{0x00, 0x13, 0x48, 0x5B, 0, 0, 0, 0}), mLink->requests[0]);
  EXPECT_EQ((std::vector<std::string>{"A"}), target->labels);
  EXPECT_TRUE(target->servant);
  EXPECT_EQ(2u, target->good);
  EXPECT_EQ(1, target->modals);
  MarshalReader rq;
  MarshalWriter rp;
  // Numbers start at 1, so 0 must be refused as well as a number past the end.
  EXPECT_EQ(ERROR_GENERAL, CodeOf([&] { mLink->stub->Call(0, rq, rp); }));
}

}  // namespace
