#pragma once
// What every part of the remote manager shares: its error, the control
// object's methods and the lock a thread takes on the module.
#include <atomic>
#include <cstdint>
#include <cstring>
#include "BaseString.h"
#include "FacePtr.h"
#include "Module.h"

namespace remote {

// Object 0 of every connection creates objects and answers queries; no
// exported object gets its id.
constexpr uint32_t kControlObject = 0;
constexpr uint32_t kControlCreate = 1;  // (cid, iid) -> face
constexpr uint32_t kControlQuery = 2;   // (object id, iid) -> face or null

// Throws an Error of ERROR_GENERAL with the formatted text.
[[noreturn]] void Fail(const char* format, ...) __attribute__((format(printf, 1, 2)));

// One log line for a call or connection that failed because the process
// ran short (of descriptors, threads or memory), at most one a second: a
// peer that makes many fail floods no log. The line says how many went
// unlogged since the last one.
void LogShortage(const char* where, const char* what);
// True at most once every ms milliseconds for one last; last is the time
// of the last true.
bool OncePer(std::atomic<int64_t>& last, int64_t ms);

// Gives back a Module::Lock taken for a thread, unless the thread started
// (it gives the lock back itself when it ends).
struct ThreadModuleLock {
  ThreadModuleLock() { Module::Lock(); }
  ~ThreadModuleLock() {
    if (!started) Module::Unlock();
  }
  bool started = false;
};

// "IID_BaseFace": an object's identity, which every process sees once.
inline bool IsBaseIid(const BaseString& iid) { return std::strcmp(iid.c_str(), BaseFace::FaceId()) == 0; }

}  // namespace remote
