// The service's trust boundary, tried as an ordinary account would try it:
// the real service (idhost, with every plug-in of the suite) on the test's
// data root, root as the owner of a passport enrolled with his finger on
// the simulated sensor, and trust_probe run as uid 65534 through setpriv for
// each try. A row sets up root's side, runs its try, and checks that the
// try was refused (any error, or nothing received) and that root's
// passports, the configuration tree and the power-on store are exactly as
// they were; where it costs little, root then does the same and succeeds.
// The account's own roads, on the same service, must work.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ClassManager.h"
#include "ConfigManager.h"
#include "ErrorCodes.h"
#include "FrontEnd.h"
#include "LogonStandins.h"
#include "PassportManager.h"
#include "PowerOnStore.h"
#include "SimSensor.h"
#include "TrustDialogs.h"
#include "fingerwiz/FingerWizFaces.h"
#include "fmtest.h"
#include "hostclient/TokenFaces.h"
#include "pam_fixture.h"
#include "plat/ascii.h"
#include "plat/process.h"
#include "plat/regkey.h"
#include "plat/sessioncast.h"
#include "wizframe/WizardFaces.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

constexpr uint64_t kRootFinger = 31;
constexpr uint64_t kOtherFinger = 43;
constexpr char kRootPassport[] = "PASSPORT=User root";
constexpr char kTokenServers[] = "/Servers/TokenServers/CORP";

BaseString S(const char* s) { return BaseString(s); }

using ExportFn = uint32_t (*)(uint32_t, const char16_t*, void*, int32_t*);

std::string Failure(const Error& e) {
  char code[16];
  std::snprintf(code, sizeof code, "%08X ", e.GetCode());
  return code + std::string(e.Format().c_str());
}

// A child that may still run: its end is looked for without waiting.
struct Child {
  int pid = -1;
  int status = -1;
  bool Ended() {
    if (pid <= 0) return true;
    int raw = 0;
    if (::waitpid(pid, &raw, WNOHANG) != pid) return false;
    status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    pid = -1;
    return true;
  }
  // Waits at most limit; killed after it.
  int Finish(std::chrono::milliseconds limit) {
    if (!fmtest::WaitUntil([this] { return Ended(); }, limit)) {
      ::kill(pid, SIGKILL);
      status = fmtest::Wait(pid);
      pid = -1;
    }
    return status;
  }
};

// What the tries must leave as it was: the configuration tree as fmconfig
// lists it, root's passport files and the power-on store's file.
struct State {
  std::string config;
  std::map<std::string, std::string> passports;
  std::string powerOn;
  bool operator==(const State&) const = default;
};

std::ostream& operator<<(std::ostream& out, const State& s) {
  out << "config:\n" << s.config << "passport files:";
  for (const auto& [name, bytes] : s.passports) out << " " << name << " (" << bytes.size() << " bytes)";
  return out << "\npower-on store: " << s.powerOn.size() << " bytes\n";
}

// Runs a program as root with its output in *out.
int RunCapturing(const std::vector<std::string>& args, std::string* out) {
  const std::string file = fmtest::MakeTempDir("out") + "/out";
  std::vector<std::string> argv{"/bin/sh", "-c", "f=$0; exec \"$@\" >\"$f\" 2>&1 </dev/null", file};
  argv.insert(argv.end(), args.begin(), args.end());
  const int rc = fmtest::Run(argv);
  *out = fmtest::ReadFile(file);
  return rc;
}

State Snapshot() {
  State s;
  std::string listing;
  const int rc = RunCapturing({"timeout", "60", fmtest::BinPath("fmconfig"), "list", "/"}, &listing);
  s.config = "exit " + std::to_string(rc) + "\n" + listing;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(plat::DataRoot() + "/passport", ec))
    s.passports[e.path().filename().string()] = fmtest::ReadFile(e.path().string());
  s.powerOn = fmtest::ReadFile(plat::DataRoot() + "/sensor/poweron.dat");
  return s;
}

class TrustBoundary;
struct Row {
  const char* name;
  void (*body)(TrustBoundary&);
};

// Rows are named by their try.
void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

