// The replaceable sleep and clock.
//
// Every sleep of the library goes through ZOSLEEP_InTeRnAl and every read of
// the wall or monotonic clock through ZoClock, so that tests of waits of
// minutes and caches of hours run in milliseconds with a manual clock.
// With no hook installed they sleep and read the clock for real.
//
// Thread contract: safe for concurrent access. Installing or removing a hook
// while other threads sleep or read the clock is allowed; a hook must itself
// be safe for concurrent calls.
#pragma once

#include <cstdint>
#include <ctime>

#include "platform/base/FXCodeLocation.h"

// Sleeps `milliseconds`; `file` and `line` name the caller (for hooks that
// record sleeps).
void ZOSLEEP_InTeRnAl(unsigned long milliseconds, const char* file, int line);
#define ZOSLEEP(ms) ZOSLEEP_InTeRnAl((ms), IDX_SOURCE_FILE_NAME, __LINE__)

class ZoClockHook {
 public:
  virtual ~ZoClockHook() = default;
  virtual void Sleep(unsigned long milliseconds, const char* file, int line) = 0;
  virtual time_t WallSeconds() = 0;
  virtual uint64_t MonotonicMs() = 0;
};

namespace ZoClock {

// Seconds since the epoch, as time(2).
time_t WallSeconds();
// Milliseconds of a monotonic clock with an arbitrary origin.
uint64_t MonotonicMs();

// Installs `hook` (borrowed; it must outlive its installation) or, with null,
// restores the real clock. Returns the previous hook.
ZoClockHook* SetHook(ZoClockHook* hook);

}  // namespace ZoClock
