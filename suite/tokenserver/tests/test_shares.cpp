// What an unproved peer on the network can make the token server hold, the
// server started as a service usually is, at a 1,024 open-file limit:
// connections that each keep a message coming a byte at a time, and a
// connection that opened a passport and keeps a call coming instead of a
// proof. Each attack ends with the administrator served from an address of
// his own, in about his usual time, and the server up.
#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ErrorCodes.h"
#include "ProcessBudget.h"
#include "RemoteManager.h"
#include "RemoteMarshaller.h"
#include "RtWire.h"
#include "Shares.h"
#include "TsServer.h"
#include "TsSource.h"
#include "TsTls.h"
#include "ntlm_leaks.h"
#include "plat/error.h"
#include "plat/registry.h"
#include "plat/regkey.h"
#include "plat/testhooks.h"

// The administrator's password check runs an NTLM exchange in this process.
extern "C" const char* __lsan_default_suppressions() { return FM_NTLM_LEAK_SUPPRESSIONS; }

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr unsigned kOpenFiles = 1024;
// The connections the server holds at that limit (what its own needs and
// its serving threads leave of it).
constexpr unsigned kPlaces = corelib::DescriptorsAt(kOpenFiles).connections;
// A remote manager's frame that gives back a reference to an object the
// server never handed out: a message that counts as the connection's first
// call and needs no answer.
std::vector<uint8_t> ReleaseFrame() {
  std::vector<uint8_t> f = {'K', 'V', 'R', 'F', 37, 0, 0, 0, 4};          // magic, body length, release
  f.resize(f.size() + 4 + 8 + 4, 0);                                      // call id, conversation, depth
  for (uint8_t b : {0xFF, 0xFF, 0xFF, 0x7F, 1, 0, 0, 0}) f.push_back(b);  // object, one reference
  f.resize(f.size() + 4 + 4 + 4, 0);                                      // no interface, data or faces
  return f;
}

// Call callId of a hand-made peer, answered with one object: its id, 0 when
// the server answered otherwise.
uint32_t ObjectOf(tstest::RawTls& peer, const std::string& call) {
  remote::Frame f;
  if (!peer.Write(call) || !rtwire::ReadFrame(peer, f) || f.type != remote::kReply || f.faces.size() != 1)
    return 0;
  return f.faces[0].id;
}

// A peer that proved nothing makes the administration factory, as a client
// does before its logon, in its first call: answers its object id, 0 when
// the server answered otherwise.
uint32_t MakeAdministrationFactory(tstest::RawTls& peer) {
  using Factory = PassportServer::AdministrationFactory;
  return peer.Greet() ? ObjectOf(peer, rtwire::CreateCall(1, hostclient::kAdministrationFactoryClass,
                                                          Factory::FaceId()))
                      : 0;
}

// A peer that proved nothing opens the administration, as a client does
// before its logon, in its first calls: answers the administration's object
// id, 0 when the server answered otherwise.
uint32_t OpenAdministration(tstest::RawTls& peer) {
  using Factory = PassportServer::AdministrationFactory;
  const uint32_t factory = MakeAdministrationFactory(peer);
  if (factory == 0) return 0;
  RemoteMessage module;
  MarshalWriter w(module);
  w.WriteString(BaseString("Passports"));
  // OpenAdministration is the factory's method 2.
  return ObjectOf(peer, rtwire::Message(rtwire::CallFrame(2, factory, Factory::FaceId(), 2, module.data)));
}

// A hand-made peer opens user's passport and proves his password: answers
// the passport's object id, 0 when a step failed.
uint32_t ProvedPassport(tstest::RawTls& peer, const char* user, const char* password) {
  using Factory = ServerBioPassport::Factory;
  using Data = ServerBioPassport::Data;
  if (!peer.Greet()) return 0;
  const uint32_t factory =
      ObjectOf(peer, rtwire::CreateCall(1, hostclient::kBioTokenFactoryClass, Factory::FaceId()));
  MemoryProperties id;
  id.SetString(BaseString("ID"), BaseString(user));
  RemoteMessage open;
  MarshalWriter(open).WriteProperties(id);
  // Open is the factory's method 1, Verify the passport's method 3.
  const uint32_t data =
      factory
          ? ObjectOf(peer, rtwire::Message(rtwire::CallFrame(2, factory, Factory::FaceId(), 1, open.data)))
          : 0;
  RemoteMessage proof;
  MarshalWriter(proof).WriteProperties(tstest::PasswordRequest(user, password));
  remote::Frame f;
  if (data == 0 || !peer.Write(rtwire::Message(rtwire::CallFrame(3, data, Data::FaceId(), 3, proof.data))) ||
      !rtwire::ReadFrame(peer, f) || f.type != remote::kReply)
    return 0;
  RemoteMessage answer;
  answer.data = f.data;
  MarshalReader r(answer);
  return r.ReadBool() ? data : 0;
}

size_t Descriptors(int pid) {
  size_t n = 0;
  std::error_code e;
  for (std::filesystem::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", e), end;
       !e && it != end; it.increment(e))
    ++n;
  return n;
}

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

std::string Figures(std::vector<double> ms) {
  if (ms.empty()) return "none";
  std::sort(ms.begin(), ms.end());
  char text[128];
  std::snprintf(text, sizeof text, "median %.1f ms, range %.1f-%.1f ms (%zu)", ms[ms.size() / 2], ms.front(),
                ms.back(), ms.size());
  return text;
}

// A peer that has made its first call (a release) and begun a message of
// 2,000 bytes, of which it sends a byte now and then.
class Trickler {
 public:
  Trickler(uint16_t port, uint32_t from) : mTls(port, from, 3s) {
    const std::vector<uint8_t> begun = {0xD0, 0x07, 0, 0, 'K', 'V', 'R', 'F'};
    mUp = mTls.Up() && mTls.Write(tstest::Frame(uint32_t(tstest::kVersion.size()), tstest::kVersion)) &&
          mTls.Write(tstest::Frame(uint32_t(ReleaseFrame().size()), ReleaseFrame())) && mTls.Write(begun);
  }
  bool Up() const { return mUp; }
  // One more byte; false once the server ended the connection.
  bool Trickle() {
    mUp = mUp && mTls.Write(".", 1);
    return mUp;
  }
  bool ClosedByServer(std::chrono::milliseconds limit) { return mTls.ClosedByServer(limit); }

 private:
  tstest::RawTls mTls;
  bool mUp = false;
};

