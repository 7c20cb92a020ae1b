// The component around the algorithm library. The library keeps its state
// process-wide, so the component is one object per process and every call
// runs under its lock.
#include <algorithm>
#include <cstring>
#include <mutex>

#include "Archive.h"
#include "BaseString.h"
#include "ClassEntry.h"
#include "Error.h"
#include "Module.h"
#include "PluginExports.h"
#include "Trace.h"
#include "matchalg/MatchAlgFaces.h"
#include "matchalg/enroll.h"
#include "matchalg/image.h"
#include "matchalg/library.h"
#include "matchalg/matcher.h"
#include "matchalg/params.h"
#include "matchalg/stored.h"
#include "matchalg/template.h"

TRACE_MODULE("matchalg");

namespace {

constexpr const char* kClassId = "CID_MatchAlg::LibMatchAlgImpl";
// The quality score counts qualities (-1..1) in 1/50 from -1.
constexpr double kScorePerQuality = 50.0;
// The plug-in may be unloaded once idle this long.
constexpr uint32_t kUnloadIdleSeconds = 180;

[[noreturn]] void Fail(const char* text) { throw Error(ERROR_MATCHALG, BaseString(text)); }
[[noreturn]] void Fail(const char* format, int code) {
  throw Error(ERROR_MATCHALG, FormatMessageString(format, code));
}

// Builds a stored template: version 1, the entry count, then the library template as one binary
// block. The block is cut to the size TemplateSize computes but never runs past the input: with
// len 120, a size of 100 stores 100 bytes and a size of 150 stores 120.
Binary MakeTemplate(const uint8_t* lib, size_t len, int count) {
  const int size = ma::TemplateSize(lib, len, count);
  TRACE(3, "MakeTemplate min = %i, size = %i", count, size);
  const size_t n = std::min<size_t>(len, size_t(size));
  Binary out;
  WriteArchive w(out, ARCHIVE_FORMAT_DEFAULT);
  w << uint32_t(1) << uint32_t(count);
  w.WriteBinary(Binary(lib, uint32_t(n)));
  return out;
}

class LibMatchAlgImpl;
// Guards gContained together with the final release. It is separate from the object's mLock, which
// serialises the algorithm calls.
std::mutex gContainerLock;
// Not a counted reference: the object dies with its last outside holder, and the next Create
// builds a new one.
LibMatchAlgImpl* gContained = nullptr;

class LibMatchAlgImpl final : public LibMatchAlg, public AntilatentMatch {
 public:
  using Faces = FaceList<LibMatchAlg, AntilatentMatch>;

  // Adopt takes over a reference that is already counted: the constructor starts at 1, and an
  // existing object gets its AddRef here, under the lock. The cast picks one of the two BaseFace
  // bases, since a direct conversion would be ambiguous.
  static FacePtr<BaseFace> Create() {
    std::lock_guard<std::mutex> hold(gContainerLock);
    if (gContained) {
      gContained->AddRef();
      return FacePtr<BaseFace>::Adopt(static_cast<LibMatchAlg*>(gContained));
    }
    LibMatchAlgImpl* obj = new LibMatchAlgImpl();
    gContained = obj;
    return FacePtr<BaseFace>::Adopt(static_cast<LibMatchAlg*>(obj));
  }

  uint32_t AddRef() override { return static_cast<uint32_t>(mRefCnt.Increment()); }
  bool Release() override {
    // Under the container lock, so creation never hands out a dying object.
    std::lock_guard<std::mutex> hold(gContainerLock);
    if (mRefCnt.Decrement() != 0) return false;
    TRACE_ASSERT(gContained == this);
    gContained = nullptr;
    // The lock held here is a global, not a member, so it can still be released after the object
    // is gone.
    delete this;
    return true;
  }
  // A face that is found carries a new reference, which the caller must release; an unknown iid
  // returns null and leaves the count alone.
  BaseFace* QueryInterface(const char* iid) override {
    BaseFace* face = FindFaceOf(this, iid);
    if (face) AddRef();
    return face;
  }

  int32_t GetQuality(MatchAlgImage& image, int32_t& score, int32_t& quality) override {
    std::lock_guard<std::mutex> hold(mLock);
    TRACE_SCOPE(3, "LibMatchAlgImpl::GetQuality");
    // Preset for an image that is missing or has bad sizes, the same values a quality code of -4
    // leads to below.
    quality = -4;
    score = 0;
    if (image.pixels.IsEmpty() || !ValidImage(image)) return 1;
    if (!mQualityReady) mQualityReady = 1;  // built-in settings: nothing to read
    int valid = 0;
    float f = 0;
    // Passes width x height rather than the Binary's size, because ValidImage also lets longer
    // buffers through.
    const int q = ma::QualityCode(image.pixels.GetData(), size_t(image.width) * image.height,
                                  int(image.width), int(image.height), &valid, &f);
    quality = q;
    TRACE(3, "QualityPlus: %i (%i)", q, valid);
    // Maps -1..1 to 0..100, dropping the fraction: a quality of 0.5 gives 75.
    score = static_cast<int32_t>((f + 1.0) * kScorePerQuality);
    if (q > 0 && valid == 1) return 0;
    if (q >= -3 && q <= 0) return 9;
    if (q == -4 || q > 0) {
      score = 0;
      return 1;
    }
    // Only codes of -5 and below get here. -5 gives 2, -6 gives 3, and from -14 downwards the
    // answer stays at 11.
    return 1 + std::min(10, -4 - q);
  }

