#pragma once
// The session's notice channel: small notices that any process of the
// session publishes and the listening processes receive, its own included.
// A listener receives the notices of its own account and of root, and knows
// which of them sent each; another account's never reach it. The window
// system carries broadcast window messages and device-change notices over
// it. Notices go through a ring in shared memory per account; a listener
// that falls more than the ring's length behind loses the oldest.
#include <cstddef>
#include <cstdint>
#include <string>

#include "plat/api.h"

namespace plat {

constexpr uint32_t kNoticeWindowMessage = 1;    // code: message; flags: kNoticeSent or posted
constexpr uint32_t kNoticeDeviceInterface = 2;  // code: event; id: class; text: interface path
constexpr uint32_t kNoticeDeviceNode = 3;       // code: event; wParam: node handle
constexpr uint32_t kNoticeSent = 1;
constexpr size_t kMaxNoticeText = 511;

struct SessionNotice {
  uint32_t kind = 0;
  uint32_t senderPid = 0;  // set by PublishSessionNotice
  uint32_t senderUid = 0;  // the sending account, as the kernel knows it (set when received)
  uint64_t sequence = 0;   // when it was published, on the monotonic clock (set when received)
  uint32_t code = 0;
  uint32_t flags = 0;
  uint64_t wParam = 0;
  int64_t lParam = 0;
  uint8_t id[16] = {};
  std::string text;  // at most kMaxNoticeText bytes
};

// False with last error 87 for kind 0 or a longer text, or the error of the
// shared memory when the channel cannot be made.
PLAT_API bool PublishSessionNotice(const SessionNotice& notice);

// Sets the process's handler and starts the thread that calls it with every
// notice published after the first call (a later call only replaces the
// handler). The handler runs on that thread and must not block for long.
// The thread ends at process exit. False with the error of the shared
// memory when the channel cannot be made.
using SessionNoticeHandler = void (*)(const SessionNotice& notice);
PLAT_API bool ListenToSessionNotices(SessionNoticeHandler handler);
// A mark of now: a notice whose sequence is at least this number was
// published after the call.
PLAT_API uint64_t SessionNoticesPublished();

}  // namespace plat
