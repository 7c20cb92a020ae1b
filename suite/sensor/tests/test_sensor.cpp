// The sensor device library over the simulated sensor, as the device module
// and the power-on servant use it, driven the way a person drives it: with
// fmsensor, from another process.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Archive.h"
#include "ClassManager.h"
#include "Error.h"
#include "ErrorCodes.h"
#include "FacePtr.h"
#include "LibDevQx.h"
#include "PowerOnStore.h"
#include "ServerDaemon.h"
#include "SimSensor.h"
#include "fmtest.h"
#include "plat/account.h"
#include "plat/named.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

uint32_t OldestCode(const Error& e) { return e.GetCode(e.GetLayerCount() - 1); }

uint64_t Digest(const uint8_t* p, size_t n) {
  uint64_t x = 1469598103934665603ULL;
  for (size_t i = 0; i < n; ++i) x = (x ^ p[i]) * 1099511628211ULL;
  return x;
}

std::string SensorDir() { return fmtest::DataRoot() + "/sensor"; }

int Tool(const std::vector<std::string>& args) {
  std::vector<std::string> argv{fmtest::BinPath("fmsensor")};
  argv.insert(argv.end(), args.begin(), args.end());
  return fmtest::Run(argv);
}

// fmsensor given a while to answer: its exit status and standard error, or
// nullopt when it hung and had to be killed.
std::optional<int> ToolWithin(const std::vector<std::string>& args, std::string* err) {
  const std::string errFile = fmtest::MakeTempDir("err") + "/err";
  std::vector<std::string> argv{"/bin/sh", "-c", "e=$0; exec \"$@\" 2>\"$e\" </dev/null", errFile,
                                fmtest::BinPath("fmsensor")};
  argv.insert(argv.end(), args.begin(), args.end());
  const int pid = fmtest::Spawn(argv);
  if (pid < 0) return std::nullopt;
  int status = -1;
  const bool ended = fmtest::WaitUntil(
      [&] {
        int s = 0;
        if (waitpid(pid, &s, WNOHANG) != pid) return false;
        status = WIFEXITED(s) ? WEXITSTATUS(s) : 128 + WTERMSIG(s);
        return true;
      },
      30s);
  if (!ended) {
    kill(pid, SIGKILL);
    fmtest::Wait(pid);
    return std::nullopt;
  }
  *err = fmtest::ReadFile(errFile);
  return status;
}

std::string WritePgmFile(const sensorsim::Image& img, const std::string& name) {
  const std::string path = fmtest::MakeTempDir("images") + "/" + name;
  std::ofstream(path, std::ios::binary) << sensorsim::ToPgm(img);
  return path;
}

TbxEntry Entry(const char* user, uint32_t finger, char fill) {
  TbxEntry e;
  e.userId = BaseString(user);
  e.finger = finger;
  const std::string bytes(100, fill);
  e.data = Binary(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<uint32_t>(bytes.size()));
  return e;
}

TbxUpdateRecord Change(const TbxEntry& e, uint32_t action) {
  TbxUpdateRecord r;
  r.entry = e;
  r.action = action;
  return r;
}

class SensorTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    gPluginDir = fmtest::MakeTempDir("plugins");
    fs::copy_file(fmtest::BinPath("sensor.so"), gPluginDir + "/sensor.so");
    fs::copy_file(fmtest::BinPath("matchalg.so"), gPluginDir + "/matchalg.so");
    GetClassMgr()->Register(BaseString(gPluginDir.c_str()));
  }
  void SetUp() override {
    // Every test starts with a sensor plugged in, empty, and no store.
    fs::remove_all(SensorDir());
  }
  template <class T>
  static FacePtr<T> Make() {
    FacePtr<BaseFace> face =
        GetClassMgr()->CreateInstance(BaseString("CID_DevQx::LibDevQxImpl"), BaseString(T::FaceId()));
    return FacePtr<T>::Adopt(static_cast<T*>(face.Detach()));
  }
  static std::string gPluginDir;
};
std::string SensorTest::gPluginDir;

// What a run of grabs saw: "-" for no finger, "A"/"B" for known images,
// "?" for any other, "e<code>" for an error.
struct Recorder {
  std::vector<std::pair<uint64_t, std::string>> known;
  std::string Name(const MatchAlgImage& img) const {
    if (img.pixels.IsEmpty()) return "-";
    const uint64_t d = Digest(img.pixels.GetData(), img.pixels.GetSize());
    for (const auto& k : known)
      if (k.first == d) return k.second;
    return "?";
  }
};

