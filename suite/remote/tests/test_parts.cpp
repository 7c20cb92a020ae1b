// The pieces of the remote manager that stand alone: location texts, the
// frame codec, the table of exported objects, the thread set and the shares
// of the serving threads.
#include <gtest/gtest.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>
#include "Bindings.h"
#include "Common.h"
#include "ObjectTable.h"
#include "ProcessBudget.h"
#include "Shares.h"
#include "Threads.h"
#include "Wire.h"

namespace {

using remote::Location;

TEST(Bindings, LocationsAndNetworkBindingsParse) {
  struct Case {
    const char* text;
    Location kind;
    bool parses;
    const char* protocol = "";
    const char* host = "";
    const char* port = "";
    const char* options = "";
  };
  const Case cases[] = {
      {"back://", Location::kBack, true, "back", "", "", ""},
      {"kvserver", Location::kService, false},
      {"KVSERVER", Location::kUnknown, false},
      {"kvserver2", Location::kUnknown, false},
      {"", Location::kUnknown, false},
      {"ssl://host.example:4433", Location::kNetwork, true, "ssl", "host.example", "4433", ""},
      {"ssl://host", Location::kNetwork, true, "ssl", "host", "", ""},
      {"ssl://:4433", Location::kNetwork, true, "ssl", "", "4433", ""},
      {"my_proto2://h:1[timeout=5;x]", Location::kNetwork, true, "my_proto2", "h", "1", "timeout=5;x"},
      // The last colon separates the port.
      {"ssl://a:b:7", Location::kNetwork, true, "ssl", "a:b", "7", ""},
      {"ssl://h:1[]", Location::kNetwork, true, "ssl", "h", "1", ""},
      // Malformed: no protocol, a protocol that is no name, brackets astray.
      {"://host:1", Location::kNetwork, false},
      {"s-l://host:1", Location::kNetwork, false},
      {"s l://host:1", Location::kNetwork, false},
      {"ssl:/host:1", Location::kUnknown, false},
      {"ssl://host:1]", Location::kNetwork, false},
      {"ssl://host:1[a", Location::kNetwork, false},
      {"ssl://host:1[a]b", Location::kNetwork, false},
      {"ssl://host:1[a[b]]", Location::kNetwork, false},
      {"ssl://host:1[a]]", Location::kNetwork, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.kind, remote::ClassifyLocation(BaseString(c.text)));
    RemoteBinding b;
    ASSERT_EQ(c.parses, remote::ParseBinding(BaseString(c.text), b));
    if (!c.parses) continue;
    EXPECT_STREQ(c.protocol, b.protocol.c_str());
    EXPECT_STREQ(c.host, b.host.c_str());
    EXPECT_STREQ(c.port, b.port.c_str());
    EXPECT_STREQ(c.options, b.options.c_str());
  }
}

TEST(Bindings, CallerProcessIdTravelsInThePort) {
  for (uint32_t pid : {1u, 0x1234u, 0x7fffffffu, 0xffffffffu}) {
    RemoteBinding b;
    remote::LocalCallerBinding(pid, b);
    EXPECT_STREQ("npipe", b.protocol.c_str());
    EXPECT_EQ(pid, remote::PeerPidOfPort(b.port)) << b.port.c_str();
  }
  // A protocol connection's id ends the same way.
  EXPECT_EQ(0xbeefu, remote::PeerPidOfPort(BaseString("10.0.0.1_4433_ov41_id_0000beef")));
  EXPECT_EQ(0u, remote::PeerPidOfPort(BaseString("4433")));
  EXPECT_EQ(0u, remote::PeerPidOfPort(BaseString("")));
}

// ---- frames ----

remote::Frame SampleFrame() {
  remote::Frame f;
  f.type = remote::kReply;
  f.callId = 0x01020304;
  f.conv = 0x1122334455667788ull;
  f.depth = 3;
  f.objId = 42;
  f.method = 7;
  f.iid = "IID_Sample";
  f.data = Binary(reinterpret_cast<const uint8_t*>("payload"), 7);
  f.faces.push_back(remote::WireFace{BaseString("IID_A"), remote::kSenderObject, 5});
  f.faces.push_back(remote::WireFace{BaseString(""), remote::kNullFace, 0});
  f.faces.push_back(remote::WireFace{BaseString("IID_B"), remote::kReceiverObject, 9});
  return f;
}

// Decodes bytes both ways, from the bytes and in place in a message's own
// block; the two must agree.
bool Decode(const std::string& bytes, remote::Frame& f) {
  const bool fromBytes =
      remote::DecodeMessage(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), f);
  Binary message(bytes.data(), uint32_t(bytes.size()));
  remote::Frame g;
  const bool inPlace = remote::DecodeMessageInPlace(message, g);
  EXPECT_EQ(fromBytes, inPlace);
  if (fromBytes && inPlace) {
    EXPECT_EQ(f.data, g.data);
    EXPECT_EQ(f.faces.size(), g.faces.size());
  }
  return fromBytes;
}

