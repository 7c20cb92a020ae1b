// libFuzzer target over the simulated sensor's files, which any process of
// the sensor's account can write: the state, a queued PGM image, the
// power-on store and the latent template. The first byte of an input picks
// the file, the rest is its content. The readers must refuse what is
// malformed with an Error, never crash or allocate for absurd counts; a
// state that reads also serves a grab, and an image that parses writes and
// parses back to the same pixels. FM_FUZZ_WRITE_SEEDS=<folder> writes the
// seed inputs, made by the sensor's own writers, and exits.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "Error.h"
#include "PowerOnStore.h"
#include "SimSensor.h"
#include "plat/process.h"

namespace {

using namespace sensorsim;

enum Target : uint8_t { kState = 0, kImage, kPowerOn, kLatent, kTargets };

void Put(const std::string& path, const std::string& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) {
    std::perror(path.c_str());
    std::abort();
  }
  std::fclose(f);
}

std::string Slurp(const std::string& path) {
  std::string out;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    char b[4096];
    for (size_t n; (n = std::fread(b, 1, sizeof b, f)) > 0;) out.append(b, n);
    std::fclose(f);
  }
  return out;
}

// The smallest image the sensor takes, with a pattern.
Image SmallImage() {
  Image img;
  img.width = img.height = kMinSide;
  for (uint32_t i = 0; i < kMinSide * kMinSide; ++i) img.pixels.push_back(uint8_t(i * 7));
  return img;
}

void WriteSeeds(const std::string& dir) {
  auto seed = [&](const char* name, Target t, const std::string& content) {
    Put(dir + "/" + name, std::string(1, char(t)) + content);
  };
  Spool spool;
  spool.Clear();
  spool.PutFinger(SmallImage(), 2, false);
  spool.PushEmpty(3);
  spool.PushError(-5, 1, ErrorTarget::kRead);
  spool.Lift();
  spool.PutFinger(SmallImage(), 0, true);
  seed("state-queue", kState, Slurp(spool.Dir() + "/state"));
  (void)spool.Grab();
  seed("state-finger", kState, Slurp(spool.Dir() + "/state"));
  seed("image", kImage, ToPgm(SmallImage()));
  PowerOnStore store(spool.Dir() + "/poweron-seed.dat");
  PowerOnData data;
  data.enabled = 1;
  data.matched = Binary("matched", 7);
  data.extraText = BaseString("extra");
  data.entries.push_back(TbxEntry{BaseString("alice"), 2, Binary("template", 8), 0});
  store.Write(data);
  seed("poweron", kPowerOn, Slurp(store.Path()));
  spool.SetLatentTemplate(Binary("latent template", 15));
  seed("latent", kLatent, Slurp(spool.Dir() + "/latent"));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (const char* dir = std::getenv("FM_FUZZ_WRITE_SEEDS")) {
    WriteSeeds(dir);
    std::exit(0);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static Spool* spool = new Spool();
  static const std::string image = ToPgm(SmallImage());
  const std::string content(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::string& dir = spool->Dir();
  try {
    switch (data[0] % kTargets) {
      case kState: {
        // The images the writers name first, so that grabs find one.
        Put(dir + "/img-1.pgm", image);
        Put(dir + "/img-2.pgm", image);
        Put(dir + "/state", content);
        (void)spool->GetStatus();
        for (int i = 0; i < 3; ++i) (void)spool->Grab();
        break;
      }
      case kImage: {
        const Image img = ParsePgm(content, "input");
        const Image again = ParsePgm(ToPgm(img), "output");
        if (again.width != img.width || again.height != img.height || again.pixels != img.pixels)
          __builtin_trap();
        Put(dir + "/img-9.pgm", content);
        (void)ReadPgmFile(dir + "/img-9.pgm");
        break;
      }
      case kPowerOn: {
        PowerOnStore store(dir + "/poweron.dat");
        Put(store.Path(), content);
        const PowerOnData d = store.Read();
        store.Write(d);  // what was read is within the limits
        break;
      }
      default: {
        Put(dir + "/latent", content);
        (void)spool->GetLatentTemplate();
        break;
      }
    }
  } catch (const Error&) {
  }
  return 0;
}
