#pragma once
// One memory budget for the frames a process receives from its peers, in all
// and per peer, shared by every connection of every plug-in in the process:
// a peer that sends large frames on many connections, or many peers at once,
// wait for their share instead of taking the process's memory.
//
// A frame takes nothing for its first kReceiveFreeBytes (a claimed length
// alone takes nothing). A network frame's share then grows with the bytes
// that have come; a local frame (one account's) takes its whole size. The
// share goes back when the frame is done. Frames up to kReceiveFreeBytes
// never wait: they are the connection's own, bounded by the caps on
// connections. A frame whose next piece does not fit waits, its bytes left in
// the socket, until shares come back. A piece is given only while every frame
// holding a part could still be finished in some order, each by the rest of
// the size it claimed (the frames holding parts can never all wait for each
// other), and a peer that stops in the middle of a frame is dropped by its
// connection's bounds.
#include <cstdint>
#include <functional>
#include <utility>
#include "CoreApi.h"
#include "PeerKey.h"
#include "ProcessBudget.h"

namespace corelib {

// The figures unless a service set its own (ProcessBudget.h: the budget's
// messages and messagesPerPeer hold).
constexpr uint64_t kReceiveBudgetTotal = uint64_t{kDefaultMessageBudgetMiB} << 20;
// One frame of the largest size a connection accepts fits a peer's share.
constexpr uint64_t kReceiveBudgetPerPeer = kMessageBudgetPerPeer;
constexpr uint32_t kReceiveFreeBytes = 64u << 10;

// Adds bytes to frame's share (frame: a number from NewReceiveFrame) for
// peer, of a frame that claims claim bytes in all, waiting while they do not
// fit (see above), until giveUp (asked every few milliseconds) says so.
// False: nothing taken (also for a claim over a peer's share).
CORELIB_API bool TakeReceiveBudget(uint64_t frame, const PeerKey& peer, uint64_t bytes, uint64_t claim,
                                   const std::function<bool()>& giveUp);
// Gives frame's whole share back.
CORELIB_API void GiveReceiveBudget(uint64_t frame) noexcept;
CORELIB_API uint64_t NewReceiveFrame() noexcept;
// Bytes taken now, in all.
CORELIB_API uint64_t ReceiveBudgetInUse() noexcept;
// How many frames have given their shares back so far: a frame that waits
// sees from it whether the others still finish.
CORELIB_API uint64_t ReceiveBudgetReturns() noexcept;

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
      mFrame = other.mFrame;
      mPeer = other.mPeer;
      mBytes = std::exchange(other.mBytes, 0);
    }
    return *this;
  }
  ~ReceiveShare() { Reset(); }

  // A frame's whole size at once; false when the share could not be had
  // (see TakeReceiveBudget). A share held before is given back first.
  bool Take(const PeerKey& peer, uint64_t bytes, const std::function<bool()>& giveUp) {
    Reset();
    return Grow(peer, bytes, bytes, giveUp);
  }
  // Adds bytes for peer to the share of a frame that claims claim bytes in
  // all (a frame's share grows as its bytes come); false when they could not
  // be had, the share then as it was.
  bool Grow(const PeerKey& peer, uint64_t bytes, uint64_t claim, const std::function<bool()>& giveUp) {
    if (mBytes && peer != mPeer) return false;
    if (!mBytes) mFrame = NewReceiveFrame();
    if (!TakeReceiveBudget(mFrame, peer, bytes, claim, giveUp)) return false;
    mPeer = peer;
    mBytes += bytes;
    return true;
  }
  void Reset() noexcept {
    if (std::exchange(mBytes, 0)) GiveReceiveBudget(mFrame);
  }
  uint64_t Bytes() const { return mBytes; }

 private:
  uint64_t mFrame = 0;
  PeerKey mPeer;
  uint64_t mBytes = 0;
};

}  // namespace corelib