// A relay between this process's client and the server, on a port of its
// own: it passes the bytes both ways at once until told to pass the
// client's one at a time, as a peer that keeps a call coming, or to take
// the server's a little now and then, as a peer that reads slowly. The
// server's side leaves from 127.0.15.1 unless told otherwise.
class TrickleRelay {
 public:
  explicit TrickleRelay(uint16_t serverPort, uint32_t from = 0x7F000F01u) : mFrom(from) {
    mListen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    if (::bind(mListen, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(mListen, 1) != 0 ||
        ::getsockname(mListen, reinterpret_cast<sockaddr*>(&a), &length) != 0)
      return;
    mPort = ntohs(a.sin_port);
    mThread = std::thread([this, serverPort] { Run(serverPort); });
  }
  ~TrickleRelay() {
    Stop();
    ::close(mListen);
  }
  // Both sides closed.
  void Stop() {
    mStop = true;
    if (mThread.joinable()) mThread.join();
  }
  TrickleRelay(const TrickleRelay&) = delete;
  TrickleRelay& operator=(const TrickleRelay&) = delete;

  uint16_t Port() const { return mPort; }
  void Trickle(std::chrono::milliseconds every) { mEveryMs = int(every.count()); }
  // From now on 64 KiB of the server's bytes every period, no more, and
  // little waiting in this side's buffers: the server's reply waits there.
  void Sip(std::chrono::milliseconds every) {
    const int small = 16384;
    if (mServer >= 0) ::setsockopt(mServer, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    mSipMs = int(every.count());
  }
  // How long after it was made the server ended the connection; none while
  // it holds it.
  std::optional<Clock::duration> ServerEndedAfter() {
    std::lock_guard<std::mutex> g(mLock);
    return mEndedAfter;
  }

 private:
  void Run(uint16_t serverPort) {
    int client = -1;
    while (!mStop && client < 0) {
      pollfd p{mListen, POLLIN, 0};
      if (::poll(&p, 1, 50) > 0) client = ::accept4(mListen, nullptr, nullptr, SOCK_CLOEXEC);
    }
    if (client < 0) return;
    const int server = fmtest::ConnectFromLoopback(mFrom, serverPort);
    mServer = server;
    const Clock::time_point made = Clock::now();
    std::string pending;  // the client's bytes not passed yet
    Clock::time_point last = made;
    Clock::time_point sipped = made;
    char buffer[65536];
    while (!mStop && server >= 0) {
      const int sip = mSipMs.load();
      const bool sipDue = sip == 0 || Clock::now() - sipped >= std::chrono::milliseconds(sip);
      pollfd p[2] = {{client, POLLIN, 0}, {server, short(sipDue ? POLLIN : 0), 0}};
      ::poll(p, 2, 20);
      bool serverEnded = false;
      if (p[1].revents) {
        sipped = Clock::now();
        const ssize_t n = ::read(server, buffer, sip ? sizeof buffer : 16384);
        serverEnded = n <= 0 || ::send(client, buffer, size_t(n), MSG_NOSIGNAL) != n;
      }
      if (!serverEnded && p[0].revents) {
        const ssize_t n = ::read(client, buffer, sizeof buffer);
        if (n <= 0) break;
        pending.append(buffer, size_t(n));
      }
      const int every = mEveryMs.load();
      const bool due = every == 0 || Clock::now() - last >= std::chrono::milliseconds(every);
      if (!serverEnded && !pending.empty() && due) {
        const size_t n = every == 0 ? pending.size() : 1;
        serverEnded = ::send(server, pending.data(), n, MSG_NOSIGNAL) != ssize_t(n);
        pending.erase(0, n);
        last = Clock::now();
      }
      if (serverEnded) {
        std::lock_guard<std::mutex> g(mLock);
        mEndedAfter = Clock::now() - made;
        break;
      }
    }
    // The client's call fails now.
    ::close(client);
    if (server >= 0) ::close(server);
  }

  const uint32_t mFrom;
  int mListen = -1;
  uint16_t mPort = 0;
  std::atomic<bool> mStop{false};
  std::atomic<int> mEveryMs{0};
  std::atomic<int> mSipMs{0};
  std::atomic<int> mServer{-1};
  std::mutex mLock;
  std::optional<Clock::duration> mEndedAfter;
  std::thread mThread;
};

class Shares : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(mServer.HasCredentials()) << "no credentials: is the openssl tool there?";
    // This process holds as many connections as the server, and more.
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = std::max<rlim_t>(limit.rlim_cur, std::min<rlim_t>(limit.rlim_max, 4096));
    ::setrlimit(RLIMIT_NOFILE, &limit);
    // A write to a connection the server dropped fails, and ends nothing.
    ::signal(SIGPIPE, SIG_IGN);
    mServer.LimitOpenFiles(kOpenFiles);
  }
  void TearDown() override { SetIdleTimeout(0); }
  // The remote manager's idle bound (0: its own), read when a server starts.
  static void SetIdleTimeout(uint32_t ms) {
    plat::SetAdministratorForTest(1);
    plat::RegKey key;
    if (key.Create(plat::HKEY_LOCAL_MACHINE, kRemoteBoundsKey, plat::KEY_ALL_ACCESS) == 0) {
      if (ms)
        EXPECT_EQ(0, key.WriteDword("IdleTimeout", ms));
      else
        (void)key.DeleteValue("IdleTimeout");
    }
    plat::SetAdministratorForTest(-1);
  }
  // The administrator logs on over a new connection from 127.0.14.<n>, a
  // fresh address each time; answers how long it took, failing the test
  // when it did not succeed.
  double AdministratorServed() {
    const uint32_t n = mNextAdministrator++;
    const auto start = Clock::now();
    tstest::gSourceAddress = 0x7F000E00u | n;
    const Error e = tstest::ErrorOf([&] {
      tstest::Server::Admin(FacePtr<PassportServer::AdministrationFactory>(
          BaseString(hostclient::kAdministrationFactoryClass), mServer.Location(int(100 + n))));
    });
    tstest::gSourceAddress = 0;
    const double ms = Ms(Clock::now() - start);
    EXPECT_EQ(0u, e.GetLayerCount()) << "the administrator from 127.0.14." << n << ": " << e.Format().c_str()
                                     << " (" << e.GetText(1).c_str() << ", " << e.GetCode(1) << ")";
    return ms;
  }
  // A proved client (alice, from an address of her own) stores a passport
  // of 1 MiB; answers how long the store took, failing the test when it
  // did not succeed.
  double ProvedStoreServed() {
    tstest::gSourceAddress = 0x7F000D01u;
    double ms = 0;
    const Error e = tstest::ErrorOf([&] {
      FacePtr<ServerBioPassport::Data> data = ProvedAlice(90);
      MemoryProperties bag;
      bag.SetNumber(BaseString("ST"), 2);
      bag.SetBinary(BaseString("PB"), Binary(std::vector<uint8_t>(1u << 20, 0x5A).data(), 1u << 20));
      const auto start = Clock::now();
      data->Store(bag, 3);
      ms = Ms(Clock::now() - start);
    });
    tstest::gSourceAddress = 0;
    EXPECT_EQ(0u, e.GetLayerCount()) << "alice's store: " << e.Format().c_str() << " ("
                                     << e.GetText(1).c_str() << ", " << e.GetCode(1) << ")";
    return ms;
  }
  // alice's passport, proved by her password, over the connection of the
  // server's location with this timeout (the address the caller chose).
  FacePtr<ServerBioPassport::Data> ProvedAlice(int timeoutSeconds) {
    FacePtr<ServerBioPassport::Data> data = tstest::Server::Open(mServer.Passports(timeoutSeconds), "alice");
    MemoryProperties reply;
    if (!data->Verify(tstest::PasswordRequest("alice", "Secret-1"), reply))
      throw Error(ERROR_TOKENSRV_ACCESS, BaseString("alice was not proved"));
    return data;
  }
  // The end of every attack: a proved client's 1 MiB store within a few
  // seconds, the administrator in about his usual time, the server up.
  void ClientsServedAfter(const char* attack) {
    const double store = ProvedStoreServed();
    EXPECT_LT(store, 5000.0) << attack;
    const std::vector<double> administrator = AdministratorRounds(3);
    for (double ms : administrator) EXPECT_LT(ms, 5000.0) << attack;
    std::printf("after %s: alice's 1 MiB store %.1f ms; administrator %s\n", attack, store,
                Figures(administrator).c_str());
    EXPECT_TRUE(mServer.Alive());
  }
  std::vector<double> AdministratorRounds(int rounds) {
    std::vector<double> ms;
    for (int i = 0; i < rounds; ++i) ms.push_back(AdministratorServed());
    return ms;
  }

