// The platform's lock handles within one process.
//
// JxCriticalSectionH  re-entrant mutual exclusion (std::recursive_mutex).
//                     enter(false) makes one attempt and never blocks.
// JxEventH            a boolean condition with a timed wait
//                     (std::mutex + std::condition_variable).
// JxMonitorH          a re-entrant lock with a wake-up for the threads that
//                     wait on it (std::recursive_mutex +
//                     std::condition_variable_any).
//
// Timed waits run on the real monotonic clock, never on the ZoClock hook: a
// manual clock only moves when a test tells it to, so a waiter on it could
// never time out. Every wait clamps its milliseconds to kMaxWaitMs, so callers
// may pass any unsigned long (536,870,911 ms, or a negative int converted to
// a count near 2^64) without overflowing the clock arithmetic.
//
// Thread contract: every operation is safe for concurrent access. A critical
// section and a monitor are left, and a monitor is waited on, only by the
// thread that holds it. None of these may be destroyed while held or waited on.
//
// Ownership: each handle owns its primitives; none is copyable.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "platform/base/ZoThreadAnnotations.h"

// The primitives below are locks to the thread-safety analysis; their own
// bodies are not analysed (they hold the std mutex inside on its behalf).
class IDX_CAPABILITY("mutex") JxCriticalSectionH {
 public:
  JxCriticalSectionH() = default;
  JxCriticalSectionH(const JxCriticalSectionH&) = delete;
  JxCriticalSectionH& operator=(const JxCriticalSectionH&) = delete;

  // With `wait`, blocks until the section is held and returns true. Without,
  // makes one attempt and returns whether the section is now held. The holder
  // may enter again; it leaves once per successful enter.
  bool enter(bool wait) IDX_TRY_ACQUIRE(true) IDX_NO_THREAD_SAFETY_ANALYSIS;
  void leave() IDX_RELEASE() IDX_NO_THREAD_SAFETY_ANALYSIS;

 private:
  std::recursive_mutex m_mutex;
};

class JxEventH {
 public:
  // With `manualReset` true the event stays raised until reset(); with false
  // each successful wait lowers it again (one waiter is released per set()).
  // The event starts lowered.
  explicit JxEventH(bool manualReset);
  JxEventH(const JxEventH&) = delete;
  JxEventH& operator=(const JxEventH&) = delete;

  void set();
  void reset();
  // True at once when raised; otherwise blocks until it is raised (true) or
  // `milliseconds` (clamped to kMaxWaitMs) have passed (false).
  bool wait(unsigned long milliseconds);

 private:
  std::mutex m_mutex;
  std::condition_variable m_raisedCv;
  bool m_raised = false;   // guarded by m_mutex
  unsigned m_waiters = 0;  // threads inside wait(); guarded by m_mutex
  const bool m_manualReset;
};

class IDX_CAPABILITY("mutex") JxMonitorH {
 public:
  JxMonitorH() = default;
  virtual ~JxMonitorH();
  JxMonitorH(const JxMonitorH&) = delete;
  JxMonitorH& operator=(const JxMonitorH&) = delete;

  // Blocks until the monitor is held; the holder may enter again.
  void enter() IDX_ACQUIRE() IDX_NO_THREAD_SAFETY_ANALYSIS;
  // Leaves once; the calling thread holds the monitor.
  void leave() IDX_RELEASE() IDX_NO_THREAD_SAFETY_ANALYSIS;
  // Wakes every thread waiting on the monitor. Callable with or without the
  // monitor held.
  void broadcast();
  // The calling thread holds the monitor (any number of times).
  // Releases it completely, waits for a broadcast or for `milliseconds`
  // (clamped to kMaxWaitMs), and takes it back as often as it was held.
  // Returns true when woken by a broadcast, false on time-out.
  bool wait(unsigned long milliseconds) IDX_REQUIRES(this);

 private:
  std::recursive_mutex m_mutex;
  std::condition_variable_any m_broadcastCv;
  unsigned m_depth = 0;       // times the holder has entered; holder only
  uint64_t m_generation = 0;  // broadcasts so far; guarded by m_mutex
  unsigned m_waiters = 0;     // threads inside wait(); guarded by m_mutex
};

// The longest wait of any handle, about 99 days; longer asks are cut to it.
constexpr unsigned long kMaxWaitMs = 1ul << 33;