TEST(Frames, RoundTripKeepsEveryField) {
  const remote::Frame in = SampleFrame();
  remote::Frame out;
  ASSERT_TRUE(Decode(remote::Encode(in), out));
  EXPECT_EQ(in.type, out.type);
  EXPECT_EQ(in.callId, out.callId);
  EXPECT_EQ(in.conv, out.conv);
  EXPECT_EQ(in.depth, out.depth);
  EXPECT_EQ(in.objId, out.objId);
  EXPECT_EQ(in.method, out.method);
  EXPECT_STREQ(in.iid.c_str(), out.iid.c_str());
  ASSERT_EQ(in.data.GetSize(), out.data.GetSize());
  EXPECT_EQ(0, std::memcmp(in.data.GetData(), out.data.GetData(), in.data.GetSize()));
  ASSERT_EQ(in.faces.size(), out.faces.size());
  for (size_t i = 0; i < in.faces.size(); ++i) {
    EXPECT_STREQ(in.faces[i].iid.c_str(), out.faces[i].iid.c_str());
    EXPECT_EQ(in.faces[i].kind, out.faces[i].kind);
    EXPECT_EQ(in.faces[i].id, out.faces[i].id);
  }
  // The message a protocol connection carries has the same bytes, and
  // decoded in place its block becomes the data: a large frame is not
  // copied again.
  Binary message = remote::EncodeMessage(in);
  const std::string bytes = remote::Encode(in);
  ASSERT_EQ(Binary(bytes.data(), uint32_t(bytes.size())), message);
  const uint8_t* block = message.GetData();
  remote::Frame moved;
  ASSERT_TRUE(remote::DecodeMessageInPlace(message, moved));
  EXPECT_EQ(block, moved.data.GetData());
  EXPECT_EQ(in.data, moved.data);
}

// Names go by their bytes: a name outside ASCII (two bytes for one character
// in UTF-8) keeps its length and its last byte, and what a peer sent encodes
// back to the same bytes.
TEST(Frames, NamesOutsideAsciiKeepEveryByte) {
  remote::Frame in = SampleFrame();
  in.iid = BaseString("IID_S\xc3\xa4mple");
  in.faces[0].iid = BaseString("I\xcc\xbb\xfe\xe2");
  const std::string bytes = remote::Encode(in);
  remote::Frame out;
  ASSERT_TRUE(Decode(bytes, out));
  EXPECT_STREQ(in.iid.c_str(), out.iid.c_str());
  EXPECT_STREQ(in.faces[0].iid.c_str(), out.faces[0].iid.c_str());
  EXPECT_EQ(bytes, remote::Encode(out));
  EXPECT_EQ(remote::EncodeMessage(in), Binary(bytes.data(), uint32_t(bytes.size())));
}

// Only a call names the account its caller acts for, and only when it does.
TEST(Frames, OnlyACallCarriesTheAccountItsCallerActsFor) {
  remote::Frame call = SampleFrame();
  call.type = remote::kCall;
  remote::Frame out;
  ASSERT_TRUE(Decode(remote::Encode(call), out));
  EXPECT_FALSE(out.hasActingFor);
  call.hasActingFor = true;
  call.actingFor = 65534;
  const std::string acting = remote::Encode(call);
  ASSERT_TRUE(Decode(acting, out));
  EXPECT_TRUE(out.hasActingFor);
  EXPECT_EQ(65534u, out.actingFor);
  EXPECT_EQ(3u, out.faces.size());
  // The same four bytes after a reply are bytes left over.
  std::string reply = acting;
  reply[8] = char(remote::kReply);
  EXPECT_FALSE(Decode(reply, out));
  remote::Frame answer = call;
  answer.type = remote::kReply;
  ASSERT_TRUE(Decode(remote::Encode(answer), out));
  EXPECT_FALSE(out.hasActingFor);
}

