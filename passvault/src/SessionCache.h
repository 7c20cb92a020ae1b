#pragma once
// The session cache of one passport data object: per user name (letter case
// counts) the user's data face on the token server, so that repeated
// operations do not open the user again across the network. A thread opens
// users announced in advance and closes users idle for more than a minute;
// the token server's factory is let go a minute after it was obtained.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include "BaseString.h"
#include "FacePtr.h"
#include "hostclient/TokenFaces.h"

namespace passvault {

// The token server's passport factory for a database, through the locator.
FacePtr<ServerBioPassport::Factory> GetTokenFactory(const BaseString& database);

class ObjectCache {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::minutes kIdleLimit{1};
  static constexpr std::chrono::seconds kPassWait{30};

  // Starts the thread and returns once it runs.
  ObjectCache();
  // Stops the thread and waits for its end.
  ~ObjectCache();
  ObjectCache(const ObjectCache&) = delete;
  ObjectCache& operator=(const ObjectCache&) = delete;

  // Announces a user: the thread opens it in the background.
  void SelectUser(const BaseString& user, const BaseString& database);
  // The user's face, opened now when not cached. The factory's Open may
  // answer null: that is no connection (ERROR_PASSPORT_NOT_PROVED) and
  // nothing is cached.
  FacePtr<ServerBioPassport::Data> GetUser(const BaseString& user, const BaseString& database);
  // Forgets the user's face and the factory: their connection failed, and
  // the next GetUser goes through the locator again.
  void Drop(const BaseString& user);

  // One expiry pass (the thread runs it after every wake).
  void ExpireIdle();
  // Number of passes the thread has completed (for waits in tests).
  uint64_t GetPasses();
  // Moves the cache's clock ahead of the real one (tests); Reset undoes it.
  static void AdvanceClockForTest(std::chrono::seconds by);
  static void ResetClockForTest();

 private:
  struct Entry {
    FacePtr<ServerBioPassport::Data> face;
    Clock::time_point lastUse;
  };
  void Run();
  void OpenPending(const BaseString& user);
  static Clock::time_point Now();

  std::mutex mLock;
  std::condition_variable mWake;
  bool mStop = false;
  bool mWoken = false;
  uint64_t mPasses = 0;
  BaseString mDatabase;
  std::deque<BaseString> mPending;
  std::map<std::string, Entry> mUsers;
  FacePtr<ServerBioPassport::Factory> mFactory;
  Clock::time_point mFactoryTime{};
  std::thread mThread;
};

}  // namespace passvault
