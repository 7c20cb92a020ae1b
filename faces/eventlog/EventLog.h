#pragma once
// The event log as its clients see it ("CID_Logs::FileEventLog").
#include <cstdint>
#include "BaseFace.h"
#include "BaseString.h"

struct EventLog : BaseFace {
  FACE_ID(BaseFace, "IID_Logs::EventLog");
  // Slot 3: once per object, before the first report: the log's name and the
  // source (empty: the program's name).
  virtual void Init(const BaseString& log, const BaseString& source) = 0;
  // Slot 4: one event (1 error, 2 warning, 4 information, others as given).
  virtual void Report(uint32_t type, const BaseString& text) = 0;
};
