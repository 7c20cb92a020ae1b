// The event log: each event becomes one line "<UTC time> <type> <text>" in
// <data root>/log/<log name>.log, and goes to syslog when a system log runs.
#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "Error.h"
#include "ErrorCodes.h"
#include "EventLog.h"
#include "PluginExports.h"
#include "Trace.h"
#include "plat/error.h"
#include "plat/process.h"

// Turns each reported event into one stamped line and appends it to a log file, with a copy to
// syslog. Init picks the file name and the syslog source; without it both keep their defaults.
// Report cuts and flattens the text, then passes the finished line to WriteLine, which opens and
// closes the file for that line alone, so objects share no descriptor. A file that cannot be
// opened or written makes Report lose the line, not throw; only a bad name in Init throws.
TRACE_MODULE("eventlog");

namespace {

constexpr size_t kMaxText = 64 * 1024;

// Matches whole values, not bits: 3 is neither "error" nor "warning" but "event".
const char* TypeName(uint32_t type) {
  switch (type) {
    case 1:
      return "error";
    case 2:
      return "warning";
    case 4:
      return "information";
    case 8:
      return "audit-success";
    case 16:
      return "audit-failure";
    default:
      return "event";
  }
}

int SyslogPriority(uint32_t type) {
  switch (type) {
    case 1:
      return LOG_ERR;
    case 2:
      return LOG_WARNING;
    default:
      return LOG_INFO;
  }
}

// A log name is one plain file name.
bool ValidLogName(const std::string& name) {
  // Refusing a leading dot rules out "." and "..", and a slash fails the character test below, so
  // the path WriteLine builds stays in the log directory.
  if (name.empty() || name.size() > 100 || name[0] == '.') return false;
  for (char c : name)
    if (!(isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.')) return false;
  return true;
}

class FileEventLog : public EventLog {
 public:
  using Faces = FaceList<EventLog>;

  void Init(const BaseString& log, const BaseString& source) override {
    const std::string name = log.c_str();
    // Checked before either member is assigned, so a refused name leaves the object as it was.
    if (!ValidLogName(name))
      throw Error(ERROR_EVENTLOG_NAME, FormatMessageString("The log name '%1' is not valid.", log.c_str()));
    mName = name;
    mSource = source.IsEmpty() ? std::string("idhost") : std::string(source.c_str());
  }

  void Report(uint32_t type, const BaseString& text) override {
    std::string body = text.c_str();
    if (body.size() > kMaxText) body.resize(kMaxText);
    // One event, one line.
    for (char& c : body)
      if (c == '\n' || c == '\r') c = ' ';
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    tm utc{};
    gmtime_r(&ts.tv_sec, &utc);
    char stamp[40];
    strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &utc);
    const std::string line = std::string(stamp) + " " + TypeName(type) + " " + body + "\n";
    WriteLine(line);
    // Tested at each event, so a system log that starts later is picked up. The body goes in as an
    // argument of "%s", so percent signs in it are not read as a format.
    if (access("/dev/log", W_OK) == 0)
      syslog(LOG_DAEMON | SyslogPriority(type), "%s: %s", mSource.c_str(), body.c_str());
  }

 private:
  void WriteLine(const std::string& line) {
    const std::string dir = plat::DataRoot() + "/log";
    if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) {
      TRACE(1, "cannot create the log directory '%s', errno %d", dir.c_str(), errno);
      return;
    }
    const std::string path = dir + "/" + mName + ".log";
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) {
      TRACE(1, "cannot open the log '%s', errno %d", path.c_str(), errno);
      return;
    }
    // One write with O_APPEND keeps the lines of concurrent writers whole.
    size_t done = 0;
    while (done < line.size()) {
      const ssize_t n = write(fd, line.data() + done, line.size() - done);
      // Must come before the next test, which would take an interrupted write for a failure and
      // drop the rest of the line.
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    close(fd);
  }

  std::string mName = "eventlog";
  std::string mSource = "idhost";
};

const ClassTableEntry kClasses[] = {
    MakeClassTableEntry<FileEventLog>("CID_Logs::FileEventLog"),
};

}  // namespace

DEFINE_PLUGIN_EXPORTS(kClasses, 300)