  tstest::Server mServer;
  uint32_t mNextAdministrator = 1;
};

// Unproved peers from 16 addresses, 8 connections each, calling the
// administration factory's GetProperties in a loop: each address holds a
// share of the conversations kept for peers before a proof, so the
// administrator and alice, each from an address of their own, log on every
// time (refused at once, 2 to 5 times in 6, when those peers could hold all
// of them).
TEST_F(Shares, UnprovedAddressesSpinningLeaveEveryNewAddressItsLogon) {
  constexpr uint32_t kAddresses = 16;
  constexpr uint32_t kEach = 8;
  constexpr int kRounds = 6;
  ASSERT_TRUE(mServer.Start());
  std::vector<std::vector<std::unique_ptr<tstest::RawTls>>> peers(kAddresses);
  std::vector<std::vector<uint32_t>> factories(kAddresses);
  for (uint32_t a = 0; a < kAddresses; ++a)
    for (uint32_t i = 0; i < kEach; ++i) {
      peers[a].push_back(std::make_unique<tstest::RawTls>(mServer.Port(), 0x013000u + a + 1, 30s));
      factories[a].push_back(MakeAdministrationFactory(*peers[a].back()));
      ASSERT_NE(0u, factories[a].back()) << "address " << a << ", connection " << i;
    }
  std::atomic<bool> stop{false};
  std::atomic<uint64_t> served{0}, refused{0}, lost{0};
  std::vector<std::thread> spinners;
  for (uint32_t a = 0; a < kAddresses; ++a)
    spinners.emplace_back([&, a] {
      // GetProperties is the factory's method 3.
      std::vector<std::unique_ptr<tstest::RawTls>>& mine = peers[a];
      for (uint32_t call = 2; !stop; ++call) {
        const rtwire::Outcomes o = rtwire::CallEachAtOnce(mine, [&](size_t i) {
          return rtwire::Message(rtwire::CallFrame(
              call, factories[a][i], PassportServer::AdministrationFactory::FaceId(), 3, Binary()));
        });
        served += uint64_t(o.served);
        refused += uint64_t(o.refused);
        lost += uint64_t(o.lost);
        if (o.lost) return;
      }
    });
  // The spinning under way before the first logon.
  EXPECT_TRUE(fmtest::WaitUntil([&] { return served.load() > 1000; }, 60s));
  std::vector<double> administrator;
  std::vector<double> alice;
  for (int round = 0; round < kRounds; ++round) {
    administrator.push_back(AdministratorServed());
    tstest::gSourceAddress = 0x7F000D10u + uint32_t(round);
    const auto start = Clock::now();
    const Error e = tstest::ErrorOf([&] { ProvedAlice(120 + round); });
    alice.push_back(Ms(Clock::now() - start));
    tstest::gSourceAddress = 0;
    EXPECT_EQ(0u, e.GetLayerCount()) << "alice's logon, round " << round << ": " << e.Format().c_str();
  }
  stop = true;
  for (std::thread& t : spinners) t.join();
  EXPECT_EQ(0u, lost.load());
  // The peers were at their share all along: some of their calls refused.
  EXPECT_GT(refused.load(), 0u);
  std::printf("unproved spinning: %llu calls served, %llu refused; administrator %s; alice %s\n",
              (unsigned long long)served.load(), (unsigned long long)refused.load(),
              Figures(administrator).c_str(), Figures(alice).c_str());
  EXPECT_TRUE(mServer.Alive());
}

