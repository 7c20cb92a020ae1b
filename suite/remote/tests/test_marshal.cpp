// Proxies, stubs and marshalling in one process: a loopback connection that
// copies both messages and runs the stub directly.
#include <gtest/gtest.h>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <new>
#include <thread>
#include "RtFaces.h"
#include "RtSetup.h"
#include "Thread.h"
#include "plat/msgbox.h"

// The largest block asked of operator new since the last reset: a reader
// that reserves for a count before checking it shows here.
static std::atomic<size_t> gLargestNew{0};

// Replacing the global operator lets the tests see blocks that the archive and containers request
// inside their own code. Replacing it here covers the whole test program, and other threads may
// allocate at the same time, so the record is atomic.
void* operator new(size_t n) {
  size_t seen = gLargestNew.load();
  // A failed exchange reloads seen with the current record, so the loop ends once n is stored or
  // another thread has recorded something at least as large.
  while (n > seen && !gLargestNew.compare_exchange_weak(seen, n)) {
  }
  // malloc(0) may return null, which would look like exhausted memory, so an empty request asks
  // for one byte.
  void* p = std::malloc(n ? n : 1);
  if (!p) throw std::bad_alloc();
  return p;
}
// Blocks now come from malloc, so both delete forms must be replaced too and hand them to free.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }

namespace {

// Holds a stub; carries each call to it through copies of both messages and
// through the archive form of an Error, as a real connection would.
class Loopback : public ProxyConnection {
 public:
  using Faces = FaceList<ProxyConnection>;
  FacePtr<Stub> stub;
  // Plain pointers kept for comparison only, with no reference taken. A null entry records a
  // detach.
  std::vector<BaseFace*> attached;
  std::vector<uint32_t> methods;
  std::vector<std::string> asked;
  RemoteLock lock;
  bool lockHeldAtDetach = false;

  uint32_t AddRef() override { return ++mCount; }
  bool Release() override { return --mCount == 0; }
  // Notes the name first, even when no stub is set. The answer is the target's own face, not a
  // proxy, so calls made through it skip marshalling.
  BaseFace* QueryInterface(const char* iid) override {
    asked.push_back(iid);
    return stub ? stub->GetTarget()->QueryInterface(iid) : nullptr;
  }
  void Attach(BaseFace* proxy) override {
    if (!proxy) {
      // Another thread cannot take the lock while the proxy holds it.
      std::thread([this] {
        // The attempt needs a second thread: the holder itself could succeed on a recursive lock,
        // and trying a plain mutex it already owns is undefined. The join makes the result visible
        // before Attach returns.
        lockHeldAtDetach = !lock.try_lock();
        if (!lockHeldAtDetach) lock.unlock();
      }).join();
    }
    attached.push_back(proxy);
  }
  void Reserved() override {}
  // Only the bytes are duplicated; face entries are handed across as they are. If the stub throws,
  // reply stays untouched and the caller gets just the error.
  void Call(uint32_t method, MarshalReader& request, MarshalWriter& reply) override {
    methods.push_back(method);
    RemoteMessage in;
    in.data = Binary(request.GetMessage().data.GetData(), request.GetMessage().data.GetSize());
    in.faces = request.GetMessage().faces;
    RemoteMessage out;
    try {
      // Reader and writer both end with this block, so out is taken over only after its writer is
      // gone.
      MarshalReader r(in);
      MarshalWriter w(out);
      stub->Call(method, r, w);
    } catch (const Error& e) {
      // The error is written to bytes and read back, so only what the archive form carries reaches
      // the caller. A derived type such as UnknownMethodError arrives as a plain Error.
      Binary image;
      WriteArchive a(image);
      a << e;
      ReadArchive back(image);
      Error copy;
      back >> copy;
      throw copy;
    }
    reply.GetMessage().data = Binary(out.data.GetData(), out.data.GetSize());
    reply.GetMessage().faces = out.faces;
  }