TEST_F(SensorTest, AWaitingGrabSeesFingerOnLiftAndNoFingerInOrder) {
  const sensorsim::Image a = sensorsim::MadeUpFinger(3, 1);
  const sensorsim::Image b = sensorsim::MadeUpFinger(5, 2);
  const std::string aFile = WritePgmFile(a, "a.pgm");
  Recorder names;
  names.known = {{Digest(a.pixels.data(), a.pixels.size()), "A"},
                 {Digest(b.pixels.data(), b.pixels.size()), "B"}};

  // The device polls (mode 0) until the last finger shows.
  std::vector<std::string> seen;
  std::atomic<bool> started{false}, done{false}, stop{false};
  std::thread poller([&] {
    FacePtr<LibDevQx> lib = Make<LibDevQx>();
    MatchAlgImage img;
    while (!stop) {
      try {
        lib->Grab(img, kGrabPolling);
      } catch (const Error& e) {
        seen.push_back("error " + std::string(e.Format().c_str()));
        break;
      }
      started = true;
      seen.push_back(names.Name(img));
      if (seen.back() == "B") break;
      usleep(2000);
    }
    done = true;
  });
  if (!fmtest::WaitUntil([&] { return started.load(); }, 20s)) {
    stop = true;
    poller.join();
    FAIL() << "the poller never grabbed";
  }
  // A script from another process: a finger for two grabs, lifted, no
  // finger for two grabs, another finger that stays.
  const std::string script = fmtest::MakeTempDir("script") + "/steps";
  std::ofstream(script) << "# finger on, finger off, no finger\n"
                        << "put --image " << aFile << " --times 2\n"
                        << "lift\n\n"
                        << "empty --times 2   # two polls see nothing\n"
                        << "put --finger 5 --impression 2\n";
  EXPECT_EQ(0, Tool({"script", script}));
  EXPECT_TRUE(fmtest::WaitUntil([&] { return done.load(); }, 60s));
  stop = true;
  poller.join();

  // Before the first event the sensor was empty.
  size_t first = 0;
  while (first < seen.size() && seen[first] == "-") ++first;
  const std::vector<std::string> events(seen.begin() + static_cast<std::ptrdiff_t>(first), seen.end());
  EXPECT_EQ((std::vector<std::string>{"A", "A", "-", "-", "-", "B"}), events);

  // A finger put on without a count stays for polls and captures alike,
  // until it is lifted.
  FacePtr<LibDevQx> lib = Make<LibDevQx>();
  MatchAlgImage img;
  for (uint32_t mode : {kGrabPolling, kGrabCapture, kGrabPolling}) {
    lib->Grab(img, mode);
    EXPECT_EQ("B", names.Name(img));
    EXPECT_EQ(288u * 384u, img.pixels.GetSize());
    EXPECT_EQ(288u, img.width);
  }
  EXPECT_EQ(0, Tool({"lift"}));
  lib->Grab(img, kGrabCapture);
  EXPECT_EQ("-", names.Name(img));
  EXPECT_EQ(0u, img.width);
  EXPECT_THROW(lib->Grab(img, 2), Error);
}

// The made-up fingers serve as real ones: the algorithms grade them usable,
// and impressions of one finger match while another finger does not.
// A touch from the command line: the finger lies for its grabs (two by
// default, a swipe), then it is lifted, and the sensor stays empty.
TEST_F(SensorTest, ATouchPutsTheFingerOnForItsGrabsThenLiftsIt) {
  const sensorsim::Image a = sensorsim::MadeUpFinger(3, 1);
  const sensorsim::Image b = sensorsim::MadeUpFinger(5, 2);
  Recorder names;
  names.known = {{Digest(a.pixels.data(), a.pixels.size()), "A"},
                 {Digest(b.pixels.data(), b.pixels.size()), "B"}};
  ASSERT_EQ(0, Tool({"touch", "--finger", "3"}));
  ASSERT_EQ(0, Tool({"touch", "--finger", "5", "--impression", "2", "--times", "3"}));
  EXPECT_EQ(2, Tool({"touch"}));  // no finger named
  FacePtr<LibDevQx> lib = Make<LibDevQx>();
  std::string seen;
  for (int i = 0; i < 8; ++i) {
    MatchAlgImage img;
    lib->Grab(img, i % 2 ? kGrabPolling : kGrabCapture);
    seen += names.Name(img);
  }
  EXPECT_EQ("AA-BBB--", seen);
}

TEST_F(SensorTest, MadeUpFingersAreUsableImpressions) {
  FacePtr<BaseFace> face = GetClassMgr()->CreateInstance(BaseString("CID_MatchAlg::LibMatchAlgImpl"),
                                                         BaseString(LibMatchAlg::FaceId()));
  FacePtr<LibMatchAlg> alg = FacePtr<LibMatchAlg>::Adopt(static_cast<LibMatchAlg*>(face.Detach()));
  FacePtr<LibDevQx> lib = Make<LibDevQx>();
  auto grab = [&](const char* finger, const char* impression) {
    EXPECT_EQ(0, Tool({"put", "--finger", finger, "--impression", impression, "--times", "1"}));
    MatchAlgImage img;
    lib->Grab(img, kGrabCapture);
    return img;
  };
  MatchAlgImage first = grab("11", "1");
  int32_t score = 0, quality = 0;
  EXPECT_EQ(0, alg->GetQuality(first, score, quality));
  const Binary enrolled = alg->GetTemplate(first);
  MatchAlgImage same = grab("11", "3");
  MatchAlgImage other = grab("12", "1");
  EXPECT_EQ(0, alg->Match(alg->GetTemplate(same), {enrolled}, 3));
  EXPECT_EQ(-1, alg->Match(alg->GetTemplate(other), {enrolled}, 3));
}

