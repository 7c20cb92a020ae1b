#pragma once
// Hooks by which tests replace the platform's answers about the machine.
// Test-only (library platform_testhooks): no product links them.
#include <cstdint>
#include <string>

#include "plat/process.h"

namespace plat {

// DataRoot() computes the root again on its next call.
void ResetDataRootForTest();
// Makes `root` the data root (FENMARK_ROOT) for the object's life, then the
// one before: what one test leaves (passports, settings, the registry) is
// not there for the next test of the same process.
class DataRootForTest {
 public:
  explicit DataRootForTest(const std::string& root);
  ~DataRootForTest();
  DataRootForTest(const DataRootForTest&) = delete;
  DataRootForTest& operator=(const DataRootForTest&) = delete;

 private:
  std::string mBefore;
};
void SetOsVersionForTest(const OsVersion* version);           // null restores
void SetAdministratorForTest(int value);                      // 1 yes, 0 no, -1 the real answer
void SetServiceUnitDirectoryForTest(const std::string& dir);  // "" restores
void SetACPForTest(uint32_t cp);                              // 0 restores the default
// Added to GetTickCount() in this process, in place of FENMARK_TICK_OFFSET.
void SetTickOffsetForTest(uint32_t offset);
// From now on every eventEvery-th event descriptor and every threadEvery-th
// thread the process makes fails as when it is out of them (FailMaking);
// 0 makes none fail. Safe in a signal handler.
void SetMakingFailuresForTest(uint32_t eventEvery, uint32_t threadEvery);

}  // namespace plat