 private:
  // Starts at 1 for the object's owner, so balanced AddRef and Release calls from others never
  // reach zero. Nothing here deletes the object, which lets it live on the stack or as a member.
  uint32_t mCount = 1;
};

// The object behind the stub. Its results are simple to predict; methods that the tests below
// don't call just return fixed values.
class RealEcho : public RtEcho {
 public:
  using Faces = FaceList<RtEcho>;
  bool Not(bool v) override { return !v; }
  uint32_t Next(uint32_t v) override { return v + 1; }
  BaseString Shout(const BaseString& t) override { return t + "!"; }
  std::vector<BaseString> Join(const std::vector<BaseString>& v, const std::list<BaseString>& l) override {
    std::vector<BaseString> r = v;
    // The list is appended backwards, so {a, "", b} with {c, d} gives a, "", b, d, c. A swapped
    // argument or a lost order would show.
    for (auto it = l.rbegin(); it != l.rend(); ++it) r.push_back(*it);
    return r;
  }
  uint32_t Bag(const Properties& in, Properties& out) override {
    // Copies the strings and adds one number, so an input with one string gives a count of 2 and
    // proves that out travels back.
    for (const BaseString& n : in.EnumProperties()) out.SetString(n, in.GetString(n));
    out.SetNumber("seen", 1);
    return uint32_t(out.EnumProperties().size());
  }
  void Throw(const Error& e) override { throw e; }
  Binary Echo(const Binary& d) override { return d; }
  void Nothing() override {}
  void Keep(const FacePtr<RtEcho>& f) override { kept = f; }
  FacePtr<RtEcho> Kept() override { return kept; }
  bool IsLocal(const FacePtr<RtEcho>&) override { return true; }
  uint32_t ThreadId() override { return 0; }
  uint32_t AskThread(const FacePtr<RtEcho>&) override { return 0; }
  uint32_t Scenario(uint32_t) override { return 0; }
  void Sleep(uint32_t) override {}
  uint32_t LiveCount() override { return 0; }
  bool Same(const FacePtr<RtEcho>& a, const FacePtr<RtEcho>& b) override { return a.Get() == b.Get(); }
  BaseString CallerBinding() override { return ""; }
  void ThrowOther() override {}
  uint32_t CallerUid() override { return 0; }
  FacePtr<BaseFace> MakeBack() override { return FacePtr<BaseFace>(); }
  FacePtr<RtEcho> kept;
};

// Members are destroyed in reverse order, so connection must stay first: the last release of proxy
// calls Attach(nullptr) on it.
struct Pair {
  Loopback connection;
  FacePtr<RtEcho> proxy;
  FacePtr<ModuleObject<RealEcho>> real = ModuleObject<RealEcho>::CreateObject();
  Pair() {
    FacePtr<BaseFace> s;
    CreateStubObject<RtEchoStub>(s);
    connection.stub.QueryFace(s);
    // Detach passes the temporary's reference along with the pointer, while real keeps its own.
    connection.stub->SetTarget(static_cast<RtEcho*>(FacePtr<RtEcho>(real).Detach()));
    FacePtr<BaseFace> p;
    CreateProxyObject<RtEchoProxy>(p);
    FacePtr<Proxy> asProxy;
    asProxy.QueryFace(p);
    asProxy->Init(FacePtr<ProxyConnection>(&connection), &connection.lock);
    // Cast instead of queried: after Init a query for "IID_RtEcho" goes to the connection, which
    // returns the real object, and the tests would then bypass proxy and stub.
    proxy = FacePtr<RtEcho>::Adopt(static_cast<RtEcho*>(p.Detach()));
  }
};

class MarshalTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { RtRegister(); }
};

