// The suite as an administrator gets it: "cmake --install" into a fresh
// prefix, then every installed program run from there, never from the build
// tree: each answers --help on standard output, refuses a bad argument in one
// line with exit status 2, and does one piece of its real work. The table
// names every program the prefix holds, so that a program added to the
// install without a line here fails the check.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "fmtest.h"

namespace fs = std::filesystem;

namespace {

struct Output {
  int status;
  std::string out, err;
};

enum Place { kBin, kLibexec };

// One installed program: where it is installed and its work, a shell script
// that runs with $BIN, $LIBEXEC and $LIB (the prefix's folders), $W (an empty
// work folder) and $PORT (a free loopback port), and the texts its output
// must hold.
struct Program {
  const char* name;
  Place place;
  const char* work;
  std::vector<std::string> said;
};

// Shell functions of the work scripts. `serve` starts the installed service
// in the background and waits until it listens; `tokensrv` starts a token
// server of the domain DOM (user carol) on $PORT with a certificate of its
// own and waits until it is ready. Each gives up when the program died or
// after a minute; `unserve` and `untokensrv` stop them with SIGTERM.
constexpr const char kPrelude[] =
    "wait_for() { # file text pid\n"
    "  i=0; until grep -q \"$2\" \"$1\" 2>/dev/null; do\n"
    "    kill -0 $3 2>/dev/null && [ $i -lt 1200 ] || { cat \"$W\"/*.err; return 1; }\n"
    "    i=$((i+1)); sleep 0.05\n"
    "  done\n"
    "}\n"
    // The servers end on SIGTERM; what they hold then is their own tests'
    // business (under the address sanitizer it would be reported as leaked).
    "NOLEAKS=\"${ASAN_OPTIONS:-}:detect_leaks=0\"\n"
    "serve() {\n"
    "  ASAN_OPTIONS=\"$NOLEAKS\" \"$BIN/idhost\" 2>\"$W/idhost.err\" </dev/null & SRV=$!\n"
    "  wait_for \"$W/idhost.err\" '^idhost: listening on' $SRV\n"
    "}\n"
    // A server that ends other than cleanly says why.
    "unserve() { kill -TERM $SRV && wait $SRV || { cat \"$W/idhost.err\"; return 1; }; }\n"
    "tokensrv() {\n"
    // The TLS plug-in reads the server's certificate and key beside itself.
    // openssl's progress goes to a file, shown only when it fails.
    "  { openssl req -x509 -newkey rsa:2048 -nodes -keyout \"$W/k.pem\" -out \"$W/c.pem\" -days 1 -subj "
    "/CN=walk &&\n"
    "    openssl x509 -in \"$W/c.pem\" -outform DER -out \"$LIB/SrvCert.der\" &&\n"
    "    openssl rsa -in \"$W/k.pem\" -outform DER -out \"$LIB/SrvPriv.der\"; } 2>\"$W/openssl.log\" ||\n"
    "    { cat \"$W/openssl.log\"; return 1; }\n"
    // The user file and the configuration hold passwords: the server reads
    // them only when no other account may.
    "  (umask 077; printf 'DOM:carol:Roam-1234\\nDOM:tokensrv:Srv-pass\\n' >\"$W/users\")\n"
    "  (umask 077; printf 'Ldap {\\r\\n\\tUser = \"DOM\\\\tokensrv\";\\r\\n\\tPassword = "
    "\"Srv-pass\";\\r\\n}\\r\\n' "
    ">\"$W/srv.cfg\")\n"
    "  ASAN_OPTIONS=\"$NOLEAKS\" FENMARK_ROOT=\"$W/srv\" NTLM_USER_FILE=\"$W/users\" \"$BIN/fmtokensrv\" "
    "--config \"$W/srv.cfg\" "
    "--address 127.0.0.1 --port $PORT --ready \"$W/ready\" </dev/null 2>\"$W/tokensrv.err\" & TS=$!\n"
    "  wait_for \"$W/ready\" ready $TS\n"
    "}\n"
    "untokensrv() { kill -TERM $TS && wait $TS || { cat \"$W/tokensrv.err\"; return 1; }; }\n"
    "set -e\n";

const Program kPrograms[] = {
    {"idhost",
     kBin,
     "export FENMARK_UNIT_DIR=\"$W\" FENMARK_ADMIN=1\n"
     "\"$BIN/idhost\" install; grep '^ExecStart=' \"$W/IdHost.service\"; \"$BIN/idhost\" uninstall\n"
     "test ! -e \"$W/IdHost.service\"",
     {"ExecStart="}},
    {"reg",
     kBin,
     "\"$BIN/reg\" add 'HKCU\\Software\\Walk' /v N /t REG_DWORD /d 5\n"
     "\"$BIN/reg\" query 'HKCU\\Software\\Walk' /v N",
     {"REG_DWORD    0x5"}},
    {"fmconfig",
     kBin,
     "\"$BIN/fmconfig\" set /Walk --name Walker; \"$BIN/fmconfig\" get /Walk",
     {"name: Walker"}},
    {"fpgen",
     kBin,
     "\"$BIN/fpgen\" --finger 3 --impressions 2 \"$W/p\"; ls \"$W/p\"",
     {"3_1.pgm", "3_2.pgm"}},
    {"fpview",
     kBin,
     "\"$BIN/fpgen\" --finger 3 \"$W/p\"; \"$BIN/fpview\" \"$W/p/3_1.pgm\" \"$W/v\"; ls \"$W\"",
     {"kind", "v-minutiae.png"}},
    {"fingerdemo", kBin, "\"$BIN/fingerdemo\" 9", {"enrolled template", "decisions right"}},
    {"fmsensor",
     kBin,
     "\"$BIN/fmsensor\" put --finger 3; \"$BIN/fmsensor\" grab --out \"$W/g.pgm\"; test -s \"$W/g.pgm\"\n"
     "\"$BIN/fmsensor\" poweron add --user walker --index 1 --finger 3; \"$BIN/fmsensor\" poweron list",
     {"walker"}},
    {"fmdevice",
     kBin,
     "\"$BIN/fpgen\" --finger 31 --impressions 5 \"$W/p\" >/dev/null\n"
     "for k in 1 2 3 4; do \"$BIN/fmsensor\" touch --image \"$W/p/31_$k.pgm\"; done\n"
     "\"$BIN/fmdevice\" enrol --set \"$W/set.bin\"\n"
     "\"$BIN/fmsensor\" put --image \"$W/p/31_5.pgm\"; \"$BIN/fmdevice\" verify --set \"$W/set.bin\"",
     {"enrolled finger index 1", "verified (device result 0x0"}},
    {"fmpassport", kBin, "serve; \"$BIN/fmpassport\" types; unserve", {"*"}},
    {"fmlogon",
     kBin,
     "serve; printf 'info\\nquit\\n' | \"$BIN/fmlogon\"; unserve",
     {"ready", "info inNotification="}},
    {"fmtokensrv", kBin, "tokensrv; untokensrv", {}},
    {"fmroam",
     kBin,
     "tokensrv\n"
     "\"$BIN/reg\" add 'HKLM\\SOFTWARE\\Orvane' /v Port /t REG_DWORD /d $PORT /f\n"
     "\"$BIN/fmconfig\" set /Servers/TokenServers/DOM --string Servers=127.0.0.1\n"
     "echo Roam-1234 | \"$BIN/fmroam\" store --name 'Carol C.' --domain DOM --user carol\n"
     "echo Roam-1234 | \"$BIN/fmroam\" load --domain DOM --user carol\n"
     "untokensrv",
     {"Carol C."}},
    {"tracedemo", kBin, "\"$BIN/tracedemo\" 2>/dev/null", {"done (result 42)"}},
    {"uidemo", kBin, "\"$BIN/uidemo\" --out \"$W/ui\"", {".png"}},
    {"fmccenter", kLibexec, "\"$LIBEXEC/fmccenter\" --shots \"$W/cc\"", {"ccenter-", ".png"}},
    {"fmsessions", kLibexec, "\"$LIBEXEC/fmsessions\" startup logon", {"busy=0 started="}},
    {"fmuvmhost",
     kLibexec,
     "\"$LIBEXEC/fmuvmhost\" register \"$LIB/uvmbridge.so\"; \"$LIBEXEC/fmuvmhost\" info",
     {"QueryDeviceClass 00000000", "GetDeviceInfo 00000000"}},
    {"dlgshot", kLibexec, "\"$LIBEXEC/dlgshot\" \"$W/d\"", {".png"}},
    {"wizshot", kLibexec, "\"$LIBEXEC/wizshot\" \"$W/d\"", {"wizard.png"}},
    {"sensorshot", kLibexec, "\"$LIBEXEC/sensorshot\" \"$W/d\"", {".png"}},
    {"resview", kLibexec, "\"$LIBEXEC/resview\" \"$W/d\"", {".png"}},
};

class Installed : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    gsPrefix = fs::weakly_canonical(fmtest::MakeTempDir("prefix")).string();
    const Output r = Shell({FM_CMAKE_COMMAND, "--install", FM_BUILD_DIR, "--prefix", gsPrefix});
    gsInstalled = r.status == 0;
    if (!gsInstalled) gsWhy = r.out + r.err;
  }
  static void TearDownTestSuite() {
    std::error_code ignored;
    fs::remove_all(gsPrefix, ignored);
  }
  void SetUp() override { ASSERT_TRUE(gsInstalled) << gsWhy; }

  static std::string Folder(Place p) {
    return gsPrefix + "/" + (p == kBin ? FM_INSTALL_BINDIR : FM_INSTALL_LIBEXECDIR);
  }

  // Runs argv with its standard output and error captured, no input.
  static Output Shell(std::vector<std::string> argv) {
    const std::string dir = fmtest::MakeTempDir("run");
    argv.insert(argv.begin(), {"/bin/sh", "-c", "o=$0; e=$1; shift; exec \"$@\" >\"$o\" 2>\"$e\" </dev/null",
                               dir + "/out", dir + "/err"});
    Output r;
    r.status = fmtest::Run(argv);
    r.out = fmtest::ReadFile(dir + "/out");
    r.err = fmtest::ReadFile(dir + "/err");
    return r;
  }

  // The names a shared library defines for others.
  static std::vector<std::string> DefinedExports(const std::string& path) {
    const Output r = Shell({"nm", "-D", "--defined-only", path});
    EXPECT_EQ(0, r.status) << r.err;
    std::vector<std::string> symbols;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) symbols.push_back(line.substr(line.rfind(' ') + 1));
    return symbols;
  }

  static std::string gsPrefix, gsWhy;
  static bool gsInstalled;
};

