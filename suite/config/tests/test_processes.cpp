// The tree across processes: what one process writes, a process started
// later reads (the tree lives in the registry store, not in a process), and
// the service and a user process see one tree while both run.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "ClassManager.h"
#include "ConfigManager.h"
#include "fmtest.h"
#include "plat/registry.h"

namespace fs = std::filesystem;

namespace {

// Runs a program; its standard output and error together in *out.
int RunCapturing(const std::vector<std::string>& args, std::string* out) {
  const std::string file = fmtest::MakeTempDir("out") + "/out";
  std::vector<std::string> argv = {"/bin/sh", "-c", "f=$0; exec timeout 60 \"$@\" >\"$f\" 2>&1 </dev/null",
                                   file};
  argv.insert(argv.end(), args.begin(), args.end());
  const int rc = fmtest::Run(argv);
  *out = fmtest::ReadFile(file);
  return rc;
}

TEST(ConfigProcesses, TheTreeSurvivesTheProcessThatWroteIt) {
  setenv("FENMARK_ADMIN", "1", 1);
  const std::string tool = fmtest::BinPath("fmconfig");
  std::string out;
  ASSERT_EQ(0, RunCapturing({tool, "set", "/Device/Biometrics/Vorlane/Quillex", "--name",
                             "Fingerprint reader", "--description", "Fenmark fingerprint reader", "--string",
                             "ClassId=CID_ZerEd::DeviceQxVerImpl", "--string",
                             "DeviceLock=CID_DevQx::DevQxLock", "--number", "EnrollMinScore=20"},
                            &out))
      << out;
  ASSERT_EQ(0, RunCapturing({tool, "set", "/Driver/Biometrics/Algorithm/Tesmarin", "--string",
                             "ClassId=CID_ZerEd::TemplateSetVerImpl", "--binary", "Blob=00ff"},
                            &out))
      << out;
  // A later change by a third process merges into the stored record.
  ASSERT_EQ(0, RunCapturing({tool, "set", "/Device/Biometrics/Vorlane/Quillex", "--unset", "EnrollMinScore",
                             "--flag", "1"},
                            &out))
      << out;
  // Installed providers (the passport store's) add nodes of their own: only
  // the two subtrees written here are compared.
  std::string drivers;
  ASSERT_EQ(0, RunCapturing({tool, "list", "/Device"}, &out)) << out;
  ASSERT_EQ(0, RunCapturing({tool, "list", "/Driver"}, &drivers)) << drivers;
  out += drivers;
  EXPECT_EQ(
      "/Device/Biometrics/Vorlane/Quillex\n"
      "  name: Fingerprint reader\n"
      "  description: Fenmark fingerprint reader\n"
      "  flag: 1\n"
      "  ClassId = \"CID_ZerEd::DeviceQxVerImpl\"\n"
      "  DeviceLock = \"CID_DevQx::DevQxLock\"\n"
      "/Driver/Biometrics/Algorithm/Tesmarin\n"
      "  flag: 0\n"
      "  Blob = hex:00ff\n"
      "  ClassId = \"CID_ZerEd::TemplateSetVerImpl\"\n",
      out);

  // And this process, which wrote nothing, reads the same.
  GetClassMgr()->Register(BaseString(fmtest::BinPath("config.so").c_str()));
  FacePtr<Config::Manager> m(BaseString("CID_Config::Manager"), BaseString(""));
  const Config::NodeInfo device = m->GetNode(BaseString("/Device/Biometrics/Vorlane/Quillex"), 0);
  EXPECT_EQ(std::string("CID_DevQx::DevQxLock"), device.data.GetString(BaseString("DeviceLock")).c_str());
  EXPECT_TRUE(device.flag);

  ASSERT_EQ(0, RunCapturing({tool, "remove", "/Driver"}, &out)) << out;
  ASSERT_EQ(0, RunCapturing({tool, "exists", "/Driver/Biometrics/Algorithm/Tesmarin"}, &out)) << out;
  EXPECT_EQ("no\n", out);
  EXPECT_TRUE(m->ListNodes(BaseString("/Driver/Biometrics"), 0).empty());
  EXPECT_EQ(1, RunCapturing({tool, "get", "/Driver/Biometrics/Algorithm/Tesmarin"}, &out));
  EXPECT_EQ("fmconfig: The configuration node '/Driver/Biometrics/Algorithm/Tesmarin' does not exist.\n",
            out);
  unsetenv("FENMARK_ADMIN");
}

// A record is replaced in one change: while another process rewrites a node
// with records whose fields all agree, every read sees one whole record.
TEST(ConfigProcesses, AReaderNeverSeesHalfARecord) {
  setenv("FENMARK_ADMIN", "1", 1);
  const std::string tool = fmtest::BinPath("fmconfig");
  const std::string set = "\"$0\" set /Race --replace --name $1 --description $1 --string X=$1 --number N=$2";
  std::string out;
  ASSERT_EQ(0, RunCapturing({"/bin/sh", "-c", set, tool, "A", "1"}, &out)) << out;
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // A run of the tool takes seconds under a sanitizer: forty of them came
  // near the test's time limit on a loaded machine.
  const std::string rounds = "5";
#else
  const std::string rounds = "20";
#endif
  const int writer = fmtest::Spawn({"/bin/sh", "-c",
                                    "i=0; while [ $i -lt " + rounds + " ]; do i=$((i+1)); " + set +
                                        " || exit 1; set -- B 2; " + set + " || exit 1; set -- A 1; done",
                                    tool, "A", "1"});
  ASSERT_GT(writer, 0);
  GetClassMgr()->Register(BaseString(fmtest::BinPath("config.so").c_str()));
  FacePtr<Config::Manager> m(BaseString("CID_Config::Manager"), BaseString(""));
  int reads = 0;
  int status = 0;
  bool ended = false;
  // Reads until the writer has ended.
  fmtest::WaitUntil(
      [&] {
        for (int i = 0; i < 20 && !::testing::Test::HasFailure(); ++i, ++reads) {
          const Config::NodeInfo n = m->GetNode(BaseString("/Race"), 0);
          const std::string name = n.name.c_str();
          EXPECT_TRUE(name == "A" || name == "B") << name;
          EXPECT_EQ(name, n.description.c_str());
          EXPECT_EQ(name, n.data.GetString(BaseString("X")).c_str());
          EXPECT_EQ(name == "A" ? 1u : 2u, n.data.GetNumber(BaseString("N")));
        }
        ended = waitpid(writer, &status, WNOHANG) == writer;
        return ended || ::testing::Test::HasFailure();
      },
      std::chrono::seconds(120));
  if (!ended) {
    kill(writer, SIGKILL);
    fmtest::Wait(writer);
  }
  ASSERT_TRUE(ended);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_GT(reads, 0);
  unsetenv("FENMARK_ADMIN");
}

TEST(ConfigProcesses, TheServiceAndAUserProcessSeeOneTree) {
  const std::string prog = fmtest::MakeTempDir("prog");
  for (const char* f : {"idhost", "idhostsrv.so", "corelib.so", "platform.so", "platgfx.so", "eventlog.so",
                        "remote.so", "platacct.so", "tlsproto.so", "config.so", "configtestlib.so"}) {
    if (fs::exists(fmtest::BinPath(f))) fs::copy_file(fmtest::BinPath(f), prog + "/" + f);
  }
  ASSERT_TRUE(fs::exists(prog + "/remote.so"));
  setenv("FENMARK_ADMIN", "1", 1);
  const std::string err = fmtest::MakeTempDir("err") + "/stderr";
  const int server =
      fmtest::Spawn({"/bin/sh", "-c", "exec \"$0\" 2>\"$1\" </dev/null", prog + "/idhost", err});
  ASSERT_GT(server, 0);
  // The service is up once its socket accepts a client; the client retries
  // until then.
  std::string out;
  const bool answered = fmtest::WaitUntil(
      [&] {
        return RunCapturing({fmtest::BinPath("config_remote"), prog}, &out) == 0;
      },
      std::chrono::seconds(60));
  kill(server, SIGTERM);
  fmtest::Wait(server);
  unsetenv("FENMARK_ADMIN");
  ASSERT_TRUE(answered) << out << "\nservice: " << fmtest::ReadFile(err);
  EXPECT_EQ(
      "service wrote, user read: written by the service\n"
      "user wrote, service listed: /Driver/Biometrics/Algorithm/Tesmarin\n"
      "service made: /Device/Biometrics/Vorlane/Quillex\n",
      out);
}

// Another account asks the service for the configuration manager to write
// through it what fmconfig, run by that account directly, may not write:
// the service refuses to make the class for it, and the tree stays.
TEST(ConfigProcesses, AnotherAccountCannotWriteTheTreeThroughTheService) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run a client as another account (setpriv)";
  const std::string prog = fmtest::MakeTempDir("prog");
  for (const char* f : {"idhost", "idhostsrv.so", "corelib.so", "platform.so", "platgfx.so", "eventlog.so",
                        "remote.so", "platacct.so", "tlsproto.so", "config.so", "configtestlib.so"}) {
    if (fs::exists(fmtest::BinPath(f))) fs::copy_file(fmtest::BinPath(f), prog + "/" + f);
  }
  ASSERT_EQ(0, chmod(fmtest::DataRoot().c_str(), 0711));
  ASSERT_EQ(0, chmod(prog.c_str(), 0755));
  const std::string tool = fmtest::BinPath("fmconfig");
  std::string out;
  ASSERT_EQ(0, RunCapturing({tool, "set", "/Device/Biometrics/Vorlane/Quillex", "--string",
                             "ClassId=CID_ZerEd::DeviceQxVerImpl"},
                            &out))
      << out;
  const std::vector<std::string> asNobody = {"setpriv",       "--reuid=65534",
                                             "--regid=65534", "--clear-groups",
                                             "env",           "FENMARK_ROOT=" + fmtest::DataRoot()};
  std::vector<std::string> direct = asNobody;
  direct.insert(direct.end(), {tool, "remove", "/Device/Biometrics"});
  EXPECT_NE(0, RunCapturing(direct, &out));
  EXPECT_NE(std::string::npos, out.find("Access is denied.")) << out;

  const std::string err = fmtest::MakeTempDir("err") + "/stderr";
  const int server =
      fmtest::Spawn({"/bin/sh", "-c", "exec \"$0\" 2>\"$1\" </dev/null", prog + "/idhost", err});
  ASSERT_GT(server, 0);
  std::vector<std::string> attack = asNobody;
  attack.insert(attack.end(), {fmtest::BinPath("config_remote"), prog, "attack"});
  const bool answered =
      fmtest::WaitUntil([&] { return RunCapturing(attack, &out) == 0; }, std::chrono::seconds(60));
  kill(server, SIGTERM);
  fmtest::Wait(server);
  ASSERT_TRUE(answered) << out << "\nservice: " << fmtest::ReadFile(err);
  EXPECT_EQ(0u, out.find("refused: ")) << out;
  EXPECT_NE(std::string::npos, out.find("'CID_Config::Manager'")) << out;
  ASSERT_EQ(0, RunCapturing({tool, "list", "/Device"}, &out)) << out;
  EXPECT_NE(std::string::npos, out.find("/Device/Biometrics/Vorlane/Quillex")) << out;
}

}  // namespace
