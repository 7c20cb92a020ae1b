/*
 * Starts a test binary with the caller's arguments and returns what fmtest reports, draining any
 * captured output to its end before waiting for the process.
 */
#pragma once
// Runs the host stand-in fmuvmhost, optionally collecting what it printed.
#include <unistd.h>

#include <string>
#include <vector>

#include "fmtest.h"

namespace uvmtest {

// A null out leaves output uncollected; otherwise its old contents are dropped.
inline int Host(const std::vector<std::string>& args, std::string* out = nullptr) {
  std::vector<std::string> argv{fmtest::BinPath("fmuvmhost")};
  argv.insert(argv.end(), args.begin(), args.end());
  if (!out) return fmtest::Run(argv);
  int fd = -1;
  const int pid = fmtest::SpawnWithOutput(argv, &fd);
  out->clear();
  char buf[256];
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) out->append(buf, static_cast<size_t>(n));
  close(fd);
  return fmtest::Wait(pid);
}

}  // namespace uvmtest
