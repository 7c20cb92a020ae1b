#pragma once
// The session of the caller of the call being served, as the remote manager
// kept it when the caller's connection was made (the remote manager answers
// this face beside RemoteManager).
#include <cstdint>

#include "BaseFace.h"

// What the remote manager kept of the caller of the call being served when
// its connection was made.
struct RemoteCallerSession : BaseFace {
  FACE_ID(BaseFace, "IID_RemoteCallerSession");
  // Slot 3: the session of the process that made the connection, read when
  // it connected; -1 once that process has ended, when it had none that
  // could be read, and for a caller over a network protocol. An Error when
  // no call is being served.
  virtual int32_t GetCallerSession() = 0;
};
