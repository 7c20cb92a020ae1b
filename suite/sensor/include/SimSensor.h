#pragma once
// The simulated sensor behind "CID_DevQx::LibDevQxImpl", shared by every
// process of one data root: the library in the service grabs what a person,
// a test or the demo put on it with fmsensor.
//
// Its state lives in <data root>/sensor: the file "state" (plugged or not,
// the finger lying on the sensor, the queue of events still to come), one
// PGM file per queued image, and "latent", the template of the finger
// verified last (what it left on the sensor). Every change takes the
// folder's lock file and replaces its file atomically, so a reader sees the
// old or the new state. What is read back is checked like any outside input.
#include <cstdint>
#include <string>
#include <vector>

#include "Binary.h"
#include "LibDevQx.h"

namespace sensorsim {

// The simulator answers as the first of the library's sensor models
// (kSensorVendorId, kSensorProductIds), reported as a still-image device.
// Device-interface path of the simulated sensor ("\\?\USB#VID_...").
std::string InterfacePath();
// The sensor's device node id, "USB\VID_vvvv&PID_pppp\<serial>", reported
// with each plug and unplug beside the interface path.
std::string DeviceNodeId();

// Images the sensor delivers: 8-bit grey, ridges dark, row-major. The side
// limits are those the fingerprint algorithms handle correctly.
constexpr uint32_t kMinSide = 64;
constexpr uint32_t kMaxSide = 512;
struct Image {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> pixels;
};
// A binary 8-bit PGM ("P5", maxval 255, comments allowed) holding exactly
// width x height pixels, sides within the limits; otherwise an Error that
// names what and why.
Image ParsePgm(const std::string& data, const std::string& what);
// The same from a file (a regular file, no link).
Image ReadPgmFile(const std::string& path);
std::string ToPgm(const Image& image);
// Impression `impression` (1 and up) of made-up finger `finger`.
Image MadeUpFinger(uint64_t finger, uint32_t impression);

enum class EventKind { kFinger, kLift, kEmpty, kError };
// Where a scripted error strikes.
enum class ErrorTarget { kGrab, kRead, kWrite };

struct Event {
  EventKind kind = EventKind::kEmpty;
  // Grabs (or store operations) the event serves; for a finger 0 means it
  // stays until the next event.
  uint32_t count = 1;
  int32_t code = 0;  // kError: the oldest-layer code thrown
  ErrorTarget target = ErrorTarget::kGrab;
  bool latent = false;  // kFinger: a residual print, not a finger
  std::string image;    // kFinger: file name in the folder
};

struct Status {
  bool plugged = true;
  bool finger = false;  // a finger (or residual print) lies on the sensor
  std::vector<Event> queue;
};

// What one grab saw.
struct Grabbed {
  bool finger = false;
  bool latent = false;
  Image image;
};

class Spool {
 public:
  // The folder below the data root (created on first use, private).
  Spool();
  explicit Spool(std::string dir);

  // An event to queue, with the image of a finger.
  struct Queued {
    Event event;
    Image image;
  };
  // Queues events at once, in order: no grab comes between them.
  void Enqueue(const std::vector<Queued>& events);
  // Queues a finger: it lies on the sensor for `count` grabs, or until the
  // next event when count is 0.
  void PutFinger(const Image& image, uint32_t count, bool latent);
  void Lift();
  void PushEmpty(uint32_t count);
  void PushError(int32_t code, uint32_t count, ErrorTarget target);
  // Drops the queue, the finger and the latent template.
  void Clear();
  // Pulls the sensor out or plugs it in; reports the change to the windows
  // that watch still-image devices. False when it already was so.
  bool SetPlugged(bool plugged);
  Status GetStatus();

  // The library's side: the next event for one grab. A scripted grab error
  // or a pulled-out sensor throws.
  Grabbed Grab();
  // Throws the next scripted error aimed at the power-on store's reads or
  // writes, when one is queued first in line for them.
  void CheckStoreAccess(ErrorTarget target);
  // The template of the finger verified last, for the anti-latent check of
  // the next verification in whichever process it runs; empty when none.
  // An empty one drops it.
  Binary GetLatentTemplate();
  void SetLatentTemplate(const Binary& data);

  const std::string& Dir() const { return mDir; }

 private:
  struct State;
  template <class F>
  auto Locked(F&& change);
  State Load();
  void Save(const State& state);
  std::string mDir;
};

}  // namespace sensorsim
