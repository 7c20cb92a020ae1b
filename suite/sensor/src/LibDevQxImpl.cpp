// "CID_DevQx::LibDevQxImpl": the sensor device library over the simulated
// sensor. Grabs take the next event of the sensor shared by every process of
// the data root; the power-on memory is the store file beside it, and the
// latent template a file of the sensor's folder, so that the finger verified
// last in one process is a residual print to the next verification in any.
#include <unistd.h>

#include <cstring>
#include <memory>
#include <mutex>

#include "Error.h"
#include "Files.h"
#include "LibDevQx.h"
#include "PluginExports.h"
#include "PowerOnStore.h"
#include "ServerDaemon.h"
#include "SimSensor.h"
#include "Trace.h"
#include "plat/account.h"
#include "plat/fnv.h"
#include "plat/module.h"
#include "plat/named.h"
#include "plat/registry.h"

TRACE_MODULE("sensor");

namespace {

constexpr size_t kLatentPrints = 8;
constexpr size_t kVersionTextSize = 96;

// State every library object of the process shares.
struct Shared {
  std::mutex lock;
  // Digests of the residual prints the sensor delivered lately.
  std::vector<uint64_t> latentPrints;
  // The device-change event the device module's notifier sets; it exists
  // while some library object does.
  std::unique_ptr<plat::NamedEvent> changeEvent;
  uint32_t objects = 0;
};

Shared& TheShared() {
  static Shared* shared = new Shared();  // never destroyed: objects may outlive static destruction
  return *shared;
}

uint64_t Digest(const uint8_t* p, size_t n, uint32_t w, uint32_t h) {
  return plat::Fnv1a64(plat::kFnv64Offset ^ (uint64_t(w) << 32 | h), p, n);
}

// The account the calling thread acts for (the service's caller under the
// remote manager's CallAs), taken on that thread. An administrator is root,
// or this process's own account when it counts as one; the process's answer
// alone would make every caller of a root service an administrator.
sensorsim::StoreCaller Caller() {
  const uid_t uid = plat::CallerUid();
  return sensorsim::StoreCaller{uid, uid == 0 || (uid == geteuid() && plat::IsAdministrator())};
}

MatchAlgImage ToFaceImage(const sensorsim::Image& img) {
  MatchAlgImage out;
  out.pixels = Binary(img.pixels.data(), static_cast<uint32_t>(img.pixels.size()));
  out.width = img.width;
  out.height = img.height;
  return out;
}

class LibDevQxImpl : public LibDevQx, public LibDevQxTbx2, public ImageStore, public ServerCronDaemon {
 public:
  using Faces = FaceList<LibDevQx, LibDevQxTbx2, ImageStore, ServerCronDaemon>;

  LibDevQxImpl() {
    Shared& s = TheShared();
    std::lock_guard<std::mutex> hold(s.lock);
    if (s.objects++ == 0) {
      s.changeEvent = plat::NamedEvent::Create("KV_CHANGE_DEVICE_EVENT", plat::EventReset::kManual);
      if (!s.changeEvent) TRACE(1, "LibDevQxImpl: cannot create the device-change event");
    }
  }

  ~LibDevQxImpl() {
    Shared& s = TheShared();
    std::lock_guard<std::mutex> hold(s.lock);
    if (--s.objects == 0) s.changeEvent.reset();
  }

  // ---- IID_LibDevQx
  void Grab(MatchAlgImage& image, uint32_t mode) override {
    TRACE_SCOPE(4, "LibDevQxImpl::Grab(%u)", mode);
    if (mode != kGrabPolling && mode != kGrabCapture)
      throw Error(ERROR_GENERAL, FormatMessageString("The grab mode %1!u! is not known.", mode));
    const sensorsim::Grabbed g = mSpool.Grab();
    if (!g.finger) {
      image = MatchAlgImage();
      return;
    }
    image = ToFaceImage(g.image);
    if (g.latent) {
      Shared& s = TheShared();
      std::lock_guard<std::mutex> hold(s.lock);
      s.latentPrints.push_back(
          Digest(g.image.pixels.data(), g.image.pixels.size(), g.image.width, g.image.height));
      if (s.latentPrints.size() > kLatentPrints) s.latentPrints.erase(s.latentPrints.begin());
    }
  }