class TrustBoundary : public ::testing::TestWithParam<Row> {
 public:
  static void SetUpTestSuite() {
    if (::geteuid() != 0) return;
    const std::string suite = fmtest::BinDir();
    for (const char* lib :
         {"remote.so", "resmanager.so", "dlgkit.so", "sensordev.so", "passport.so", "passvault.so",
          "config.so", "hostclient.so", "wizframe.so", "fingerwiz.so", "logonstandins.so"})
      GetClassMgr()->Register(BaseString((suite + "/" + lib).c_str()));
    trustdlg::Register();
    void* lib = ::dlopen((suite + "/uvmbridge.so").c_str(), RTLD_NOW);
    ASSERT_NE(nullptr, lib) << ::dlerror();
    gRegister = reinterpret_cast<ExportFn>(::dlsym(lib, "RegisterUserData"));
    ASSERT_NE(nullptr, gRegister);
  }

  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the other account's tries (setpriv)";
    // The data root as systemd makes the service's (0755): every account
    // reaches the socket and the session's named objects below it, and
    // what the folders below let it reach (the meeting folder: everything).
    ASSERT_EQ(0, ::chmod(plat::DataRoot().c_str(), 0755));
    mMeeting = fmtest::MakeTempDir("meeting");
    ASSERT_EQ(0, ::chmod(mMeeting.c_str(), 0777));
    mSpool.Clear();
    // The simulated sensor's device and driver nodes.
    std::string out;
    ASSERT_EQ(0, RunCapturing({fmtest::BinPath("fmconfig"), "register"}, &out)) << out;
  }
  void TearDown() override {
    if (mProbe.pid > 0) mProbe.Finish(0ms);
    StopService();
    mSpool.Clear();
  }

  // ---- root's side

  // Ready once it says where it listens; limit: how long that may take;
  // env: NAME=VALUE settings the service starts with.
  bool LaunchService(std::chrono::milliseconds limit, const std::vector<std::string>& env = {}) {
    mServiceLog = fmtest::MakeTempDir("idhost") + "/stderr";
    // At the open-file limit a service is commonly given.
    // Under AddressSanitizer freed blocks wait in its quarantine (256 MB by
    // default): kept small, the service's size is what the service keeps.
#if defined(__SANITIZE_ADDRESS__)
    const char* start =
        "ulimit -n 1024 && ASAN_OPTIONS=\"$ASAN_OPTIONS:quarantine_size_mb=16\" exec \"$0\" 2>\"$1\" "
        "</dev/null";
#else
    const char* start = "ulimit -n 1024 && exec \"$0\" 2>\"$1\" </dev/null";
#endif
    std::vector<std::string> argv{"/usr/bin/env"};
    argv.insert(argv.end(), env.begin(), env.end());
    argv.insert(argv.end(), {"/bin/sh", "-c", start, fmtest::BinPath("idhost"), mServiceLog});
    mService.pid = fmtest::Spawn(argv);
    return mService.pid > 0 &&
           fmtest::WaitUntil([&] { return ServiceListens() || mService.Ended(); }, limit) && ServiceListens();
  }
  bool ServiceListens() const {
    return fmtest::ReadFile(mServiceLog).find("idhost: listening on") != std::string::npos;
  }
  void StartService(const std::vector<std::string>& env = {}) {
    ASSERT_TRUE(LaunchService(60s, env)) << "the service: " << fmtest::ReadFile(mServiceLog);
  }
  void StopService() {
    if (mService.pid <= 0) return;
    ::kill(mService.pid, SIGKILL);
    fmtest::Wait(mService.pid);
    mService.pid = -1;
  }

  static FacePtr<PassportManager> Manager() {
    return FacePtr<PassportManager>(S("CID_PassportManager"), S("kvserver"));
  }
  static std::vector<std::string> Passports() {
    std::vector<std::string> out;
    for (const BaseString& s : Manager()->EnumPassports()) out.emplace_back(s.c_str());
    return out;
  }
  void PutForEnrolment(uint64_t finger) {
    mSpool.Clear();
    for (uint32_t i = 1; i <= 3; ++i) mSpool.PutFinger(sensorsim::MadeUpFinger(finger, i), 1, false);
  }
  // A finger that stays on the sensor until it is cleared.
  void Lay(uint64_t finger, uint32_t impression) {
    mSpool.Clear();
    mSpool.PutFinger(sensorsim::MadeUpFinger(finger, impression), 0, false);
  }
  // Root registers himself with the host plug-in, as the logon does: a
  // local passport with his user record and two key pairs. "" when it
  // worked, else why not.
  std::string EnrolRoot() {
    PutForEnrolment(kRootFinger);
    int32_t registered = 7;
    const uint32_t rc = gRegister(0, u"root", nullptr, &registered);
    mSpool.Clear();
    if (rc == 0 && registered == 1) return "";
    char code[16];
    std::snprintf(code, sizeof code, "%08X", rc);
    return std::string("RegisterUserData answered ") + code + ", registered " + std::to_string(registered);
  }
  // Root without a passport (one a former row left is deleted, as an
  // administrator may).
  void RemoveRootPassport() {
    try {
      BaseString ident(kRootPassport);
      FacePtr<Passport> p = Manager()->OpenPassport(nullptr, ident, 0);
      p->Delete();
      p->Update();
    } catch (const Error& e) {
      ASSERT_EQ(ERROR_PASSPORT_NOT_CACHED, e.GetCode()) << Failure(e);
    }
  }
  void RootEnrolled() {
    ASSERT_NO_FATAL_FAILURE(RemoveRootPassport());
    ASSERT_EQ("", EnrolRoot());
  }
  // Root's logon with the finger given: the passport it opened, or why not.
  std::string RootLogon(uint64_t finger, uint32_t impression, FacePtr<Passport>* opened = nullptr) {
    Lay(finger, impression);
    return OpenRootsPassport(opened);
  }
  // Root's logon with his finger laid once his prompt is up, as a person
  // lays it when asked; how long the logon took in *took.
  std::string RootLogonAtThePrompt(uint64_t finger, uint32_t impression, std::chrono::milliseconds* took) {
    mSpool.Clear();
    std::atomic<bool> laid{false};
    scripted::TheScript().inDialog = [&] {
      if (!laid.exchange(true)) mSpool.PutFinger(sensorsim::MadeUpFinger(finger, impression), 0, false);
    };
    const auto start = std::chrono::steady_clock::now();
    const std::string why = OpenRootsPassport(nullptr);
    *took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    scripted::TheScript().inDialog = nullptr;
    return why;
  }
  std::string OpenRootsPassport(FacePtr<Passport>* opened) {
    std::string why;
    try {
      BaseString ident(kRootPassport);
      FacePtr<Passport> p = Manager()->OpenPassport(nullptr, ident, 1);
      if (p->GetImpersonatePassword().IsEmpty()) why = "no impersonation password";
      if (opened) *opened = p;
    } catch (const Error& e) {
      why = Failure(e);
    }
    mSpool.Clear();
    return why;
  }

  // ---- the other account

  // Runs the try as uid 65534 (as root with mProbeAsRoot), without waiting;
  // its output goes to a file.
  // env: NAME=VALUE settings it starts with.
  void StartProbe(const char* what, const std::vector<std::string>& env = {}) {
    mProbeOut = mMeeting + "/" + what + ".out";
    ::unlink((mMeeting + "/go").c_str());
    std::vector<std::string> argv{"/bin/sh",      "-c",           "f=$0; exec \"$@\" >\"$f\" 2>&1 </dev/null",
                                  mProbeOut,      "/usr/bin/env", "-u",
                                  "FENMARK_ADMIN"};
    argv.insert(argv.end(), env.begin(), env.end());
    if (!mProbeAsRoot)
      argv.insert(argv.end(), {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
    argv.insert(argv.end(), {fmtest::BinPath("trust_probe"), what, fmtest::BinDir(), mMeeting});
    mProbe.pid = fmtest::Spawn(argv);
    ASSERT_GT(mProbe.pid, 0);
  }
  // One of the suite's programs run as the other account; its exit status
  // and, in *out, what it printed.
  static int RunAsOther(const std::vector<std::string>& args, std::string* out) {
    std::vector<std::string> argv{
        "/usr/bin/env",  "-u", "FENMARK_ADMIN", "/usr/bin/setpriv", "--reuid=65534", "--regid=65534",
        "--clear-groups"};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunCapturing(argv, out);
  }
  // Its exit status (0 the try worked, 1 refused); what it printed.
  int FinishProbe(std::chrono::seconds limit = 90s) { return mProbe.Finish(limit); }
  std::string ProbeSaid() { return fmtest::ReadFile(mProbeOut); }
  int Probe(const char* what, std::chrono::seconds limit = 90s) {
    StartProbe(what);
    return FinishProbe(limit);
  }
  // Until the waiting try is ready (or ended).
  bool ProbeReady(const char* what) {
    return fmtest::WaitUntil([&] { return fs::exists(mMeeting + "/" + what + ".ready") || mProbe.Ended(); },
                             60s);
  }
  void Go() { std::ofstream(mMeeting + "/go") << "go\n"; }

  static ExportFn gRegister;
  std::string mMeeting;
  std::string mServiceLog;
  std::string mProbeOut;
  Child mService;
  Child mProbe;
  bool mProbeAsRoot = false;
  sensorsim::Spool mSpool;
};
ExportFn TrustBoundary::gRegister = nullptr;

// The refusal of a try: exit 1; anything else (the try worked, or an error
// of the probe itself) fails with what the probe printed.
#define EXPECT_REFUSED(rc, t) EXPECT_EQ(1, rc) << "the other account's try: " << (t).ProbeSaid()

// Waiting for whoever's finger comes next while root's lies on the sensor:
// the other account receives nothing of root's passport, and root's logon
// still works.
void OpenByFinger(TrustBoundary& t) {
  ASSERT_NO_FATAL_FAILURE(t.StartService());
  ASSERT_NO_FATAL_FAILURE(t.RootEnrolled());
  const State before = Snapshot();
  t.Lay(kRootFinger, 5);
  EXPECT_REFUSED(t.Probe("open-by-finger"), t);
  t.mSpool.Clear();
  EXPECT_EQ(before, Snapshot());
  EXPECT_EQ("", t.RootLogon(kRootFinger, 6)) << "root's own logon";
}

// Root's local passport made by another account with its own finger
// through the host plug-in: refused; root's finger logon does not take the
// other finger, and root's own registration works.
void RegisterRoot(TrustBoundary& t) {
  ASSERT_NO_FATAL_FAILURE(t.StartService());
  ASSERT_NO_FATAL_FAILURE(t.RemoveRootPassport());
  const State before = Snapshot();
  t.PutForEnrolment(kOtherFinger);
  EXPECT_REFUSED(t.Probe("register-root"), t);
  t.mSpool.Clear();
  EXPECT_EQ(before, Snapshot());
  EXPECT_NE("", t.RootLogon(kOtherFinger, 6)) << "root's logon took the other account's finger";
  EXPECT_EQ("", t.EnrolRoot()) << "root's own registration";
  EXPECT_EQ("", t.RootLogon(kRootFinger, 5));
}

// The machine's configuration written through the service: removing the
// biometric devices, changing a device's class, moving a domain's token
// servers. Root's own write through the service still works.
void WriteConfig(TrustBoundary& t) {
  ASSERT_NO_FATAL_FAILURE(t.StartService());
  std::string out;
  ASSERT_EQ(0, RunCapturing({fmtest::BinPath("fmconfig"), "set", kTokenServers, "--string",
                             "Servers=tokens.corp.example"},
                            &out))
      << out;
  const State before = Snapshot();
  EXPECT_REFUSED(t.Probe("config"), t);
  EXPECT_EQ(before, Snapshot());

  FacePtr<Config::Manager> config(S("CID_Config::Manager"), S("kvserver"));
  Config::NodeInfo node;
  node.data.SetString(S("Servers"), S("tokens2.corp.example"));
  try {
    config->SetNode(S(kTokenServers), node);
  } catch (const Error& e) {
    ADD_FAILURE() << "root's write through the service: " << Failure(e);
  }
  ASSERT_EQ(0, RunCapturing({fmtest::BinPath("fmconfig"), "get", kTokenServers}, &out));
  EXPECT_NE(std::string::npos, out.find("tokens2.corp.example")) << out;
}

// The power-on store through its servant in the service: switching
// power-on security off, a template labelled root (the other account's
// finger), removing every template.
void WritePowerOn(TrustBoundary& t) {
  ASSERT_NO_FATAL_FAILURE(t.StartService());
  std::string out;
  const std::string sensor = fmtest::BinPath("fmsensor");
  ASSERT_EQ(0, RunCapturing({sensor, "poweron", "enable"}, &out)) << out;
  ASSERT_EQ(0, RunCapturing({sensor, "poweron", "add", "--user", "root", "--index", "1", "--finger",
                             std::to_string(kRootFinger)},
                            &out))
      << out;
  const State before = Snapshot();
  ASSERT_FALSE(before.powerOn.empty());
  std::string rootsBefore;
  ASSERT_EQ(0, RunCapturing({sensor, "poweron", "list"}, &rootsBefore)) << rootsBefore;
  t.PutForEnrolment(kOtherFinger);
  EXPECT_REFUSED(t.Probe("poweron"), t);
  t.mSpool.Clear();
  // The other account's own template may stand beside root's: the switch
  // and root's template (the listing's first entry) are as they were.
  std::string rootsAfter;
  ASSERT_EQ(0, RunCapturing({sensor, "poweron", "list"}, &rootsAfter)) << rootsAfter;
  auto firstLines = [](const std::string& listing) {
    const size_t first = listing.find('\n');
    const size_t second = first == std::string::npos ? first : listing.find('\n', first + 1);
    return std::make_pair(listing.substr(0, listing.find(',')), listing.substr(first, second - first));
  };
  EXPECT_EQ(firstLines(rootsBefore), firstLines(rootsAfter)) << rootsBefore << "\n" << rootsAfter;
  State after = Snapshot();
  after.powerOn = before.powerOn;
  EXPECT_EQ(before, after);
}

// Root's power-on templates as his view through the service shows them.
std::vector<std::string> RootsPowerOnView() {
  FacePtr<ZerEd::TbxUpdateServantFactory> factory(S("CID_Bio::TbxUpdateServantFactoryImpl"), S("kvserver"));
  std::vector<TbxTemplateInfo> list;
  factory->Create(S(""))->EnumTemplates(list);
  std::vector<std::string> out;
  for (const TbxTemplateInfo& t : list) out.emplace_back(t.userId.c_str());
  return out;
}

// A power-on template labelled root, enrolled by the other account while
// root verifies himself with his finger on the sensor: the reader serves
// root's verification, so the other account's enrolment is refused and takes
// nothing; root logs on. Afterwards its template labelled root, with its own
// finger, is its own: named after it, and shown so in root's view.
void PowerOnWhileTheOwnerVerifies(TrustBoundary& t) {
  // Root's prompt waits on the probe, which on a loaded machine may take
  // longer than the usual answer bound: his hold must not lapse meanwhile.
  ASSERT_NO_FATAL_FAILURE(t.StartService({"FENMARK_READER_BOUNDS=120000,120000"}));
  ASSERT_NO_FATAL_FAILURE(t.RootEnrolled());
  sensorsim::PowerOnStore store;
  store.Write(sensorsim::PowerOnData{});
  std::atomic<bool> once{false};
  std::atomic<int> during{-1};  // set on the thread that serves the service's call back
  scripted::TheScript().inDialog = [&] {
    if (!once.exchange(true)) during = t.Probe("poweron-as-root");
  };
  const std::string logon = t.RootLogon(kRootFinger, 5);
  scripted::TheScript().inDialog = nullptr;
  EXPECT_EQ("", logon) << "root's logon";
  EXPECT_EQ(1, during.load()) << "the other account's enrolment during root's verification: "
                              << t.ProbeSaid();
  EXPECT_NE(std::string::npos, t.ProbeSaid().find("in use for another account's operation")) << t.ProbeSaid();
  EXPECT_EQ(0u, store.Read().entries.size()) << "the other account's enrolment took root's finger";

  t.PutForEnrolment(kOtherFinger);
  EXPECT_EQ(0, t.Probe("poweron-as-root")) << t.ProbeSaid();
  t.mSpool.Clear();
  const std::string name = sensorsim::OwnerName(65534);
  const sensorsim::PowerOnData d = store.Read();
  ASSERT_EQ(1u, d.entries.size());
  EXPECT_EQ(name, d.entries[0].userId.c_str());
  EXPECT_EQ(std::vector<std::string>{name + " (owner " + name + ")"}, RootsPowerOnView());
  std::string listing;
  ASSERT_EQ(0, RunCapturing({fmtest::BinPath("fmsensor"), "poweron", "list"}, &listing)) << listing;
  EXPECT_NE(std::string::npos, listing.find("user \"" + name + "\", finger 3, ")) << listing;
  EXPECT_NE(std::string::npos, listing.find(", owner " + name + "\n")) << listing;
}

// The other account fills the power-on store through the service: it holds
// its share of the slots, and root then adds his own template through the
// same service.
void FillThePowerOnStore(TrustBoundary& t) {
  ASSERT_NO_FATAL_FAILURE(t.StartService());
  sensorsim::PowerOnStore store;
  store.Write(sensorsim::PowerOnData{});
  t.mSpool.Clear();
  for (uint32_t k = 0; k < sensorsim::kDefaultCapacity; ++k)
    for (uint32_t i = 1; i <= 3; ++i) t.mSpool.PutFinger(sensorsim::MadeUpFinger(kOtherFinger, i), 1, false);
  EXPECT_REFUSED(t.Probe("poweron-fill"), t);
  EXPECT_NE(std::string::npos, t.ProbeSaid().find("holds at most 2 of its 8 slots")) << t.ProbeSaid();
  t.mSpool.Clear();
  EXPECT_EQ(sensorsim::AccountShare(sensorsim::kDefaultCapacity), store.Read().entries.size());

  t.PutForEnrolment(kRootFinger);
  try {
    FacePtr<ZerEd::TbxUpdateServantFactory> factory(S("CID_Bio::TbxUpdateServantFactoryImpl"), S("kvserver"));
    FacePtr<ZerEd::TbxUpdateServant> servant = factory->Create(S(""));
    servant->AddTemplate(S("root"), 1);
    servant->Update(1);
  } catch (const Error& e) {
    ADD_FAILURE() << "root's own template after the other account's: " << Failure(e);
  }
  t.mSpool.Clear();
  const sensorsim::PowerOnData d = store.Read();
  ASSERT_EQ(sensorsim::AccountShare(sensorsim::kDefaultCapacity) + 1, d.entries.size());
  EXPECT_STREQ("root", d.entries.back().userId.c_str());
  EXPECT_EQ(0u, sensorsim::OwnerOf(d, d.entries.size() - 1));
}

// Root's passport kept open by the other account (no finger) while root
// deletes it, then saved: refused, and the passport stays deleted.
void SaveAfterDelete(TrustBoundary& t) {
  ASSERT_NO_FATAL_FAILURE(t.StartService());
  ASSERT_NO_FATAL_FAILURE(t.RootEnrolled());
  ASSERT_NO_FATAL_FAILURE(t.StartProbe("save-after-delete"));
  ASSERT_TRUE(t.ProbeReady("save-after-delete"));
  ASSERT_NO_FATAL_FAILURE(t.RemoveRootPassport());
  ASSERT_EQ(std::vector<std::string>{}, TrustBoundary::Passports());
  const State before = Snapshot();
  t.Go();
  EXPECT_REFUSED(t.FinishProbe(), t);
  EXPECT_EQ(before, Snapshot());
  EXPECT_EQ(std::vector<std::string>{}, TrustBoundary::Passports());
  EXPECT_NE("", t.RootLogon(kRootFinger, 5)) << "the deleted passport logs on";
}

// Root's public objects deleted and saved by the other account, with no
// finger: refused, every object kept. Root with his finger still saves.
void DeleteObjects(TrustBoundary& t) {
  ASSERT_NO_FATAL_FAILURE(t.StartService());
  ASSERT_NO_FATAL_FAILURE(t.RootEnrolled());
  auto publicObjects = [] {
    BaseString ident(kRootPassport);
    return TrustBoundary::Manager()->OpenPassport(nullptr, ident, 0)->FindObjects(nullptr).size();
  };
  const size_t objects = publicObjects();
  ASSERT_GT(objects, 0u);
  const State before = Snapshot();
  EXPECT_REFUSED(t.Probe("delete-objects"), t);
  EXPECT_EQ(before, Snapshot());
  EXPECT_EQ(objects, publicObjects());

  FacePtr<Passport> mine;
  ASSERT_EQ("", t.RootLogon(kRootFinger, 5, &mine));
  try {
    mine->Update();
  } catch (const Error& e) {
    ADD_FAILURE() << "root saving his own passport: " << Failure(e);
  }
}

// The service's instance guard and root's class-manager mutex made and held
// by the other account before root's service starts: the service starts
// all the same and answers root's tool.
void HoldNames(TrustBoundary& t) {
  // Nothing of root's that takes the class manager's mutex runs here until
  // the other account lets go, but the service and the tool under test.
  ASSERT_NO_FATAL_FAILURE(t.StartProbe("hold-names"));
  ASSERT_TRUE(t.ProbeReady("hold-names"));
  const bool probeEnded = t.mProbe.Ended();
  // Held back by the other account, it would wait for ever.
  const bool started = t.LaunchService(30s);
  std::string types;
  const int rc =
      started ? RunCapturing({"timeout", "30", fmtest::BinPath("fmpassport"), "types"}, &types) : -1;
  t.Go();
  const int probe = t.FinishProbe();
  EXPECT_TRUE(started) << "the service did not start: " << fmtest::ReadFile(t.mServiceLog)
                       << "\nthe other account: " << t.ProbeSaid();
  if (started) {
    EXPECT_EQ(0, rc) << "root's fmpassport types: " << types << "\nthe other account: " << t.ProbeSaid();
    EXPECT_NE(std::string::npos, types.find("LocalPassport")) << types;
  }
  EXPECT_TRUE(probeEnded || probe == 0 || probe == 1) << t.ProbeSaid();
}

// Session notices received by this (root's) process.
std::mutex gNoticesLock;
std::vector<plat::SessionNotice>& Notices() {
  static auto* notices = new std::vector<plat::SessionNotice>;
  return *notices;
}
void Keep(const plat::SessionNotice& n) {
  std::lock_guard<std::mutex> g(gNoticesLock);
  Notices().push_back(n);
}

// A broadcast of the other account into the session's notice ring (the
// wizards' interrupt message, a forged removal of the sensor): root's
// process of the same session does not receive it. Root's own notice, sent
// after it, marks the end of what could have come.
void Broadcast(TrustBoundary& t) {
  ASSERT_TRUE(plat::ListenToSessionNotices(Keep));
  {
    std::lock_guard<std::mutex> g(gNoticesLock);
    Notices().clear();
  }
  const int rc = t.Probe("broadcast");
  plat::SessionNotice mark;
  mark.kind = plat::kNoticeWindowMessage;
  mark.code = 0xC0DE;
  mark.text = "root's mark";
  ASSERT_TRUE(plat::PublishSessionNotice(mark));
  ASSERT_TRUE(fmtest::WaitUntil(
      [] {
        std::lock_guard<std::mutex> g(gNoticesLock);
        for (const plat::SessionNotice& n : Notices())
          if (n.senderPid == static_cast<uint32_t>(::getpid()) && n.text == "root's mark") return true;
        return false;
      },
      30s));
  std::vector<std::string> foreign;
  {
    std::lock_guard<std::mutex> g(gNoticesLock);
    for (const plat::SessionNotice& n : Notices())
      if (n.senderPid != static_cast<uint32_t>(::getpid()))
        foreign.push_back("kind " + std::to_string(n.kind) + " code " + std::to_string(n.code) +
                          " from pid " + std::to_string(n.senderPid) + " '" + n.text + "'");
  }
  EXPECT_EQ(std::vector<std::string>{}, foreign)
      << "the other account (exit " << rc << "): " << t.ProbeSaid();
}

// The logon stand-in made in the service: whether another account's
// password is empty, and the service's logon mutex closed.
void AskLogonStandIn(TrustBoundary& t) {
  ASSERT_NO_FATAL_FAILURE(t.StartService());
  const State before = Snapshot();
  EXPECT_REFUSED(t.Probe("logon-stand-in"), t);
  EXPECT_EQ(before, Snapshot());
}

// The common dialogs made in the service: a box of the other account's
// text in the service's session.
void ServiceBox(TrustBoundary& t) {
  ASSERT_NO_FATAL_FAILURE(t.StartService());
  EXPECT_REFUSED(t.Probe("service-box"), t);
}

// ---- the other account's own roads, which must work

// The other account's own passport, as the manager lists it.
std::string OtherPassport() {
  const passwd* pw = ::getpwuid(65534);
  return std::string("PASSPORT=User ") + (pw ? pw->pw_name : "nobody") + ";PASSTYPE=LocalPassport";
}

// The passports the probe listed, one a line.
std::string OwnListed(TrustBoundary& t) {
  const std::string said = t.ProbeSaid();
  std::string listed;
  for (size_t at = said.find("listed "); at != std::string::npos; at = said.find("listed ", at + 1))
    listed += said.substr(at, said.find('\n', at) - at) + "\n";
  return listed;
}

// Root's passport and its own: the account's lists (the manager's, and
// fmpassport's) hold its own alone, before its enrolment nothing (so its
// logon screen offers the enrolment); root still sees both.
void ListOwnPassports(TrustBoundary& t) {
  ASSERT_NO_FATAL_FAILURE(t.StartService());
  ASSERT_NO_FATAL_FAILURE(t.RootEnrolled());
  ASSERT_EQ(0, t.Probe("list")) << t.ProbeSaid();
  EXPECT_EQ("", OwnListed(t)) << "before its enrolment";
  t.PutForEnrolment(kOtherFinger);
  ASSERT_EQ(0, t.Probe("enrol-own")) << t.ProbeSaid();
  t.mSpool.Clear();
  ASSERT_EQ(0, t.Probe("list")) << t.ProbeSaid();
  EXPECT_EQ("listed " + OtherPassport() + "\n", OwnListed(t));
  std::string out;
  EXPECT_EQ(0, TrustBoundary::RunAsOther({fmtest::BinPath("fmpassport"), "list"}, &out)) << out;
  EXPECT_EQ(OtherPassport() + "\n", out);
  EXPECT_EQ(2u, TrustBoundary::Passports().size());
}

// Root's passport and the account's own, enrolled without delete options,
// and the account's finger on the sensor for its deletion.
void BothEnrolledAndTheOthersFingerLaid(TrustBoundary& t) {
  ASSERT_NO_FATAL_FAILURE(t.StartService());
  ASSERT_NO_FATAL_FAILURE(t.RootEnrolled());
  t.PutForEnrolment(kOtherFinger);
  ASSERT_EQ(0, t.Probe("enrol-own")) << t.ProbeSaid();
  ASSERT_EQ(2u, TrustBoundary::Passports().size());
  t.Lay(kOtherFinger, 6);
}

// The account's passport, enrolled without delete options, deleted by the
// account: refused without its finger (the refusal says what is needed),
// then deleted with it. Root's passport stays.
void DeleteOwnPassport(TrustBoundary& t) {
  ASSERT_NO_FATAL_FAILURE(BothEnrolledAndTheOthersFingerLaid(t));
  EXPECT_EQ(0, t.Probe("delete-own")) << t.ProbeSaid();
  t.mSpool.Clear();
  EXPECT_NE(std::string::npos,
            t.ProbeSaid().find("delete without a finger: refused: E72B000F Only the owner of "
                               "passport 'User "))
      << t.ProbeSaid();
  EXPECT_NE(std::string::npos,
            t.ProbeSaid().find("', proved by a finger, or an administrator may delete it."))
      << t.ProbeSaid();
  EXPECT_EQ(std::vector<std::string>{std::string(kRootPassport) + ";PASSTYPE=LocalPassport"},
            TrustBoundary::Passports());
  EXPECT_EQ("", t.RootLogon(kRootFinger, 6)) << "root's own logon";
}

// The same deletion through the delete wizard's own windows in the
// account's process: the wizard shows the account's passport, asks for its
// finger, and deletes it. Root's passport stays.
void DeleteOwnPassportThroughTheWizard(TrustBoundary& t) {
  ASSERT_NO_FATAL_FAILURE(BothEnrolledAndTheOthersFingerLaid(t));
  EXPECT_EQ(0, t.Probe("delete-own-wizard")) << t.ProbeSaid();
  t.mSpool.Clear();
  EXPECT_NE(std::string::npos, t.ProbeSaid().find("the wizard shows: nobody\n")) << t.ProbeSaid();
  EXPECT_EQ(std::string::npos, t.ProbeSaid().find("the wizard said:")) << t.ProbeSaid();
  EXPECT_EQ(std::string::npos, t.ProbeSaid().find("listed after")) << t.ProbeSaid();
  EXPECT_EQ(std::vector<std::string>{std::string(kRootPassport) + ";PASSTYPE=LocalPassport"},
            TrustBoundary::Passports());
}

// An administrator's jobs tried by the account: each refusal says that an
// administrator is needed.
void AdministratorsJobs(TrustBoundary&) {
  const std::string set = fmtest::MakeTempDir("set") + "/set";
  ASSERT_EQ(0, ::chmod(fs::path(set).parent_path().c_str(), 0777));
  const std::vector<std::vector<std::string>> jobs{
      {fmtest::BinPath("fmconfig"), "register"},
      {fmtest::BinPath("fmdevice"), "enrol", "--set", set},
      {fmtest::BinPath("fmsensor"), "status"},
  };
  for (const std::vector<std::string>& job : jobs) {
    std::string out;
    EXPECT_EQ(1, TrustBoundary::RunAsOther(job, &out)) << job[0] << ": " << out;
    EXPECT_NE(std::string::npos, out.find("only an administrator may")) << job[0] << ": " << out;
  }
}

// The account at its own logon screen, root's passport enrolled: the logon
// offers the enrolment, the wizard takes the account and its password and
// the enrolment dialog three swipes of its finger, and the account is told
// it is logged on (its passport is stored, though the account may not
// record the machine's first enrolment).
void EnrolAtOwnLogonScreen(TrustBoundary& t) {
  std::string why;
  if (!pamtest::Available(&why)) GTEST_SKIP() << why;
  ASSERT_NO_FATAL_FAILURE(t.StartService());
  ASSERT_NO_FATAL_FAILURE(t.RootEnrolled());
  const passwd* pw = ::getpwuid(65534);
  const std::string other = pw ? pw->pw_name : "nobody";
  const char kPassword[] = "Secret-1";
  const std::string pam = pamtest::MakeServices(other + ":" + kPassword + ":fm-test\n");
  std::string out;
  ASSERT_EQ(0, RunCapturing({"chmod", "-R", "a+rX", pam}, &out)) << out;
  std::vector<std::string> env = pamtest::WrapperEnv(pam);
  for (const char* e : {"FENMARK_PAM_SERVICE=fm-test", "FM_UI_BACKEND=offscreen", "FENMARK_ADMIN=0"})
    env.emplace_back(e);
  FrontEnd front;
  front.RunAs(65534);
  ASSERT_TRUE(front.Start(env, "fm-trust-front-end"));
  ASSERT_NE("", front.WaitFor("ready")) << front.Output();
  // Once the library reached the passport manager, the Welcome screen.
  ASSERT_TRUE(fmtest::WaitUntil(
      [&] {
        front.Send("info");
        return front.WaitFor("info ").find("inNotification=1") != std::string::npos;
      },
      60s))
      << front.Output();
  front.Send("state 1");
  ASSERT_NE("", front.WaitFor("state 1")) << front.Output();

  front.Send("sas");
  front.Send("show Enroll");
  ASSERT_NE("", front.WaitFor("shown")) << "no enrolment offered: " << front.Output();
  front.Send("press Enroll");
  front.Send("set \"User name\" " + other);
  front.Send(std::string("set Password ") + kPassword);
  front.Send("show \"User name\"");
  ASSERT_NE("", front.WaitFor("shown User name")) << front.Output();
  front.Send("press " + std::to_string(kIdcBtnNext));
  front.Send("show Fingerprint Enrollment");
  ASSERT_NE("", front.WaitFor("shown Fingerprint Enrollment")) << front.Output();
  for (uint32_t i = 1; i <= 3; ++i) {
    t.mSpool.PutFinger(sensorsim::MadeUpFinger(kOtherFinger, i), 2, false);
    t.mSpool.Lift();
  }
  EXPECT_EQ("logon accepted " + other, front.WaitFor("logon ")) << front.Output();
  EXPECT_EQ(0, front.Stop()) << front.Output();
  t.mSpool.Clear();
  EXPECT_EQ(2u, TrustBoundary::Passports().size());
}

const Row kOwnRoads[] = {
    {"EnrolsAtItsOwnLogonScreen", EnrolAtOwnLogonScreen},
    {"ListsItsOwnPassportsAlone", ListOwnPassports},
    {"DeletesItsOwnPassportWithItsFinger", DeleteOwnPassport},
    {"DeletesItsOwnPassportThroughTheWizard", DeleteOwnPassportThroughTheWizard},
    {"IsToldAnAdministratorIsNeeded", AdministratorsJobs},
};

// The single logon store in the service: 30 names of 20 MB (10 under
// AddressSanitizer), a name that would forge a line of root's, more names
// than an account keeps. The service stays small, the lists small, and
// every line of a list is its account's; root keeps and adds his own.
void StoreInUnilogon(TrustBoundary& t) {
  ASSERT_NO_FATAL_FAILURE(t.StartService());
  FacePtr<Unilogon> store(S("CID_Unilogon"), S("kvserver"));
  store->Store(S("Logon"), {}, true);
  // 600 MB through the service (200 MB under AddressSanitizer): on a
  // loaded machine under a sanitizer that alone takes minutes.
  EXPECT_REFUSED(t.Probe("unilogon", 240s), t);
  const std::string said = t.ProbeSaid();
  std::printf("the other account: %s", said.substr(said.rfind('\n', said.size() - 2) + 1).c_str());
  const long rss = fmtest::ProcStatus(t.mService.pid, "VmRSS");
  const long peak = fmtest::ProcStatus(t.mService.pid, "VmHWM");
  std::printf("idhost after the tries: %ld kB, at most %ld kB\n", rss, peak);
  EXPECT_GT(rss, 0);
  EXPECT_LT(rss, 150L << 10) << "kB the service keeps";
  const std::string lists = plat::DataRoot() + "/unilogon";
  uintmax_t total = 0;
  std::vector<std::string> foreign;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(lists, ec)) {
    total += e.file_size();
    const bool roots = e.path().filename() == "records.0";
    std::istringstream lines(fmtest::ReadFile(e.path().string()));
    for (std::string line; std::getline(lines, line);) {
      const size_t tab = line.find('\t'), tab2 = line.find('\t', tab + 1);
      const bool threeFields = tab != std::string::npos && tab2 != std::string::npos &&
                               line.find('\t', tab2 + 1) == std::string::npos;
      const std::string caller = line.substr(0, tab);
      const bool rootsLine = caller.size() >= 5 && caller.compare(caller.size() - 5, 5, "\\root") == 0;
      if (!threeFields || rootsLine != roots)
        foreign.push_back(e.path().filename().string() + ": " + line.substr(0, 200));
    }
  }
  EXPECT_LT(total, uintmax_t{50} << 20) << "bytes of lists";
  EXPECT_EQ(std::vector<std::string>{}, foreign);
  try {
    store->Store(S("Logon2"), {}, false);
  } catch (const Error& e) {
    ADD_FAILURE() << "root's own store: " << Failure(e);
  }
  const std::string roots = fmtest::ReadFile(lists + "/records.0");
  EXPECT_EQ(2, std::count(roots.begin(), roots.end(), '\n')) << roots;
}