// bob, an ordinary account, proved on 144 connections from 12 addresses,
// asks on each for his passport of 6 MiB and reads none of it, so that
// each call holds its thread while the reply waits: an account holds a
// quarter of the serving threads, whatever its addresses, and the rest are
// refused naming that bound; the administrator and alice log on and alice
// stores meanwhile (bob held every thread of the process, and the
// administrator was refused, when only the process bounded him).
TEST_F(Shares, OneAccountOnManyConnectionsLeavesTheOthersTheirLogon) {
  constexpr uint32_t kAddresses = 12;
  constexpr uint32_t kEach = 12;
  constexpr uint32_t kPassport = 6u << 20;
  ASSERT_TRUE(mServer.Start());
  tstest::gSourceAddress = 0x7F000D20u;
  const Error stored = tstest::ErrorOf([&] {
    FacePtr<ServerBioPassport::Data> data = tstest::Server::Open(mServer.Passports(150), "bob");
    MemoryProperties reply;
    if (!data->Verify(tstest::PasswordRequest("bob", "b0b-pass"), reply))
      throw Error(ERROR_TOKENSRV_ACCESS, BaseString("bob was not proved"));
    MemoryProperties bag;
    bag.SetNumber(BaseString("ST"), 2);
    bag.SetBinary(BaseString("PB"), Binary(std::vector<uint8_t>(kPassport, 0x42).data(), kPassport));
    data->Store(bag, 3);
  });
  tstest::gSourceAddress = 0;
  ASSERT_EQ(0u, stored.GetLayerCount()) << stored.Format().c_str();
  std::vector<std::unique_ptr<tstest::RawTls>> bob;
  std::vector<uint32_t> passports;
  for (uint32_t a = 0; a < kAddresses; ++a)
    for (uint32_t i = 0; i < kEach; ++i) {
      bob.push_back(std::make_unique<tstest::RawTls>(mServer.Port(), 0x013100u + a + 1, 30s));
      passports.push_back(ProvedPassport(*bob.back(), "bob", "b0b-pass"));
      ASSERT_NE(0u, passports.back()) << "address " << a << ", connection " << i;
    }
  // Load(0), the passport's method 1, on every connection at once.
  RemoteMessage level;
  MarshalWriter(level).WriteU32(0);
  uint32_t written = 0;
  for (size_t i = 0; i < bob.size(); ++i)
    written += bob[i]->Write(rtwire::Message(
        rtwire::CallFrame(4, passports[i], ServerBioPassport::Data::FaceId(), 1, level.data)));
  ASSERT_EQ(bob.size(), written);
  // Each answer's beginning: a refusal is read whole; a reply of the
  // passport is larger than the client reads at once, and stays unread.
  uint32_t held = 0;
  std::vector<std::string> refusals;
  for (auto& peer : bob) {
    std::string message;
    remote::Frame f;
    if (!peer->Read(message)) {
      ++held;
      continue;
    }
    if (remote::DecodeMessage(reinterpret_cast<const uint8_t*>(message.data()), message.size(), f) &&
        f.type == remote::kErrorReply)
      refusals.push_back(rtwire::ErrorText(f));
  }
  const uint32_t share = remote::AccountShare(corelib::DescriptorsAt(kOpenFiles).threads);
  EXPECT_LE(held, share);
  EXPECT_EQ(bob.size(), held + refusals.size());
  for (const std::string& text : refusals)
    EXPECT_NE(std::string::npos, text.find(std::to_string(share) + " conversations at once for one account"))
        << text;
  // While bob holds his share.
  const std::vector<double> administrator = AdministratorRounds(3);
  for (double ms : administrator) EXPECT_LT(ms, 5000.0);
  const double store = ProvedStoreServed();
  std::printf(
      "bob on %zu connections: %u replies held, %zu refused; administrator %s; alice's store %.1f ms\n",
      bob.size(), held, refusals.size(), Figures(administrator).c_str(), store);
  if (!refusals.empty()) std::printf("  the refusal: %s\n", refusals.front().c_str());
  bob.clear();
  EXPECT_TRUE(mServer.Alive());
}

// As many peers as the server has descriptors, each from an address of its
// own, each with a message begun that gets a byte every second from the
// moment it is up: the server keeps as many as it has places (its bound on
// a message is 120 s), and the administrator is still served at once: a
// connection that proved nothing gives its place up, whatever it is in the
// middle of.
TEST_F(Shares, AFullServerOfTrickledMessagesServesTheAdministrator) {
  constexpr int kRounds = 5;
  ASSERT_TRUE(mServer.Start());
  const std::vector<double> quiet = AdministratorRounds(kRounds);
  // Filled in order; the trickle reads the first `made`, which no later
  // filling moves.
  std::vector<std::unique_ptr<Trickler>> peers(kOpenFiles);
  std::atomic<unsigned> made{0};
  std::atomic<bool> stop{false};
  std::thread trickle([&] {
    while (!stop) {
      const auto round = Clock::now();
      const unsigned n = made.load(std::memory_order_acquire);
      for (unsigned i = 0; i < n && !stop; ++i) peers[i]->Trickle();
      while (!stop && Clock::now() - round < 1s) std::this_thread::sleep_for(20ms);
    }
  });
  unsigned up = 0;
  const auto fillStart = Clock::now();
  for (unsigned i = 0; i < kOpenFiles; ++i) {
    peers[i] = std::make_unique<Trickler>(mServer.Port(), 0x010000u + (i / 16 << 8) + i % 16 + 1);
    up += peers[i]->Up();
    made.store(i + 1, std::memory_order_release);
  }
  const double fillSeconds = std::chrono::duration<double>(Clock::now() - fillStart).count();
  EXPECT_GE(up, kPlaces);
  // The descriptors the server holds with them (its connections and what it
  // has besides).
  const size_t held = Descriptors(mServer.Pid());
  EXPECT_LT(held, kOpenFiles);
  const std::vector<double> flooded = AdministratorRounds(kRounds);
  stop = true;
  trickle.join();
  for (double ms : flooded) EXPECT_LT(ms, 5000.0) << "quiet: " << Figures(quiet);
  std::printf(
      "%u of %u trickling peers came up (in %.1f s); the server then held %zu descriptors for %u places\n",
      up, kOpenFiles, fillSeconds, held, kPlaces);
  std::printf("administrator without them: %s\n", Figures(quiet).c_str());
  std::printf("administrator with them:    %s\n", Figures(flooded).c_str());
  EXPECT_TRUE(mServer.Alive());
}

// A message, once begun, arrives whole within the idle bound counted from
// its first byte, however often a byte comes.
TEST_F(Shares, ATrickledMessageEndsAtTheIdleBoundFromItsFirstByte) {
  constexpr uint32_t kBoundMs = 2000;
  SetIdleTimeout(kBoundMs);
  ASSERT_TRUE(mServer.Start());
  Trickler peer(mServer.Port(), 0x010101);
  ASSERT_TRUE(peer.Up());
  const auto start = Clock::now();
  bool ended = false;
  while (!ended && Clock::now() - start < 5 * std::chrono::milliseconds(kBoundMs)) {
    ended = peer.ClosedByServer(200ms) || !peer.Trickle();
  }
  const double ms = Ms(Clock::now() - start);
  EXPECT_TRUE(ended) << "the server held a trickled message for " << ms << " ms";
  EXPECT_GE(ms, kBoundMs * 0.8);
  std::printf("the trickled message ended after %.0f ms (bound %u ms)\n", ms, kBoundMs);
  AdministratorServed();
  EXPECT_TRUE(mServer.Alive());
}