  bool IsLatentImage(const MatchAlgImage& image) override {
    if (image.pixels.IsEmpty()) return false;
    const uint64_t d = Digest(image.pixels.GetData(), image.pixels.GetSize(), image.width, image.height);
    Shared& s = TheShared();
    std::lock_guard<std::mutex> hold(s.lock);
    for (uint64_t p : s.latentPrints)
      if (p == d) return true;
    return false;
  }

  BaseString GetVersion() override {
    char text[kVersionTextSize];
    std::snprintf(text, sizeof text, "Fenmark simulated sensor 1.0 (USB %04X:%04X)", kSensorVendorId,
                  kSensorProductIds[0]);
    return BaseString(text);
  }

  // ---- IID_LibDevQxTbx2
  // The slots the caller can fill: another account's view leaves out the
  // slots other accounts' templates fill, so that it counts free slots over
  // the whole store.
  uint32_t GetCapacity() override {
    mSpool.CheckStoreAccess(sensorsim::ErrorTarget::kRead);
    return sensorsim::VisibleTo(mStore.Read(), Caller()).capacity;
  }

  Binary GetPowerOnTemplate(uint32_t take, uint32_t) override {
    mSpool.CheckStoreAccess(sensorsim::ErrorTarget::kRead);
    return mStore.MatchedTemplate(take == 1, Caller());
  }

  Binary GetLatentTemplate() override { return mSpool.GetLatentTemplate(); }

  void SetLatentTemplate(const Binary& data) override { mSpool.SetLatentTemplate(data); }

  void EnumPowerOnTemplates(uint32_t& enabled, std::vector<TbxEntry>& entries) override {
    ReadTemplates(enabled, entries);
  }

  void UpdatePowerOnTemplates(uint32_t mode, const std::vector<TbxUpdateRecord>& changes,
                              const BaseString& extraText) override {
    WriteTemplates(mode, changes, extraText);
  }

  void ReadTemplates(uint32_t& enabled, std::vector<TbxEntry>& entries) override {
    mSpool.CheckStoreAccess(sensorsim::ErrorTarget::kRead);
    sensorsim::PowerOnData d = sensorsim::VisibleTo(mStore.Read(), Caller());
    enabled = d.enabled;
    entries = std::move(d.entries);
  }

  void WriteTemplates(uint32_t enabled, const std::vector<TbxUpdateEntry>& changes,
                      const BaseString& extraText) override {
    TRACE_SCOPE(3, "LibDevQxImpl::WriteTemplates(%x, %u changes)", enabled, unsigned(changes.size()));
    mSpool.CheckStoreAccess(sensorsim::ErrorTarget::kWrite);
    mStore.Update(enabled, changes, extraText, Caller());
  }

  // ---- IID_ImageStore
  void StoreImage(const MatchAlgImage& image) override {
    std::lock_guard<std::mutex> hold(mImageLock);
    mKept = image;
  }

  MatchAlgImage TakeImage(uint32_t) override {
    std::lock_guard<std::mutex> hold(mImageLock);
    MatchAlgImage out = mKept;
    mKept = MatchAlgImage();
    return out;
  }

  // ---- IID_ServerCronDaemon
  // Called after each enrolment and verification: clears what a writer
  // killed half-way left behind (its temporary files), under the locks the
  // writers hold.
  uint32_t Run() override {
    const std::string dir = mSpool.Dir();
    sensorsim::FileLock state(dir + "/.lock");
    sensorsim::FileLock store(mStore.Path() + ".lock");
    const size_t removed = plat::RemoveUnfinishedWrites(dir);
    if (removed) TRACE(3, "LibDevQxImpl::Run: removed %zu unfinished writes", removed);
    return kNever;
  }

 private:
  sensorsim::Spool mSpool;
  sensorsim::PowerOnStore mStore;
  std::mutex mImageLock;
  MatchAlgImage mKept;
};

const ClassTableEntry kClasses[] = {
    MakeClassTableEntry<LibDevQxImpl>("CID_DevQx::LibDevQxImpl"),
};

}  // namespace

DEFINE_PLUGIN_EXPORTS(kClasses, 300)