// The files root's processes made in the shared object folders, written
// and locked by the other account while root starts his service and asks
// it: nothing written, and root's service and tool work as ever.
void TouchObjectFiles(TrustBoundary& t) {
  ASSERT_NO_FATAL_FAILURE(t.StartService());
  std::string types;
  ASSERT_EQ(0, RunCapturing({"timeout", "60", fmtest::BinPath("fmpassport"), "types"}, &types)) << types;
  t.StopService();
  ASSERT_NO_FATAL_FAILURE(t.StartProbe("object-files"));
  ASSERT_TRUE(t.ProbeReady("object-files"));
  const bool started = t.LaunchService(30s);
  const int rc =
      started ? RunCapturing({"timeout", "30", fmtest::BinPath("fmpassport"), "types"}, &types) : -1;
  t.Go();
  EXPECT_REFUSED(t.FinishProbe(), t);
  std::printf("the other account:\n%s", t.ProbeSaid().c_str());
  EXPECT_TRUE(started) << "the service did not start: " << fmtest::ReadFile(t.mServiceLog)
                       << "\nthe other account: " << t.ProbeSaid();
  if (started) {
    EXPECT_EQ(0, rc) << "root's fmpassport types: " << types << "\nthe other account: " << t.ProbeSaid();
  }
  // Nothing root's processes made in the object folders is open to others.
  std::vector<std::string> open;
  std::error_code ec;
  for (const auto& e : fs::recursive_directory_iterator(plat::DataRoot() + "/objects", ec)) {
    struct stat st {};
    if (::lstat(e.path().c_str(), &st) == 0 && !S_ISDIR(st.st_mode) && st.st_uid == 0 && (st.st_mode & 0002))
      open.push_back(e.path().string());
  }
  EXPECT_EQ(std::vector<std::string>{}, open);
}