// A caller that opened a passport and keeps a call coming, a byte every
// 200 ms, instead of proving an account, loses its connection when its time
// for the proof is up (2 s here, by the test's setting). Every caller has
// that time, the opening and the administrator's logon too: where opening
// took more than a tenth of it (a loaded machine, a sanitizer), the server
// is started again with ten times the opening's time.
TEST_F(Shares, AProofWithheldBehindATrickledCallEndsAtTheProofDeadline) {
  uint32_t graceMs = 2000;
  for (int attempt = 0;; ++attempt) {
    SCOPED_TRACE(graceMs);
    mServer.WriteConfig(
        tstest::Config("Srv-pass", "Test {\r\n\tProofGrace = " + std::to_string(graceMs) + ";\r\n}\r\n"));
    ASSERT_TRUE(mServer.Start());
    TrickleRelay relay(mServer.Port());
    ASSERT_NE(0, relay.Port());
    const BaseString location(("ssl://127.0.0.1:" + std::to_string(relay.Port()) + "[timeout=30]").c_str());
    FacePtr<ServerBioPassport::Data> data;
    const auto begun = Clock::now();
    const Error e = tstest::ErrorOf([&] {
      data = tstest::Server::Open(
          FacePtr<ServerBioPassport::Factory>(BaseString(hostclient::kBioTokenFactoryClass), location),
          "alice");
    });
    const double openMs = Ms(Clock::now() - begun);
    if (openMs * 10 > graceMs && attempt < 3) {
      data = nullptr;
      relay.Stop();
      mServer.Stop();
      graceMs = uint32_t(openMs * 10);
      continue;
    }
    ASSERT_EQ(0u, e.GetLayerCount()) << e.Format().c_str();
    ASSERT_TRUE(data != 0);
    relay.Trickle(200ms);
    std::thread call([data] { tstest::ErrorOf([&] { data->Load(0); }); });
    EXPECT_TRUE(fmtest::WaitUntil([&] { return relay.ServerEndedAfter().has_value(); },
                                  std::chrono::milliseconds(5 * graceMs)))
        << "the server kept the connection";
    const std::optional<Clock::duration> after = relay.ServerEndedAfter();
    if (after) {
      EXPECT_GE(Ms(*after), graceMs * 0.9);
      std::printf("the connection ended %.0f ms after it was made (proof time %u ms; opening took %.0f ms)\n",
                  Ms(*after), graceMs, openMs);
    }
    relay.Stop();
    call.join();
    AdministratorServed();
    EXPECT_TRUE(mServer.Alive());
    return;
  }
}

// The server's resident memory, in MiB, from /proc.
double ResidentMiB(int pid) { return double(fmtest::ProcStatus(pid, "VmRSS")) / 1024; }

// bob, proved, stores a passport whose public part is 7 MiB, then loads it
// on 24 connections of his own (from 4 addresses) and reads each reply
// slowly (a small buffer, taken every 60 ms), a pace that keeps every wait
// short but the whole reply past its bound: the replies hold no
// serving thread, so the administrator is served meanwhile, and each
// connection ends at its bound (the idle bound, 4 s here) counted from its
// reply's first byte that waited, so the server's memory comes back; the
// replies waiting count against the message budget, so the server grows by
// less than it (threads waited on the replies, proved connections for
// ever, and the server grew past a gigabyte with more of them).
TEST_F(Shares, RepliesReadSlowlyEndAtTheirBoundAndGiveTheMemoryBack) {
  constexpr uint32_t kBoundMs = 4000;
  constexpr int kConnections = 24;
  constexpr uint32_t kPublic = 7u << 20;  // within the 8 MiB a passport may have
  SetIdleTimeout(kBoundMs);
  ASSERT_TRUE(mServer.Start());
  const auto bobProved = [](const BaseString& location) {
    FacePtr<ServerBioPassport::Data> data = tstest::Server::Open(
        FacePtr<ServerBioPassport::Factory>(BaseString(hostclient::kBioTokenFactoryClass), location), "bob");
    MemoryProperties reply;
    if (!data->Verify(tstest::PasswordRequest("bob", "b0b-pass"), reply))
      throw Error(ERROR_TOKENSRV_ACCESS, BaseString("bob was not proved"));
    return data;
  };
  tstest::gSourceAddress = 0x7F000D03u;
  Error e = tstest::ErrorOf([&] {
    MemoryProperties bag;
    bag.SetNumber(BaseString("ST"), 2);
    bag.SetBinary(BaseString("PB"), Binary(std::vector<uint8_t>(kPublic, 0x42).data(), kPublic));
    bobProved(mServer.Location(92))->Store(bag, 3);
  });
  tstest::gSourceAddress = 0;
  ASSERT_EQ(0u, e.GetLayerCount()) << e.Format().c_str();
  const double before = ResidentMiB(mServer.Pid());
  std::vector<std::unique_ptr<TrickleRelay>> relays;
  std::vector<std::thread> loads;
  for (int i = 0; i < kConnections; ++i) {
    relays.push_back(std::make_unique<TrickleRelay>(mServer.Port(), 0x7F001000u + uint32_t(i % 4) + 1));
    ASSERT_NE(0, relays.back()->Port());
    const BaseString location(
        ("ssl://127.0.0.1:" + std::to_string(relays.back()->Port()) + "[timeout=60]").c_str());
    FacePtr<ServerBioPassport::Data> data;
    e = tstest::ErrorOf([&] { data = bobProved(location); });
    ASSERT_EQ(0u, e.GetLayerCount()) << e.Format().c_str();
    relays.back()->Sip(60ms);
    loads.emplace_back([data] { tstest::ErrorOf([&] { data->Load(0); }); });
  }
  // The replies wait now; the administrator is served meanwhile.
  double peak = 0;
  const std::vector<double> administrator = AdministratorRounds(3);
  // Every reply over its bound: the memory comes back.
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizer's allocator keeps what is freed in its quarantine and
  // gives nothing back: here the bound shows by every connection ended.
  const bool back = fmtest::WaitUntil(
      [&] {
        return std::all_of(relays.begin(), relays.end(), [](const std::unique_ptr<TrickleRelay>& r) {
          return r->ServerEndedAfter().has_value();
        });
      },
      std::chrono::milliseconds(10 * kBoundMs));
#else
  const bool back = fmtest::WaitUntil(
      [&] {
        const double now = ResidentMiB(mServer.Pid());
        peak = std::max(peak, now);
        return now < before + 96;
      },
      std::chrono::milliseconds(3 * kBoundMs));
#endif
  const double peakMiB = double(fmtest::ProcStatus(mServer.Pid(), "VmHWM")) / 1024;
  EXPECT_TRUE(back) << "the server holds " << ResidentMiB(mServer.Pid()) << " MiB, " << before
                    << " MiB before the loads";
#if !defined(__SANITIZE_ADDRESS__)
  // The replies waiting count against the message budget (256 MiB): the
  // server grew by about 340 MiB when they did not.
  EXPECT_LT(peakMiB - before, double(corelib::kDefaultMessageBudgetMiB)) << "the replies outgrew the budget";
#endif
  for (auto& relay : relays) relay->Stop();
  for (std::thread& t : loads) t.join();
  std::printf(
      "%d replies of 7 MiB read slowly: administrator %s; the server %.0f MiB before, %.0f MiB at most "
      "while watched (peak %.0f MiB), %.0f MiB after\n",
      kConnections, Figures(administrator).c_str(), before, peak, peakMiB, ResidentMiB(mServer.Pid()));
  relays.clear();
  ClientsServedAfter("replies read slowly");
}

