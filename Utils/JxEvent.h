// An event within the process: a boolean condition that set() raises and
// reset() lowers, with a timed wait.
//
// The constructor's flag selects manual reset (true: the event stays raised
// until reset) or auto reset (false: each successful wait lowers it again).
// The event starts lowered. Waits run on the real monotonic clock and clamp
// huge times (see platform/sync/JxSync.h).
//
// Thread contract: safe for concurrent access; set, reset and wait may be
// called from any thread at any time.
//
// Ownership: owns its platform handle.
#pragma once

#include "platform/sync/JxSync.h"

class JxEvent {
 public:
  // Throws the const char* "Not enough memory to initialize JxEvent" when the
  // handle cannot be allocated.
  explicit JxEvent(bool manualReset);
  ~JxEvent();
  JxEvent(const JxEvent&) = delete;
  JxEvent& operator=(const JxEvent&) = delete;

  // True when the event is raised or becomes raised within `milliseconds`;
  // false when the time runs out, leaving the event as it was.
  bool wait(unsigned long milliseconds) { return m_handle->wait(milliseconds); }
  void set() { m_handle->set(); }
  void reset() { m_handle->reset(); }

 private:
  JxEventH* m_handle;
};