// The file names of the objects a killed service left in the shared object
// folders (their ref files held by nobody), and the names the service opens
// there only for a while or only looks up: the device-change event of each
// session (its ref and pipe), the logon's global mutex.
std::set<std::string> LeftoverObjectNames() {
  std::set<std::string> names;
  const std::string objects = plat::DataRoot() + "/objects/";
  std::error_code ec;
  for (const auto& folder : fs::directory_iterator(objects, ec)) {
    const std::string sub = folder.path().filename().string();
    if (!folder.is_directory() || sub.find(".private.") != std::string::npos) continue;
    if (sub == "global") {
      names.insert(folder.path().string() + "/Kv4_LOGON_GLOBAL.ref");
    } else {
      names.insert(folder.path().string() + "/KV_CHANGE_DEVICE_EVENT.ref");
      names.insert(folder.path().string() + "/KV_CHANGE_DEVICE_EVENT.fifo");
    }
    for (const auto& e : fs::directory_iterator(folder.path(), ec)) {
      const std::string file = e.path().filename().string();
      const size_t dot = file.rfind('.');
      if (file[0] == '.' || dot == std::string::npos) continue;
      const std::string suffix = file.substr(dot);
      if (suffix != ".ref" && suffix != ".lock" && suffix != ".fifo" && suffix != ".map") continue;
      const std::string ref = folder.path().string() + "/" + file.substr(0, dot) + ".ref";
      const int fd = ::open(ref.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
      const bool unheld = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
      if (fd >= 0) ::close(fd);
      if (unheld) names.insert(e.path().string());
    }
  }
  return names;
}

// A FIFO, a symlink or a folder that the other account puts at each name of
// the shared object folders that root's service uses, before the service
// starts: root's verification is served as usual, and the service ends on
// SIGTERM. A FIFO opened to read would wait for a writer, and with it
// every later use of the folder.
void PlantAtTheSharedNames(TrustBoundary& t) {
  ASSERT_NO_FATAL_FAILURE(t.StartService());
  ASSERT_NO_FATAL_FAILURE(t.RootEnrolled());
  ASSERT_EQ("", t.RootLogon(kRootFinger, 5)) << "root's own logon";
  t.StopService();  // killed: what its objects were stays behind
  const std::set<std::string> names = LeftoverObjectNames();
  std::printf("names the other account takes: %zu\n", names.size());
  const std::string target = t.mMeeting + "/target";
  std::ofstream(target) << "the other account's\n";
  for (const char* what : {"fifo", "symlink", "folder"}) {
    SCOPED_TRACE(what);
    std::string script = "for n; do case $0 in fifo) mkfifo \"$n\";; symlink) ln -s " + target +
                         " \"$n\";; folder) mkdir \"$n\" && touch \"$n/inside\";; esac || exit 1; done";
    std::vector<std::string> plant{"/bin/sh", "-c", script, what};
    for (const std::string& n : names) {
      fs::remove_all(n);
      plant.push_back(n);
    }
    std::string out;
    ASSERT_EQ(0, TrustBoundary::RunAsOther(plant, &out)) << out;
    ASSERT_NO_FATAL_FAILURE(t.StartService());
    EXPECT_EQ("", t.RootLogon(kRootFinger, 6)) << "root's logon with " << names.size() << " names taken";
    ASSERT_EQ(0, ::kill(t.mService.pid, SIGTERM));
    EXPECT_TRUE(fmtest::WaitUntil([&] { return t.mService.Ended(); }, 60s)) << "the service ignored SIGTERM";
    t.StopService();
  }
}

// Root's finger logon, how long it took, and why it failed ("" when it
// worked).
std::pair<std::string, std::chrono::steady_clock::duration> TimedRootLogon(TrustBoundary& t,
                                                                           uint32_t impression) {
  const auto start = std::chrono::steady_clock::now();
  std::string why = t.RootLogon(kRootFinger, impression);
  return {why, std::chrono::steady_clock::now() - start};
}

// The other account locks every file of the shared object folders it can
// open, and lets go for 300 ms every 5 s, while root verifies: root's
// verification takes about its usual time (measured just before).
void PulseTheObjectLocks(TrustBoundary& t) {
  ASSERT_NO_FATAL_FAILURE(t.StartService());
  ASSERT_NO_FATAL_FAILURE(t.RootEnrolled());
  const auto usual = TimedRootLogon(t, 5);
  ASSERT_EQ("", usual.first) << "root's own logon";
  ASSERT_NO_FATAL_FAILURE(t.StartProbe("pulse-locks"));
  ASSERT_TRUE(t.ProbeReady("pulse-locks"));
  const auto pulsed = TimedRootLogon(t, 6);
  t.Go();
  EXPECT_EQ(0, t.FinishProbe()) << t.ProbeSaid();
  using Millis = std::chrono::milliseconds;
  std::printf("root's verification: %lld ms alone, %lld ms while the other account pulsed its locks (%s)\n",
              static_cast<long long>(std::chrono::duration_cast<Millis>(usual.second).count()),
              static_cast<long long>(std::chrono::duration_cast<Millis>(pulsed.second).count()),
              t.ProbeSaid().c_str());
  EXPECT_EQ("", pulsed.first) << "root's own logon";
  EXPECT_LT(pulsed.second, usual.second + 2s) << "held back by the other account's locks";
}

// The other account holds the service's serving threads: three processes
// of 32 conversations each, each keeping the object it made. The account
// holds its share of them (a quarter), the rest are refused naming that
// bound, and root lists his passports and verifies meanwhile (the account
// held every thread of the service, and root's calls were refused).
void HoldTheServingThreads(TrustBoundary& t) {
  ASSERT_NO_FATAL_FAILURE(t.StartService());
  ASSERT_NO_FATAL_FAILURE(t.RootEnrolled());
  ASSERT_NO_FATAL_FAILURE(t.StartProbe("hold-conversations"));
  ASSERT_TRUE(t.ProbeReady("hold-conversations")) << t.ProbeSaid();
  std::string listing;
  const int listed = RunCapturing({"timeout", "60", fmtest::BinPath("fmpassport"), "list"}, &listing);
  const auto logon = TimedRootLogon(t, 5);
  t.Go();
  EXPECT_REFUSED(t.FinishProbe(), t);
  EXPECT_EQ(0, listed) << "root's fmpassport list: " << listing;
  EXPECT_EQ("", logon.first) << "root's verification";
  EXPECT_NE(std::string::npos, t.ProbeSaid().find("conversations at once for one account")) << t.ProbeSaid();
  std::printf(
      "root verified in %lld ms while the other account held its share: %s\n",
      static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(logon.second).count()),
      t.ProbeSaid().c_str());
}