// Four addresses that proved nothing each begin a message of 64 MiB (the
// largest a connection takes, and four of them the whole message budget)
// and send all of it but its last byte: before a proof a message is at most
// 64 KiB, so the server ends each at its count, and alice's 1 MiB store,
// proved, is served at once (it waited out the budget, then failed, when
// unproved peers could hold all of it).
TEST_F(Shares, LargeMessagesOfUnprovedAddressesLeaveAProvedStoreServed) {
  constexpr uint32_t kClaim = 64u << 20;
  constexpr uint32_t kChunk = 1u << 20;
  ASSERT_TRUE(mServer.Start());
  std::vector<std::unique_ptr<tstest::RawTls>> peers;
  std::vector<uint64_t> sent(4, 0);
  std::vector<std::thread> senders;
  for (uint32_t i = 0; i < sent.size(); ++i) {
    peers.push_back(std::make_unique<tstest::RawTls>(mServer.Port(), 0x011000u + i + 1, 3s));
    ASSERT_TRUE(peers.back()->Up()) << i;
    senders.emplace_back([&, i] {
      tstest::RawTls& peer = *peers[i];
      if (!peer.Write(tstest::Frame(uint32_t(tstest::kVersion.size()), tstest::kVersion)) ||
          !peer.Write(tstest::Frame(uint32_t(ReleaseFrame().size()), ReleaseFrame())) ||
          !peer.Write(tstest::Frame(kClaim, {})))
        return;
      const std::vector<uint8_t> chunk(kChunk, 'x');
      while (sent[i] < kClaim - 1) {
        const uint64_t n = std::min<uint64_t>(kChunk, kClaim - 1 - sent[i]);
        if (!peer.Write(n == kChunk ? chunk : std::vector<uint8_t>(n, 'x'))) break;
        sent[i] += n;
      }
    });
  }
  for (std::thread& t : senders) t.join();
  uint64_t most = 0;
  for (uint64_t n : sent) most = std::max(most, n);
  // What a peer's connection took before it ended: a write or two in the
  // socket's buffers, never its message.
  EXPECT_LT(most, uint64_t{kClaim} / 4);
  std::printf("the unproved peers sent at most %.1f MiB of their 64 MiB messages\n",
              double(most) / (1 << 20));
  ClientsServedAfter("held messages of 64 MiB");
}

// Unproved peers from 28 addresses, 8 connections each, each creating
// administration factories (which need no proof) until refused: a
// connection that proved nothing holds a few objects, so the server stays
// small (each made 2,048 and the server grew past 300 MB, when a connection
// could hold 4,096 whatever it proved).
TEST_F(Shares, ObjectsOfUnprovedPeersFromManyAddressesKeepTheServerSmall) {
  constexpr uint32_t kAddresses = 28;
  constexpr uint32_t kConnections = 8;
  constexpr uint32_t kTries = 2048;
  ASSERT_TRUE(mServer.Start());
  const double before = ResidentMiB(mServer.Pid());
  std::vector<FacePtr<PassportServer::AdministrationFactory>> held;
  uint32_t most = 0;
  Error refusal;
  for (uint32_t a = 0; a < kAddresses; ++a) {
    for (uint32_t c = 0; c < kConnections; ++c) {
      // A location of its own makes a connection of its own, from the
      // address its first call leaves from.
      tstest::gSourceAddress = 0x7F011100u + a + 1;
      const BaseString location = mServer.Location(int(200 + a * kConnections + c));
      uint32_t made = 0;
      for (; made < kTries; ++made) {
        try {
          held.emplace_back(BaseString(hostclient::kAdministrationFactoryClass), location);
        } catch (const Error& e) {
          refusal = e;
          break;
        }
      }
      most = std::max(most, made);
    }
  }
  tstest::gSourceAddress = 0;
  const double after = ResidentMiB(mServer.Pid());
  EXPECT_LE(most, corelib::kUnprovedObjects);
  EXPECT_TRUE(refusal.HasCode(plat::ERROR_NOT_ENOUGH_QUOTA)) << refusal.Format().c_str();
#if !defined(__SANITIZE_ADDRESS__)
  // (AddressSanitizer's shadow and quarantine are no part of the bound.)
  // The server's stated bound (tokenserver README).
  constexpr double kBoundMiB = 192;
  EXPECT_LT(after, kBoundMiB);
#endif
  std::printf(
      "%zu objects held by %u unproved connections (at most %u each); the server %.0f MiB, then %.0f MiB\n",
      held.size(), kAddresses * kConnections, most, before, after);
  held.clear();
  ClientsServedAfter("objects of unproved peers");
}

// One client connects from fresh addresses as fast as it can and sends
// nothing: such a connection takes no thread and is the first to give its
// place up, never one in the middle of its handshake or proof, and the
// listener empties its queue each round, so the administrator logs on in
// about his usual time all along (2 s and more when each took a thread and
// the oldest unproved connection went first, or when a full queue dropped
// his connect).
TEST_F(Shares, ChurnOfSilentConnectionsLeavesTheAdministratorServed) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP()
      << "a race of handshake speeds: under AddressSanitizer the server's handshakes cost many times the "
         "churning client's, so a logon's time says nothing of the rule";