TEST_F(SensorTest, ScriptedErrorsComeOutWithTheirCodes) {
  FacePtr<LibDevQx> lib = Make<LibDevQx>();
  FacePtr<LibDevQxTbx2> tbx = Make<LibDevQxTbx2>();
  struct Case {
    const char* code;
    int32_t expected;
    const char* times;
  };
  const Case cases[] = {{"-1078", -1078, "1"}, {"-901", -901, "2"}, {"-902", -902, "1"},
                        {"-903", -903, "1"},   {"-17", -17, "1"},   {"0xE7990777", int32_t(0xE7990777), "1"}};
  for (const Case& c : cases) ASSERT_EQ(0, Tool({"error", c.code, "--times", c.times}));
  // Errors for the power-on store wait for it; grabs pass them by.
  ASSERT_EQ(0, Tool({"error", "-905", "--on", "read"}));
  ASSERT_EQ(0, Tool({"error", "-906", "--on", "write"}));
  ASSERT_EQ(0, Tool({"put", "--finger", "2", "--times", "1"}));

  MatchAlgImage img;
  for (const Case& c : cases) {
    for (int t = 0; t < std::atoi(c.times); ++t) {
      SCOPED_TRACE(c.code);
      try {
        lib->Grab(img, kGrabCapture);
        ADD_FAILURE() << "no error";
      } catch (const Error& e) {
        EXPECT_EQ(static_cast<uint32_t>(c.expected), OldestCode(e));
      }
    }
  }
  lib->Grab(img, kGrabCapture);
  EXPECT_FALSE(img.pixels.IsEmpty());

  uint32_t enabled = 0;
  std::vector<TbxEntry> entries;
  try {
    tbx->ReadTemplates(enabled, entries);
    ADD_FAILURE() << "no read error";
  } catch (const Error& e) {
    EXPECT_EQ(static_cast<uint32_t>(-905), OldestCode(e));
  }
  try {
    tbx->WriteTemplates(1, {Change(Entry("u", 1, 'x'), kTbxAdd)}, BaseString(""));
    ADD_FAILURE() << "no write error";
  } catch (const Error& e) {
    EXPECT_EQ(static_cast<uint32_t>(-906), OldestCode(e));
  }
  // Each struck once; the failed write changed nothing.
  tbx->ReadTemplates(enabled, entries);
  EXPECT_TRUE(entries.empty());

  // A pulled-out sensor fails every grab until it is back.
  ASSERT_EQ(0, Tool({"unplug"}));
  try {
    lib->Grab(img, kGrabPolling);
    ADD_FAILURE() << "grab from a pulled-out sensor";
  } catch (const Error& e) {
    EXPECT_EQ(ERROR_SENSOR_NOT_CONNECTED, OldestCode(e));
  }
  ASSERT_EQ(0, Tool({"plug"}));
  lib->Grab(img, kGrabPolling);
  EXPECT_TRUE(img.pixels.IsEmpty());
}

TEST_F(SensorTest, ImagesAreCheckedStrictly) {
  const std::string pixels(size_t{64} * 64, '\x80');
  struct Case {
    const char* name;
    std::string data;
    bool good;
  };
  const Case cases[] = {
      {"plain", "P5\n64 64\n255\n" + pixels, true},
      {"comment", "P5 # from a scanner\n64 64\n255\n" + pixels, true},
      {"one byte more", "P5\n64 64\n255\n" + pixels + "x", false},
      {"one byte short", "P5\n64 64\n255\n" + pixels.substr(1), false},
      {"ascii grey map", "P2\n64 64\n255\n" + pixels, false},
      {"16-bit", "P5\n64 64\n65535\n" + pixels + pixels, false},
      {"too narrow", "P5\n63 64\n255\n" + pixels.substr(64), false},
      {"too wide", "P5\n513 64\n255\n" + std::string(size_t{513} * 64, 'x'), false},
      {"huge size", "P5\n99999999 64\n255\n" + pixels, false},
      {"no blank after header", "P5\n64 64\n255" + pixels, false},
      {"empty", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.good) {
      EXPECT_EQ(64u, sensorsim::ParsePgm(c.data, c.name).width);
    } else {
      EXPECT_THROW(sensorsim::ParsePgm(c.data, c.name), Error);
      const std::string path = fmtest::MakeTempDir("bad") + "/bad.pgm";
      std::ofstream(path, std::ios::binary) << c.data;
      EXPECT_EQ(1, Tool({"put", "--image", path}));
    }
  }
  // A script with one bad line queues none of its lines.
  const std::string script = fmtest::MakeTempDir("script") + "/steps";
  std::ofstream(script) << "put --finger 3\nlift\nput --image " << fmtest::DataRoot() << "/bad/none.pgm\n";
  EXPECT_EQ(1, Tool({"script", script}));
  std::ofstream(script, std::ios::trunc) << "lift\nunplug\n";
  EXPECT_EQ(1, Tool({"script", script}));
  // Nothing refused reached the sensor.
  sensorsim::Spool spool;
  EXPECT_TRUE(spool.GetStatus().queue.empty());
}