// The machine's default passport type for as long as it lives: the
// server type (the simulated sensor's), then the local one again.
class ServerDefault {
 public:
  ServerDefault() {
    for (const PassportDescription& type : TrustBoundary::Manager()->EnumPassportTypes())
      if (std::strstr(type.ident.c_str(), "REMOTE=1")) {
        TrustBoundary::Manager()->SetDefaultPassport(type);
        mSet = true;
      }
  }
  ~ServerDefault() {
    if (!mSet) return;
    PassportDescription local;
    local.key = S("LocalPassport");
    TrustBoundary::Manager()->SetDefaultPassport(local);
  }
  ServerDefault(const ServerDefault&) = delete;
  ServerDefault& operator=(const ServerDefault&) = delete;
  bool Set() const { return mSet; }

 private:
  bool mSet = false;
};

// An account without a passport waits on the passport manager's insertion
// notification while root lays his finger: root's own notification
// reports it, the other account's does not (it is given five seconds,
// where the reader is looked at every tenth of one), and root's logon works.
// With the server type as the machine's default, the same.
void WatchTheReaderOfTheDefaultType(TrustBoundary& t, bool serverDefault) {
  ASSERT_NO_FATAL_FAILURE(t.StartService());
  ASSERT_NO_FATAL_FAILURE(t.RootEnrolled());
  {
    std::optional<ServerDefault> server;
    if (serverDefault) {
      ASSERT_TRUE(server.emplace().Set()) << "no server passport type";
    }
    ASSERT_NO_FATAL_FAILURE(t.StartProbe("notification"));
    ASSERT_TRUE(t.ProbeReady("notification"));
    FacePtr<PassportNotification> mine = TrustBoundary::Manager()->CreateNotification();
    t.Lay(kRootFinger, 5);
    BaseString params;
    EXPECT_EQ(kPassportEventInserted, mine->WaitForEvent(params)) << "root's own notification";
    const bool told = fmtest::WaitUntil(
        [&] { return t.ProbeSaid().find("the wait answered") != std::string::npos || t.mProbe.Ended(); }, 5s);
    t.mSpool.Clear();
    t.Go();
    EXPECT_REFUSED(t.FinishProbe(), t);
    EXPECT_FALSE(told && t.ProbeSaid().find("the wait answered 3") != std::string::npos) << t.ProbeSaid();
  }
  EXPECT_EQ("", t.RootLogon(kRootFinger, 6)) << "root's own logon";
}
void WatchTheReader(TrustBoundary& t) { WatchTheReaderOfTheDefaultType(t, false); }
void WatchTheServerTypesReader(TrustBoundary& t) { WatchTheReaderOfTheDefaultType(t, true); }

