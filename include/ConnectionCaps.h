#pragma once
// Live connections of a server counted in all and per key (a peer address,
// a user) against two caps, and the holders of places that give them up to
// newcomers when the server is full. Header-only: each server library keeps
// its own.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include "PeerKey.h"

class ConnectionCaps : public std::enable_shared_from_this<ConnectionCaps> {
 public:
  enum Refusal { kNone, kTotal, kPerKey };
  // A slot that counts the connection for as long as it is held, or null
  // when a cap is reached (refusal then says which). The last reserve
  // places of maxTotal go only to keys that hold nothing, so that many keys
  // together cannot shut out a new one. Made with make_shared.
  std::shared_ptr<void> Take(const corelib::PeerKey& key, uint32_t maxTotal, uint32_t maxPerKey,
                             Refusal& refusal, uint32_t reserve = 0) {
    {
      std::lock_guard<std::mutex> g(mLock);
      refusal = kNone;
      auto it = mPerKey.find(key);
      const bool holds = it != mPerKey.end();
      if (mTotal >= maxTotal || (holds && mTotal + reserve >= maxTotal)) refusal = kTotal;
      if (refusal == kNone && holds && it->second >= maxPerKey) refusal = kPerKey;
      if (refusal != kNone) return nullptr;
      ++mPerKey[key];
      ++mTotal;
    }
    return std::make_shared<Slot>(shared_from_this(), key);
  }
  uint32_t Total() {
    std::lock_guard<std::mutex> g(mLock);
    return mTotal;
  }
  // Whether key holds a place now.
  bool Holds(const corelib::PeerKey& key) {
    std::lock_guard<std::mutex> g(mLock);
    return mPerKey.count(key) != 0;
  }

 private:
  // Gives its place back when the last holder lets go.
  struct Slot {
    Slot(std::shared_ptr<ConnectionCaps> caps, const corelib::PeerKey& key)
        : mCaps(std::move(caps)), mKey(key) {}
    ~Slot() { mCaps->Give(mKey); }
    std::shared_ptr<ConnectionCaps> mCaps;
    corelib::PeerKey mKey;
  };
  void Give(const corelib::PeerKey& key) {
    std::lock_guard<std::mutex> g(mLock);
    --mTotal;
    auto it = mPerKey.find(key);
    if (it != mPerKey.end() && --it->second == 0) mPerKey.erase(it);
  }
  std::mutex mLock;
  uint32_t mTotal = 0;
  std::map<corelib::PeerKey, uint32_t> mPerKey;
};

// Holders of places that may still give them up (connections without a
// call yet, sessions without a proof), per key in the order they came.
// When a server is full, EvictOne ends the oldest holder of the key that
// holds the most (of keys holding as many, the one whose oldest came
// first): however many keys hold places, a newcomer is served, and a flood
// costs its own keys first. T answers Evictable() (it may still give its
// place up) and Evict() (gives it up; false when it may no longer). Holders
// that settled or ended are forgotten as they are met.
template <class T>
class EvictionQueue {
 public:
  void Add(const corelib::PeerKey& key, const std::shared_ptr<T>& holder) {
    std::lock_guard<std::mutex> g(mLock);
    auto& queue = mByKey[key];
    Prune(queue);
    queue.push_back({mNext++, holder});
    // Keys whose holders all settled go now and then: at most twice as
    // many keys are kept as hold places.
    if (mByKey.size() > mSweepAbove) {
      for (auto it = mByKey.begin(); it != mByKey.end();) {
        Prune(it->second);
        it = it->second.empty() ? mByKey.erase(it) : std::next(it);
      }
      mSweepAbove = std::max(kFirstSweep, 2 * mByKey.size());
    }
  }
  // False when no holder may give its place up.
  bool EvictOne() {
    std::lock_guard<std::mutex> g(mLock);
    for (;;) {
      std::shared_ptr<T> victim;
      uint64_t victimOrder = 0;
      size_t most = 0;
      for (auto it = mByKey.begin(); it != mByKey.end();) {
        Prune(it->second);
        if (it->second.empty()) {
          it = mByKey.erase(it);
          continue;
        }
        const Entry& oldest = it->second.front();
        std::shared_ptr<T> holder = oldest.holder.lock();
        const size_t count = it->second.size();
        if (holder && (count > most || (count == most && oldest.order < victimOrder))) {
          most = count;
          victim = std::move(holder);
          victimOrder = oldest.order;
        }
        ++it;
      }
      if (!victim) return false;
      // It may have settled since it was looked at: then the next.
      if (victim->Evict()) return true;
    }
  }

 private:
  struct Entry {
    uint64_t order;  // smaller came first
    std::weak_ptr<T> holder;
  };
  static constexpr size_t kFirstSweep = 1024;
  static void Prune(std::deque<Entry>& queue) {
    queue.erase(std::remove_if(queue.begin(), queue.end(),
                               [](const Entry& e) {
                                 const std::shared_ptr<T> holder = e.holder.lock();
                                 return !holder || !holder->Evictable();
                               }),
                queue.end());
  }
  std::mutex mLock;
  std::map<corelib::PeerKey, std::deque<Entry>> mByKey;
  uint64_t mNext = 0;
  size_t mSweepAbove = kFirstSweep;
};