#endif
  ASSERT_TRUE(mServer.Start());
  const std::vector<double> quiet = AdministratorRounds(3);
  std::vector<double> churning;
  uint64_t during = 0;
  {
    const tstest::Churn churn(
        [this](uint32_t from) { return fmtest::ConnectFromLoopback(from, mServer.Port(), true); });
    // The server full of them first.
    EXPECT_TRUE(fmtest::WaitUntil([&] { return churn.Made() > 2 * kPlaces; }, 60s));
    churning = AdministratorRounds(5);
    during = churn.Made();
  }
  std::vector<double> sorted = churning;
  std::sort(sorted.begin(), sorted.end());
  std::vector<double> quietSorted = quiet;
  std::sort(quietSorted.begin(), quietSorted.end());
  // The goal, a second or four times the quiet time, is the benchmark's
  // (tokenserver_bench, BM_AdministratorLogonDuringChurn); here a bound that
  // holds on a loaded machine, far below a dropped connect's retry.
  const double bound = std::max(2000.0, 8 * quietSorted[quietSorted.size() / 2]);
  EXPECT_LT(sorted[sorted.size() / 2], bound) << "quiet: " << Figures(quiet);
  // One round may meet a loaded machine's scheduling; the median may not.
  for (double ms : churning) EXPECT_LT(ms, 5000.0) << "quiet: " << Figures(quiet);
  std::printf("administrator without churn: %s\n", Figures(quiet).c_str());
  std::printf("administrator during a churn of %llu connections: %s; server peak %.0f MiB\n",
              (unsigned long long)during, Figures(churning).c_str(),
              double(fmtest::ProcStatus(mServer.Pid(), "VmHWM")) / 1024);
  ClientsServedAfter("a churn of silent connections");
}

// A TLS ClientHello less its last byte: the server waits for the rest in
// the middle of its handshake.
std::vector<uint8_t> StalledHello() {
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  SSL* ssl = SSL_new(ctx);
  BIO* out = BIO_new(BIO_s_mem());
  SSL_set_bio(ssl, BIO_new(BIO_s_mem()), out);
  (void)SSL_connect(ssl);  // wants the server's answer, the hello written
  char* data = nullptr;
  const long n = BIO_get_mem_data(out, &data);
  std::vector<uint8_t> hello(data, data + std::max(0L, n - 1));
  SSL_free(ssl);
  SSL_CTX_free(ctx);
  return hello;
}