  // Extracts 20-byte entries first, then packs them, and stores the packed form with the count
  // that the packing returned. extractionResult is set before a failure throws, so the caller can
  // read the code as well.
  Binary GetTemplate(MatchAlgImage& image, int32_t& extractionResult) override {
    std::lock_guard<std::mutex> hold(mLock);
    TRACE_SCOPE(3, "LibMatchAlgImpl::GetTemplate");
    mImageReady = 1;
    if (!ValidImage(image)) {
      extractionResult = ma::kErrBadImage;
      Fail("Cannot process image. (error code = %1!i!)", ma::kErrBadImage);
    }
    // The pixels are work storage; other copies of the caller's Binary keep
    // their own bytes.
    uint8_t* pixels = image.pixels.GetWritable();
    std::vector<uint8_t> lib;
    int n = 0;
    const int r = ma::ProcessImage(pixels, size_t(image.width) * image.height, int(image.width),
                                   int(image.height), lib, n, nullptr, 0, false);
    extractionResult = r;
    if (r < 0) Fail("Cannot process image. (error code = %1!i!)", r);
    TRACE(3, "Minu count: %i, score %i", n, r);
    std::vector<uint8_t> packed;
    const int c = ma::MakePackedTemplate(lib.data(), lib.size(), n, packed);
    return MakeTemplate(packed.data(), packed.size(), c);
  }

  Binary GetTemplate(MatchAlgImage& image) override {
    int32_t ignored = 0;
    // Must not take mLock itself: the other overload locks it, and a std::mutex cannot be locked
    // twice by one thread.
    return GetTemplate(image, ignored);
  }

  int32_t MultiEnroll(const Binary& first, const Binary& second, const Binary& third,
                      Binary& result) override {
    std::lock_guard<std::mutex> hold(mLock);
    TRACE_SCOPE(3, "LibMatchAlgImpl::MultiEnroll");
    const Binary* in[MAX_CNT_TEMPLATES] = {&first, &second, &third};
    // The entries of inputs point into these buffers, so they have to live until ma::MultiEnroll
    // has returned.
    Binary lib[MAX_CNT_TEMPLATES];
    ma::EnrollInput inputs[MAX_CNT_TEMPLATES];
    int nonEmpty = 0;
    for (int i = 0; i < MAX_CNT_TEMPLATES; ++i) {
      if (in[i]->IsEmpty()) continue;
      ++nonEmpty;
      // A template that cannot be parsed keeps a null, zero-length input, which the library skips
      // like an empty one. It is still counted in nonEmpty.
      if (ma::ParseStoredTemplate(*in[i], lib[i]) > 0) inputs[i] = {lib[i].GetData(), lib[i].GetSize()};
    }
    TRACE(3, "LibMatchAlgImpl::MultiEnroll - %i input templates", nonEmpty);
    std::vector<uint8_t> out;
    int count = 0;
    const int r = ma::MultiEnroll(inputs, out, count, [](const char* what, int a, int b, int c, double f) {
      if (std::strcmp(what, "score") == 0) TRACE(3, "multiEnrollGetScore - score %i, match score %i", a, b);
      if (std::strcmp(what, "ratio") == 0) TRACE(3, "Minu ratio %f", f);
      if (std::strcmp(what, "consolidate") == 0) TRACE(3, "multiEnrollConsolidate( %i, %i ) = %i", a, b, c);
      if (std::strcmp(what, "used template") == 0) TRACE(3, "No consolidation, used template %i", a);
    });
    if (r != 0) return 1;
    result = MakeTemplate(out.data(), out.size(), count);
    return 0;
  }