TEST_F(SensorTest, ATamperedStateIsRefusedNotFollowed) {
  const std::string outside = fmtest::MakeTempDir("outside") + "/secret.pgm";
  std::ofstream(outside) << "P5\n64 64\n255\n" << std::string(size_t{64} * 64, 'x');
  const std::vector<std::string> states = {
      "not a state\n",
      "fmsensor-state 1\ncurrent ../outside/secret.pgm 0\n",
      "fmsensor-state 1\nfinger img-1.pgm 99999999999 0\n",
      "fmsensor-state 1\nerror 0 1 grab\n",
      "fmsensor-state 1\nerror -901 1 elsewhere\n",
      "fmsensor-state 1\nempty 0\n",
      "fmsensor-state 1\nplugged yes\n",
  };
  FacePtr<LibDevQx> lib = Make<LibDevQx>();
  for (const std::string& s : states) {
    SCOPED_TRACE(s);
    fs::create_directories(SensorDir());
    std::ofstream(SensorDir() + "/state", std::ios::trunc) << s;
    MatchAlgImage img;
    try {
      lib->Grab(img, kGrabPolling);
      ADD_FAILURE() << "accepted";
    } catch (const Error& e) {
      EXPECT_EQ(ERROR_SENSOR_INPUT, OldestCode(e));
    }
  }
  // fmsensor clear mends a damaged state.
  EXPECT_EQ(0, Tool({"clear"}));
  MatchAlgImage empty;
  lib->Grab(empty, kGrabPolling);
  EXPECT_TRUE(empty.pixels.IsEmpty());
  // An image lost from below the queue fails its grab only.
  sensorsim::Spool spool;
  spool.PutFinger(sensorsim::MadeUpFinger(1, 1), 0, false);
  for (const auto& e : fs::directory_iterator(SensorDir()))
    if (e.path().extension() == ".pgm") fs::remove(e.path());
  EXPECT_THROW(lib->Grab(empty, kGrabPolling), Error);
  lib->Grab(empty, kGrabPolling);
  EXPECT_TRUE(empty.pixels.IsEmpty());
  // A link in place of the state is not followed either.
  fs::remove(SensorDir() + "/state");
  fs::create_symlink(outside, SensorDir() + "/state");
  MatchAlgImage img;
  EXPECT_THROW(lib->Grab(img, kGrabPolling), Error);
}

// Something else than a regular file where the sensor reads one is refused
// at once: a grab never waits for a FIFO's writer while it holds the
// folder's lock, so status and lift still answer.
TEST_F(SensorTest, AFifoQueuedAsAnImageIsRefusedAtOnce) {
  sensorsim::Spool spool;
  spool.PutFinger(sensorsim::MadeUpFinger(1, 1), 0, false);
  for (const auto& e : fs::directory_iterator(SensorDir())) {
    if (e.path().extension() != ".pgm") continue;
    fs::remove(e.path());
    ASSERT_EQ(0, mkfifo(e.path().c_str(), 0600));
  }
  std::string err;
  EXPECT_EQ(std::optional<int>(1), ToolWithin({"grab"}, &err)) << "nullopt: the grab hung on the FIFO";
  EXPECT_NE(std::string::npos, err.find("is no regular file")) << err;
  for (const char* command : {"status", "lift"}) {
    SCOPED_TRACE(command);
    EXPECT_EQ(std::optional<int>(0), ToolWithin({command}, &err)) << err;
  }
  EXPECT_FALSE(spool.GetStatus().finger);

  // Nor does a FIFO in place of the state or of the lock hold anybody.
  fs::remove(SensorDir() + "/state");
  ASSERT_EQ(0, mkfifo((SensorDir() + "/state").c_str(), 0600));
  EXPECT_EQ(std::optional<int>(1), ToolWithin({"status"}, &err));
  EXPECT_NE(std::string::npos, err.find("is no regular file")) << err;
  fs::remove(SensorDir() + "/state");
  fs::remove(SensorDir() + "/.lock");
  ASSERT_EQ(0, mkfifo((SensorDir() + "/.lock").c_str(), 0600));
  EXPECT_EQ(std::optional<int>(1), ToolWithin({"status"}, &err));
  EXPECT_NE(std::string::npos, err.find("is no regular file")) << err;
}

// A sensor folder that another account owns could hold that account's
// fingers and files: it is refused, as the other stores refuse theirs. One of
// this account's that others may write in is narrowed to this account.
TEST_F(SensorTest, ASensorFolderOfAnotherAccountIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can give a folder to another account";
  fs::create_directories(SensorDir());
  ASSERT_EQ(0, chown(SensorDir().c_str(), 65534, 65534));
  try {
    sensorsim::Spool spool;
    ADD_FAILURE() << "accepted";
  } catch (const Error& e) {
    EXPECT_EQ(ERROR_SENSOR_INPUT, OldestCode(e));
    EXPECT_NE(std::string::npos, std::string(e.GetText().c_str()).find("is no folder of this account"));
  }
  EXPECT_THROW(Make<LibDevQx>(), Error);
  EXPECT_EQ(1, Tool({"status"}));

  ASSERT_EQ(0, chown(SensorDir().c_str(), 0, 0));
  ASSERT_EQ(0, chmod(SensorDir().c_str(), 0777));
  EXPECT_EQ(0, Tool({"status"}));
  struct stat st {};
  ASSERT_EQ(0, stat(SensorDir().c_str(), &st));
  EXPECT_EQ(0700u, st.st_mode & 07777);
}

