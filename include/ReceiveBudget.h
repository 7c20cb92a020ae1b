#pragma once
// One memory budget for the frames a process receives from its peers, in all
// and per peer, shared by every connection of every plug-in in the process:
// a peer that sends large frames on many connections, or many peers at once,
// wait for their share instead of taking the process's memory.
//
// A frame takes nothing for its first kReceiveFreeBytes (a claimed length
// alone takes nothing). A network frame's share then grows with the bytes
// that have come; a local frame (one account's) takes its whole size. The
// share goes back when the frame is done. Frames up to kReceiveFreeBytes never wait: they
// are the connection's own, bounded by the caps on connections. A frame
// whose next piece does not fit waits, its bytes left in the socket, until
// shares come back; one that already holds a part waits only for a while
// (frames holding parts could otherwise wait for each other), and a peer
// that stops in the middle of a frame is dropped by its connection's bounds.
#include <cstdint>
#include <functional>
#include <utility>
#include "CoreApi.h"
#include "PeerKey.h"

namespace corelib {

constexpr uint64_t kReceiveBudgetTotal = uint64_t{256} << 20;
// One frame of the largest size a connection accepts fits a peer's share.
constexpr uint64_t kReceiveBudgetPerPeer = uint64_t{80} << 20;
constexpr uint32_t kReceiveFreeBytes = 64u << 10;

// Takes bytes for peer, waiting while the total or the peer's share is spent,
// until giveUp (asked every few milliseconds) says so. False: nothing taken
// (also for more than a peer's share).
CORELIB_API bool TakeReceiveBudget(const PeerKey& peer, uint64_t bytes, const std::function<bool()>& giveUp);
CORELIB_API void GiveReceiveBudget(const PeerKey& peer, uint64_t bytes) noexcept;
// Bytes taken now, in all.
CORELIB_API uint64_t ReceiveBudgetInUse() noexcept;

// A share taken: given back when it goes.
class ReceiveShare {
 public:
  ReceiveShare() = default;
  ReceiveShare(const ReceiveShare&) = delete;
  ReceiveShare& operator=(const ReceiveShare&) = delete;
  ReceiveShare(ReceiveShare&& other) noexcept { *this = std::move(other); }
  ReceiveShare& operator=(ReceiveShare&& other) noexcept {
    if (this != &other) {
      Reset();
      mPeer = other.mPeer;
      mBytes = std::exchange(other.mBytes, 0);
    }
    return *this;
  }
  ~ReceiveShare() { Reset(); }

  // False when the share could not be had (see TakeReceiveBudget); a share
  // held before is given back first.
  bool Take(const PeerKey& peer, uint64_t bytes, const std::function<bool()>& giveUp) {
    Reset();
    if (!TakeReceiveBudget(peer, bytes, giveUp)) return false;
    mPeer = peer;
    mBytes = bytes;
    return true;
  }
  // Adds bytes for peer to the share (a frame's share grows as its bytes
  // come); false when they could not be had, the share then as it was.
  bool Grow(const PeerKey& peer, uint64_t bytes, const std::function<bool()>& giveUp) {
    if (mBytes && peer != mPeer) return false;
    if (!TakeReceiveBudget(peer, bytes, giveUp)) return false;
    mPeer = peer;
    mBytes += bytes;
    return true;
  }
  void Reset() noexcept {
    if (mBytes) GiveReceiveBudget(mPeer, std::exchange(mBytes, 0));
  }
  uint64_t Bytes() const { return mBytes; }

 private:
  PeerKey mPeer;
  uint64_t mBytes = 0;
};

}  // namespace corelib