TEST_F(MarshalTest, EveryArgumentFormRoundTripsThroughProxyAndStub) {
  Pair pair;
  RtEcho& p = *pair.proxy;
  EXPECT_TRUE(p.Not(false));
  EXPECT_FALSE(p.Not(true));
  // 0x7FFFFFFF steps into the sign bit, and 0xFFFFFFFE is the largest value whose successor
  // doesn't wrap to 0.
  for (uint32_t v : {0u, 1u, 0x7FFFFFFFu, 0xFFFFFFFEu}) EXPECT_EQ(v + 1, p.Next(v));
  for (const char* t : {"", "x", "\xc3\xa4 text with spaces"})
    EXPECT_STREQ((std::string(t) + "!").c_str(), p.Shout(t).c_str());

  std::vector<BaseString> joined = p.Join({"a", "", "b"}, {"c", "d"});
  ASSERT_EQ(5u, joined.size());
  const char* expected[] = {"a", "", "b", "d", "c"};
  for (size_t i = 0; i < 5; ++i) EXPECT_STREQ(expected[i], joined[i].c_str());
  EXPECT_TRUE(p.Join({}, {}).empty());

  MemoryProperties in, out;
  in.SetString("name", "value");
  EXPECT_EQ(2u, p.Bag(in, out));
  EXPECT_STREQ("value", out.GetString("name").c_str());
  EXPECT_EQ(1u, out.GetNumber("seen"));

  for (uint32_t size : {0u, 1u, 65536u}) {
    Binary data;
    data.SetSize(size);
    // The product is cut to a byte, so i = 37 gives 259 and stores 3. Neighbouring bytes differ,
    // so a shifted block would not compare equal.
    for (uint32_t i = 0; i < size; ++i) data.GetWritable()[i] = uint8_t(i * 7);
    EXPECT_TRUE(p.Echo(data) == data) << size;
  }

  const Error sent = RtThreeLayers();
  try {
    p.Throw(sent);
    FAIL() << "no error";
  } catch (const Error& e) {
    ASSERT_EQ(3u, e.GetLayerCount());
    for (uint32_t i = 0; i < 3; ++i) {
      EXPECT_EQ(sent.GetCode(i), e.GetCode(i));
      EXPECT_STREQ(sent.GetText(i).c_str(), e.GetText(i).c_str());
    }
  }

  // Faces: a null face travels as null, a real one as itself.
  p.Keep(nullptr);
  EXPECT_FALSE(p.Kept());
  FacePtr<RtEcho> other(ModuleObject<RealEcho>::CreateObject());
  p.Keep(other);
  EXPECT_EQ(other.Get(), p.Kept().Get());
  // Drops the reference the real object holds on other.
  p.Keep(nullptr);

  // Method numbers are those the interface fixes.
  EXPECT_EQ(2u, pair.connection.methods[2]);
  p.Nothing();
  EXPECT_EQ(8u, pair.connection.methods.back());
}

TEST_F(MarshalTest, ProxyQueryInterfaceAndRelease) {
  FacePtr<BaseFace> raw;
  CreateProxyObject<RtEchoProxy>(raw);
  // Before Init only "IID_Proxy" is answered.
  FacePtr<Proxy> asProxy;
  asProxy.QueryFaceOrNull(raw);
  ASSERT_TRUE(asProxy);
  EXPECT_EQ(nullptr, raw->QueryInterface("IID_RtEcho"));
  EXPECT_EQ(nullptr, raw->QueryInterface("IID_BaseFace"));

  Loopback connection;
  FacePtr<BaseFace> s;
  CreateStubObject<RtEchoStub>(s);
  connection.stub.QueryFace(s);
  connection.stub->SetTarget(static_cast<RtEcho*>(ModuleObject<RealEcho>::CreateObject().Detach()));
  asProxy->Init(FacePtr<ProxyConnection>(&connection), &connection.lock);
  ASSERT_EQ(1u, connection.attached.size());
  EXPECT_EQ(static_cast<void*>(raw.Get()), static_cast<void*>(connection.attached[0]));

  // Every other name, the exact-case test included, goes to the connection.
  for (const char* name : {"IID_BaseFace", "IID_RtEcho", "iid_proxy"}) {
    BaseFace* f = raw->QueryInterface(name);
    // A non-null answer carries a reference that the caller must give back.
    if (f) f->Release();
  }
  EXPECT_EQ((std::vector<std::string>{"IID_BaseFace", "IID_RtEcho", "iid_proxy"}), connection.asked);

  FacePtr<ProxyConnection> got;
  RemoteLock* lock = nullptr;
  asProxy->Get(got, lock);
  EXPECT_EQ(&connection, got.Get());
  EXPECT_EQ(&connection.lock, lock);
  got.Release();

  // Releases above zero leave the connection alone; the last one detaches
  // inside the lock.
  asProxy.Release();
  EXPECT_EQ(1u, connection.attached.size());
  raw.Release();
  ASSERT_EQ(2u, connection.attached.size());
  EXPECT_EQ(nullptr, connection.attached[1]);
  EXPECT_TRUE(connection.lockHeldAtDetach);
}