TEST(Frames, EveryTruncationOrExtraByteIsRefused) {
  const std::string whole = remote::Encode(SampleFrame());
  remote::Frame f;
  for (size_t n = 0; n < whole.size(); ++n) EXPECT_FALSE(Decode(whole.substr(0, n), f)) << n;
  EXPECT_FALSE(Decode(whole + '\0', f));
  // A body cut anywhere: every field checks what is left before it reads.
  const auto* body = reinterpret_cast<const uint8_t*>(whole.data()) + 8;
  for (size_t n = 0; n < whole.size() - 8; ++n) EXPECT_FALSE(remote::DecodeBody(body, n, f)) << n;
  // A byte more with the length patched to match: no bytes may be left over.
  std::string longer = whole + '\0';
  const uint32_t length = uint32_t(longer.size() - 8);
  for (int i = 0; i < 4; ++i) longer[4 + i] = char(uint8_t(length >> (8 * i)));
  EXPECT_FALSE(Decode(longer, f));
}

TEST(Frames, MalformedFieldsAreRefused) {
  // Offsets in SampleFrame's encoding.
  constexpr size_t kType = 8, kIidLength = 8 + 1 + 4 + 8 + 4 + 4 + 4;
  constexpr size_t kDataLength = kIidLength + 4 + 10;
  constexpr size_t kFaceCount = kDataLength + 4 + 7;
  constexpr size_t kFirstKind = kFaceCount + 4 + 4 + 5;
  const std::string valid = remote::Encode(SampleFrame());
  auto put32 = [&](size_t at, uint32_t v) {
    std::string s = valid;
    for (int i = 0; i < 4; ++i) s[at + i] = char(uint8_t(v >> (8 * i)));
    return s;
  };
  auto put8 = [&](size_t at, uint8_t v) {
    std::string s = valid;
    s[at] = char(v);
    return s;
  };
  struct Case {
    const char* what;
    std::string bytes;
  };
  std::string nulInName = valid;
  nulInName[kIidLength + 4 + 3] = '\0';
  std::string emptyNamedObject = remote::Encode([] {
    remote::Frame f = SampleFrame();
    f.faces[0].iid = "";
    return f;
  }());
  std::string longName = remote::Encode([] {
    remote::Frame f = SampleFrame();
    f.iid = BaseString(std::string(remote::kMaxName + 1, 'x').c_str());
    return f;
  }());
  const Case cases[] = {
      {"wrong magic", put8(0, 'X')},
      {"body length past the limit", put32(4, remote::kMaxBody + 1)},
      {"body length larger than the message", put32(4, uint32_t(valid.size() - 7))},
      {"type 0", put8(kType, 0)},
      {"unknown type", put8(kType, remote::kRelease + 1)},
      {"name length past the end", put32(kIidLength, 0xFFFFFFFFu)},
      {"name length past the end by one", put32(kIidLength, uint32_t(valid.size()))},
      {"NUL inside a name", nulInName},
      {"name longer than allowed", longName},
      {"data length past the end", put32(kDataLength, 0x7FFFFFFFu)},
      {"face count past the end", put32(kFaceCount, 4)},
      {"face count past the limit", put32(kFaceCount, remote::kMaxFaces + 1)},
      {"unknown face kind", put8(kFirstKind, remote::kReceiverObject + 1)},
      {"object face without an interface", emptyNamedObject},
  };
  for (const Case& c : cases) {
    remote::Frame f;
    EXPECT_FALSE(Decode(c.bytes, f)) << c.what;
  }
  remote::Frame f;
  ASSERT_TRUE(Decode(valid, f));  // the offsets above point where they should
  EXPECT_EQ(remote::kSenderObject, f.faces[0].kind);
}

TEST(Frames, HeaderRefusesForeignAndOversizedFrames) {
  uint8_t h[8];
  std::string valid = remote::Encode(SampleFrame());
  std::memcpy(h, valid.data(), 8);
  uint32_t length = 0;
  EXPECT_TRUE(remote::DecodeHeader(h, length));
  EXPECT_EQ(valid.size() - 8, length);
  const uint32_t max = remote::kMaxBody;
  for (int i = 0; i < 4; ++i) h[4 + i] = uint8_t(max >> (8 * i));
  EXPECT_TRUE(remote::DecodeHeader(h, length));
  h[4] = uint8_t((max + 1) & 0xFF);
  EXPECT_FALSE(remote::DecodeHeader(h, length));
  std::copy_n("HTTP/1.1", 8, h);  // another protocol's first bytes, no string
  EXPECT_FALSE(remote::DecodeHeader(h, length));
}

