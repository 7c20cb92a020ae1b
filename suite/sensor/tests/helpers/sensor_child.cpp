// Child of the sensor tests, in the role of another process of the data root:
//   sensor_child grab PLUGIN_DIR   polls the sensor library (mode 0) until a
//                                  finger shows; prints "waiting", then
//                                  "finger W H DIGEST" and ends
//   sensor_child write-store N     writes a power-on store of N templates and
//                                  stops half-way through the write: prints
//                                  "inside" and waits to be killed
//   sensor_child set-latent PLUGIN_DIR TEXT
//                                  keeps TEXT as the latent template through
//                                  the sensor library
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "ClassManager.h"
#include "Error.h"
#include "FacePtr.h"
#include "LibDevQx.h"
#include "PowerOnStore.h"
#include "plat/time.h"

namespace {

uint64_t Digest(const Binary& b) {
  uint64_t x = 1469598103934665603ULL;
  for (uint32_t i = 0; i < b.GetSize(); ++i) x = (x ^ b.GetData()[i]) * 1099511628211ULL;
  return x;
}

FacePtr<LibDevQx> MakeLibrary(const std::string& pluginDir) {
  GetClassMgr()->Register(BaseString(pluginDir.c_str()));
  FacePtr<BaseFace> face =
      GetClassMgr()->CreateInstance(BaseString("CID_DevQx::LibDevQxImpl"), BaseString(LibDevQx::FaceId()));
  return FacePtr<LibDevQx>::Adopt(static_cast<LibDevQx*>(face.Detach()));
}

int GrabUntilFinger(const std::string& pluginDir) {
  FacePtr<LibDevQx> lib = MakeLibrary(pluginDir);
  std::printf("waiting\n");
  std::fflush(stdout);
  MatchAlgImage img;
  for (;;) {
    lib->Grab(img, kGrabPolling);
    if (!img.pixels.IsEmpty()) break;
    plat::Sleep(10);
  }
  std::printf("finger %u %u %llu\n", img.width, img.height,
              static_cast<unsigned long long>(Digest(img.pixels)));
  return 0;
}

int WriteStoreAndHang(uint32_t count) {
  sensorsim::PowerOnStore store;
  sensorsim::PowerOnData d;
  d.capacity = count;
  d.enabled = 1;
  for (uint32_t i = 0; i < count; ++i) {
    TbxEntry e;
    e.userId = BaseString(("new user " + std::to_string(i)).c_str());
    e.finger = 1 + i % 10;
    const std::string bytes(4000, static_cast<char>('a' + i % 26));
    e.data = Binary(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<uint32_t>(bytes.size()));
    d.entries.push_back(e);
  }
  store.SetMidWriteHook([] {
    std::printf("inside\n");
    std::fflush(stdout);
    for (;;) pause();
  });
  store.Write(d);
  return 0;
}

int SetLatent(const std::string& pluginDir, const std::string& text) {
  FacePtr<LibDevQxTbx2> tbx(MakeLibrary(pluginDir));
  tbx->SetLatentTemplate(
      Binary(reinterpret_cast<const uint8_t*>(text.data()), static_cast<uint32_t>(text.size())));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const std::string what = argc > 1 ? argv[1] : "";
    if (what == "grab" && argc == 3) return GrabUntilFinger(argv[2]);
    if (what == "write-store" && argc == 3)
      return WriteStoreAndHang(static_cast<uint32_t>(std::atoi(argv[2])));
    if (what == "set-latent" && argc == 4) return SetLatent(argv[2], argv[3]);
    std::fprintf(stderr,
                 "usage: sensor_child grab PLUGIN_DIR | write-store N | set-latent PLUGIN_DIR TEXT\n");
    return 2;
  } catch (const Error& e) {
    std::fprintf(stderr, "sensor_child: %s\n", e.Format().c_str());
    return 1;
  }
}