TEST_F(MarshalTest, StubAnswersItsOwnFacesAndRefusesUnknownMethods) {
  FacePtr<BaseFace> s;
  CreateStubObject<RtEchoStub>(s);
  FacePtr<Stub> stub;
  stub.QueryFace(s);
  EXPECT_EQ(nullptr, stub->GetTarget());
  EXPECT_EQ(nullptr, s->QueryInterface("IID_RtEcho"));
  BaseFace* base = s->QueryInterface("IID_BaseFace");
  EXPECT_EQ(static_cast<BaseFace*>(stub.Get()), base);
  base->Release();
  stub->SetTarget(static_cast<RtEcho*>(ModuleObject<RealEcho>::CreateObject().Detach()));
  // RtEcho's methods run from 1 to 21, so 0 and 22 lie just outside. The request is empty, yet the
  // error is the general one, not the archive's: the number is refused before arguments are read.
  for (uint32_t method : {0u, 22u, 0xFFFFFFFFu}) {
    MarshalReader request;
    MarshalWriter reply;
    try {
      stub->Call(method, request, reply);
      FAIL() << method;
    } catch (const Error& e) {
      EXPECT_EQ(ERROR_GENERAL, e.GetCode());
      EXPECT_EQ(1u, e.GetLayerCount());
      EXPECT_STREQ("", e.GetText().c_str());
    }
  }
  // The stub's own process gets the assertion and its box; a call served
  // for another process (the remote manager names itself to the serving
  // thread) gets the assertion's line only: a peer's calls show no boxes.
  plat::ScriptedMessageBoxes boxes;
  plat::SetMessageBoxProvider(&boxes);
  // Taken after the loop above, whose refused calls may have raised the count already.
  const uint32_t asserted = plat::FailedAssertionCount();
  const auto unknown = [&] {
    MarshalReader request;
    MarshalWriter reply;
    EXPECT_THROW(stub->Call(22, request, reply), UnknownMethodError);
  };
  unknown();
  const size_t shown = boxes.Boxes().size();
  // Any non-null face serves as the marker here; the stub is simply at hand. It is cleared after
  // the call so that later tests on this thread don't run as if serving a peer.
  Thread::SetData(BaseString("TID_RemoteManager"), s);
  unknown();
  Thread::SetData(BaseString("TID_RemoteManager"), FacePtr<BaseFace>());
  // boxes is a local object, so the provider must be reset before it goes out of scope.
  plat::SetMessageBoxProvider(nullptr);
  EXPECT_EQ(1u, shown);
  if (shown) {
    EXPECT_NE(std::string::npos, boxes.Boxes()[0].text.find("forced assert"));
  }
  EXPECT_EQ(shown, boxes.Boxes().size());
  // Both calls count as failed assertions, though only the first showed a box.
  EXPECT_EQ(asserted + 2, plat::FailedAssertionCount());
  // A request too short for the arguments fails with the archive's error.
  MarshalReader empty;
  MarshalWriter reply;
  try {
    // Next needs a number and the request holds no bytes.
    stub->Call(2, empty, reply);
    FAIL();
  } catch (const Error& e) {
    EXPECT_TRUE(e.HasCode(ERROR_ARCHIVE_END_OF_DATA) || e.HasCode(ERROR_ARCHIVE_INVALID));
  }
}

