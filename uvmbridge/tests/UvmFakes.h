#pragma once
// What the tests set up in the fake passport manager, caption window and
// common dialogs of uvmfakes.so, and what those fakes saw.
#include <cstdint>
#include <string>
#include <vector>

namespace uvmtest {

struct FakeType {
  std::string ident;                   // the type's identification string
  std::vector<std::string> passports;  // identification strings of its passports
};

struct FakeState {
  std::vector<FakeType> types;
  size_t defaultType = 0;
  // OpenPassport: the passport of this PASSPORT value was opened (empty: the
  // one asked for), or this error code ends it (0: none).
  std::string fingerOf;
  uint32_t openError = 0;
  // The token server: the names its one module serves, its "LogonType"
  // list, whether the user has a passport there.
  std::vector<std::string> servedNames;
  std::string logonTypes;
  bool serverPassport = false;
  // The logged calls (e.g. "passport|update") that fail with failCode, as
  // "refused <call>"; the answer to the create-on-server question.
  std::vector<std::string> failAt;
  uint32_t failCode = 0;
  int boxAnswer = 7;             // IDNO
  std::vector<std::string> log;  // calls and shown errors, in order
};

using StateFn = FakeState* (*)();

}  // namespace uvmtest
