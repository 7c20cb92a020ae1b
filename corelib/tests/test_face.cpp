// Faces: interface hashing, queries by name and hash, FacePtr conversions,
// reference counts and the module lock of served objects.
#include <gtest/gtest.h>

#include "CountedObject.h"
#include "Error.h"
#include "FacePtr.h"
#include "Module.h"
#include "plat/testhooks.h"
#include "plat/time.h"

namespace {

// The count of a face's object, read by adding and releasing a reference.
[[gnu::noinline]] uint32_t CountOf(BaseFace* face) {
  // AddRef returns the count after adding, hence the - 1. The caller must hold a reference of its
  // own, or the Release would destroy the object.
  const uint32_t n = face->AddRef() - 1;
  face->Release();
  return n;
}

// Shape and Square form a chain through the parent named in FACE_ID, while Colour stands beside
// it. This gives the queries an inherited interface as well as a separate one to find.
struct Shape : BaseFace {
  FACE_ID(BaseFace, "IID_TestShape");
  virtual int Corners() = 0;
};
struct Square : Shape {
  FACE_ID(Shape, "IID_TestSquare");
  virtual int Side() = 0;
};
struct Colour : BaseFace {
  FACE_ID(BaseFace, "IID_TestColour");
  virtual int Rgb() = 0;
};
// RedSquare does not implement this one, so it serves as the refused interface.
struct Missing : BaseFace {
  FACE_ID(BaseFace, "IID_TestMissing");
};

// Contains two BaseFace subobjects, one through Square and one through Colour, so a conversion to
// BaseFace must say which path it takes. Shape is not listed in Faces but is still answered, as
// the parent of Square.
class RedSquare : public Square, public Colour {
 public:
  using Faces = FaceList<Square, Colour>;
  int Corners() override { return 4; }
  int Side() override { return 3; }
  int Rgb() override { return 0xFF0000; }
};

// The hash is the sum of the characters in the upper 16 bits plus the length in the lower.
// "IID_BaseFace" sums to 1055 (0x041F) over 12 characters (0x000C). Characters count as signed, so
// \xE9 adds -23 and "A\xE9" gives 65 - 23 = 42. Both functions must agree on each name.
TEST(FaceHash, KnownValues) {
  struct {
    const char* name;
    uint32_t hash;
  } cases[] = {
      {"", 0},
      {"IID_BaseFace", 0x041F000C},
      {"\xE9", (static_cast<uint32_t>(-23) << 16) + 1},
      {"A\xE9", ((65u - 23u) << 16) + 2},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(GetSimpleStringHash(c.name), c.hash) << c.name;
    EXPECT_EQ(SimpleStringHash(c.name), c.hash) << c.name;
  }
  EXPECT_EQ(GetSimpleStringHash(nullptr), 0u);
}

TEST(FaceQuery, ByNameHashAndChain) {
  FacePtr<Square> sq = ModuleObject<RedSquare>::CreateObject();
  BaseFace* base = sq.Get();
  // The creation's one reference belongs to sq, so this is the second; Release returns false
  // because the object lives on.
  ASSERT_EQ(base->AddRef(), 2u);
  ASSERT_FALSE(base->Release());

  struct {
    const char* name;
    bool answers;
  } cases[] = {
      {"IID_BaseFace", true},
      {"IID_TestSquare", true},
      {"IID_TestShape", true},
      {"IID_TestColour", true},
      {"IID_TestMissing", false},
      {"iid_testsquare", false},
      // Same bytes in another order: the hash of a served interface, other text.
      {"IID_TestSquaer", false},
      {"", false},
  };
  for (const auto& c : cases) {
    if (!c.answers) {
      // Checks the table itself: among the refused names only "IID_TestSquaer" may share the hash
      // of "IID_TestSquare". Its refusal then shows that the text is compared too, not just the
      // hash.
      EXPECT_EQ(SimpleStringHash(c.name) == SimpleStringHash("IID_TestSquare"),
                std::string(c.name) == "IID_TestSquaer");
    }
    BaseFace* face = base->QueryInterface(c.name);
    EXPECT_EQ(face != nullptr, c.answers) << c.name;
    if (face) {
      // Three references: sq's, the query's and this one. The count is the same through whichever
      // face it is read, and the two releases bring it back to sq's alone.
      EXPECT_EQ(face->AddRef(), 3u) << c.name;  // the query added one
      face->Release();
      face->Release();
    } else {
      EXPECT_EQ(base->AddRef(), 2u) << c.name;  // a refusal changes nothing
      base->Release();
    }
  }
  // Each face reaches the same object.
  FacePtr<Colour> colour(sq);
  EXPECT_EQ(colour->Rgb(), 0xFF0000);
  // Goes from Colour to Shape, which are unrelated as types, so the way leads through a query on
  // the object.
  FacePtr<Shape> shape(colour);
  EXPECT_EQ(shape->Corners(), 4);
  FacePtr<BaseFace> viaColour(colour), viaSquare(sq);
  EXPECT_TRUE(viaColour == viaSquare);  // one primary face
}

// An empty source converts to an empty pointer without an error. With an object behind it, a
// refused conversion throws, whereas QueryFaceOrNull just leaves the pointer empty.
TEST(FacePtrConversion, EmptySourceAndRefusal) {
  FacePtr<Square> empty;
  FacePtr<Colour> fromEmpty(empty);
  EXPECT_TRUE(fromEmpty.IsEmpty());
  EXPECT_TRUE(fromEmpty == 0);

  FacePtr<Square> sq = ModuleObject<RedSquare>::CreateObject();
  try {
    FacePtr<Missing> m(sq);
    ADD_FAILURE() << "refused interface accepted";
  } catch (const Error& e) {
    EXPECT_EQ(e.GetCode(), ERROR_FACE_NOT_SUPPORTED);
    EXPECT_EQ(e.GetLayerCount(), 1u);
    EXPECT_STREQ(e.GetText().c_str(), "The interface 'IID_TestMissing' is not supported.");
  }
  FacePtr<Missing> m;
  m.QueryFaceOrNull(sq);
  EXPECT_TRUE(m.IsEmpty());
  EXPECT_EQ(sq->AddRef(), 2u);  // still only sq's reference (plus this one)
  sq->Release();
}

TEST(FacePtrOwnership, CopyDetachAndRelease) {
  FacePtr<Square> a = ModuleObject<RedSquare>::CreateObject();
  {
    FacePtr<Square> b(a);
    EXPECT_EQ(CountOf(a.Get()), 2u);
    FacePtr<Square> c;
    b.Detach(c);  // moves the reference
    EXPECT_TRUE(b.IsEmpty());
    EXPECT_EQ(c.Get(), a.Get());
    EXPECT_EQ(CountOf(a.Get()), 2u);
  }
  // Leaving the block released c's reference; b had none left to release.
  EXPECT_EQ(CountOf(a.Get()), 1u);
  a.Release();
  EXPECT_TRUE(a.IsEmpty());
}

TEST(ModuleLock, ObjectsHoldTheLockAndTheLastReleaseStartsTheIdleClock) {
  plat::SetTickOffsetForTest(0);
  // The offset is first reset to 0 so that GetTickCount gives the real clock; the difference then
  // makes it read 123456789. The unsigned subtraction may wrap without harm.
  plat::SetTickOffsetForTest(123456789u - plat::GetTickCount());
  const int32_t before = Module::GetLockCount();
  FacePtr<Square> a = ModuleObject<RedSquare>::CreateObject();
  FacePtr<Square> b = ModuleObject<RedSquare>::CreateObject();
  EXPECT_EQ(Module::GetLockCount(), before + 2);
  b.Release();
  EXPECT_EQ(Module::GetLockCount(), before + 1);
  EXPECT_FALSE(Module::CanUnload(0));
  // Detach hands over the raw pointer with its reference, so the final Release can be made by hand
  // and its result checked.
  BaseFace* last = a.Detach();
  plat::SetTickOffsetForTest(0);
  plat::SetTickOffsetForTest(987654321u - plat::GetTickCount());
  EXPECT_TRUE(last->Release());  // it destroyed the object
  EXPECT_EQ(Module::GetLockCount(), before);
  const uint32_t idle = Module::GetIdleStart();
  // The idle time must start at the last release, after the clock was moved to 987654321, and not
  // at the earlier b.Release(). The range allows for the time that passes in between.
  EXPECT_GE(idle, 987654321u);
  EXPECT_LT(idle, 987654321u + 1000u);
  EXPECT_TRUE(Module::CanUnload(0));
  // The idle time has only just begun, so a required wait is not yet over.
  EXPECT_FALSE(Module::CanUnload(60));
  EXPECT_NE(Module::GetInstance(), nullptr);
  // Puts the real clock back for the tests that follow.
  plat::SetTickOffsetForTest(0);
}

// The count stays at 1 and Release never reports destruction, so the successful query needs no
// matching Release. Even RedSquare's own listed interfaces are refused.
TEST(StaticObjects, DoNotCountAndAnswerOnlyBaseFace) {
  static StaticObject<RedSquare> shared;
  BaseFace* base = static_cast<Square*>(&shared);
  EXPECT_EQ(base->AddRef(), 1u);
  EXPECT_FALSE(base->Release());
  EXPECT_NE(base->QueryInterface("IID_BaseFace"), nullptr);
  EXPECT_EQ(base->QueryInterface("IID_TestSquare"), nullptr);
}

TEST(LibraryEntry, DelayLoadMeAndTracedObjects) {
  EXPECT_EQ(DelayLoadMe(), 0);
  int object = 0;
  static zdbg::TraceModule module{"facetest", 5, nullptr};
  TraceObjectRegister(&object, module, "TestObject");
  // Registration goes by the object's address, and a null counter is accepted. These calls have no
  // result to check; the test passes if they return.
  TraceObjectRefCounter(&object, nullptr);
  TraceObjectUnregister(&object);
  TraceObjectRefCounter(&object, nullptr);  // not registered: ignored
}

}  // namespace