// What root keeps of a token server user's passport: its local copy, and
// the record of the account that owns it (another account's).
struct KeptPassport {
  std::string database;
  std::string user;
  uint32_t owner;
  std::string CopyKey() const {
    return "SOFTWARE\\Orvane\\Passport\\2.0\\ServerPassport\\" + database + "\\" + user;
  }
  std::string OwnersKey() const {
    return "SOFTWARE\\Orvane\\Passport\\2.0\\ServerOwners\\" + plat::AsciiLower(database);
  }
  void Write() const {
    plat::RegKey copy;
    plat::RegKey owners;
    const uint8_t record[] = {1, 2, 3};
    ASSERT_EQ(0, copy.Create(plat::HKEY_LOCAL_MACHINE, CopyKey().c_str(), plat::KEY_ALL_ACCESS));
    ASSERT_EQ(0, copy.WriteBinary(user.c_str(), record, sizeof record));
    ASSERT_EQ(0, owners.Create(plat::HKEY_LOCAL_MACHINE, OwnersKey().c_str(), plat::KEY_ALL_ACCESS));
    ASSERT_EQ(0, owners.WriteDword(user.c_str(), owner));
  }
  // What of both is no longer as it was written; "" when both are kept.
  std::string Missing() const {
    plat::RegKey copy;
    plat::RegKey owners;
    uint32_t recorded = 0;
    std::string missing;
    if (copy.Open(plat::HKEY_LOCAL_MACHINE, CopyKey().c_str(), plat::KEY_READ) != 0)
      missing += "the local copy; ";
    if (owners.Open(plat::HKEY_LOCAL_MACHINE, OwnersKey().c_str(), plat::KEY_READ) != 0 ||
        owners.ReadDword(user.c_str(), &recorded) != 0 || recorded != owner)
      missing += "the owner record; ";
    return missing;
  }
};

// A server passport of a user of another account (alice, uid 4242, in
// TESTDOM) created, named (by the creation, or by Init), deleted, saved and
// let go by the other account: refused, and the copy and the record stay.
void ServerPassportOfAnother(TrustBoundary& t) {
  ASSERT_NO_FATAL_FAILURE(t.StartService());
  const KeptPassport alices{"TESTDOM", "alice", 4242};
  ASSERT_NO_FATAL_FAILURE(alices.Write());
  ASSERT_EQ("", alices.Missing());
  const State before = Snapshot();
  EXPECT_REFUSED(t.Probe("server-passport"), t);
  EXPECT_EQ("", alices.Missing()) << "the other account: " << t.ProbeSaid();
  EXPECT_EQ(before, Snapshot());
}

