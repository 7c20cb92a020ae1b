#pragma once
// Live connections of a server counted in all and per key (a peer address,
// a user) against two caps. Header-only: each server library keeps its own.
#include <cstdint>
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
      if (refusal == kNone && it != mPerKey.end() && it->second >= maxPerKey) refusal = kPerKey;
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
