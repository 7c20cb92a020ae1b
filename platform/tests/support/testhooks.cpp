// The test hooks of the platform. One object file: a program that calls any
// hook links the accessor platform.so looks for, and exports it to it.
#include "plat/testhooks.h"

#include <cstdlib>

#include "testoverrides.h"

extern "C" __attribute__((visibility("default"))) plat::TestOverrides* FmPlatformTestOverrides() {
  // Built on the first call, so even a static initialiser elsewhere can use the hooks.
  static plat::TestOverrides overrides;
  return &overrides;
}

namespace plat {

void ResetDataRootForTest() { FmPlatformTestOverrides()->dataRootGeneration.fetch_add(1); }

// mBefore is filled before the body changes the variable; nested objects must end innermost first.
DataRootForTest::DataRootForTest(const std::string& root) : mBefore(DataRoot()) {
  ::setenv("FENMARK_ROOT", root.c_str(), 1);
  // Comes after setenv, or a DataRoot() call in between could keep the old root.
  ResetDataRootForTest();
}

DataRootForTest::~DataRootForTest() {
  ::setenv("FENMARK_ROOT", mBefore.c_str(), 1);
  ResetDataRootForTest();
}

void SetOsVersionForTest(const OsVersion* version) {
  TestOverrides* o = FmPlatformTestOverrides();
  std::lock_guard<std::mutex> g(o->lock);
  // Null only clears the flag; the stored version stays, unused.
  o->osVersionSet = version != nullptr;
  if (version) o->osVersion = *version;
}

void SetAdministratorForTest(int value) {
  // Folds to three values: -5 gives -1, 7 gives 1.
  FmPlatformTestOverrides()->administrator.store(value < 0 ? -1 : (value ? 1 : 0));
}

void SetServiceUnitDirectoryForTest(const std::string& dir) {
  TestOverrides* o = FmPlatformTestOverrides();
  std::lock_guard<std::mutex> g(o->lock);
  o->unitDirectory = dir;
}

void SetACPForTest(uint32_t cp) { FmPlatformTestOverrides()->acp.store(cp, std::memory_order_relaxed); }

void SetTickOffsetForTest(uint32_t offset) {
  TestOverrides* o = FmPlatformTestOverrides();
  o->tickOffset.store(offset, std::memory_order_relaxed);
  // Stored last, with release: a reader that acquires the flag also sees the offset.
  o->tickOffsetSet.store(true, std::memory_order_release);
}

void SetMakingFailuresForTest(uint32_t eventEvery, uint32_t threadEvery) {
  TestOverrides* o = FmPlatformTestOverrides();
  // Takes no lock: a signal handler could interrupt the holder and wait forever.
  o->failEventEvery.store(eventEvery, std::memory_order_relaxed);
  o->failThreadEvery.store(threadEvery, std::memory_order_relaxed);
}

}  // namespace plat