std::string Installed::gsPrefix, Installed::gsWhy;
bool Installed::gsInstalled = false;

// The programs people run are in bin/; the stand-ins of the host's parts
// and the picture renderers in libexec/, and nothing else is installed as a
// program.
TEST_F(Installed, EveryProgramIsInItsPlaceAndInTheTable) {
  std::map<std::string, Place> installed;
  for (Place p : {kBin, kLibexec}) {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(Folder(p), ec)) installed[e.path().filename().string()] = p;
  }
  for (const Program& p : kPrograms) {
    SCOPED_TRACE(p.name);
    ASSERT_TRUE(installed.count(p.name)) << "not installed";
    EXPECT_EQ(p.place, installed[p.name]) << "installed in the other folder";
    installed.erase(p.name);
  }
  for (const auto& [name, place] : installed)
    ADD_FAILURE() << name << " is installed but has no line in the table";
}

// --help on standard output with exit status 0; a bad argument is one line
// on standard error naming it, with exit status 2, and nothing on standard
// output.
TEST_F(Installed, EveryProgramFollowsTheCommandLineRule) {
  for (const Program& p : kPrograms) {
    SCOPED_TRACE(p.name);
    const std::string program = Folder(p.place) + "/" + p.name;
    for (const char* help : {"--help", "-h"}) {
      const Output r = Shell({program, help});
      EXPECT_EQ(0, r.status) << help << ": " << r.err;
      EXPECT_EQ(0u, r.out.find("usage: " + std::string(p.name))) << help << ": " << r.out;
      EXPECT_EQ("", r.err) << help;
    }
    const Output r = Shell({program, "--no-such-option"});
    EXPECT_EQ(2, r.status) << r.err;
    EXPECT_EQ("", r.out);
    EXPECT_EQ(1, std::count(r.err.begin(), r.err.end(), '\n')) << r.err;
    EXPECT_EQ(0u, r.err.find(p.name + std::string(": "))) << r.err;
    EXPECT_NE(std::string::npos, r.err.find("--no-such-option")) << r.err;
  }
}