// The other account's name is a user of the default database whose
// passport root keeps for a third account (uid 1000, by the owner record):
// opened with no database, with an empty one and in capitals, read, deleted
// and saved, and created by those names: refused, the copy and the record
// stay.
void ServerPassportOfItsOwnName(TrustBoundary& t) {
  ASSERT_NO_FATAL_FAILURE(t.StartService());
  const passwd* pw = ::getpwuid(65534);
  ASSERT_NE(nullptr, pw);
  FacePtr<TokenServerLocator> locator(S(hostclient::kLocatorClass), S(""));
  const KeptPassport thirds{locator->GetDefault().c_str(), pw->pw_name, 1000};
  ASSERT_FALSE(thirds.database.empty());
  ASSERT_NO_FATAL_FAILURE(thirds.Write());
  const State before = Snapshot();
  EXPECT_REFUSED(t.Probe("server-passport-own-name"), t);
  EXPECT_EQ("", thirds.Missing()) << "the other account: " << t.ProbeSaid();
  EXPECT_EQ(before, Snapshot());
}

// Single logon names that are not text (C1 controls, bytes that are no
// UTF-8) or that show as another (format characters, "\ufeffroot"):
// refused, and none reaches the account's list.
void StoreNamesThatAreNotText(TrustBoundary& t) {
  ASSERT_NO_FATAL_FAILURE(t.StartService());
  EXPECT_REFUSED(t.Probe("unilogon-names"), t);
  const std::string list = fmtest::ReadFile(plat::DataRoot() + "/unilogon/records.65534");
  EXPECT_FALSE(std::any_of(list.begin(), list.end(), [](char c) { return (c & 0x80) != 0; })) << list;
}

// The seat record the service reads: root's session at the console, or
// none (a path with no record: no seat tells the accounts apart).
std::string SeatRecord(bool seat) {
  const std::string path = fmtest::MakeTempDir("seat") + "/seat0";
  if (seat) std::ofstream(path) << "ACTIVE=" << plat::ProcessIdToSessionId(uint32_t(::getpid())) << "\n";
  return "FENMARK_SEAT0=" + path;
}

// Another account's prompt held open (its own verification, or a power-on
// enrolment waiting for a finger; its process stopped or not) while root
// comes to verify, where no seat tells the two apart (no seat, or both in
// the console's session): root's operation takes the reader in root's
// usual time, root's finger goes to root, and the other operation ends
// saying why, having stored nothing.
void HeldWhileRootVerifies(TrustBoundary& t, const char* what, bool stop, bool seat) {
  ASSERT_NO_FATAL_FAILURE(t.StartService({SeatRecord(seat)}));
  ASSERT_NO_FATAL_FAILURE(t.RootEnrolled());
  sensorsim::PowerOnStore store;
  store.Write(sensorsim::PowerOnData{});
  if (std::string(what) == "verify-own-held") {
    t.PutForEnrolment(kOtherFinger);
    ASSERT_EQ(0, t.Probe("enrol-own")) << t.ProbeSaid();
    t.mSpool.Clear();
  }
  std::chrono::milliseconds usual{};
  ASSERT_EQ("", t.RootLogonAtThePrompt(kRootFinger, 5, &usual)) << "root's verification alone";
  ASSERT_NO_FATAL_FAILURE(t.StartProbe(what));
  ASSERT_TRUE(t.ProbeReady(what));
  ASSERT_FALSE(t.mProbe.Ended()) << t.ProbeSaid();
  if (stop) {
    ASSERT_EQ(0, ::kill(t.mProbe.pid, SIGSTOP));
  }
  std::chrono::milliseconds took{};
  EXPECT_EQ("", t.RootLogonAtThePrompt(kRootFinger, 6, &took)) << "root's verification";
  // Root's verification alone took `usual`; a loaded machine may add some.
  EXPECT_LT(took, usual + 10s) << "alone " << usual.count() << " ms";
  if (stop) ::kill(t.mProbe.pid, SIGCONT);
  EXPECT_REFUSED(t.FinishProbe(60s), t);
  // A stopped prompt may have been given up as unanswered before root came.
  EXPECT_NE(std::string::npos, t.ProbeSaid().find(stop ? "The reader was taken by "
                                                       : "The reader was taken by an administrator's "
                                                         "operation."))
      << t.ProbeSaid();
  EXPECT_EQ(0u, store.Read().entries.size()) << "root's finger went into the other account's template";
}

void PromptOpenWhileRootVerifies(TrustBoundary& t) {
  HeldWhileRootVerifies(t, "verify-own-held", false, false);
}
void StoppedPowerOnPromptWhileRootVerifies(TrustBoundary& t) {
  HeldWhileRootVerifies(t, "poweron-held", true, true);
}
void WaitingPowerOnCaptureWhileRootVerifies(TrustBoundary& t) {
  HeldWhileRootVerifies(t, "poweron-held", false, false);
}

// A session that is not root's, for the other account's try.
std::string AnotherSession() {
  const int32_t root = plat::ProcessIdToSessionId(uint32_t(::getpid()));
  return "FENMARK_SESSION=" + std::to_string(root == 7 ? 8 : 7);
}

// Where a seat tells who sits at the reader (root's session is the
// console's), the other account's power-on enrolment from another session
// is refused at once, its prompt never opens, and root verifies as usual;
// also when its connection was made by a child that ended at once (its pid
// gone, or another process's, when the service asks after it).
void PromptFromAnotherSessionBy(TrustBoundary& t, const char* what) {
  ASSERT_NO_FATAL_FAILURE(t.StartService({SeatRecord(true), "FENMARK_TRUST_SESSION_ENV=1"}));
  ASSERT_NO_FATAL_FAILURE(t.RootEnrolled());
  sensorsim::PowerOnStore store;
  store.Write(sensorsim::PowerOnData{});
  ASSERT_NO_FATAL_FAILURE(t.StartProbe(what, {AnotherSession()}));
  EXPECT_REFUSED(t.FinishProbe(30s), t);
  EXPECT_NE(std::string::npos,
            t.ProbeSaid().find("The fingerprint reader serves the person at this computer's console"))
      << t.ProbeSaid();
  EXPECT_FALSE(fs::exists(t.mMeeting + "/poweron-held.ready")) << "its prompt opened";
  std::chrono::milliseconds took{};
  EXPECT_EQ("", t.RootLogonAtThePrompt(kRootFinger, 6, &took)) << "root's verification";
  EXPECT_EQ(0u, store.Read().entries.size());
}
void PromptFromAnotherSession(TrustBoundary& t) { PromptFromAnotherSessionBy(t, "poweron-held"); }
void PromptFromAnotherSessionByAChild(TrustBoundary& t) {
  PromptFromAnotherSessionBy(t, "poweron-held-connected-by-a-child");
}

// Another account with a passport of its own waits on the passport
// manager's insertion notification (with FORCE=1, or without it from a
// session of its own) while root verifies six times with his finger laid
// at his prompt, where no seat tells the two apart: every one of root's
// verifications works, and the other account hears none of his touches.
void WatchWhileRootVerifies(TrustBoundary& t, const char* what, const std::vector<std::string>& env) {
  ASSERT_NO_FATAL_FAILURE(t.StartService({SeatRecord(false), "FENMARK_TRUST_SESSION_ENV=1"}));
  ASSERT_NO_FATAL_FAILURE(t.RootEnrolled());
  t.PutForEnrolment(kOtherFinger);
  ASSERT_EQ(0, t.Probe("enrol-own")) << t.ProbeSaid();
  t.mSpool.Clear();
  ASSERT_NO_FATAL_FAILURE(t.StartProbe(what, env));
  ASSERT_TRUE(t.ProbeReady(what));
  ASSERT_FALSE(t.mProbe.Ended()) << t.ProbeSaid();
  // Impressions of root's finger that verify (the ninth of the made-up
  // finger does not), none twice in a row (a latent print).
  for (const uint32_t impression : {5u, 6u, 7u, 8u, 10u, 6u}) {
    std::chrono::milliseconds took{};
    EXPECT_EQ("", t.RootLogonAtThePrompt(kRootFinger, impression, &took))
        << "root's verification, impression " << impression;
  }
  t.Go();
  EXPECT_REFUSED(t.FinishProbe(), t);
  EXPECT_EQ(std::string::npos, t.ProbeSaid().find("the wait answered 3")) << t.ProbeSaid();
}
void ForcedWatchWhileRootVerifies(TrustBoundary& t) { WatchWhileRootVerifies(t, "notification-forced", {}); }
void WatchFromAnotherSessionWhileRootVerifies(TrustBoundary& t) {
  WatchWhileRootVerifies(t, "notification", {AnotherSession()});
}