  // Loads the probe as the matcher's reference and compares the candidates with it in order. An
  // unreadable probe throws while an unreadable candidate is skipped, and an error in one
  // comparison ends the whole search.
  int32_t Match(const Binary& probe, const std::vector<Binary>& candidates, int32_t securityLevel) override {
    std::lock_guard<std::mutex> hold(mLock);
    StartMatcher(securityLevel);
    Binary lib;
    const int n = ma::ParseStoredTemplate(probe, lib);
    if (n == 0) Fail("Invalid template version.");
    const int lr = ma::LoadReference(lib.GetData(), lib.GetSize(), n);
    if (lr != 0) Fail("Cannot initialize fingerprint matcher. (error code = %1!i!)", lr);
    int best = 0, answer = -1;
    for (size_t i = 0; i < candidates.size(); ++i) {
      Binary c;
      const int cn = ma::ParseStoredTemplate(candidates[i], c);
      if (cn == 0) continue;
      const int s = ma::MatchAgainstReference(c.GetData(), c.GetSize(), cn);
      if (s < 0) Fail("Error in verification. (error code = %1!i!)", s);
      // A score of 9 or more ends the search at once; otherwise the highest positive score wins,
      // the earlier one on a tie. Scores 4, 7, 7 give index 1; 4, 9, 20 also give 1, and the third
      // candidate is not compared.
      if (s >= 9) return int32_t(i);
      if (s > best) {
        best = s;
        answer = int32_t(i);
      }
    }
    return answer;
  }

  bool AntilatentVerify(const Binary& reference, const Binary& probe, MatchAlgAlignment& alignment,
                        int32_t securityLevel) override {
    std::lock_guard<std::mutex> hold(mLock);
    StartMatcher(securityLevel);
    Binary r, p;
    const int rn = ma::ParseStoredTemplate(reference, r);
    const int pn = ma::ParseStoredTemplate(probe, p);
    if (rn == 0 || pn == 0) Fail("Invalid template version.");
    const int s = ma::Verify(r.GetData(), r.GetSize(), rn, p.GetData(), p.GetSize(), pn);
    if (s < 0) Fail("Error in verification. (error code = %1!i!)", s);
    if (s == 0) return false;
    // The result block belongs to the library and the next comparison reuses it, so it is copied
    // while mLock is still held. Without a match alignment keeps its old values.
    const ma::MatchResult& res = ma::Result();
    alignment.xOffset = res.xoff;
    alignment.yOffset = res.yoff;
    alignment.rotation = res.rotation;
    return true;
  }

 private:
  LibMatchAlgImpl() : mRefCnt(1) { Module::Lock(); }
  ~LibMatchAlgImpl() { Module::Unlock(); }

  static bool ValidImage(const MatchAlgImage& image) {
    // Sizes are checked before the pixels are touched: the Binary must hold
    // width x height bytes of an image the extraction can take.
    if (image.width == 0 || image.height == 0) return false;
    if (image.width > uint32_t(ma::kMaxImageSide) || image.height > uint32_t(ma::kMaxImageSide)) return false;
    // A buffer may be longer than the image but not shorter. The product is taken in 64 bits, and
    // the side limit above also keeps the callers' conversions to int in range.
    return image.pixels.GetSize() >= uint64_t(image.width) * image.height;
  }

  // Runs before each comparison because the security level is process-wide and may stem from an
  // earlier call. Clamping turns 0 into 1 and 9 into 5, whereas the library itself would treat
  // both as 3.
  void StartMatcher(int32_t level) {
    const int r = ma::StartMatcher();
    if (r != 0) Fail("Cannot initialize fingerprint matcher. (error code = %1!i!)", r);
    mMatcherReady = 1;
    ma::SetSecurityLevel(std::clamp<int32_t>(level, 1, 5));
  }

  // Held through each algorithm call, including the reading of results. It is not recursive, so a
  // method holding it must not call another that locks it.
  std::mutex mLock;
  uint8_t mQualityReady = 0;
  uint8_t mImageReady = 0;
  uint8_t mMatcherReady = 0;
  // Atomic because AddRef counts without taking gContainerLock.
  AtomicCounter mRefCnt;
};

const ClassTableEntry kClasses[] = {
    ClassTableEntry{kClassId, &FaceIdsOf<LibMatchAlgImpl>, &LibMatchAlgImpl::Create, nullptr},
};

// Its destructor runs with the other static objects when the module ends. It only reports an
// object that still has holders and does not delete it.
struct LeakReport {
  ~LeakReport() {
    if (gContained)
      TRACE(1, "Contained object LEAK: The contained object was not removed from the container.");
  }
} gLeakReport;

}  // namespace

PLUGIN_EXPORT void LibEnumClasses(std::vector<ClassEntry>& classes) { AppendClassEntries(kClasses, classes); }

// An unknown class id leaves out unchanged and raises no error.
PLUGIN_EXPORT void LibCreateInstance(const BaseString& cid, FacePtr<BaseFace>& out) {
  TRACE(3, "LibCreateInstance: \"%s\"", cid.c_str());
  if (std::strcmp(cid.c_str(), kClassId) != 0) return;
  out = LibMatchAlgImpl::Create();
}

// force sets the required idle time to 0; Module::CanUnload still makes the decision.
PLUGIN_EXPORT bool LibCanUnload(bool force) { return Module::CanUnload(force ? 0u : kUnloadIdleSeconds); }
