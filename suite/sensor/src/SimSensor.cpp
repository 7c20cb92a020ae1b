/*
 * Simulates a fingerprint sensor whose state lives in a folder, so that separate processes can
 * share it: a text file holds the plug state, the finger on the sensor and a queue of events, with
 * PGM files for the images and one file for a latent template. Tests or tools queue events through
 * Enqueue; Grab uses them up from the front, and CheckStoreAccess picks out errors meant for the
 * power-on store. Most operations run through Locked, which loads the state, applies a change and
 * saves it under one lock. Image files are written before the state that names them and deleted
 * after the state that drops them.
 */
#include "SimSensor.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "Error.h"
#include "ErrorCodes.h"
#include "Files.h"
#include "PowerOnStore.h"
#include "plat/devnotify.h"
#include "plat/error.h"
#include "plat/module.h"
#include "plat/process.h"
#include "synth.h"

namespace sensorsim {

namespace {

// Large enough for a full queue: the longest event line, a finger with a 12-digit image number and
// a count of 1000000, takes 38 bytes, so 10000 of them need 380000.
constexpr size_t kMaxStateSize = 1u << 20;
constexpr size_t kMaxImageFile = 1u << 20;
// Enqueue and Load apply the same limit, so a queue that was accepted can be loaded again.
constexpr size_t kMaxQueue = 10000;
constexpr uint32_t kMaxCount = 1000000;
constexpr uint64_t kMaxSeq = 999999999999ULL;
// "img-", at most the 12 digits of kMaxSeq, ".pgm".
constexpr size_t kMaxImageName = 20;
// How much of a line it does not understand an error quotes.
constexpr size_t kQuotedLine = 80;
constexpr const char* kStateMagic = "fmsensor-state 1";
constexpr const char* kLatentFile = "latent";
constexpr double kRidgePeriod = 7.5;

// Still-image devices {6BDD1FC6-810F-11D0-BEC7-08002BE2092F}.
constexpr plat::GUID kImagingClass = {
    0x6BDD1FC6, 0x810F, 0x11D0, {0xBE, 0xC7, 0x08, 0x00, 0x2B, 0xE2, 0x09, 0x2F}};

[[noreturn]] void Refuse(const std::string& what, const std::string& why) {
  throw Error(ERROR_SENSOR_INPUT, FormatMessageString("%1 is refused: %2.", what.c_str(), why.c_str()));
}

// Skips blanks and '#' comments of a PGM header; reads one decimal number.
bool HeaderNumber(const std::string& d, size_t& i, uint32_t& v) {
  for (;;) {
    while (i < d.size() && std::isspace(static_cast<unsigned char>(d[i]))) ++i;
    if (i < d.size() && d[i] == '#') {
      while (i < d.size() && d[i] != '\n') ++i;
      continue;
    }
    break;
  }
  if (i >= d.size() || !std::isdigit(static_cast<unsigned char>(d[i]))) return false;
  uint64_t n = 0;
  while (i < d.size() && std::isdigit(static_cast<unsigned char>(d[i]))) {
    n = n * 10 + static_cast<uint64_t>(d[i] - '0');
    // Tested after each digit, so a long run of digits stops here and cannot overflow n.
    if (n > 65535) return false;
    ++i;
  }
  // The position is left on the first character after the number; ParsePgm relies on this to find
  // where the pixels start.
  v = static_cast<uint32_t>(n);
  return true;
}

// Nine characters is the shortest name, one digit between prefix and suffix. Names from the state
// file become part of a path, and allowing only digits keeps separators out. Save also deletes by
// this test, which spares the state, lock and latent files.
bool ValidImageName(const std::string& n) {
  if (n.size() < 9 || n.size() > kMaxImageName || n.compare(0, 4, "img-") != 0 ||
      n.compare(n.size() - 4, 4, ".pgm") != 0)
    return false;
  for (size_t i = 4; i < n.size() - 4; ++i)
    if (!std::isdigit(static_cast<unsigned char>(n[i]))) return false;
  return true;
}

void WriteOrThrow(const std::string& path, const std::string& data) {
  if (!plat::WriteFileAtomic(path, data.data(), data.size(), kPrivateFileMode))
    throw MakeFileError(ERROR_SENSOR_INPUT,
                        FormatMessageString("The sensor cannot write '%1'.", path.c_str()),
                        plat::GetLastError());
}

// These words go into the state file and are read back by ParseTarget, so a new target needs a
// word in both.
const char* TargetName(ErrorTarget t) {
  switch (t) {
    case ErrorTarget::kRead:
      return "read";
    case ErrorTarget::kWrite:
      return "write";
    default:
      return "grab";
  }
}

bool ParseTarget(const std::string& s, ErrorTarget& t) {
  if (s == "grab")
    t = ErrorTarget::kGrab;
  else if (s == "read")
    t = ErrorTarget::kRead;
  else if (s == "write")
    t = ErrorTarget::kWrite;
  else
    return false;
  return true;
}

// Pads with zeros to four upper-case digits, so 0x5BA becomes 05BA. A 16-bit value never needs
// more, and the buffer has room for them and the terminator.
std::string Hex4(uint16_t v) {
  char b[8];
  std::snprintf(b, sizeof b, "%04X", v);
  return b;
}

}  // namespace

// The braces hold the GUID of kImagingClass in lower case; both must change together.
std::string InterfacePath() {
  return "\\\\?\\USB#VID_" + Hex4(kSensorVendorId) + "&PID_" + Hex4(kSensorProductIds[0]) +
         "#FMSIM0001#{6bdd1fc6-810f-11d0-bec7-08002be2092f}";
}

// Names the same vendor, product and instance as InterfacePath, in the form used for a device
// node.
std::string DeviceNodeId() {
  return "USB\\VID_" + Hex4(kSensorVendorId) + "&PID_" + Hex4(kSensorProductIds[0]) + "\\FMSIM0001";
}

Image ParsePgm(const std::string& d, const std::string& what) {
  if (d.size() < 2 || d[0] != 'P' || d[1] != '5') Refuse(what, "it is no binary PGM image (P5)");
  size_t i = 2;
  uint32_t w = 0, h = 0, maxval = 0;
  if (!HeaderNumber(d, i, w) || !HeaderNumber(d, i, h) || !HeaderNumber(d, i, maxval))
    Refuse(what, "its PGM header is malformed");
  // Only a maximum of 255 gives one byte a pixel on the full grey scale, which is what the size
  // check below and the Image type count on.
  if (maxval != 255) Refuse(what, "it is no 8-bit image (maximum grey " + std::to_string(maxval) + ")");
  if (w < kMinSide || h < kMinSide || w > kMaxSide || h > kMaxSide)
    Refuse(what, "its size " + std::to_string(w) + " x " + std::to_string(h) + " lies outside " +
                     std::to_string(kMinSide) + " to " + std::to_string(kMaxSide) + " pixels a side");
  // Exactly one whitespace character ends the header. Skipping more would swallow pixels, since a
  // grey value of 32 or 10 looks like a blank or a line end.
  if (i >= d.size() || !std::isspace(static_cast<unsigned char>(d[i])))
    Refuse(what, "its PGM header is malformed");
  ++i;
  const size_t n = size_t(w) * h;
  // The length must match exactly, so both a cut-off file and trailing data are refused. An image
  // of 288 x 384 needs 110592 bytes.
  if (d.size() - i != n)
    Refuse(what, "it holds " + std::to_string(d.size() - i) + " pixel bytes instead of " + std::to_string(n));
  Image img;
  img.width = w;
  img.height = h;
  img.pixels.assign(d.begin() + static_cast<std::ptrdiff_t>(i), d.end());
  return img;
}

Image ReadPgmFile(const std::string& path) {
  return ParsePgm(ReadCheckedFile(path, kMaxImageFile, nullptr), "The image '" + path + "'");
}

// Writes the header form ParsePgm accepts, with a single line end before the pixels.
std::string ToPgm(const Image& image) {
  std::string out = "P5\n" + std::to_string(image.width) + " " + std::to_string(image.height) + "\n255\n";
  out.append(image.pixels.begin(), image.pixels.end());
  return out;
}

Image MadeUpFinger(uint64_t finger, uint32_t impression) {
  // A 500 dpi sensor's window, small enough for the matcher's coordinates.
  constexpr int kWidth = 288, kHeight = 384;
  const fpgen::Finger f = fpgen::MakeFinger(finger, kWidth, kHeight, kRidgePeriod);
  // Impressions are counted from 1, and 0 is taken as the first too. Finger 5 with impression 3
  // gives index 2 and passes 5002 to Render, so the same arguments ask for the same picture; the
  // numbers of two fingers stay apart while the index is below 1000.
  const uint32_t index = impression == 0 ? 0 : impression - 1;
  Image img;
  img.width = kWidth;
  img.height = kHeight;
  img.pixels =
      fpgen::Render(f, fpgen::MakeImpression(finger, static_cast<int>(index)), finger * 1000 + index);
  return img;
}

// What the state file holds, except for the changed flag, which only tells Locked whether to save.
// The defaults describe a sensor that is plugged in, with no finger and nothing queued. The next
// number names the next image file.
struct Spool::State {
  bool plugged = true;
  std::string current;  // image file of the finger on the sensor, or empty
  bool currentLatent = false;
  uint64_t next = 1;
  std::vector<Event> queue;
  bool changed = false;
};

Spool::Spool() : mDir(SensorFolder()) {}

Spool::Spool(std::string dir) : mDir(std::move(dir)) { MakeFolder(mDir); }

template <class F>
auto Spool::Locked(F&& change) {
  FileLock hold(mDir + "/.lock");
  // The state is loaded afresh for each operation, because another process may have changed it. If
  // the change throws, nothing is saved here, so code that uses up an event and then throws has to
  // call Save itself.
  State st = Load();
  // A void result cannot be kept in a variable, hence the two branches. In the other one the
  // result is held until the state is saved.
  if constexpr (std::is_void_v<decltype(change(st))>) {
    change(st);
    if (st.changed) Save(st);
  } else {
    auto r = change(st);
    if (st.changed) Save(st);
    return r;
  }
}

// Needs the lock. A missing file means a fresh sensor, while any line that is not understood
// refuses the whole state instead of being skipped.
Spool::State Spool::Load() {
  bool missing = false;
  const std::string path = mDir + "/state";
  const std::string text = ReadCheckedFile(path, kMaxStateSize, &missing);
  State st;
  if (missing) return st;
  std::istringstream in(text);
  std::string line;
  auto bad = [&](const std::string& why) { Refuse("The sensor state '" + path + "'", why); };
  if (!std::getline(in, line) || line != kStateMagic)
    bad("it does not start with \"" + std::string(kStateMagic) + "\"");
  auto count = [&](const std::string& s) {
    char* end = nullptr;
    errno = 0;
    const unsigned long long v = std::strtoull(s.c_str(), &end, 10);
    // The first character must be a digit because strtoull also accepts a sign and wraps negative
    // numbers: -18446744073709551615 would come out as 1.
    if (s.empty() || !std::isdigit(static_cast<unsigned char>(s[0])) || *end || errno || v > kMaxCount)
      bad("the number '" + s + "' is out of range");
    return static_cast<uint32_t>(v);
  };
  while (std::getline(in, line)) {
    std::istringstream ls(line);
    std::vector<std::string> f;
    for (std::string w; ls >> w;) f.push_back(w);
    if (f.empty()) continue;
    if (f[0] == "plugged" && f.size() == 2 && (f[1] == "0" || f[1] == "1")) {
      st.plugged = f[1] == "1";
    } else if (f[0] == "next" && f.size() == 2) {
      char* end = nullptr;
      errno = 0;
      st.next = std::strtoull(f[1].c_str(), &end, 10);
      if (*end || errno || st.next == 0 || st.next > kMaxSeq) bad("its sequence number is out of range");
    } else if (f[0] == "current" && f.size() == 3 && (f[1] == "-" || ValidImageName(f[1])) &&
               (f[2] == "0" || f[2] == "1")) {
      // A dash stands for no finger, since fields are split at blanks and an empty one would
      // vanish.
      st.current = f[1] == "-" ? "" : f[1];
      st.currentLatent = f[2] == "1";
    } else if (f[0] == "finger" && f.size() == 4 && ValidImageName(f[1]) && (f[3] == "0" || f[3] == "1")) {
      Event e;
      e.kind = EventKind::kFinger;
      e.image = f[1];
      e.count = count(f[2]);
      e.latent = f[3] == "1";
      st.queue.push_back(e);
    } else if (f[0] == "lift" && f.size() == 1) {
      Event e;
      e.kind = EventKind::kLift;
      st.queue.push_back(e);
    } else if (f[0] == "empty" && f.size() == 2) {
      Event e;
      e.kind = EventKind::kEmpty;
      e.count = count(f[1]);
      // Grab counts down before it compares with 0, so an event starting at 0 would step past it
      // and not end.
      if (e.count == 0) bad("an empty event serves no grab");
      st.queue.push_back(e);
    } else if (f[0] == "error" && f.size() == 4) {
      Event e;
      e.kind = EventKind::kError;
      char* end = nullptr;
      errno = 0;
      const long long code = std::strtoll(f[1].c_str(), &end, 10);
      // The code is kept in 32 bits, so anything wider is refused before the cast, and 0 would not
      // be an error.
      if (*end || errno || code < INT32_MIN || code > INT32_MAX || code == 0)
        bad("the error code '" + f[1] + "'");
      e.code = static_cast<int32_t>(code);
      e.count = count(f[2]);
      if (e.count == 0 || !ParseTarget(f[3], e.target)) bad("an error event is malformed");
      st.queue.push_back(e);
    } else {
      bad("the line '" + line.substr(0, kQuotedLine) + "' is not understood");
    }
    if (st.queue.size() > kMaxQueue) bad("its queue is too long");
  }
  return st;
}

// Writes the lines Load reads, so a change to the format has to be made in both. The caller must
// hold the lock.
void Spool::Save(const State& st) {
  std::string out = std::string(kStateMagic) + "\n";
  out += "plugged " + std::string(st.plugged ? "1" : "0") + "\n";
  out += "next " + std::to_string(st.next) + "\n";
  out += "current " + (st.current.empty() ? std::string("-") : st.current) + " " +
         (st.currentLatent ? "1" : "0") + "\n";
  for (const Event& e : st.queue) {
    switch (e.kind) {
      case EventKind::kFinger:
        out += "finger " + e.image + " " + std::to_string(e.count) + " " + (e.latent ? "1" : "0") + "\n";
        break;
      case EventKind::kLift:
        out += "lift\n";
        break;
      case EventKind::kEmpty:
        out += "empty " + std::to_string(e.count) + "\n";
        break;
      case EventKind::kError:
        out += "error " + std::to_string(e.code) + " " + std::to_string(e.count) + " " +
               TargetName(e.target) + "\n";
        break;
    }
  }
  // The new state is in place before any image is deleted. A stop in between leaves only unused
  // images, which the next Save removes, and not a state that names a deleted file.
  WriteOrThrow(mDir + "/state", out);
  // Images nobody refers to any more go.
  DIR* d = opendir(mDir.c_str());
  // The state is already saved at this point, so a folder that cannot be listed only puts off the
  // clean-up.
  if (!d) return;
  while (dirent* ent = readdir(d)) {
    const std::string n = ent->d_name;
    if (!ValidImageName(n) || n == st.current) continue;
    bool used = false;
    for (const Event& e : st.queue) used = used || e.image == n;
    if (!used) unlink((mDir + "/" + n).c_str());
  }
  closedir(d);
}

// All events are checked before the lock is taken, so one bad event keeps the whole list out of
// the queue.
void Spool::Enqueue(const std::vector<Queued>& events) {
  for (const Queued& q : events) {
    const Event& e = q.event;
    if (e.count > kMaxCount) Refuse("The event", "it asks for too many grabs");
    if ((e.kind == EventKind::kEmpty || e.kind == EventKind::kError) && e.count == 0)
      Refuse("The event", "it serves no grab");
    if (e.kind == EventKind::kError && e.code == 0) Refuse("The error code 0", "it is no error");
    const Image& img = q.image;
    if (e.kind == EventKind::kFinger &&
        (img.width < kMinSide || img.height < kMinSide || img.width > kMaxSide || img.height > kMaxSide ||
         img.pixels.size() != size_t(img.width) * img.height))
      Refuse("The image", "its size is outside the sensor's limits");
  }
  Locked([&](State& st) {
    // Counts the whole list against the limit, so it is queued completely or not at all.
    if (st.queue.size() + events.size() > kMaxQueue) Refuse("The events", "the sensor's queue is full");
    for (const Queued& q : events) {
      Event e = q.event;
      if (e.kind == EventKind::kFinger) {
        // If a later image cannot be written, the state is not saved and the counter falls back
        // with it. The images already written are then unreferenced: the next finger overwrites
        // them or the next Save deletes them.
        e.image = "img-" + std::to_string(st.next++) + ".pgm";
        WriteOrThrow(mDir + "/" + e.image, ToPgm(q.image));
      } else {
        e.image.clear();
      }
      st.queue.push_back(e);
    }
    st.changed = true;
  });
}

// A count of 3 shows the finger to three grabs and then lifts it. A count of 0 leaves it on the
// sensor until another event, an unplugging or Clear takes it off.
void Spool::PutFinger(const Image& image, uint32_t count, bool latent) {
  Queued q;
  q.event.kind = EventKind::kFinger;
  q.event.count = count;
  q.event.latent = latent;
  q.image = image;
  Enqueue({q});
}

void Spool::Lift() {
  Queued q;
  q.event.kind = EventKind::kLift;
  Enqueue({q});
}

void Spool::PushEmpty(uint32_t count) {
  Queued q;
  q.event.kind = EventKind::kEmpty;
  q.event.count = count;
  Enqueue({q});
}

// The error is reported count times. The target decides who gets it: Grab for grabs,
// CheckStoreAccess when it is called for that target.
void Spool::PushError(int32_t code, uint32_t count, ErrorTarget target) {
  Queued q;
  q.event.kind = EventKind::kError;
  q.event.code = code;
  q.event.count = count;
  q.event.target = target;
  Enqueue({q});
}

// Takes the lock itself instead of using Locked, which would fail on a damaged state before
// anything could be mended. From a readable state the plug setting and the image counter survive;
// otherwise they return to their defaults.
void Spool::Clear() {
  FileLock hold(mDir + "/.lock");
  // A damaged state is what this mends: it starts afresh.
  State st;
  try {
    st = Load();
  } catch (const Error&) {
    st = State();
  }
  st.queue.clear();
  st.current.clear();
  st.currentLatent = false;
  // With no finger and no queue left, this also deletes all the images.
  Save(st);
  if (unlink((mDir + "/" + kLatentFile).c_str()) != 0 && errno != ENOENT)
    throw Error(ERROR_SENSOR_INPUT, FormatMessageString("The sensor cannot remove its latent template: %1.",
                                                        std::strerror(errno)));
}

// Returns false, and reports nothing, when the sensor already was in that state. Queued events
// outlive unplugging. The change is saved and the lock released before it is reported, so a failed
// report throws although the new state stands.
bool Spool::SetPlugged(bool plugged) {
  const bool changed = Locked([&](State& st) {
    if (st.plugged == plugged) return false;
    st.plugged = plugged;
    // Pulling the sensor out takes the finger with it.
    st.current.clear();
    st.currentLatent = false;
    st.changed = true;
    return true;
  });
  if (!changed) return false;
  const uint32_t event = plugged ? plat::DBT_DEVICEARRIVAL : plat::DBT_DEVICEREMOVECOMPLETE;
  // A node that was never reported present (a sensor plugged since before
  // nodes were kept) has no removal to report.
  if (!plat::ReportDeviceInterfaceChange(event, kImagingClass, InterfacePath()) ||
      (!plat::ReportDeviceNodeChange(event, DeviceNodeId()) &&
       plat::GetLastError() != plat::ERROR_FILE_NOT_FOUND))
    throw Error(ERROR_SENSOR_INPUT, BaseString("The sensor's change could not be reported to the windows."));
  return true;
}

// A queued finger counts as present only once a grab has taken it up; until then it shows in the
// queue alone. Nothing is marked as changed, so nothing is saved.
Status Spool::GetStatus() {
  return Locked([&](State& st) {
    Status s;
    s.plugged = st.plugged;
    s.finger = !st.current.empty();
    s.queue = st.queue;
    return s;
  });
}

// Uses up at most one step of the queue for each call, then returns what lies on the sensor. With
// no event to serve, the finger from earlier grabs is shown again.
Grabbed Spool::Grab() {
  return Locked([&](State& st) {
    // Comes before the queue is touched, so grabs on an unplugged sensor use up no events.
    if (!st.plugged)
      throw Error(ERROR_SENSOR_NOT_CONNECTED, BaseString("The fingerprint sensor is not connected."));
    // Errors aimed at the power-on store wait for it.
    size_t at = 0;
    while (at < st.queue.size() && st.queue[at].kind == EventKind::kError &&
           st.queue[at].target != ErrorTarget::kGrab)
      ++at;
    bool liftAfter = false;
    if (at < st.queue.size()) {
      Event& e = st.queue[at];
      st.changed = true;
      bool done = true;
      switch (e.kind) {
        case EventKind::kFinger:
          // With a count of 2 the first grab leaves 1 and the event stays in front, to put the
          // same image on again; the second reaches 0, removes the event and asks for the lift.
          // With a count of 0 the event goes at once but the image stays current.
          st.current = e.image;
          st.currentLatent = e.latent;
          // A finger put on for a number of grabs is lifted after the last.
          if (e.count > 0) liftAfter = done = --e.count == 0;
          break;
        case EventKind::kLift:
          // The grab that takes a lift finds the sensor empty, so a caller sees a gap between two
          // fingers.
          st.current.clear();
          break;
        case EventKind::kEmpty:
          st.current.clear();
          done = --e.count == 0;
          break;
        case EventKind::kError: {
          // Copied because the erase below makes the reference to the event invalid.
          const int32_t code = e.code;
          if (--e.count == 0) st.queue.erase(st.queue.begin() + static_cast<std::ptrdiff_t>(at));
          // The exception skips the save in Locked; without this one the error would come back on
          // every grab.
          Save(st);
          st.changed = false;
          throw Error(static_cast<uint32_t>(code),
                      FormatMessageString("The sensor reported error %1!i!.", code));
        }
      }
      if (done) st.queue.erase(st.queue.begin() + static_cast<std::ptrdiff_t>(at));
    }
    Grabbed g;
    if (st.current.empty()) return g;
    g.finger = true;
    g.latent = st.currentLatent;
    try {
      g.image = ReadPgmFile(mDir + "/" + st.current);
    } catch (const Error&) {
      // A lost or damaged image is lifted, so the next grab goes on.
      st.current.clear();
      st.currentLatent = false;
      Save(st);
      throw;
    }
    // The lift waits until the image has been read, because clearing the name lets the following
    // save delete the file.
    if (liftAfter) {
      st.current.clear();
      st.currentLatent = false;
    }
    return g;
  });
}

// Serves the first error for this target wherever it stands in the queue, so fingers waiting ahead
// of it do not hold it back. It throws that error, or returns with the state unchanged when there
// is none.
void Spool::CheckStoreAccess(ErrorTarget target) {
  Locked([&](State& st) {
    for (size_t i = 0; i < st.queue.size(); ++i) {
      Event& e = st.queue[i];
      if (e.kind != EventKind::kError || e.target != target) continue;
      const int32_t code = e.code;
      if (--e.count == 0) st.queue.erase(st.queue.begin() + static_cast<std::ptrdiff_t>(i));
      // Saved before the throw, as in Grab, so that the count goes down.
      Save(st);
      throw Error(static_cast<uint32_t>(code),
                  FormatMessageString("The sensor's power-on memory reported error %1!i!.", code));
    }
  });
}

Binary Spool::GetLatentTemplate() {
  FileLock hold(mDir + "/.lock");
  bool missing = false;
  std::string bytes = ReadCheckedFile(mDir + "/" + kLatentFile, kMaxTemplateSize, &missing);
  const Binary data(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<uint32_t>(bytes.size()));
  // A template is biometric data: no copy outlives its use.
  explicit_bzero(bytes.data(), bytes.size());
  return data;
}

// Empty data remove the template, and doing so when none is kept is no error. The size limit is
// the one GetLatentTemplate reads with, so whatever is stored can be read back.
void Spool::SetLatentTemplate(const Binary& data) {
  if (data.GetSize() > kMaxTemplateSize) Refuse("The latent template", "it is larger than any template");
  FileLock hold(mDir + "/.lock");
  const std::string path = mDir + "/" + kLatentFile;
  if (data.IsEmpty()) {
    if (unlink(path.c_str()) != 0 && errno != ENOENT)
      throw Error(ERROR_SENSOR_INPUT, FormatMessageString("The sensor cannot remove '%1': %2.", path.c_str(),
                                                          std::strerror(errno)));
    return;
  }
  // Stored outside the state file, so saving the state does not touch it; only this method and
  // Clear remove it.
  if (!plat::WriteFileAtomic(path, data.GetData(), data.GetSize(), kPrivateFileMode))
    throw MakeFileError(ERROR_SENSOR_INPUT,
                        FormatMessageString("The sensor cannot write '%1'.", path.c_str()),
                        plat::GetLastError());
}

}  // namespace sensorsim
