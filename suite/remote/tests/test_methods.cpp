// One declaration per remote method: a table's proxy and stub put each
// argument where the declared type and the table's exceptions say, and the
// stub refuses what the table does not hold.
#include <gtest/gtest.h>
#include <vector>
#include "CountedObject.h"
#include "ErrorCodes.h"
#include "RemoteMethods.h"

namespace {

struct Probe : BaseFace {
  FACE_ID(BaseFace, "IID_MethodsProbe");
  virtual int32_t Sum(int32_t a, const BaseString& b, BaseString& out) = 0;
  virtual uint32_t Swap(BaseString& text) = 0;
  virtual void Maybe(const Binary* given, Binary* wanted) = 0;
  virtual uint32_t Always(uint32_t* score) = 0;
  virtual int32_t Quiet() = 0;
  virtual void Numbers(const std::vector<uint32_t>& in, std::vector<uint32_t>& out) = 0;
  virtual void Keep(const FacePtr<BaseFace>& face) = 0;
};

Error NotHere() { return Error(ERROR_PASSPORT_NOT_PROVIDED, BaseString("local only")); }

using remote::M;
// Numbered from 0, Maybe and Swap swapped, one number refused.
// NOLINTBEGIN(readability-magic-numbers): the wire's method numbers
using ProbeMethods =
    remote::Methods<M<0, &Probe::Sum>, remote::Asked<1, &Probe::Maybe>, remote::InOut<2, &Probe::Swap>,
                    M<3, &Probe::Always>, remote::NoResult<4, &Probe::Quiet>, M<5, &Probe::Numbers>,
                    remote::FacesAs<6, &Probe::Keep, Probe>, remote::Refused<7, &NotHere>>;
// NOLINTEND(readability-magic-numbers)

class ProbeProxy : public RemoteProxy<Probe, ProbeMethods> {
 public:
  int32_t Sum(int32_t a, const BaseString& b, BaseString& out) override {
    return Call<&Probe::Sum>(a, b, out);
  }
  uint32_t Swap(BaseString& text) override { return Call<&Probe::Swap>(text); }
  void Maybe(const Binary* given, Binary* wanted) override { Call<&Probe::Maybe>(given, wanted); }
  uint32_t Always(uint32_t* score) override { return Call<&Probe::Always>(score); }
  int32_t Quiet() override { return Call<&Probe::Quiet>(); }
  void Numbers(const std::vector<uint32_t>& in, std::vector<uint32_t>& out) override {
    Call<&Probe::Numbers>(in, out);
  }
  void Keep(const FacePtr<BaseFace>& face) override { Call<&Probe::Keep>(face); }
};

class RealProbe : public Probe {
 public:
  using Faces = FaceList<Probe>;
  int32_t Sum(int32_t a, const BaseString& b, BaseString& out) override {
    out = b + "!";
    return a + 1;
  }
  uint32_t Swap(BaseString& text) override {
    const auto length = static_cast<uint32_t>(text.GetLength());
    text = BaseString("<") + text + ">";
    return length;
  }
  void Maybe(const Binary* given, Binary* wanted) override {
    sawGiven = given != nullptr;
    sawWanted = wanted != nullptr;
    if (wanted) *wanted = given ? *given : Binary("none", 4);
  }
  uint32_t Always(uint32_t* score) override {
    sawWanted = score != nullptr;
    if (score) *score = 77;  // NOLINT(readability-magic-numbers)
    return 5;
  }
  int32_t Quiet() override { return -9; }  // NOLINT(readability-magic-numbers)
  void Numbers(const std::vector<uint32_t>& in, std::vector<uint32_t>& out) override {
    out.assign(in.rbegin(), in.rend());
  }
  void Keep(const FacePtr<BaseFace>& face) override { kept = face; }
  bool sawGiven = false;
  bool sawWanted = false;
  FacePtr<BaseFace> kept;
};

// Runs the stub in this process and keeps a copy of both messages of the
// last call.
class Recorder : public ProxyConnection {
 public:
  FacePtr<Stub> stub;
  RemoteLock lock;
  uint32_t method = 0;
  std::vector<uint8_t> request, reply;
  std::vector<BaseString> requestFaces;

  uint32_t AddRef() override { return ++mCount; }
  bool Release() override { return --mCount == 0; }
  BaseFace* QueryInterface(const char*) override { return nullptr; }
  void Attach(BaseFace*) override {}
  void Reserved() override {}
  void Call(uint32_t m, MarshalReader& in, MarshalWriter& out) override {
    method = m;
    request = Bytes(in.GetMessage());
    requestFaces.clear();
    for (const FaceEntry& f : in.GetMessage().faces) requestFaces.push_back(f.first);
    stub->Call(m, in, out);
    reply = Bytes(out.GetMessage());
  }
  static std::vector<uint8_t> Bytes(const RemoteMessage& m) {
    const uint8_t* p = m.data.GetData();
    return std::vector<uint8_t>(p, p + m.data.GetSize());
  }