TEST_F(SensorTest, DeviceFacesKeepWhatTheDeviceReliesOn) {
  FacePtr<LibDevQx> lib = Make<LibDevQx>();
  FacePtr<ImageStore> store(lib);
  FacePtr<LibDevQxTbx2> tbx(lib);
  FacePtr<ServerCronDaemon> cron(lib);
  ASSERT_TRUE(store != 0 && tbx != 0 && cron != 0);
  // The device-change event the device module's notifier opens and sets
  // exists while the library does.
  EXPECT_TRUE(plat::NamedEvent::Open("KV_CHANGE_DEVICE_EVENT") != nullptr);

  // The image store hands its image once, then an empty one.
  EXPECT_TRUE(store->TakeImage(1).pixels.IsEmpty());
  MatchAlgImage kept;
  const sensorsim::Image a = sensorsim::MadeUpFinger(1, 1);
  kept.pixels = Binary(a.pixels.data(), static_cast<uint32_t>(a.pixels.size()));
  kept.width = a.width;
  kept.height = a.height;
  store->StoreImage(kept);
  const MatchAlgImage taken = store->TakeImage(1);
  EXPECT_TRUE(taken.pixels == kept.pixels);
  EXPECT_EQ(a.width, taken.width);
  EXPECT_TRUE(store->TakeImage(1).pixels.IsEmpty());

  // The latent template outlives the library object that kept it, and the
  // process: the next verification may run in another one.
  const Binary latent(reinterpret_cast<const uint8_t*>("latent"), 6);
  tbx->SetLatentTemplate(latent);
  tbx = FacePtr<LibDevQxTbx2>();
  lib = FacePtr<LibDevQx>();
  store = FacePtr<ImageStore>();
  cron = FacePtr<ServerCronDaemon>();
  EXPECT_TRUE(Make<LibDevQxTbx2>()->GetLatentTemplate() == latent);
  EXPECT_EQ(0,
            fmtest::Run({fmtest::BinPath("sensor_child"), "set-latent", gPluginDir, "from another process"}));
  const Binary theirs = Make<LibDevQxTbx2>()->GetLatentTemplate();
  EXPECT_EQ("from another process",
            std::string(reinterpret_cast<const char*>(theirs.GetData()), theirs.GetSize()));
  // Wiping the sensor clean takes it too; an empty template drops it.
  ASSERT_EQ(0, Tool({"clear"}));
  EXPECT_TRUE(Make<LibDevQxTbx2>()->GetLatentTemplate().IsEmpty());
  Make<LibDevQxTbx2>()->SetLatentTemplate(latent);
  Make<LibDevQxTbx2>()->SetLatentTemplate(Binary());
  EXPECT_TRUE(Make<LibDevQxTbx2>()->GetLatentTemplate().IsEmpty());

  // A residual print is told from a finger.
  lib = Make<LibDevQx>();
  ASSERT_EQ(0, Tool({"put", "--finger", "4", "--times", "1", "--latent"}));
  ASSERT_EQ(0, Tool({"put", "--finger", "4", "--impression", "2", "--times", "1"}));
  MatchAlgImage img;
  lib->Grab(img, kGrabCapture);
  EXPECT_TRUE(lib->IsLatentImage(img));
  lib->Grab(img, kGrabCapture);
  EXPECT_FALSE(lib->IsLatentImage(img));
  EXPECT_FALSE(lib->IsLatentImage(MatchAlgImage()));
  EXPECT_FALSE(lib->GetVersion().IsEmpty());
}

