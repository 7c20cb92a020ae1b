// Random generator component: OpenSSL's process generator, with one retry
// after mixing in system state. A generator that cannot fill the buffer is a
// failure, whatever negative or zero code it gives.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>
#include <atomic>
#include <cstring>

#include <openssl/rand.h>

#include "CryptCore.h"
#include "Trace.h"

TRACE_MODULE("Rand");

namespace ck {

namespace {
std::atomic<RandBytesFn> gSource{nullptr};

int CallSource(uint8_t* buf, uint32_t size) {
  RandBytesFn fn = gSource.load();
  return fn ? fn(buf, int(size)) : RAND_bytes(buf, int(size));
}

// Adds the whole content of a (small, procfs) file; returns 1 when added.
int AddFile(const char* path, size_t maxBytes, double entropy) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  std::vector<uint8_t> buf(maxBytes);
  size_t got = 0;
  while (got < buf.size()) {
    ssize_t n = read(fd, buf.data() + got, buf.size() - got);
    if (n <= 0) break;
    got += size_t(n);
  }
  close(fd);
  if (!got) return 0;
  RAND_add(buf.data(), int(got), entropy);
  return 1;
}
}  // namespace

void SetRandBytesSource(RandBytesFn fn) { gSource.store(fn); }

int InitRand() {
  int calls = 0;
  // Network statistics stand in for the workstation and server counters.
  calls += AddFile("/proc/net/dev", 4096, 45);
  calls += AddFile("/proc/net/snmp", 4096, 17);
  // Processes, threads and modules, as a system snapshot would list them.
  if (DIR* d = opendir("/proc")) {
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] < '1' || e->d_name[0] > '9') continue;
      char path[300];
      snprintf(path, sizeof path, "/proc/%s/stat", e->d_name);
      calls += AddFile(path, 296, 9);
    }
    closedir(d);
  }
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] == '.') continue;
      char path[300];
      snprintf(path, sizeof path, "/proc/self/task/%s/stat", e->d_name);
      calls += AddFile(path, 28, 6);
    }
    closedir(d);
  }
  calls += AddFile("/proc/self/maps", 548, 9);
  return calls;
}

bool RandomFill(uint8_t* buf, uint32_t size) {
  if (!size) return true;
  if (CallSource(buf, size) == 1) return true;
  TRACE(1, "Internal problem: random generator has not been seeded during initialization!");
  ClearLibraryErrors();
  InitRand();
  if (CallSource(buf, size) == 1) return true;
  TRACE(1,
        "Internal problem: random generator has not enough entropy even after "
        "initialization by InitRand!");
  ClearLibraryErrors();
  return false;
}

void RandImpl::Seed(const Binary& data) {
  TRACE_SCOPE(3, "RandImpl::Seed");
  if (data.GetSize()) RAND_seed(data.GetBegin(), int(data.GetSize()));
}

Binary RandImpl::Generate(uint32_t count) {
  TRACE_SCOPE(3, "RandImpl::Generate( %i )", int(count));
  Binary out;
  if (!count) return out;
  if (count > uint32_t(INT32_MAX)) Throw(ERROR_CRYPTO_RAND_NOT_SEEDED);
  out.SetSize(count, false);
  if (!RandomFill(out.GetWritable(), count)) {
    out.Set(0);
    Throw(ERROR_CRYPTO_RAND_NOT_SEEDED);
  }
  return out;
}

}  // namespace ck