TEST_F(MarshalTest, FaceListReadingRules) {
  RemoteMessage m;
  {
    MarshalWriter w(m);
    FacePtr<BaseFace> object = ModuleObject<RealEcho>::CreateFace();
    w.WriteFace(BaseString("IID_CdPasswordCallback"), object);
    w.WriteFace(BaseString("IID_Null"), FacePtr<BaseFace>());
  }
  // Only faces: no archive bytes at all.
  EXPECT_EQ(0u, m.data.GetSize());
  ASSERT_EQ(2u, m.faces.size());

  MarshalReader r(m);
  try {
    r.ReadFace(BaseString("IID_CdUserIdCallback"));
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(ERROR_GENERAL, e.GetCode());
    EXPECT_NE(0u, e.GetText().GetLength());
  }
  // A name mismatch doesn't consume the entry, so the same face can still be read under its right
  // name.
  EXPECT_EQ(0u, r.GetFacesPos());
  EXPECT_TRUE(r.ReadFace(BaseString("IID_CdPasswordCallback")));
  // A null face is a real entry: it reads as empty and moves the position on, which leaves nothing
  // for the next read.
  EXPECT_FALSE(r.ReadFace(BaseString("IID_Null")));
  try {
    r.ReadFace(BaseString("IID_Null"));
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(ERROR_ARCHIVE_END_OF_DATA, e.GetCode());
    EXPECT_NE(0u, e.GetText().GetLength());
  }
}

TEST_F(MarshalTest, CountsAreCheckedBeforeAllocation) {
  // A count, then padding bytes; no face entries. Every element of a count
  // needs bytes (a string at least its 4-byte length) or a face entry: a
  // byte each is not enough.
  struct Case {
    uint32_t count;
    uint32_t padding;
    bool ok;
  } cases[] = {
      {0, 0, true}, {1000000, 10, false}, {3, 0, false}, {0xFFFFFFFF, 100, false}, {250000, 250000, false}};
  enum Reader { kVector, kList, kFaces };
  for (const Case& c : cases) {
    RemoteMessage m;
    {
      MarshalWriter w(m);
      w.WriteU32(c.count);
      for (uint32_t i = 0; i < c.padding; ++i) w.WriteBool(true);
    }
    for (Reader reader : {kVector, kList, kFaces}) {
      SCOPED_TRACE(::testing::Message() << "count " << c.count << ", reader " << reader);
      MarshalReader r(m);
      // The old element shows that reading a count of 0 still empties the target.
      std::vector<BaseString> v{"old"};
      std::list<BaseString> l{"old"};
      std::vector<FacePtr<BaseFace>> faces;
      // Reset right before the read, so that building the message and the containers above doesn't
      // count.
      gLargestNew = 0;
      try {
        if (reader == kVector) r.ReadStringVector(v);
        if (reader == kList) r.ReadStringList(l);
        if (reader == kFaces) faces = r.ReadFaceVector();
        EXPECT_TRUE(c.ok);
        EXPECT_TRUE(v.empty() || reader != kVector);
        EXPECT_TRUE(l.empty() || reader != kList);
        EXPECT_TRUE(faces.empty());
        // Only the count itself may be consumed.
        EXPECT_EQ(c.padding, r.GetArchive().GetRemaining());
      } catch (const Error& e) {
        EXPECT_FALSE(c.ok);
        EXPECT_EQ(ERROR_ARCHIVE_END_OF_DATA, e.GetCode());
        // Refused before anything was made for the count.
        EXPECT_LE(reader == kList ? l.size() : v.size(), 1u);
        EXPECT_LT(gLargestNew.load(), size_t{64} << 10);
      }
    }
  }
}

// Equal bytes mean one side may write a vector and the other read a list.
TEST_F(MarshalTest, VectorAndListHaveTheSameBytes) {
  RemoteMessage a, b;
  {
    MarshalWriter w(a);
    w.WriteStringVector({"x", "yz"});
  }
  {
    MarshalWriter w(b);
    w.WriteStringList({"x", "yz"});
  }
  EXPECT_TRUE(a.data == b.data);
}

}  // namespace