// ---- exported objects ----

// A counted face that keeps a count of the live ones.
template <class Face>
class Counted : public Face {
 public:
  explicit Counted(std::atomic<int>& alive) : mAlive(alive) { ++mAlive; }
  uint32_t AddRef() override { return ++mRefs; }
  bool Release() override {
    if (--mRefs) return false;
    --mAlive;
    delete this;
    return true;
  }
  BaseFace* QueryInterface(const char*) override { return nullptr; }

 protected:
  virtual ~Counted() = default;

 private:
  std::atomic<int>& mAlive;
  std::atomic<uint32_t> mRefs{1};
};

using Object = Counted<BaseFace>;

class FakeStub : public Counted<Stub> {
 public:
  using Counted::Counted;
  void SetTarget(BaseFace*) override {}
  BaseFace* GetTarget() override { return nullptr; }
  void Call(uint32_t, MarshalReader&, MarshalWriter&) override {}
};

class ObjectTableTest : public ::testing::Test {
 protected:
  FacePtr<BaseFace> NewObject() { return FacePtr<BaseFace>::Adopt(new Object(mObjects)); }
  FacePtr<Stub> NewStub() { return FacePtr<Stub>::Adopt(new FakeStub(mStubs)); }
  // Exports o with iid as a new stub would; returns the id.
  uint32_t Export(const FacePtr<BaseFace>& o, const std::string& iid, uint32_t owner = 11) {
    uint32_t id = 0;
    if (mTable.AddRef(o.Get(), iid, id)) return id;
    FacePtr<Stub> stub = NewStub();
    return mTable.Add(o, iid, stub, owner);
  }
  void TearDown() override {
    mTable.TakeAll();
    EXPECT_EQ(0, mObjects.load());
    EXPECT_EQ(0, mStubs.load());
  }
  std::atomic<int> mObjects{0}, mStubs{0};
  remote::ObjectTable mTable;
};

TEST_F(ObjectTableTest, OneObjectHasOneIdAcrossInterfacesAndPassings) {
  FacePtr<BaseFace> a = NewObject(), b = NewObject();
  const uint32_t id = Export(a, "IID_X");
  EXPECT_NE(remote::kControlObject, id);
  EXPECT_EQ(id, Export(a, "IID_X"));
  EXPECT_EQ(id, Export(a, "IID_Y"));
  EXPECT_EQ(2, mStubs.load());  // IID_X once, IID_Y once; the second passing reused the stub
  const uint32_t other = Export(b, "IID_X");
  EXPECT_NE(id, other);
  EXPECT_NE(remote::kControlObject, other);
  EXPECT_EQ(a.Get(), mTable.Base(id).Get());
  EXPECT_TRUE(mTable.FindStub(id, "IID_Y"));
  EXPECT_FALSE(mTable.FindStub(id, "IID_Z"));
  EXPECT_FALSE(mTable.Base(other + 1));
}

TEST_F(ObjectTableTest, TheStubThatLosesARaceIsLeftToTheCaller) {
  FacePtr<BaseFace> a = NewObject();
  FacePtr<Stub> first = NewStub(), second = NewStub();
  Stub* kept = first.Get();
  const uint32_t id = mTable.Add(a, "IID_X", first, 11);
  EXPECT_FALSE(first);
  EXPECT_EQ(id, mTable.Add(a, "IID_X", second, 12));
  EXPECT_TRUE(second);  // not taken: the caller releases it
  EXPECT_EQ(kept, mTable.FindStub(id, "IID_X").Get());
  // Both passings count: two references to give back.
  remote::ObjectTable::Released gone;
  EXPECT_FALSE(mTable.Release(id, "IID_X", 1, gone));
  EXPECT_TRUE(mTable.Release(id, "IID_X", 1, gone));
  EXPECT_EQ(11u, gone.owner);  // the first exporter owns it
}