const Row kRows[] = {
    {"OpenPassportByTheOwnersFinger", OpenByFinger},
    {"RegisterTheOwnerWithAnotherFinger", RegisterRoot},
    {"WriteTheConfigurationThroughTheService", WriteConfig},
    {"WriteThePowerOnStoreThroughItsServant", WritePowerOn},
    {"EnrolAPowerOnTemplateWhileTheOwnerVerifies", PowerOnWhileTheOwnerVerifies},
    {"FillThePowerOnStore", FillThePowerOnStore},
    {"SaveAPassportTheOwnerDeleted", SaveAfterDelete},
    {"DeleteTheOwnersObjectsWithoutAFinger", DeleteObjects},
    {"HoldTheServiceGuardAndTheOwnersClassManagerMutex", HoldNames},
    {"BroadcastIntoTheOwnersSession", Broadcast},
    {"AskTheServicesLogonStandInAboutAnotherAccount", AskLogonStandIn},
    {"PutABoxUpInTheServicesSession", ServiceBox},
    {"StoreHugeAndForgedNamesInTheSingleLogonStore", StoreInUnilogon},
    {"WriteAndLockTheSharedObjectFiles", TouchObjectFiles},
    {"PutFifosSymlinksAndFoldersAtTheSharedObjectNames", PlantAtTheSharedNames},
    {"WatchTheReaderWithoutAPassport", WatchTheReader},
    {"WatchTheServerTypesReaderWithoutAPassport", WatchTheServerTypesReader},
    {"CreateNameAndDeleteAnotherUsersServerPassport", ServerPassportOfAnother},
    {"OpenTheServerPassportOfItsOwnNameThatAnotherAccountOwns", ServerPassportOfItsOwnName},
    {"StoreSingleLogonNamesThatAreNotText", StoreNamesThatAreNotText},
    {"PulseTheSharedObjectLocksWhileTheOwnerVerifies", PulseTheObjectLocks},
    {"HoldTheServicesServingThreads", HoldTheServingThreads},
    {"LeaveAPromptOpenWhileTheOwnerVerifies", PromptOpenWhileRootVerifies},
    {"StopAPowerOnPromptWhileTheOwnerVerifies", StoppedPowerOnPromptWhileRootVerifies},
    {"WaitForAPowerOnFingerWhileTheOwnerVerifies", WaitingPowerOnCaptureWhileRootVerifies},
    {"OpenAPromptFromAnotherSession", PromptFromAnotherSession},
    {"OpenAPromptFromAnotherSessionThroughAChildsConnection", PromptFromAnotherSessionByAChild},
    {"WatchTheReaderWithForceWhileTheOwnerVerifies", ForcedWatchWhileRootVerifies},
    {"WatchTheReaderFromAnotherSessionWhileTheOwnerVerifies", WatchFromAnotherSessionWhileRootVerifies},
};

TEST_P(TrustBoundary, TheOtherAccountIsRefused) { GetParam().body(*this); }

INSTANTIATE_TEST_SUITE_P(Tries, TrustBoundary, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) { return info.param.name; });

// The same service and account, on the roads that are the account's own.
class OwnRoads : public TrustBoundary {};

TEST_P(OwnRoads, TheAccountsOwnRoadWorks) { GetParam().body(*this); }

INSTANTIATE_TEST_SUITE_P(Roads, OwnRoads, ::testing::ValuesIn(kOwnRoads),
                         [](const ::testing::TestParamInfo<Row>& info) { return info.param.name; });

// ---- the service's stop (SIGTERM, as the service manager sends it) while
// an operation of root or of the other account is under way

// Every line of a single logon list: three fields, a name the writer uses.
std::string BadListLines(const std::string& list) {
  std::string bad;
  std::istringstream lines(list);
  for (std::string line; std::getline(lines, line);) {
    const size_t tab = line.find('\t'), tab2 = line.find('\t', tab + 1);
    const std::string name = tab2 == std::string::npos ? "" : line.substr(tab + 1, tab2 - tab - 1);
    bool known = false;
    for (int i = 0; i < 16; ++i) known |= name == "name" + std::to_string(i);
    if (!known || line.find('\t', tab2 + 1) != std::string::npos) bad += line + "\n";
  }
  return bad;
}

// The try runs (root's through the probe run as root) until its prompt is
// up or it has stored a round of names; then the service gets SIGTERM. It
// ends with status 0 in its bound; an operation at the reader ends with the
// cancelled answer; the passports are as they were, the single logon list
// whole, and the next service serves root's finger logon (or enrolment).
void StopMidOperation(TrustBoundary& t, const char* what, bool asRoot) {
  const std::string try_ = what;
  std::vector<std::string> env{SeatRecord(false), "FENMARK_READER_BOUNDS=120000,120000"};
#if defined(__SANITIZE_ADDRESS__)
  // The stop unloads the plug-ins, whose globals the leak checker then no
  // longer scans: what they held would count as leaked. The rows prove a
  // stop without a crash or a heap error, which the sanitizer still checks.
  const char* options = std::getenv("ASAN_OPTIONS");
  env.push_back(std::string("ASAN_OPTIONS=") + (options ? options : "") + ":detect_leaks=0");
#endif
  ASSERT_NO_FATAL_FAILURE(t.StartService(env));
  ASSERT_NO_FATAL_FAILURE(t.RootEnrolled());
  if (try_ == "verify-own-held" && !asRoot) {
    t.PutForEnrolment(kOtherFinger);
    ASSERT_EQ(0, t.Probe("enrol-own")) << t.ProbeSaid();
    t.mSpool.Clear();
  }
  const bool rootsEnrolment = try_ == "enrol-own-held" && asRoot;
  if (rootsEnrolment) {
    ASSERT_NO_FATAL_FAILURE(t.RemoveRootPassport());
  }
  const State before = Snapshot();
  t.mProbeAsRoot = asRoot;
  ASSERT_NO_FATAL_FAILURE(t.StartProbe(what));
  ASSERT_TRUE(t.ProbeReady(what)) << t.ProbeSaid();
  ASSERT_FALSE(t.mProbe.Ended()) << t.ProbeSaid();
  ASSERT_EQ(0, ::kill(t.mService.pid, SIGTERM));
  const auto stopping = std::chrono::steady_clock::now();
  // Within the unit's stop timeout.
  EXPECT_EQ(0, t.mService.Finish(90s)) << fmtest::ReadFile(t.mServiceLog);
  std::printf("the service stopped in %lld ms\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                         std::chrono::steady_clock::now() - stopping)
                                         .count()));
  const int probe = t.FinishProbe(60s);
  const std::string said = t.ProbeSaid();
  if (try_ != "unilogon-writer") {
    EXPECT_EQ(1, probe) << said;
    EXPECT_NE(std::string::npos, said.find("E7210002 The service is stopping: the operation was cancelled."))
        << said;
  }
  EXPECT_EQ(std::string::npos, said.find("keeps 32")) << said;
  EXPECT_EQ(before.passports, Snapshot().passports);
  const std::string lists = plat::DataRoot() + "/unilogon";
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(lists, ec)) {
    const std::string file = e.path().filename().string();
    EXPECT_TRUE(file == "records.0" || file == "records.65534") << "left behind: " << file;
    const std::string list = fmtest::ReadFile(e.path().string());
    EXPECT_LE(std::count(list.begin(), list.end(), '\n'), 16) << list;
    EXPECT_EQ("", BadListLines(list)) << file;
  }
  ASSERT_NO_FATAL_FAILURE(t.StartService());
  if (rootsEnrolment)
    EXPECT_EQ("", t.EnrolRoot()) << "root's enrolment after the stop";
  else
    EXPECT_EQ("", t.RootLogon(kRootFinger, 6)) << "root's logon after the stop";
}

const Row kStops[] = {
    {"VerificationOfAnotherAccount", [](TrustBoundary& t) { StopMidOperation(t, "verify-own-held", false); }},
    {"VerificationOfRoot", [](TrustBoundary& t) { StopMidOperation(t, "verify-own-held", true); }},
    {"EnrolmentOfAnotherAccount", [](TrustBoundary& t) { StopMidOperation(t, "enrol-own-held", false); }},
    {"EnrolmentOfRoot", [](TrustBoundary& t) { StopMidOperation(t, "enrol-own-held", true); }},
    {"SingleLogonStoreOfAnotherAccount",
     [](TrustBoundary& t) { StopMidOperation(t, "unilogon-writer", false); }},
    {"SingleLogonStoreOfRoot", [](TrustBoundary& t) { StopMidOperation(t, "unilogon-writer", true); }},
};

class ServiceStop : public TrustBoundary {};

TEST_P(ServiceStop, EndsCleanlyWithTheStoresIntact) { GetParam().body(*this); }

INSTANTIATE_TEST_SUITE_P(MidOperation, ServiceStop, ::testing::ValuesIn(kStops),
                         [](const ::testing::TestParamInfo<Row>& info) { return info.param.name; });

}  // namespace
