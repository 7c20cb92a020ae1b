#pragma once
// Checks the end-to-end tests make alike over every transport.
#include <gtest/gtest.h>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include "Error.h"
#include "RtFaces.h"
#include "fmtest.h"
#include "plat/thread.h"

// A call blocked in the service fails within `limit` once kill has ended
// the service, and so does every later call on the same object.
inline void ExpectServiceDeathFailsCalls(const FacePtr<RtEcho>& p, uint32_t sleepMs,
                                         std::chrono::milliseconds limit, const std::function<void()>& kill) {
  std::atomic<bool> failed{false};
  std::thread t([&] {
    try {
      p->Sleep(sleepMs);
    } catch (const Error&) {
      failed = true;
    }
  });
  // Most likely blocked in the service by then; the call fails either way.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const auto start = std::chrono::steady_clock::now();
  kill();
  t.join();
  EXPECT_TRUE(failed);
  EXPECT_LT(std::chrono::steady_clock::now() - start, limit);
  EXPECT_THROW(p->Nothing(), Error);
}

// Every argument form crosses both ways; binaries of each size come back
// intact.
inline void ExpectArgumentsCross(const FacePtr<RtEcho>& p, std::initializer_list<uint32_t> echoSizes) {
  EXPECT_TRUE(p->Not(false));
  EXPECT_EQ(0u, p->Next(0xFFFFFFFF));
  EXPECT_STREQ("\xc3\xa4!", p->Shout("\xc3\xa4").c_str());
  std::vector<BaseString> joined = p->Join({"a"}, {"b", "c"});
  ASSERT_EQ(3u, joined.size());
  EXPECT_STREQ("c", joined[1].c_str());
  MemoryProperties in, out;
  in.SetNumber("n", 7);
  in.SetBinary("b", Binary("\x01\x02", 2));
  EXPECT_EQ(3u, p->Bag(in, out));
  EXPECT_EQ(7u, out.GetNumber("n"));
  EXPECT_EQ(1u, out.GetNumber("seen"));
  for (uint32_t size : echoSizes) {
    Binary big;
    big.SetSize(size);
    for (uint32_t i = 0; i < size; ++i) big.GetWritable()[i] = uint8_t(i ^ (i >> 8));
    EXPECT_TRUE(p->Echo(big) == big) << size;
  }
}

// An Error the far object throws keeps every layer's code and text.
inline void ExpectLayersCross(const FacePtr<RtEcho>& p) {
  const Error sent = RtThreeLayers();
  try {
    p->Throw(sent);
    FAIL();
  } catch (const Error& e) {
    ASSERT_EQ(3u, e.GetLayerCount());
    for (uint32_t i = 0; i < 3; ++i) {
      EXPECT_EQ(sent.GetCode(i), e.GetCode(i));
      EXPECT_STREQ(sent.GetText(i).c_str(), e.GetText(i).c_str());
    }
  }
}

// The service's scenario of calls back and forth, run from a thread of its
// own as a user's GUI thread would be; the bits of the checks that held.
inline uint32_t RunScenarioOnOwnThread(const std::function<FacePtr<RtEcho>()>& remote) {
  uint32_t bits = 0;
  std::thread t([&] {
    try {
      bits = remote()->Scenario(plat::GetCurrentThreadId());
    } catch (const Error& e) {
      ADD_FAILURE() << e.Format().c_str();
    }
  });
  t.join();
  return bits;
}

// An object the service makes at "back://" and hands straight back arrives
// as this process's own object, and goes when this process lets go of it.
inline void ExpectHandedBackArrivesAsItself(const FacePtr<RtEcho>& p) {
  FacePtr<RtEcho> probe(BaseString("CID_RtEcho"), BaseString(""));
  const uint32_t liveBefore = probe->LiveCount();
  for (int round = 0; round < 3; ++round) {
    FacePtr<BaseFace> back;
    try {
      back = p->MakeBack();
    } catch (const Error& e) {
      ADD_FAILURE() << e.Format().c_str();
      return;
    }
    ASSERT_TRUE(back);
    FacePtr<Proxy> proxy;
    proxy.QueryFaceOrNull(back);
    EXPECT_FALSE(proxy) << "a proxy of one's own object";
    FacePtr<RtEcho> echo(back);
    EXPECT_EQ(4u, echo->Next(3));
    EXPECT_FALSE(p->IsLocal(echo)) << "passed on again, the service gets a proxy";
  }
  // The service's releases may still be on their way; the last reference
  // goes on this thread (which made the objects) at its next remote call.
  EXPECT_TRUE(fmtest::WaitUntil(
      [&] {
        p->Nothing();
        return probe->LiveCount() == liveBefore;
      },
      std::chrono::seconds(10)))
      << probe->LiveCount() << " live, " << liveBefore << " before";
}