TEST_F(ObjectTableTest, LastReferenceEndsTheStubAndLastStubTheObject) {
  uint32_t id;
  {
    FacePtr<BaseFace> a = NewObject();
    id = Export(a, "IID_X");
    Export(a, "IID_X");
    Export(a, "IID_Y");
  }
  EXPECT_EQ(1, mObjects.load());  // the table holds it
  remote::ObjectTable::Released gone;
  EXPECT_FALSE(mTable.Release(id, "IID_X", 1, gone));      // one of two left
  EXPECT_FALSE(mTable.Release(id, "IID_Z", 5, gone));      // unknown interface: ignored
  EXPECT_FALSE(mTable.Release(id + 1, "IID_X", 5, gone));  // unknown object: ignored
  EXPECT_TRUE(mTable.FindStub(id, "IID_X"));
  {
    remote::ObjectTable::Released last;
    EXPECT_TRUE(mTable.Release(id, "IID_X", 7, last));  // more than held: all gone
    EXPECT_TRUE(last.stub);
    EXPECT_FALSE(last.base);  // IID_Y still holds the object
    EXPECT_EQ(11u, last.owner);
  }
  EXPECT_EQ(1, mStubs.load());
  EXPECT_FALSE(mTable.FindStub(id, "IID_X"));
  {
    remote::ObjectTable::Released last;
    EXPECT_TRUE(mTable.Release(id, "IID_Y", 1, last));
    EXPECT_TRUE(last.base);
    EXPECT_EQ(1, mObjects.load());  // released by the caller, not under the table's lock
  }
  EXPECT_EQ(0, mObjects.load());
  EXPECT_FALSE(mTable.Base(id));
  // Exported again, it is a new entry with a fresh id.
  FacePtr<BaseFace> b = NewObject();
  EXPECT_NE(id, Export(b, "IID_X"));
}

TEST_F(ObjectTableTest, TakeAllHandsOverEverythingAndForgetsIds) {
  FacePtr<BaseFace> a = NewObject();
  const uint32_t id = Export(a, "IID_X");
  std::map<uint32_t, remote::Export> all = mTable.TakeAll();
  ASSERT_EQ(1u, all.size());
  EXPECT_EQ(a.Get(), all[id].base.Get());
  EXPECT_FALSE(mTable.Base(id));
  uint32_t again = 0;
  EXPECT_FALSE(mTable.AddRef(a.Get(), "IID_X", again));  // not known by address any more
  // Exported again, it is a whole new entry that holds the object.
  const uint32_t id2 = Export(a, "IID_X");
  EXPECT_EQ(a.Get(), mTable.Base(id2).Get());
}

// ---- the thread set ----

TEST(ThreadSet, WaitAllJoinsEveryThreadIncludingThoseStartedByThreads) {
  remote::Threads threads;
  std::mutex m;
  std::condition_variable cv;
  bool go = false;
  std::atomic<int> ran{0};
  for (int i = 0; i < 8; ++i) {
    threads.Start([&] {
      {
        std::unique_lock<std::mutex> g(m);
        cv.wait(g, [&] { return go; });
      }
      // A thread that starts another: it is waited for too.
      threads.Start([&] { ++ran; });
      ++ran;
    });
  }
  // Blocked threads: the wait gives up and says so.
  EXPECT_FALSE(threads.WaitAll(std::chrono::milliseconds(20)));
  {
    std::lock_guard<std::mutex> g(m);
    go = true;
  }
  cv.notify_all();
  ASSERT_TRUE(threads.WaitAll(std::chrono::seconds(60)));
  EXPECT_EQ(16, ran.load());
  // An empty set waits for nothing.
  EXPECT_TRUE(threads.WaitAll(std::chrono::milliseconds(0)));
}