TEST_F(SensorTest, PowerOnStoreKeepsItsCapacityAndItsMatch) {
  FacePtr<LibDevQxTbx2> tbx = Make<LibDevQxTbx2>();
  EXPECT_EQ(sensorsim::kDefaultCapacity, tbx->GetCapacity());
  ASSERT_EQ(0, Tool({"poweron", "capacity", "2"}));
  EXPECT_EQ(2u, tbx->GetCapacity());

  const TbxEntry ann = Entry("ann", 1, 'a'), bob = Entry("bob", 2, 'b'), cy = Entry("cy", 3, 'c');
  tbx->WriteTemplates(1, {Change(ann, kTbxAdd), Change(bob, kTbxAdd)}, BaseString("note"));
  // A third template does not fit; the store stays as it was.
  try {
    tbx->WriteTemplates(kTbxKeepEnabled, {Change(cy, kTbxAdd)}, BaseString(""));
    ADD_FAILURE() << "a third template fitted";
  } catch (const Error& e) {
    EXPECT_EQ(ERROR_SENSOR_STORE_FULL, OldestCode(e));
  }
  uint32_t enabled = 0;
  std::vector<TbxEntry> entries;
  tbx->EnumPowerOnTemplates(enabled, entries);
  ASSERT_EQ(2u, entries.size());
  EXPECT_EQ(1u, enabled);
  // Removing first makes room in the same write; a removal needs user,
  // finger and bytes alike.
  TbxEntry annOtherBytes = ann;
  annOtherBytes.data = bob.data;
  tbx->UpdatePowerOnTemplates(kTbxKeepEnabled, {Change(annOtherBytes, kTbxRemove)}, BaseString(""));
  tbx->ReadTemplates(enabled, entries);
  EXPECT_EQ(2u, entries.size());
  tbx->WriteTemplates(kTbxKeepEnabled, {Change(cy, kTbxAdd), Change(ann, kTbxRemove)}, BaseString(""));
  tbx->ReadTemplates(enabled, entries);
  ASSERT_EQ(2u, entries.size());
  EXPECT_STREQ("bob", entries[0].userId.c_str());
  EXPECT_STREQ("cy", entries[1].userId.c_str());
  EXPECT_EQ(3u, entries[1].finger);
  EXPECT_EQ(1u, enabled);

  // The power-on authentication matched bob: asked, it stays; taken, it goes.
  EXPECT_TRUE(tbx->GetPowerOnTemplate(0, 0).IsEmpty());
  ASSERT_EQ(0, Tool({"poweron", "match", "1"}));
  EXPECT_TRUE(tbx->GetPowerOnTemplate(0, 0) == bob.data);
  EXPECT_TRUE(Make<LibDevQxTbx2>()->GetPowerOnTemplate(1, 0) == bob.data);
  EXPECT_TRUE(tbx->GetPowerOnTemplate(0, 0).IsEmpty());
  // Removing all with mode 0 switches power-on security off and drops a
  // pending match.
  ASSERT_EQ(0, Tool({"poweron", "match", "2"}));
  tbx->UpdatePowerOnTemplates(0, {Change(bob, kTbxRemove), Change(cy, kTbxRemove)}, BaseString(""));
  tbx->ReadTemplates(enabled, entries);
  EXPECT_EQ(0u, enabled);
  EXPECT_TRUE(entries.empty());
  EXPECT_TRUE(tbx->GetPowerOnTemplate(0, 0).IsEmpty());
  EXPECT_EQ(2u, tbx->GetCapacity());

  // Only its owner may read it.
  struct stat st {};
  ASSERT_EQ(0, stat((SensorDir() + "/poweron.dat").c_str(), &st));
  EXPECT_EQ(0600u, st.st_mode & 0777);
  EXPECT_NE(0, Tool({"poweron", "capacity", "65"}));
  EXPECT_EQ(2u, tbx->GetCapacity());
}

TEST_F(SensorTest, PowerOnStoreSurvivesAWriterKilledHalfWay) {
  sensorsim::PowerOnStore store;
  sensorsim::PowerOnData old;
  old.capacity = 3;
  old.enabled = 1;
  old.entries = {Entry("ann", 1, 'a'), Entry("bob", 2, 'b')};
  store.Write(old);

  int out = -1;
  const int pid = fmtest::SpawnWithOutput({fmtest::BinPath("sensor_child"), "write-store", "6"}, &out);
  ASSERT_GT(pid, 0);
  const bool inside = fmtest::ReadLines(out, 1, 60s);
  close(out);
  ASSERT_EQ(0, kill(pid, SIGKILL));
  EXPECT_EQ(128 + SIGKILL, fmtest::Wait(pid));
  ASSERT_TRUE(inside) << "the writer never reached its write";

  // The old store, whole; the half-written one left only a stray file.
  const sensorsim::PowerOnData now = store.Read();
  EXPECT_EQ(3u, now.capacity);
  ASSERT_EQ(2u, now.entries.size());
  EXPECT_TRUE(now.entries[1].data == old.entries[1].data);
  auto strays = [] {
    size_t n = 0;
    for (const auto& e : fs::directory_iterator(SensorDir())) {
      const std::string name = e.path().filename().string();
      if (name.rfind(".poweron.dat.", 0) == 0 && name != ".poweron.dat.lock") ++n;
    }
    return n;
  };
  EXPECT_EQ(1u, strays());
  // The library's housekeeping clears it; the store goes on working.
  FacePtr<ServerCronDaemon> cron = Make<ServerCronDaemon>();
  EXPECT_EQ(ServerCronDaemon::kNever, cron->Run());
  EXPECT_EQ(0u, strays());
  FacePtr<LibDevQxTbx2> tbx = Make<LibDevQxTbx2>();
  tbx->WriteTemplates(kTbxKeepEnabled, {Change(Entry("cy", 3, 'c'), kTbxAdd)}, BaseString(""));
  EXPECT_EQ(3u, store.Read().entries.size());
}

