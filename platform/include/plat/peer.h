#pragma once
// The process at the other end of a local connection, known by more than
// its id.
#include <cstdint>

#include "plat/api.h"

namespace plat {

// A process told apart from a later one given the same id: its id and the
// time it started (in clock ticks after boot).
struct ProcessMark {
  uint32_t pid = 0;
  uint64_t started = 0;
};
// The process that connected the local socket fd (its SO_PEERCRED pid) and
// its session, read while that very process runs (through its pidfd):
// false, with session -1, when it has ended or cannot be read.
PLAT_API bool PeerProcess(int fd, ProcessMark* mark, int32_t* session);
// Whether the process the mark names still runs (a zombie has ended).
PLAT_API bool StillRunning(const ProcessMark& mark);

}  // namespace plat
