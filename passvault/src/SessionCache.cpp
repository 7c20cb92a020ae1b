/*
 * Answers requests for a user's face from a map, so that a repeated request needs no new open on
 * the server. An announced user is queued and opened by the background thread, while a direct
 * request opens a missing face on the spot. Both paths share the map, the database name and the
 * factory under one mutex. In each pass the thread opens at most one queued user, expires old
 * entries and then sleeps until it is woken or the wait ends. After a failed connection, dropping
 * the user also discards the factory, so the next request starts at the locator.
 */
#include "SessionCache.h"

#include <atomic>
#include <utility>
#include <vector>
#include "Common.h"
#include "Error.h"
#include "ErrorCodes.h"
#include "Properties.h"
#include "Trace.h"
#include "passvault/ServerOwners.h"

TRACE_MODULE("ObjectCache");

namespace passvault {

namespace {

// Seconds the tests moved the clock ahead; read by every cache thread.
std::atomic<int64_t> gClockOffset{0};

FacePtr<ServerBioPassport::Data> Open(const FacePtr<ServerBioPassport::Factory>& factory,
                                      const BaseString& user) {
  MemoryProperties id;
  id.SetString(BaseString("ID"), user);
  FacePtr<ServerBioPassport::Data> data = factory->Open(id);
  // The server may answer no user object: nothing to cache, and every
  // caller treats it as no connection.
  if (!data) throw Error(ERROR_PASSPORT_NOT_PROVED, BaseString("No connection to server."));
  return data;
}

// Releasing a remote face may talk to the server: done without the cache's
// lock, each once, so a failing release is never retried. The faces keep
// their own type: turning a proxy into a base face asks its server, which
// may be gone.
template <class T>
void Release(std::vector<FacePtr<T>>& faces) {
  for (FacePtr<T>& f : faces) {
    try {
      f = nullptr;
    } catch (const Error& e) {
      TraceError("Cannot close user", e);
    }
  }
}

}  // namespace

FacePtr<ServerBioPassport::Factory> GetTokenFactory(const BaseString& database) {
  FacePtr<TokenServerLocator> locator(BaseString(hostclient::kLocatorClass), BaseString(""));
  return FacePtr<ServerBioPassport::Factory>(
      locator->GetServerObject(BaseString(hostclient::kBioTokenFactoryClass), database));
}

void ObjectCache::AdvanceClockForTest(std::chrono::seconds by) { gClockOffset += by.count(); }
void ObjectCache::ResetClockForTest() { gClockOffset = 0; }

ObjectCache::Clock::time_point ObjectCache::Now() {
  return Clock::now() + std::chrono::seconds(gClockOffset.load());
}

ObjectCache::ObjectCache() {
  // Started in the body, when all members are already initialised, because Run uses the lock, the
  // queue and the map at once.
  mThread = std::thread([this] { Run(); });
}

ObjectCache::~ObjectCache() {
  {
    std::lock_guard<std::mutex> guard(mLock);
    // Set under the lock, so the thread cannot miss it between testing its wait condition and
    // falling asleep. Users still queued are not opened any more.
    mStop = true;
  }
  mWake.notify_all();
  mThread.join();
}

void ObjectCache::SelectUser(const BaseString& user, const BaseString& database) {
  {
    std::lock_guard<std::mutex> guard(mLock);
    mDatabase = database;
    // A cached user is not queued again, but the new database name has been taken over by then. A
    // name queued twice does no harm: the second turn finds the entry and merely renews its time.
    if (mUsers.count(user.c_str()) != 0) return;
    mPending.push_back(user);
    mWoken = true;
  }
  mWake.notify_all();
}

// The lock is held across the server calls, so two callers asking for the same new user cause one
// open and the second finds the entry.
FacePtr<ServerBioPassport::Data> ObjectCache::GetUser(const BaseString& user, const BaseString& database) {
  std::lock_guard<std::mutex> guard(mLock);
  mDatabase = database;
  auto it = mUsers.find(user.c_str());
  if (it != mUsers.end()) {
    it->second.lastUse = Now();
    return it->second.face;
  }
  if (!mFactory) {
    mDatabase = owners::ResolveDatabase(mDatabase);
    mFactory = GetTokenFactory(mDatabase);
    mFactoryTime = Now();
  }
  // If this throws, no entry is made for the user, but a factory obtained just above stays cached
  // for the next attempt.
  FacePtr<ServerBioPassport::Data> face = Open(mFactory, user);
  mUsers[user.c_str()] = Entry{face, Now()};
  return face;
}

// Unlike GetUser, copies the shared state under the lock and talks to the server without it, so
// callers are not held up. What it brings back is therefore merged with whatever has changed
// meanwhile.
void ObjectCache::OpenPending(const BaseString& user) {
  FacePtr<ServerBioPassport::Factory> factory;
  BaseString database;
  {
    std::lock_guard<std::mutex> guard(mLock);
    factory = mFactory;
    database = mDatabase;
  }
  try {
    if (!factory) {
      if (database.IsEmpty()) {
        database = owners::ResolveDatabase(database);
        std::lock_guard<std::mutex> guard(mLock);
        // A database named by a caller during the resolving wins over the resolved default.
        if (mDatabase.IsEmpty()) mDatabase = database;
      }
      factory = GetTokenFactory(database);
    }
    bool known = false;
    {
      std::lock_guard<std::mutex> guard(mLock);
      auto it = mUsers.find(user.c_str());
      if (it != mUsers.end()) {
        it->second.lastUse = Now();
        known = true;
      }
    }
    if (known) return;
    FacePtr<ServerBioPassport::Data> face = Open(factory, user);
    const Clock::time_point now = Now();
    std::lock_guard<std::mutex> guard(mLock);
    // A factory that GetUser stored in the meantime is kept, along with its time.
    if (!mFactory) {
      mFactory = factory;
      mFactoryTime = now;
    }
    mUsers.emplace(user.c_str(), Entry{face, now});  // keeps an entry a caller made meanwhile
  } catch (const Error& e) {
    // Nobody waits for an announced user, so the failure is only traced. A later GetUser tries the
    // open itself and reports its own error.
    TraceError("Cannot select user of open factory", e);
  }
}

void ObjectCache::ExpireIdle() {
  std::vector<FacePtr<ServerBioPassport::Data>> users;
  std::vector<FacePtr<ServerBioPassport::Factory>> factories;
  {
    std::lock_guard<std::mutex> guard(mLock);
    // With the clock at 100 s the deadline is 40 s: an entry last used at 39 s is closed, one used
    // at 40 s stays.
    const Clock::time_point deadline = Now() - kIdleLimit;
    for (auto it = mUsers.begin(); it != mUsers.end();) {
      if (it->second.lastUse < deadline) {
        // Copied out before the erase, so that the cache's reference is given up by Release after
        // the lock is gone.
        users.push_back(it->second.face);
        it = mUsers.erase(it);
      } else {
        ++it;
      }
    }
    if (mFactory && mFactoryTime < deadline) {
      factories.push_back(mFactory);
      mFactory = nullptr;
    }
  }
  Release(users);
  Release(factories);
}

void ObjectCache::Drop(const BaseString& user) {
  std::vector<FacePtr<ServerBioPassport::Data>> users;
  std::vector<FacePtr<ServerBioPassport::Factory>> factories;
  {
    std::lock_guard<std::mutex> guard(mLock);
    auto it = mUsers.find(user.c_str());
    if (it != mUsers.end()) {
      users.push_back(it->second.face);
      mUsers.erase(it);
    }
    // The factory goes even if the user was not cached.
    if (mFactory) factories.push_back(mFactory);
    mFactory = nullptr;
  }
  Release(users);
  Release(factories);
}

uint64_t ObjectCache::GetPasses() {
  std::lock_guard<std::mutex> guard(mLock);
  return mPasses;
}

void ObjectCache::Run() {
  std::unique_lock<std::mutex> lock(mLock);
  while (!mStop) {
    if (!mPending.empty()) {
      const BaseString user = mPending.front();
      mPending.pop_front();
      lock.unlock();
      OpenPending(user);
      lock.lock();
    }
    // ExpireIdle takes the lock itself, and the mutex is not recursive, so it has to be free here.
    lock.unlock();
    ExpireIdle();
    lock.lock();
    ++mPasses;
    if (mStop) break;
    // With more users queued the next pass starts at once. Otherwise the thread sleeps up to 30 s,
    // so an idle entry is usually closed between 60 and 90 s after its last use.
    if (mPending.empty()) mWake.wait_for(lock, kPassWait, [this] { return mStop || mWoken; });
    mWoken = false;
  }
}

}  // namespace passvault
