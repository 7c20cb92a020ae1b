#pragma once
// Interfaces a plug-in serves to have the server keep and call an object.
#include <cstdint>
#include "BaseFace.h"

// Marks a daemon class: the server creates one object and holds it while the
// class stays registered.
struct ServerDaemon : BaseFace {
  FACE_ID(BaseFace, "IID_ServerDaemon");
};

// A daemon called whenever it is due.
struct ServerCronDaemon : BaseFace {
  FACE_ID(BaseFace, "IID_ServerCronDaemon");
  // Slot 3: milliseconds until the next call; kNever for no further call.
  virtual uint32_t Run() = 0;
  static constexpr uint32_t kNever = 0xFFFFFFFF;
};
