// fmsensor: puts fingers on the simulated sensor, lifts them, scripts its
// errors, pulls it out and plugs it in, and edits its power-on store, while a
// program of the suite (a dialog, the service) uses it through the sensor
// device library. Works on the sensor of the data root ($FENMARK_ROOT).
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "BaseString.h"
#include "ClassManager.h"
#include "Error.h"
#include "FacePtr.h"
#include "LibDevQx.h"
#include "PowerOnStore.h"
#include "SimSensor.h"
#include "SuitePlugins.h"
#include "cli.h"
#include "matchalg/MatchAlgFaces.h"
#include "plat/module.h"
#include "plat/time.h"

namespace {

// The defaults named in this text are set elsewhere: those of --times in EventsOf, the others in
// Args. A change to one needs the same change here.
constexpr fmcli::Program kProgram{
    "fmsensor",
    "usage: fmsensor COMMAND [OPTIONS]\n"
    "Drives the simulated fingerprint sensor of the data root ($FENMARK_ROOT).\n"
    "Events are queued: each grab of the sensor library takes the next one.\n"
    "  put --image FILE [--times N] [--latent]\n"
    "  put --finger N [--impression K] [--times N] [--latent]\n"
    "                    put a finger on the sensor: an 8-bit binary PGM image (64 to 512\n"
    "                    pixels a side), or impression K (default 1) of made-up finger N;\n"
    "                    it stays until the next event, or for N grabs with --times;\n"
    "                    --latent makes it a residual print instead of a finger\n"
    "  lift              lift the finger\n"
    "  touch (--image FILE | --finger N [--impression K]) [--times N]\n"
    "                    put a finger on and take it off again: it lies for N grabs\n"
    "                    (default 2, a swipe as the enrolment dialog wants it), then\n"
    "                    it is lifted\n"
    "  empty [--times N] the next N grabs (default 1) see no finger\n"
    "  error CODE [--times N] [--on grab|read|write]\n"
    "                    the next N grabs (or power-on store reads or writes) fail with\n"
    "                    CODE, e.g. -1078 (static discharge), -901, -902, -903\n"
    "  script FILE       queues the put, touch, lift, empty and error lines of FILE (one\n"
    "                    command a line, '#' starts a comment) at once, so that no grab\n"
    "                    comes between them\n"
    "  unplug, plug      pull the sensor out or plug it in (the windows are told)\n"
    "  status            whether it is plugged in, the finger on it and the queue\n"
    "  clear             drop the queue, the finger and what it left on the sensor\n"
    "  grab [--mode 0|1] [--wait SECONDS] [--out FILE]\n"
    "                    grab once through the sensor library (mode 1, a capture, by\n"
    "                    default); --wait polls every 100 ms until a finger shows;\n"
    "                    --out writes the image as PGM\n"
    "  poweron list      the power-on store: capacity, enabled, templates and owners\n"
    "  poweron add --user ID --index F (--image FILE | --finger N [--impression K])\n"
    "                    enrols an image into a template of finger index F (1 to 10)\n"
    "  poweron match NUMBER\n"
    "                    the power-on authentication matched template NUMBER (from 1)\n"
    "  poweron enable | poweron disable | poweron capacity N\n"};

// Pause between two grabs while waiting for a finger; the usage text quotes this figure.
constexpr uint32_t kPollMs = 100;

// Some initial values mean "not given": -1 for finger and times, 0 for index. Parse accepts none
// of them from the user, so the commands can tell a missing option from a typed one. rest holds
// the command word and its operands in order.
struct Args {
  std::vector<std::string> rest;
  std::string image, out, user, on = "grab";
  int64_t finger = -1, impression = 1, times = -1, mode = 1, index = 0, wait = 0;
  bool latent = false;
};

// Options may stand before, between or after the plain words, and a repeated one overrides the
// earlier. They are not tied to a command here: each command reads the fields it needs and checks
// only the number of plain words, through NoMoreThan.
Args Parse(const std::vector<std::string>& args, size_t from) {
  Args a;
  for (size_t i = from; i < args.size(); ++i) {
    const std::string& o = args[i];
    // Moves i on to the value, so the loop does not look at it again. Whatever follows is taken as
    // the value, even a word that starts with a dash.
    auto value = [&]() -> const std::string& {
      if (i + 1 >= args.size()) throw fmcli::UsageError(o + " needs a value");
      return args[++i];
    };
    if (fmcli::IsHelp(o)) throw fmcli::HelpRequested{};
    // The last two branches sort out the remaining words. One with a dash and a digit behind it,
    // such as the code -1078, is a plain word, and so is a lone "-", which script reads as
    // standard input; any other word with a dash is an unknown option.
    if (o == "--image")
      a.image = value();
    else if (o == "--finger")
      a.finger = fmcli::ParseInteger(o, value(), 0, INT64_MAX);
    else if (o == "--impression")
      a.impression = fmcli::ParseInteger(o, value(), 1, 100);
    else if (o == "--times")
      a.times = fmcli::ParseInteger(o, value(), 1, 1000000);
    else if (o == "--latent")
      a.latent = true;
    else if (o == "--on")
      a.on = value();
    else if (o == "--mode")
      a.mode = fmcli::ParseInteger(o, value(), 0, 1);
    else if (o == "--wait")
      a.wait = fmcli::ParseInteger(o, value(), 0, 3600);
    else if (o == "--out")
      a.out = value();
    else if (o == "--user")
      a.user = value();
    else if (o == "--index")
      a.index = fmcli::ParseInteger(o, value(), 1, 10);
    else if (o.size() > 1 && o[0] == '-' && !(o.size() > 1 && std::isdigit(static_cast<unsigned char>(o[1]))))
      throw fmcli::UnknownArgument(o);
    else
      a.rest.push_back(o);
  }
  return a;
}

// n counts the command word itself: lift allows 1, error with its CODE 2, poweron match with its
// NUMBER 3. The first word too many is the one reported.
void NoMoreThan(const Args& a, size_t n) {
  if (a.rest.size() > n) throw fmcli::UnknownArgument(a.rest[n]);
}

// Needs exactly one source. Finger 0 is a valid number, so the tests compare with 0 and do not
// treat it as missing.
sensorsim::Image ImageOf(const Args& a) {
  if (!a.image.empty() && a.finger >= 0) throw fmcli::UsageError("give --image or --finger, not both");
  if (!a.image.empty()) {
    return sensorsim::ReadPgmFile(a.image);
  }
  if (a.finger < 0) throw fmcli::UsageError("give --image FILE or --finger N");
  return sensorsim::MadeUpFinger(static_cast<uint64_t>(a.finger), static_cast<uint32_t>(a.impression));
}

FacePtr<BaseFace> Create(const char* classId, const char* faceId) {
  RegisterSuiteFolder("sensor.so");
  return GetClassMgr()->CreateInstance(BaseString(classId), BaseString(faceId));
}

// Detach gives up the reference and Adopt takes it over, so the count stays balanced without an
// extra add or release. The cast relies on the object having been requested by T::FaceId(), so T
// must be the face that this id names.
template <class T>
FacePtr<T> CreateFace(const char* classId) {
  FacePtr<BaseFace> face = Create(classId, T::FaceId());
  return FacePtr<T>::Adopt(static_cast<T*>(face.Detach()));
}

// Main removes the command word before calling this, hence the limit of 0 plain words. Each round
// of the loop is a real grab and so uses up queued events, including those that show no finger.
int Grab(const Args& a) {
  NoMoreThan(a, 0);
  FacePtr<LibDevQx> lib = CreateFace<LibDevQx>("CID_DevQx::LibDevQxImpl");
  const uint32_t start = plat::GetTickCount();
  MatchAlgImage img;
  for (;;) {
    lib->Grab(img, static_cast<uint32_t>(a.mode));
    // The unsigned difference stays right when the tick counter wraps round to 0. Without --wait
    // the limit is 0 and the loop ends after one grab; the longest wait, 3600 seconds, gives
    // 3600000 ms and fits in 32 bits.
    if (!img.pixels.IsEmpty() || plat::GetTickCount() - start >= uint32_t(a.wait) * 1000u) break;
    plat::Sleep(kPollMs);
  }
  if (img.pixels.IsEmpty()) {
    // An empty sensor is a failure only for a caller who asked to wait; a single grab reports it
    // as an ordinary result and returns 0.
    if (a.wait > 0) throw fmcli::Failure("no finger within " + std::to_string(a.wait) + " seconds");
    std::printf("no finger\n");
    return 0;
  }
  std::printf("%s %u x %u\n", lib->IsLatentImage(img) ? "residual print" : "finger", img.width, img.height);
  if (!a.out.empty()) {
    sensorsim::Image out;
    out.width = img.width;
    out.height = img.height;
    out.pixels.assign(img.pixels.GetData(), img.pixels.GetData() + img.pixels.GetSize());
    const std::string pgm = sensorsim::ToPgm(out);
    if (!plat::WriteFileAtomic(a.out, pgm.data(), pgm.size()))
      throw fmcli::Failure("cannot write '" + a.out + "'");
  }
  return 0;
}

void PrintStatus(sensorsim::Spool& spool) {
  const sensorsim::Status s = spool.GetStatus();
  std::printf("%s, %s\n", s.plugged ? "plugged in" : "pulled out",
              s.finger ? "a finger lies on it" : "no finger on it");
  for (const sensorsim::Event& e : s.queue) {
    switch (e.kind) {
      case sensorsim::EventKind::kFinger:
        // A count of 0 marks a finger that stays until the next event, as put queues it without
        // --times. The temporary string lives until printf has returned, so its c_str() may be
        // passed here.
        std::printf("  %s %s\n", e.latent ? "residual print" : "finger",
                    e.count ? ("for " + std::to_string(e.count) + " grabs").c_str() : "until the next event");
        break;
      case sensorsim::EventKind::kLift:
        std::printf("  lift\n");
        break;
      case sensorsim::EventKind::kEmpty:
        std::printf("  no finger for %u grabs\n", e.count);
        break;
      case sensorsim::EventKind::kError:
        std::printf("  error %d for %u %s\n", e.code, e.count,
                    e.target == sensorsim::ErrorTarget::kGrab   ? "grabs"
                    : e.target == sensorsim::ErrorTarget::kRead ? "store reads"
                                                                : "store writes");
        break;
    }
  }
}

// rest[0] is "poweron" and rest[1] the subcommand, so the limits given to NoMoreThan include both
// words.
int PowerOn(const Args& a) {
  if (a.rest.size() < 2)
    throw fmcli::UsageError("poweron needs list, add, match, enable, disable or capacity");
  const std::string& what = a.rest[1];
  sensorsim::PowerOnStore store;
  if (what == "list") {
    NoMoreThan(a, 2);
    const sensorsim::PowerOnData d = store.Read();
    std::printf("power-on security %s, %zu of %u template slots used%s\n", d.enabled ? "enabled" : "disabled",
                d.entries.size(), d.capacity, d.matched.IsEmpty() ? "" : ", a power-on match is pending");
    // Templates are shown counted from 1, the number that poweron match expects.
    for (size_t i = 0; i < d.entries.size(); ++i)
      std::printf("  %zu: user \"%s\", finger %u, %u bytes, owner %s\n", i + 1, d.entries[i].userId.c_str(),
                  d.entries[i].finger, d.entries[i].data.GetSize(),
                  sensorsim::OwnerName(sensorsim::OwnerOf(d, i)).c_str());
    return 0;
  }
  if (what == "add") {
    NoMoreThan(a, 2);
    // Parse lets through only 1 to 10, so 0 can only mean that --index was not given.
    if (a.index == 0) throw fmcli::UsageError("poweron add needs --index F");
    const sensorsim::Image img = ImageOf(a);
    FacePtr<LibMatchAlg> alg = CreateFace<LibMatchAlg>("CID_MatchAlg::LibMatchAlgImpl");
    MatchAlgImage face;
    // The store keeps templates, not pictures: the image is put into the matcher's own image type
    // and GetTemplate turns it into the data of the new entry.
    face.pixels = Binary(img.pixels.data(), static_cast<uint32_t>(img.pixels.size()));
    face.width = img.width;
    face.height = img.height;
    TbxUpdateRecord add;
    add.entry.userId = BaseString(a.user.c_str());
    add.entry.finger = static_cast<uint32_t>(a.index);
    add.entry.data = alg->GetTemplate(face);
    add.action = kTbxAdd;
    // One Update call serves both uses: add passes a record and kTbxKeepEnabled, while enable and
    // disable pass 1 or 0 and no records.
    store.Update(kTbxKeepEnabled, {add}, BaseString(""));
    return 0;
  }
  if (what == "match") {
    NoMoreThan(a, 3);
    if (a.rest.size() < 3) throw fmcli::UsageError("poweron match needs the template's NUMBER");
    const uint64_t n = fmcli::ParseUnsigned("NUMBER", a.rest[2], 1000);
    sensorsim::PowerOnData d = store.Read();
    // Has to come before the lookup below: 0 passes the parser but would make n - 1 wrap round.
    // With three entries 1 to 3 are valid, and 3 picks entries[2].
    if (n < 1 || n > d.entries.size()) throw fmcli::Failure("the store holds no template " + a.rest[2]);
    if (!d.enabled) throw fmcli::Failure("power-on security is disabled");
    // The match is recorded as the template's data, not its number; list reports a match as
    // pending for as long as this field is not empty.
    d.matched = d.entries[n - 1].data;
    store.Write(d);
    return 0;
  }
  if (what == "enable" || what == "disable") {
    NoMoreThan(a, 2);
    store.Update(what == "enable" ? 1 : 0, {}, BaseString(""));
    return 0;
  }
  if (what == "capacity") {
    NoMoreThan(a, 3);
    if (a.rest.size() < 3) throw fmcli::UsageError("poweron capacity needs N");
    // Reads the whole store and writes it back, so that the templates and the enabled flag survive
    // a change of capacity.
    sensorsim::PowerOnData d = store.Read();
    d.capacity = static_cast<uint32_t>(fmcli::ParseUnsigned("N", a.rest[2], 64));
    store.Write(d);
    return 0;
  }
  throw fmcli::UnknownArgument(what);
}

// The events a put, touch, lift, empty or error command queues; none for
// another command.
std::vector<sensorsim::Spool::Queued> EventsOf(const Args& a) {
  // Needs at least one plain word in rest. An empty result is the signal for "not an event
  // command": Main then tries its other commands, and Script refuses the line.
  const std::string& cmd = a.rest[0];
  // 0 stands for a missing --times, since Parse accepts 1 and up. Each command then reads it its
  // own way: put keeps the 0, touch makes it 2, empty and error make it 1.
  const uint32_t times = a.times < 0 ? 0 : static_cast<uint32_t>(a.times);
  sensorsim::Spool::Queued q;
  sensorsim::Event& e = q.event;
  if (cmd == "touch") {
    NoMoreThan(a, 1);
    e.kind = sensorsim::EventKind::kFinger;
    e.count = times ? times : 2;
    e.latent = a.latent;
    q.image = ImageOf(a);
    // The lift travels in the same list as the finger, so both reach the queue in one Enqueue call
    // and the finger cannot be left lying without its lift.
    sensorsim::Spool::Queued lift;
    lift.event.kind = sensorsim::EventKind::kLift;
    return {std::move(q), lift};
  }
  if (cmd == "put") {
    NoMoreThan(a, 1);
    e.kind = sensorsim::EventKind::kFinger;
    e.count = times;
    e.latent = a.latent;
    q.image = ImageOf(a);
  } else if (cmd == "lift") {
    NoMoreThan(a, 1);
    e.kind = sensorsim::EventKind::kLift;
  } else if (cmd == "empty") {
    NoMoreThan(a, 1);
    e.kind = sensorsim::EventKind::kEmpty;
    e.count = times ? times : 1;
  } else if (cmd == "error") {
    NoMoreThan(a, 2);
    if (a.rest.size() < 2) throw fmcli::UsageError("error needs a CODE");
    // Codes are signed numbers; hexadecimal ones may be given as unsigned.
    const int64_t code = fmcli::ParseInteger("CODE", a.rest[1], INT32_MIN, UINT32_MAX, true);
    if (code == 0) throw fmcli::UsageError("CODE 0 is no error");
    e.kind = sensorsim::EventKind::kError;
    // The cast to unsigned drops the upper half, and the second one reads the low 32 bits as
    // signed. Thus 0xFFFFFBCA, which is 4294966218, and -1078 both end up as -1078.
    e.code = static_cast<int32_t>(static_cast<uint32_t>(code));
    e.count = times ? times : 1;
    if (a.on == "read")
      e.target = sensorsim::ErrorTarget::kRead;
    else if (a.on == "write")
      e.target = sensorsim::ErrorTarget::kWrite;
    else if (a.on != "grab")
      throw fmcli::UsageError("--on takes grab, read or write");
  } else {
    return {};
  }
  return {std::move(q)};
}

// Collects the events of the whole file before Main queues anything, so a bad line near the end
// leaves the queue as it was. The path "-" reads standard input.
std::vector<sensorsim::Spool::Queued> Script(const std::string& path) {
  std::FILE* f = path == "-" ? stdin : std::fopen(path.c_str(), "r");
  if (!f) throw fmcli::Failure("cannot read '" + path + "': " + fmcli::SystemText(errno));
  std::vector<sensorsim::Spool::Queued> out;
  std::string line;
  int number = 0;
  auto flush = [&] {
    // Counted before blank and comment lines are dropped, so the number in a message matches the
    // line in the file.
    ++number;
    // A '#' starts a comment even in the middle of a word, and words are split at white space
    // without any quoting, so a file name in a script can contain neither.
    const size_t hash = line.find('#');
    if (hash != std::string::npos) line.resize(hash);
    std::vector<std::string> words;
    std::istringstream in(line);
    for (std::string w; in >> w;) words.push_back(w);
    line.clear();
    if (words.empty()) return;
    try {
      const Args a = Parse(words, 0);
      std::vector<sensorsim::Spool::Queued> events;
      // rest is tested first because EventsOf reads its first word. Commands that queue nothing,
      // such as status, grab or script itself, are refused here.
      if (a.rest.empty() || (events = EventsOf(a)).empty())
        throw fmcli::UsageError("'" + words[0] + "' queues no event");
      for (sensorsim::Spool::Queued& q : events) out.push_back(std::move(q));
    } catch (const fmcli::UsageError& e) {
      throw fmcli::Failure(path + ", line " + std::to_string(number) + ": " + e.what());
    }
  };
  // c is an int so that EOF stays distinct from the byte 0xFF.
  for (int c; (c = std::fgetc(f)) != EOF;) {
    if (c == '\n')
      flush();
    else
      line += static_cast<char>(c);
    if (line.size() > 4096) throw fmcli::Failure(path + ": a line is too long");
  }
  // Handles a last line without a newline. When the file does end in one, line is empty here and
  // flush returns without adding anything.
  flush();
  if (f != stdin) std::fclose(f);
  return out;
}

int Main(const std::vector<std::string>& args) {
  if (args.empty()) throw fmcli::UsageError("a COMMAND is missing");
  const Args a = Parse(args, 0);
  if (a.rest.empty()) throw fmcli::UsageError("a COMMAND is missing");
  const std::string& cmd = a.rest[0];
  try {
    if (cmd == "grab") {
      // Works on a copy because a is const; with the command word gone, any plain word left over
      // is one too many for Grab.
      Args g = a;
      g.rest.erase(g.rest.begin());
      return Grab(g);
    }
    if (cmd == "poweron") return PowerOn(a);
    sensorsim::Spool spool;
    // Event commands are tried first, and their usage errors are thrown from here. Only an empty
    // list moves on to the commands below, so a name that EventsOf handles never reaches them.
    if (std::vector<sensorsim::Spool::Queued> events = EventsOf(a); !events.empty()) {
      spool.Enqueue(events);
    } else if (cmd == "script") {
      NoMoreThan(a, 2);
      if (a.rest.size() < 2) throw fmcli::UsageError("script needs a FILE");
      spool.Enqueue(Script(a.rest[1]));
    } else if (cmd == "unplug" || cmd == "plug") {
      NoMoreThan(a, 1);
      // A false result means the sensor was already in that state; this is only mentioned, and the
      // command still succeeds.
      if (!spool.SetPlugged(cmd == "plug"))
        std::printf("the sensor was already %s\n", cmd == "plug" ? "plugged in" : "pulled out");
    } else if (cmd == "status") {
      NoMoreThan(a, 1);
      PrintStatus(spool);
    } else if (cmd == "clear") {
      NoMoreThan(a, 1);
      spool.Clear();
    } else {
      throw fmcli::UnknownArgument(cmd);
    }
    return 0;
  } catch (const Error& e) {
    // Turns the suite's own exception into the one this program's runner is given for failures,
    // keeping the formatted text. Usage errors are thrown on unchanged.
    throw fmcli::Failure(e.Format().c_str());
  }
}

}  // namespace

int main(int argc, char** argv) { return fmcli::Run(kProgram, argc, argv, Main); }