// A connection from the address that sends hello; -1 when it could not
// be made.
int Stall(uint32_t from, uint16_t port, const std::vector<uint8_t>& hello) {
  const int fd = fmtest::ConnectFromLoopback(from, port, true);
  if (fd < 0) return -1;
  if (!fmtest::FinishConnect(fd, 3s) || ::send(fd, hello.data(), hello.size(), MSG_NOSIGNAL) < 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// 700 connections from 100 addresses stop in the middle of their TLS
// handshakes (a ClientHello less its last byte: the places kept for new
// addresses go too), then 200 more a second do so from fresh addresses: a
// handshake that has not finished in a few seconds gives its place first,
// and a client that finishes its handshake and proves itself is never the
// one taken while they are held, so the administrator's logons and alice's
// logon and store are served (each newcomer took the place of a client
// between its version message and its first call).
TEST_F(Shares, StalledHandshakesFromManyAddressesLeaveClientsServed) {
  constexpr uint32_t kAddresses = 100;
  constexpr uint32_t kStalled = 700;
#if defined(__SANITIZE_ADDRESS__)
  // A handshake costs the instrumented server many times its CPU: fewer
  // newcomers a second still find it full, and a loaded machine can keep up.
  constexpr int kPerSecond = 50;
#else
  constexpr int kPerSecond = 200;
#endif
  ASSERT_TRUE(mServer.Start());
  const std::vector<double> quiet = AdministratorRounds(3);
  const std::vector<uint8_t> hello = StalledHello();
  ASSERT_GT(hello.size(), 100u);
  std::deque<int> held;
  for (uint32_t i = 0; i < kStalled; ++i) {
    const int fd = Stall(0x7F030000u | (i % kAddresses + 1), mServer.Port(), hello);
    if (fd >= 0) held.push_back(fd);
  }
  EXPECT_GE(held.size(), size_t(kPlaces));
  std::atomic<bool> stop{false};
  std::atomic<uint32_t> fresh{0};
  std::thread newcomers([&] {
    const auto begun = Clock::now();
    for (uint32_t n = 0; !stop; ++n) {
      // On the schedule of 200 a second, whatever a connect took.
      const auto due = begun + std::chrono::microseconds(1000000LL * n / kPerSecond);
      while (!stop && Clock::now() < due) std::this_thread::sleep_for(1ms);
      const int fd = Stall(0x7F040000u | (n % 0xFFF0u + 1), mServer.Port(), hello);
      if (fd >= 0) {
        held.push_back(fd);
        ++fresh;
      }
      // The client's own descriptors: the oldest go, long taken by the
      // server.
      while (held.size() > 2000) {
        ::close(held.front());
        held.pop_front();
      }
    }
  });
  // Past the short bound of the first ones, newcomers coming all along.
  EXPECT_TRUE(fmtest::WaitUntil([&] { return fresh.load() >= 3 * kPerSecond; }, 60s));
  long peakKiB = fmtest::ProcStatus(mServer.Pid(), "VmHWM");
  std::vector<double> administrator = AdministratorRounds(6);
  const double store = ProvedStoreServed();
  const double store2 = ProvedStoreServed();
  const uint32_t during = fresh.load();
  peakKiB = std::max(peakKiB, fmtest::ProcStatus(mServer.Pid(), "VmHWM"));
  stop = true;
  newcomers.join();
  for (int fd : held) ::close(fd);
  std::printf("administrator without stalled handshakes: %s\n", Figures(quiet).c_str());
  std::printf(
      "administrator among %u stalled handshakes and %u newcomers: %s; alice's store %.1f, %.1f ms; "
      "server peak %.0f MiB\n",
      kStalled, during, Figures(administrator).c_str(), store, store2, double(peakKiB) / 1024);
  EXPECT_TRUE(mServer.Alive());
}

// 600 unproved TLS connections from 20 addresses, 30 each, each opening the
// administration in its first calls as it comes (an address holds only a
// few connections that made none), then each logging on at once with a
// wrong password. A refused logon holds its thread 20 ms at least, and one
// of an account or address whose failures left are all under way waits for
// them: the serving threads run short, and the calls past their budget get
// an error reply naming it, while no connection is lost and the server goes
// on (it ended when each call took a thread with its descriptors until none
// was left).
TEST_F(Shares, ManyUnprovedConnectionsLoggingOnAtOnceGetRefusalsNotAnEnd) {
  constexpr uint32_t kAddresses = 20;
  constexpr uint32_t kEach = 30;
  ASSERT_TRUE(mServer.Start());
  // Peer i comes from address i % kAddresses, so the calls below come from
  // all addresses in turn.
  std::vector<std::unique_ptr<tstest::RawTls>> peers(kAddresses * kEach);
  std::vector<std::string> logons(peers.size());
  std::atomic<uint32_t> failed{0};
  const auto openStart = Clock::now();
  // The addresses side by side, each connection of one after the other.
  std::vector<std::thread> openers;
  for (uint32_t a = 0; a < kAddresses; ++a)
    openers.emplace_back([&, a] {
      for (uint32_t i = 0; i < kEach && !failed; ++i) {
        const size_t n = i * kAddresses + a;
        // A logon held back behind others of its address waits 10 s at most.
        peers[n] = std::make_unique<tstest::RawTls>(mServer.Port(), 0x012100u + a + 1, 30s);
        const uint32_t administration = OpenAdministration(*peers[n]);
        if (administration == 0) {
          std::printf("connection %u of address %u did not open the administration\n", i, a);
          ++failed;
          return;
        }
        // An account of its own per address; Logon is the administration's
        // method 2.
        RemoteMessage request;
        MarshalWriter w(request);
        w.WriteProperties(tstest::PasswordRequest(("mallory" + std::to_string(a)).c_str(), "Wrong-1"));
        logons[n] = rtwire::Message(
            rtwire::CallFrame(3, administration, PassportServer::Administration::FaceId(), 2, request.data));
      }
    });
  for (std::thread& t : openers) t.join();
  ASSERT_EQ(0u, failed.load());
  const double openSeconds = std::chrono::duration<double>(Clock::now() - openStart).count();
  const auto start = Clock::now();
  const rtwire::Outcomes o = rtwire::CallEachAtOnce(peers, [&](size_t i) { return logons[i]; });
  const double ms = Ms(Clock::now() - start);
  ASSERT_TRUE(mServer.Alive());
  // An error reply is a bound of the serving threads, or the logon's own
  // refusal (the account or address locked out after its failures).
  int starved = 0;
  std::string shortage;
  for (const std::string& text : o.refusals) {
    if (text.find("at once") == std::string::npos && text.find("no thread") == std::string::npos) {
      EXPECT_NE(std::string::npos, text.find("proofs of")) << text;
      continue;
    }
    ++starved;
    shortage = text;
  }
  EXPECT_EQ(0, o.lost);
  EXPECT_GT(starved, 0) << "the serving threads never ran short";
  EXPECT_GT(o.served, 0);
  std::printf(
      "%zu unproved connections (opened in %.1f s) logging on at once, in %.0f ms: %d answered, "
      "%d refused for want of a thread, %d refused as locked out, %d lost\n",
      peers.size(), openSeconds, ms, o.served, starved, o.refused - starved, o.lost);
  if (!shortage.empty()) std::printf("  the refusal: %s\n", shortage.c_str());
  peers.clear();
  ClientsServedAfter("600 unproved connections logging on at once");
}

// Classes whose names are long, asked for by a connection that proved
// nothing (a name of 1 MiB, and one just within the 64 KiB a message may
// have before a proof) and by alice, proved, over her connection (1 MiB):
// the unproved 1 MiB ends its connection at its count, before the name is
// read, and the others are refused as longer than 256 characters before
// they are looked up or formatted, at little cost to the server (2 s of its
// CPU at 1 MiB when formatting the refusal took time growing with the
// square of the name).
TEST_F(Shares, LongRefusedNamesCostTheServerLittle) {
  constexpr size_t kLong = size_t(1) << 20;
  ASSERT_TRUE(mServer.Start());
  // The server's CPU from a name's send to its answer (the handshakes and
  // alice's proof before it are no part of it).
  long cpu = 0;
  std::string outcomes;
  for (const size_t length : {kLong, size_t(corelib::kUnprovedMessageBytes) - 1024}) {
    tstest::RawTls peer(mServer.Port(), 0x012201u, 10s);
    ASSERT_TRUE(peer.Up() && peer.Greet());
    const std::string call = rtwire::CreateCall(1, ("CID_" + std::string(length, 'N')).c_str(),
                                                PassportServer::AdministrationFactory::FaceId());
    const long before = rtwire::CpuMsOf(mServer.Pid());
    // A write of the long name may fail: the server may end the connection
    // before it took all of it.
    (void)peer.Write(call);
    remote::Frame f;
    const bool answered = rtwire::ReadFrame(peer, f);
    cpu += rtwire::CpuMsOf(mServer.Pid()) - before;
    outcomes += std::to_string(length >> 10) + (answered ? " KiB refused, " : " KiB: connection ended, ");
    if (answered) {
      EXPECT_EQ(remote::kErrorReply, f.type) << length;
      EXPECT_NE(std::string::npos, rtwire::ErrorText(f).find("longer than 256"))
          << rtwire::ErrorText(f).substr(0, 200);
    } else {
      EXPECT_GT(length, corelib::kUnprovedMessageBytes) << "the connection ended instead of a refusal";
    }
  }
  tstest::gSourceAddress = 0x7F000D02u;
  const Error e = tstest::ErrorOf([&] {
    FacePtr<ServerBioPassport::Data> data = ProvedAlice(91);
    const BaseString name(("CID_" + std::string(kLong, 'N')).c_str());
    const long before = rtwire::CpuMsOf(mServer.Pid());
    const Error refusal = tstest::ErrorOf([&] { FacePtr<BaseFace> made(name, mServer.Location(91)); });
    cpu += rtwire::CpuMsOf(mServer.Pid()) - before;
    throw refusal;
  });
  tstest::gSourceAddress = 0;
  EXPECT_NE(std::string::npos, std::string(e.Format().c_str()).find("longer than 256"))
      << std::string(e.Format().c_str()).substr(0, 200);
  EXPECT_LT(cpu, 1000) << "ms of the server's CPU";
  std::printf("unproved names of %s1024 KiB of alice's refused: %ld ms of the server's CPU\n",
              outcomes.c_str(), cpu);
  ClientsServedAfter("long refused names");
}

}  // namespace
