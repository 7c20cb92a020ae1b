#pragma once
// What the tests set up in the fake passport manager, caption window and
// common dialogs of uvmfakes.so, and what those fakes saw; the same for the
// passport manager of uvmwatchfakes.so, which shows the real caption window.
#include <atomic>
#include <cstdint>
#include <functional>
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
  // An opened passport holds no user data record (made but not filled).
  bool halfMade = false;
  // The logged calls (e.g. "passport|update") that fail with failCode, as
  // "refused <call>"; the answer to the create-on-server question.
  std::vector<std::string> failAt;
  uint32_t failCode = 0;
  int boxAnswer = 7;             // IDNO
  std::vector<std::string> log;  // calls and shown errors, in order
};

using StateFn = FakeState* (*)();

// uvmwatchfakes.so: OpenPassport and CreatePassport first call onCall.
// OpenPassport then fails with openError (0: none), or asks for a finger in
// the thread's caption window (whose OK accepts the user's own finger) unless
// showCaption is off; CreatePassport is always cancelled.
struct WatchFakeState {
  bool showCaption = true;
  uint32_t openError = 0;
  std::function<void()> onCall;            // set before the export runs
  std::atomic<uint32_t> captionThread{0};  // the thread that shows the caption window
  std::atomic<int> opens{0};
};

using WatchStateFn = WatchFakeState* (*)();

}  // namespace uvmtest