// Each program finds its plug-ins in the prefix's library folder and does
// its work there; the build tree is out of reach of the work's data root.
TEST_F(Installed, EveryProgramDoesItsWorkFromThePrefix) {
  const std::string port = std::to_string(fmtest::FreeLoopbackPort());
  for (const Program& p : kPrograms) {
    SCOPED_TRACE(p.name);
    const std::string work = fmtest::MakeTempDir(p.name);
    const std::string script = std::string(kPrelude) + "BIN='" + Folder(kBin) + "' LIBEXEC='" +
                               Folder(kLibexec) + "' LIB='" + gsPrefix + "/" FM_INSTALL_LIBDIR "' W='" +
                               work + "' PORT=" + port + "\nexport FENMARK_ROOT=\"$W/root\"\n" + p.work +
                               "\n";
    const Output r = Shell({"/bin/sh", "-c", script});
    EXPECT_EQ(0, r.status) << r.out << r.err;
    for (const std::string& s : p.said)
      EXPECT_NE(std::string::npos, r.out.find(s)) << s << "\n" << r.out << r.err;
  }
}

// The installed plug-ins export their interfaces and nothing that only the
// tests call: tests reach a library's insides through the static core they
// link, and a bound an administrator may change is configuration. The
// platform layer's libraries export API whose names may hold "Test" (an
// archive's ReadDataTest); their hooks live in test-only libraries, so
// they export no test hook, no test driver and no fake.
TEST_F(Installed, NoPlugInExportsATestHook) {
  const std::string lib = gsPrefix + "/" FM_INSTALL_LIBDIR;
  const std::vector<std::string> platformLayer{"corelib.so", "platform.so", "platui.so", "platgfx.so",
                                               "platacct.so"};
  // Hooks the plug-ins once exported for their tests: their names hold no
  // "test", so they are named here.
  const std::set<std::string> formerHooks{"WizframeGetState",         "DlgkitSetKeyboardLayoutSource",
                                          "DlgkitSetImeIconReader",   "RemoteSetIdleTimeout",
                                          "RemoteSetOpeningTimeout",  "RemoteSetMessagePump",
                                          "RemoteRunPostedWork",      "TlsSetAcceptHandshakeTimeout",
                                          "LogonStandinsRecordCount", "LogonTestSetServiceBinding"};
  int libraries = 0;
  for (const auto& e : fs::directory_iterator(lib)) {
    const std::string name = e.path().filename().string();
    if (e.path().extension() != ".so" ||
        std::find(platformLayer.begin(), platformLayer.end(), name) != platformLayer.end())
      continue;
    SCOPED_TRACE(name);
    ++libraries;
    for (const std::string& symbol : DefinedExports(e.path().string())) {
      EXPECT_EQ(std::string::npos, symbol.find("Test")) << symbol;
      EXPECT_EQ(std::string::npos, symbol.find("test")) << symbol;
      EXPECT_EQ(0u, formerHooks.count(symbol)) << symbol;
    }
  }
  EXPECT_LT(0, libraries) << "no plug-in in " << lib;
  // Parts of names (mangled names hold them whole) the platform layer's
  // libraries once exported for their tests.
  const std::vector<std::string> formerPlatformHooks{"ForTest", "uitest", "Fake", "VirtualClock",
                                                     "SetShellOpenHook"};
  for (const std::string name : {"platform.so", "corelib.so", "platui.so"}) {
    SCOPED_TRACE(name);
    const std::vector<std::string> exports = DefinedExports(lib + "/" + name);
    EXPECT_FALSE(exports.empty()) << name << " exports nothing";
    for (const std::string& symbol : exports) {
      for (const std::string& part : formerPlatformHooks)
        EXPECT_EQ(std::string::npos, symbol.find(part)) << symbol;
    }
  }
}

}  // namespace
