// The event log plug-in, created through the class manager as the server
// creates it: one whole line per event below the data root.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ClassManager.h"
#include "Error.h"
#include "EventLog.h"
#include "fmtest.h"

namespace fs = std::filesystem;

namespace {

// Drives the event log through its interface alone and then reads the files it left. The suite
// set-up registers a folder holding just this plug-in, which must happen before Make can create an
// object by its class name. Lines reads a log back by name from below the data root, one string
// per line. The tests use different log names, since they count every line in a file.
class EventLogTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const std::string dir = fmtest::MakeTempDir("plugins");
    fs::copy_file(fmtest::BinPath("eventlog.so"), dir + "/eventlog.so");
    GetClassMgr()->Register(BaseString(dir.c_str()));
  }
  static FacePtr<EventLog> Make() {
    return FacePtr<EventLog>(
        CreateInstance(BaseString(""), BaseString("CID_Logs::FileEventLog"), BaseString(EventLog::FaceId())));
  }
  static std::vector<std::string> Lines(const std::string& name) {
    std::istringstream in(fmtest::ReadFile(fmtest::DataRoot() + "/log/" + name + ".log"));
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
  }
};

TEST_F(EventLogTest, OneLinePerEventWithTimeTypeAndText) {
  FacePtr<EventLog> log = Make();
  log->Init(BaseString("eventlog"), BaseString(""));
  // The lone line feed becomes one space and the "\r\n" pair two, as each character is replaced by
  // itself; hence the double space expected before "Error:".
  log->Report(2, BaseString("[17] idhost service cannot listen\non 'x'.\r\nError: [e7210001] no"));
  log->Report(1, BaseString("second"));
  // Type 77 has no name of its own and falls back to "event"; the empty text still yields a line,
  // ending in the separating space.
  log->Report(77, BaseString(""));
  const std::vector<std::string> lines = Lines("eventlog");
  ASSERT_EQ(3u, lines.size());
  const std::regex stamp("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ ");
  for (const std::string& l : lines) EXPECT_TRUE(std::regex_search(l, stamp)) << l;
  // The stamp, such as "2001-02-03T04:05:06Z", is 20 characters long, so the rest begins with the
  // space after it.
  EXPECT_EQ(" warning [17] idhost service cannot listen on 'x'.  Error: [e7210001] no", lines[0].substr(20));
  EXPECT_EQ(" error second", lines[1].substr(20));
  EXPECT_EQ(" event ", lines[2].substr(20));
}

TEST_F(EventLogTest, LogNamesThatAreNoPlainFileNameAreRefused) {
  for (const char* bad : {"", "../escape", "a/b", ".hidden", "x y"}) {
    SCOPED_TRACE(bad);
    FacePtr<EventLog> log = Make();
    EXPECT_THROW(log->Init(BaseString(bad), BaseString("")), Error);
  }
  // From the log directory, "../escape" would have landed here, directly in the data root.
  EXPECT_FALSE(fs::exists(fmtest::DataRoot() + "/escape.log"));
}

TEST_F(EventLogTest, ConcurrentWritersKeepTheirLinesWhole) {
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t) {
    writers.emplace_back([t] {
      FacePtr<EventLog> log = Make();  // one object per thread, as the server keeps it
      log->Init(BaseString("busy"), BaseString("test"));
      // The filler letter follows from the writer's number: thread 2 writes "writer2 " and then
      // 300 times 'c'. A line mixed from two writers would thus show.
      const std::string text = "writer" + std::to_string(t) + " " + std::string(300, 'a' + t);
      for (int i = 0; i < 100; ++i) log->Report(4, BaseString(text.c_str()));
    });
  }
  for (std::thread& w : writers) w.join();
  const std::vector<std::string> lines = Lines("busy");
  ASSERT_EQ(400u, lines.size());
  for (const std::string& l : lines) {
    const size_t at = l.find("writer");
    ASSERT_NE(std::string::npos, at) << l;
    const char c = static_cast<char>('a' + (l[at + 6] - '0'));
    // The digit is at offset 6 and the filler starts at 8. Comparing up to the end of the line
    // also catches a cut line or text appended from another.
    EXPECT_EQ(std::string(300, c), l.substr(at + 8)) << l;
  }
}

}  // namespace