// Every template belongs to the account that stored it: another account
// sees, adds and removes only its own and switches nothing; a refused
// change leaves the file as it was. A store written before owners were
// kept is root's.
TEST_F(SensorTest, PowerOnTemplatesBelongToTheAccountThatStoredThem) {
  sensorsim::PowerOnStore store;
  {
    Binary old;  // version 1: no owners
    WriteArchive w(old, ARCHIVE_FORMAT_DEFAULT);
    const TbxEntry e = Entry("root", 1, 'r');
    w << uint32_t{0x4F504D46} << uint32_t{1} << uint32_t{8} << uint32_t{1} << Binary() << BaseString("")
      << uint32_t{1} << e.userId << e.finger << e.data << e.flags;
    std::ofstream(store.Path(), std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(old.GetData()), old.GetSize());
  }
  const sensorsim::StoreCaller other{65534, false};
  const TbxEntry rootsOwn = Entry("root", 1, 'r'), mine = Entry("root", 2, 'm');
  EXPECT_TRUE(sensorsim::VisibleTo(store.Read(), other).entries.empty());
  const sensorsim::PowerOnData added =
      store.Update(kTbxKeepEnabled, {Change(mine, kTbxAdd)}, BaseString(""), other);
  ASSERT_EQ(2u, added.entries.size());
  EXPECT_EQ(0u, sensorsim::OwnerOf(added, 0));
  EXPECT_EQ(65534u, sensorsim::OwnerOf(added, 1));
  const sensorsim::PowerOnData seen = sensorsim::VisibleTo(store.Read(), other);
  ASSERT_EQ(1u, seen.entries.size());
  EXPECT_EQ(2u, seen.entries[0].finger);
  // Its label "root" gave way to its own name, and root's view names its
  // owner; root's own template stays as it was labelled.
  const std::string name = sensorsim::OwnerName(65534);
  EXPECT_EQ(name, seen.entries[0].userId.c_str());
  const sensorsim::PowerOnData roots = sensorsim::VisibleTo(store.Read(), sensorsim::StoreCaller{});
  ASSERT_EQ(2u, roots.entries.size());
  EXPECT_STREQ("root", roots.entries[0].userId.c_str());
  EXPECT_EQ(name + " (owner " + name + ")", roots.entries[1].userId.c_str());

  const std::string before = fmtest::ReadFile(store.Path());
  struct Refused {
    const char* what;
    uint32_t enabled;
    std::vector<TbxUpdateRecord> changes;
    const char* text;
  } const refused[] = {
      {"switch off", 0, {}, ""},
      {"remove root's", kTbxKeepEnabled, {Change(mine, kTbxAdd), Change(rootsOwn, kTbxRemove)}, ""},
      {"store text", kTbxKeepEnabled, {}, "mine"},
  };
  for (const Refused& r : refused) {
    try {
      store.Update(r.enabled, r.changes, BaseString(r.text), other);
      ADD_FAILURE() << r.what << " accepted";
    } catch (const Error& e) {
      EXPECT_EQ(ERROR_SENSOR_STORE_ACCESS, e.GetCode()) << r.what;
    }
    EXPECT_EQ(before, fmtest::ReadFile(store.Path())) << r.what;
  }
  // Its own go; root's matched template stays unknown to it.
  store.Update(kTbxKeepEnabled, {Change(seen.entries[0], kTbxRemove)}, BaseString(""), other);
  sensorsim::PowerOnData d = store.Read();
  ASSERT_EQ(1u, d.entries.size());
  d.matched = rootsOwn.data;
  store.Write(d);
  EXPECT_TRUE(store.MatchedTemplate(true, other).IsEmpty());
  EXPECT_TRUE(store.MatchedTemplate(false) == rootsOwn.data);
  // The library decides for the account its caller acts for.
  {
    const plat::CallAs as(65534);
    uint32_t enabled = 0;
    std::vector<TbxEntry> entries;
    Make<LibDevQxTbx2>()->ReadTemplates(enabled, entries);
    EXPECT_TRUE(entries.empty());
    EXPECT_THROW(Make<LibDevQxTbx2>()->WriteTemplates(0, {}, BaseString("")), Error);
  }
  // An administrator switches and removes anything.
  store.Update(0, {Change(rootsOwn, kTbxRemove)}, BaseString(""), sensorsim::StoreCaller{});
  EXPECT_TRUE(store.Read().entries.empty());
}