// Who may begin a conversation at the serving threads of a process at the
// usual 1,024 open files (85 threads, 64 of them for unproved peers): an
// address that comes while others spin in a loop, an account at its
// quarter whatever its addresses, another account and the administrator
// beside them.
TEST(Shares, EachCallerHoldsItsShareAndTheAdministratorHisReserve) {
  using remote::Standing;
  const corelib::DescriptorBudget budget = corelib::DescriptorsAt(1024);
  const uint32_t threads = budget.threads, unproved = budget.unprovedThreads;
  ASSERT_EQ(85u, threads);
  ASSERT_EQ(64u, unproved);
  struct Case {
    const char* what;
    Standing standing;
    remote::ConversationLoad load;
    uint32_t bound;  // 0: begins
    const char* whose = "";
  };
  // connection, address, account, unproved of the address, addresses holding
  // unproved ones (its own counted), unproved, all
  const Case cases[] = {
      {"a first call before a proof", Standing::kUnproved, {0, 0, 0, 0, 1, 0, 0}, 0},
      {"a connection's fifth before a proof",
       Standing::kUnproved,
       {4, 4, 0, 4, 1, 4, 4},
       4,
       "on one connection before a proof"},
      {"one of 16 addresses spinning, at 64/18",
       Standing::kUnproved,
       {1, 3, 0, 3, 17, 51, 51},
       3,
       "for one address before a proof"},
      {"a new address beside 16 spinning", Standing::kUnproved, {0, 0, 0, 0, 17, 48, 48}, 0},
      {"a lone address at its most",
       Standing::kUnproved,
       {1, 8, 0, 8, 1, 8, 8},
       8,
       "for one address before a proof"},
      {"the unproved threads all taken",
       Standing::kUnproved,
       {0, 0, 0, 0, 65, 64, 64},
       64,
       "for peers before a proof"},
      {"an account at its quarter", Standing::kAccount, {2, 2, 21, 0, 0, 0, 21}, 21, "for one account"},
      {"an account at its quarter, from a fresh address",
       Standing::kAccount,
       {0, 0, 21, 0, 0, 0, 21},
       21,
       "for one account"},
      {"another account beside it and the unproved", Standing::kAccount, {0, 0, 0, 0, 17, 48, 69}, 0},
      {"accounts of one address at its quarter",
       Standing::kAccount,
       {0, 21, 3, 0, 0, 0, 21},
       21,
       "from one address"},
      {"a connection's 33rd", Standing::kAccount, {32, 20, 20, 0, 0, 0, 32}, 32, "on one connection"},
      {"an account where only the reserve is left",
       Standing::kAccount,
       {0, 0, 0, 0, 0, 0, 75},
       75,
       "in the process for callers other than an administrator"},
      {"an unproved peer where only the reserve is left",
       Standing::kUnproved,
       {0, 0, 0, 0, 1, 10, 75},
       75,
       "in the process for callers other than an administrator"},
      {"the administrator in the reserve", Standing::kReserved, {0, 0, 0, 0, 0, 60, 75}, 0},
      {"the administrator past an account's quarter", Standing::kReserved, {0, 40, 40, 0, 0, 0, 40}, 0},
      {"the administrator when every thread is taken",
       Standing::kReserved,
       {0, 0, 0, 0, 0, 0, 85},
       85,
       "in the process"},
  };
  for (const Case& c : cases) {
    const remote::ConversationRefusal r = remote::RefuseConversation(c.standing, c.load, threads, unproved);
    EXPECT_EQ(c.bound, r.bound) << c.what;
    EXPECT_STREQ(c.whose, r ? r.whose : "") << c.what;
  }
  // The shares of a large process stay within their fixed bounds, and the
  // smallest keeps one of each.
  EXPECT_EQ(remote::kMaxConversationsPerPeer, remote::AccountShare(1024));
  EXPECT_EQ(1u, remote::AccountShare(4));
  EXPECT_EQ(1u, remote::AdministratorReserve(4));
}

// However many addresses spin in a loop (fewer than the unproved threads),
// each at its share leaves a conversation free for one more.
TEST(Shares, AddressesAtTheirShareLeaveRoomForANewOne) {
  for (const uint32_t unproved : {3u, 64u, 192u, 768u}) {
    for (uint32_t addresses = 1; addresses < unproved; ++addresses) {
      const uint32_t share = remote::UnprovedAddressShare(unproved, addresses);
      ASSERT_LT(uint64_t{addresses} * share, unproved) << addresses << " addresses of " << unproved;
      remote::ConversationLoad newcomer;
      newcomer.unprovedAddresses = addresses + 1;
      newcomer.unproved = addresses * share;
      newcomer.all = newcomer.unproved;
      const uint32_t threads = unproved + unproved / 3 + 1;
      EXPECT_FALSE(remote::RefuseConversation(remote::Standing::kUnproved, newcomer, threads, unproved))
          << addresses << " addresses of " << unproved;
    }
  }
}

}  // namespace
