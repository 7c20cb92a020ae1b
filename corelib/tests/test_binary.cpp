// The byte buffer: copy on write, wiping, rounding and its members' rules.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Binary.h"
#include "CoreApi.h"
#include "corelib/testhooks.h"

namespace {

// Exercises Binary through its contents, block addresses, capacities and reference counts. Copies
// are made on purpose, since most rules concern what a write does to a block that two objects
// share. For wiping, a hook collects each released block here, with whether it held only zeros.
std::vector<std::pair<const void*, bool>> gReleased;
// The bytes must be examined inside the hook, because the block is freed once it returns.
void RecordRelease(const void* block, size_t bytes) {
  const uint8_t* p = static_cast<const uint8_t*>(block);
  bool zero = true;
  for (size_t i = 0; i < bytes; ++i) zero = zero && p[i] == 0;
  gReleased.emplace_back(block, zero);
}

Binary Make(const char* text) { return Binary(text, uint32_t(std::strlen(text))); }
std::string Str(const Binary& b) {
  return std::string(reinterpret_cast<const char*>(b.GetBegin()), b.GetSize());
}

TEST(Binary, CopyOnWriteAndWipe) {
  gReleased.clear();
  auto old = corelib::SetFreeHookForTest(RecordRelease);
  {
    // Both objects must die within this scope, while the hook is still installed. Writing to b
    // gives it its own block, so two releases are expected.
    Binary a = Make("key material");
    Binary b(a);
    EXPECT_EQ(a.GetBegin(), b.GetBegin());
    // The arguments are value, offset and count; the huge count means up to the end and doesn't
    // grow the 12 bytes.
    b.Set(0, 0, 0xFFFFFFFF);
    EXPECT_EQ(Str(a), "key material");
    EXPECT_EQ(Str(b), std::string(12, '\0'));
    EXPECT_EQ(a.GetRefCount(), 1);
  }
  corelib::SetFreeHookForTest(old);
  ASSERT_EQ(gReleased.size(), 2u);
  EXPECT_TRUE(gReleased[0].second);
  EXPECT_TRUE(gReleased[1].second);
}

TEST(Binary, SetKeepsBytesOutsideTheRange) {
  Binary a = Make("abcdef");
  Binary shared(a);
  shared.Set('x', 2, 2);
  EXPECT_EQ(Str(shared), "abxxef");
  EXPECT_EQ(Str(a), "abcdef");
  shared.Set('y', 8, 1);  // past the end: grows, the gap is zeros
  EXPECT_EQ(Str(shared), std::string("abxxef\0\0y", 9));
}

TEST(Binary, SetSizeClearAndCapacity) {
  Binary a = Make("0123456789");
  const uint8_t* block = a.GetBegin();
  a.SetSize(4);
  EXPECT_EQ(a.GetBegin(), block);
  EXPECT_EQ(Str(a), "0123");
  Binary b(a);
  b.SetSize(2);
  EXPECT_NE(b.GetBegin(), a.GetBegin());
  EXPECT_EQ(Str(a), "0123");
  uint32_t cap = a.GetAllocated();
  a.Clear();
  // A sole owner keeps its block when cleared, and the next append reuses it.
  EXPECT_EQ(a.GetAllocated(), cap);
  a.Append("abc", 3);
  EXPECT_EQ(a.GetBegin(), block);  // no new allocation
  Binary c(a), d(a);
  d.Clear();
  EXPECT_EQ(d.GetAllocated(), 0u);  // shared block released
  struct {
    uint32_t request, capacity;
  } cases[] = {{1, 8}, {9, 16}, {200, 256}, {256, 256}, {257, 512}, {600, 768}};
  // The rows fit powers of two from 8 to 256, then multiples of 256: 600 gives 768.
  for (auto r : cases) EXPECT_EQ(Binary::RoundCapacity(r.request), r.capacity) << r.request;
}

TEST(Binary, CompareAndCopyTo) {
  Binary empty;
  EXPECT_EQ(empty.RawCompare(nullptr, 0), 0);
  EXPECT_LT(empty.RawCompare("a", 1), 0);
  EXPECT_LT(Make("ab").RawCompare("abc", 3), 0);
  EXPECT_GT(Make("b").RawCompare("abc", 3), 0);
  EXPECT_EQ(Make("abcX").Compare(Make("abcY"), 3), 0);
  EXPECT_LT(Make("abcX").Compare(Make("abcY")), 0);
  char out[8] = {};
  Binary a = Make("abcdef");
  // The result tells whether the copy reached the end: three bytes from offset 1 leave "ef"
  // behind, so it is false.
  EXPECT_FALSE(a.CopyTo(out, 3, 1));
  EXPECT_EQ(std::string(out, 3), "bcd");
  EXPECT_TRUE(a.CopyTo(out, 8, 4));
  EXPECT_EQ(std::string(out, 2), "ef");
  EXPECT_TRUE(a.CopyTo(nullptr, 0, 6));  // offset at the end: nothing
}

TEST(Binary, PrepareWritingRules) {
  Binary a;
  EXPECT_EQ(a.PrepareWriting(0, true, false), nullptr);
  a = Make("abc");
  a.PrepareWriting(512, true, true);  // reserve only: size kept
  EXPECT_EQ(a.GetSize(), 3u);
  EXPECT_EQ(a.GetAllocated(), 512u);
  EXPECT_EQ(Str(a), "abc");
  a.PrepareWriting(2, true, false);  // never shrinks here
  EXPECT_EQ(a.GetSize(), 3u);
  // The source lies inside the block being overwritten, so the overlap must be handled.
  a.Assign(a.GetBegin() + 1, 2);  // own bytes
  EXPECT_EQ(Str(a), "bc");
  Binary sum = Make("ab") + Make("cd");
  EXPECT_EQ(Str(sum), "abcd");
  // GetWritable takes a pointer into the shared block, detaches, and returns the same offset, here
  // 1, in the new block.
  Binary shared(sum);
  *shared.GetWritable(shared.GetBegin() + 1) = 'X';
  EXPECT_EQ(Str(shared), "aXcd");
  EXPECT_EQ(Str(sum), "abcd");
}

}  // namespace