// An account that is no administrator fills at most a quarter of the slots,
// and such accounts together leave the last quarter to an administrator;
// each sees the slots the others' templates leave. An administrator removes
// another's template as his view shows it.
TEST_F(SensorTest, OrdinaryAccountsHoldAShareAndLeaveRoomForAnAdministrator) {
  sensorsim::PowerOnStore store;
  store.Write(sensorsim::PowerOnData{});  // 8 slots
  auto add = [&](uint32_t uid, char fill) {
    const bool administrator = uid == 0;
    store.Update(kTbxKeepEnabled, {Change(Entry("root", 1, fill), kTbxAdd)}, BaseString(""),
                 sensorsim::StoreCaller{uid, administrator});
  };
  struct Step {
    uint32_t uid;
    bool taken;
  } const steps[] = {
      {65534, true}, {65534, true},  {65534, false},  // its share of 2 is full
      {65533, true}, {65533, true},  {65532, true},
      {65532, true}, {65531, false},  // the last 2 slots are an administrator's
      {0, true},     {0, true},
  };
  char fill = 'a';
  for (const Step& s : steps) {
    SCOPED_TRACE(std::to_string(s.uid) + " adding '" + fill + "'");
    const std::string before = fmtest::ReadFile(store.Path());
    try {
      add(s.uid, fill);
      EXPECT_TRUE(s.taken) << "taken";
    } catch (const Error& e) {
      EXPECT_FALSE(s.taken) << e.Format().c_str();
      EXPECT_EQ(ERROR_SENSOR_STORE_FULL, e.GetCode());
      EXPECT_EQ(before, fmtest::ReadFile(store.Path()));
    }
    ++fill;
  }
  EXPECT_EQ(8u, store.Read().entries.size());
  // 6 of the 8 slots hold other accounts' templates, 2 its own: none free.
  const sensorsim::PowerOnData seen =
      sensorsim::VisibleTo(store.Read(), sensorsim::StoreCaller{65534, false});
  EXPECT_EQ(2u, seen.capacity);
  EXPECT_EQ(2u, seen.entries.size());

  const sensorsim::PowerOnData roots = sensorsim::VisibleTo(store.Read(), sensorsim::StoreCaller{});
  store.Update(kTbxKeepEnabled, {Change(roots.entries[0], kTbxRemove)}, BaseString(""),
               sensorsim::StoreCaller{});
  EXPECT_EQ(7u, store.Read().entries.size());
}

TEST_F(SensorTest, DamagedStoreFilesAreRefused) {
  sensorsim::PowerOnStore store;
  sensorsim::PowerOnData d;
  d.enabled = 1;
  d.entries = {Entry("ann", 1, 'a'), Entry("bob", 2, 'b')};
  store.Write(d);
  const std::string good = fmtest::ReadFile(store.Path());
  std::vector<std::string> bad;
  for (size_t cut : {size_t(0), size_t(5), size_t(20), good.size() / 2, good.size() - 1})
    bad.push_back(good.substr(0, cut));
  bad.push_back(good + "x");
  std::string flipped = good;
  flipped[6] ^= 0x40;  // inside the magic number or version
  bad.push_back(flipped);
  for (const std::string& b : bad) {
    SCOPED_TRACE(b.size());
    std::ofstream(store.Path(), std::ios::binary | std::ios::trunc) << b;
    try {
      store.Read();
      ADD_FAILURE() << "accepted";
    } catch (const Error& e) {
      EXPECT_EQ(ERROR_SENSOR_STORE, OldestCode(e));
    }
  }
}

TEST_F(SensorTest, AnotherProcessSeesTheSameSensor) {
  // The "service" grabs in its own process; the user puts the finger on.
  int out = -1;
  const int pid = fmtest::SpawnWithOutput({fmtest::BinPath("sensor_child"), "grab", gPluginDir}, &out);
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(fmtest::ReadLines(out, 1, 60s));
  sensorsim::Spool spool;
  const sensorsim::Image img = sensorsim::MadeUpFinger(9, 3);
  spool.PutFinger(img, 1, false);
  std::string text;
  char buf[256];
  for (ssize_t n; (n = read(out, buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
  close(out);
  EXPECT_EQ(0, fmtest::Wait(pid));
  EXPECT_NE(std::string::npos, text.find("finger 288 384 " +
                                         std::to_string(Digest(img.pixels.data(), img.pixels.size())) + "\n"))
      << text;
  // It took the finger: the sensor is empty again.
  FacePtr<LibDevQx> lib = Make<LibDevQx>();
  MatchAlgImage seen;
  lib->Grab(seen, kGrabPolling);
  EXPECT_TRUE(seen.pixels.IsEmpty());
}

// On a disk full to the last byte the power-on store and the sensor's spool
// say why they cannot write and which file (they named the file, or not
// even that, and no reason).
TEST_F(SensorTest, OnAFullDiskTheStoreAndTheSpoolNameTheCauseAndTheFile) {
  fmtest::SmallDisk disk(SensorDir(), size_t{512} << 10);
  if (!disk.Active()) GTEST_SKIP() << disk.Why();
  std::string err;
  ASSERT_EQ(std::optional<int>(0), ToolWithin({"poweron", "enable"}, &err)) << err;
  disk.Fill();
  const struct {
    std::vector<std::string> args;
    std::string file;
  } cases[] = {
      {{"poweron", "disable"}, SensorDir() + "/poweron.dat"},
      {{"touch", "--finger", "3"}, SensorDir() + "/img-"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(std::optional<int>(1), ToolWithin(c.args, &err)) << c.args[0] << ": " << err;
    EXPECT_NE(std::string::npos, err.find("There is not enough space on the disk.")) << err;
    EXPECT_NE(std::string::npos, err.find(c.file)) << err;
  }
}

}  // namespace