 private:
  uint32_t mCount = 1;
};

// What a hand-written side would have written.
template <class Fill>
std::vector<uint8_t> Expected(Fill&& fill) {
  MarshalWriter w;
  fill(w);
  return Recorder::Bytes(w.GetMessage());
}

class MethodsTest : public ::testing::Test {
 protected:
  MethodsTest() {
    FacePtr<BaseFace> s;
    CreateStubObject<RemoteStub<Probe, ProbeMethods>>(s);
    mConnection.stub.QueryFace(s);
    mConnection.stub->SetTarget(static_cast<Probe*>(FacePtr<Probe>(mReal).Detach()));
    FacePtr<BaseFace> p;
    CreateProxyObject<ProbeProxy>(p);
    FacePtr<Proxy> asProxy;
    asProxy.QueryFace(p);
    asProxy->Init(FacePtr<ProxyConnection>(&mConnection), &mConnection.lock);
    mProxy = FacePtr<Probe>::Adopt(static_cast<Probe*>(p.Detach()));
  }
  Recorder mConnection;
  FacePtr<ModuleObject<RealProbe>> mReal = ModuleObject<RealProbe>::CreateObject();
  FacePtr<Probe> mProxy;
};

TEST_F(MethodsTest, DirectionFollowsTheDeclaredTypes) {
  // Values and const references in, in order; the result, then the
  // non-const reference, back.
  BaseString out("stale");
  EXPECT_EQ(8, mProxy->Sum(7, "ab", out));
  EXPECT_STREQ("ab!", out.c_str());
  EXPECT_EQ(0u, mConnection.method);
  EXPECT_EQ(Expected([](MarshalWriter& w) {
              w.WriteI32(7);
              w.WriteString("ab");
            }),
            mConnection.request);
  EXPECT_EQ(Expected([](MarshalWriter& w) {
              w.WriteI32(8);
              w.WriteString("ab!");
            }),
            mConnection.reply);

  // A plain out-pointer: nothing asked, always answered, kept only when
  // the caller gave somewhere to keep it.
  for (bool keep : {true, false}) {
    uint32_t score = 0;
    EXPECT_EQ(5u, mProxy->Always(keep ? &score : nullptr));
    EXPECT_TRUE(mReal->sawWanted);
    EXPECT_EQ(keep ? 77u : 0u, score);
    EXPECT_EQ(Expected([](MarshalWriter&) {}), mConnection.request);
    EXPECT_EQ(Expected([](MarshalWriter& w) {
                w.WriteU32(5);
                w.WriteU32(77);
              }),
              mConnection.reply);
  }

  std::vector<uint32_t> reversed;
  mProxy->Numbers({1, 2, 3}, reversed);
  EXPECT_EQ((std::vector<uint32_t>{3, 2, 1}), reversed);
}

TEST_F(MethodsTest, TheTableStatesEachException) {
  // InOut: the reference goes to the callee and comes back changed.
  BaseString text("abc");
  EXPECT_EQ(3u, mProxy->Swap(text));
  EXPECT_STREQ("<abc>", text.c_str());
  EXPECT_EQ(2u, mConnection.method);
  EXPECT_EQ(Expected([](MarshalWriter& w) { w.WriteString("abc"); }), mConnection.request);

  // Asked: an optional value is a flag and the value; the out-pointer is
  // asked for, and answered only when asked.
  const Binary given("xy", 2);
  Binary wanted;
  mProxy->Maybe(&given, &wanted);
  EXPECT_EQ(1u, mConnection.method);
  EXPECT_TRUE(wanted == given);
  EXPECT_EQ(Expected([&](MarshalWriter& w) {
              w.WriteBool(true);
              w.WriteBinary(given);
              w.WriteBool(true);
            }),
            mConnection.request);
  EXPECT_EQ(Expected([&](MarshalWriter& w) { w.WriteBinary(given); }), mConnection.reply);
  mProxy->Maybe(nullptr, nullptr);
  EXPECT_FALSE(mReal->sawGiven);
  EXPECT_FALSE(mReal->sawWanted);
  EXPECT_EQ(Expected([](MarshalWriter& w) {
              w.WriteBool(false);
              w.WriteBool(false);
            }),
            mConnection.request);
  EXPECT_EQ(Expected([](MarshalWriter&) {}), mConnection.reply);

  // NoResult: the callee's answer stays behind.
  EXPECT_EQ(0, mProxy->Quiet());
  EXPECT_EQ(Expected([](MarshalWriter&) {}), mConnection.reply);

  // FacesAs: an untyped face travels under the table's name.
  mProxy->Keep(FacePtr<BaseFace>(static_cast<Probe*>(mReal.Get())));
  ASSERT_EQ(1u, mConnection.requestFaces.size());
  EXPECT_STREQ("IID_MethodsProbe", mConnection.requestFaces[0].c_str());
  EXPECT_TRUE(mReal->kept.Get() == static_cast<Probe*>(mReal.Get()));
  mReal->kept.Release();  // it held the probe itself
}

TEST_F(MethodsTest, TheStubRefusesWhatTheTableRefusesAndCountsBeyondTheMessage) {
  MarshalReader request;
  MarshalWriter reply;
  try {
    mConnection.stub->Call(7, request, reply);  // NOLINT(readability-magic-numbers)
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(ERROR_PASSPORT_NOT_PROVIDED, e.GetCode());
  }

  // A count no message can hold is refused before anything is allocated
  // for it (an allocation of four billion numbers would throw bad_alloc).
  MarshalWriter forged;
  forged.WriteU32(0xFFFFFFF0u);  // NOLINT(readability-magic-numbers)
  MarshalReader hostile(forged.GetMessage());
  MarshalWriter answer;
  EXPECT_THROW(mConnection.stub->Call(5, hostile, answer), Error);  // NOLINT(readability-magic-numbers)
}

}  // namespace
