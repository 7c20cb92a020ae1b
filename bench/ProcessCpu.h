#pragma once
// Processor time and memory of another process, for benchmarks whose work
// runs in a service beside them.
#include <sys/types.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

// User and system time (ms) the process has used so far; 0 when it cannot be
// read.
inline double ProcessCpuMs(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  const std::string stat((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  // The name in parentheses may hold spaces: the fields count from its end.
  const size_t close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(stat.substr(close + 2));
  std::string skip;
  for (int i = 0; i < 11; ++i) fields >> skip;  // state up to cmajflt
  unsigned long long user = 0;
  unsigned long long system = 0;
  fields >> user >> system;
  return double(user + system) * 1000.0 / double(::sysconf(_SC_CLK_TCK));
}

// Resident memory (kB) of the process now; 0 when it cannot be read.
inline long ProcessRssKb(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/statm");
  long size = 0;
  long resident = 0;
  if (!(f >> size >> resident)) return 0;
  return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

// The most resident memory (kB) the process has had; 0 when it cannot be
// read.
inline long ProcessPeakRssKb(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(f, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return 0;
}
