// A monitor within the process, its scoped holder, and an int kept under a
// monitor.
//
// JxMonitor owns a platform JxMonitorH: a re-entrant lock with a broadcast
// (nothing in the library waits on it). JxMonitorLock holds a monitor for its
// own lifetime; built on null it does nothing at either end.
//
// JxSafeFlags is an int32 whose every read and change is one monitor section
// of its own; each change broadcasts inside that section. Two calls are two
// sections: a caller that needs a change and a test to be one step holds a
// JxMonitorLock on the flags across both (the monitor is re-entrant).
//
// Thread contract: safe for concurrent access; leave() only on the thread that
// entered. Nothing may be destroyed while held.
//
// Ownership: the monitor owns its handle; the holder borrows the monitor,
// which must outlive it.
#pragma once

#include <cstdint>

#include "platform/base/ZoThreadAnnotations.h"
#include "platform/sync/JxSync.h"

// A lock to the thread-safety analysis; the inline bodies forward to the
// handle, so they are not analysed themselves.
class IDX_CAPABILITY("mutex") JxMonitor {
 public:
  // Throws the const char* "Not enough memory to initialize JxMonitor" when
  // the handle cannot be allocated.
  JxMonitor();
  virtual ~JxMonitor();
  JxMonitor(const JxMonitor&) = delete;
  JxMonitor& operator=(const JxMonitor&) = delete;

  void enter() IDX_ACQUIRE() IDX_NO_THREAD_SAFETY_ANALYSIS { m_handle->enter(); }
  void leave() IDX_RELEASE() IDX_NO_THREAD_SAFETY_ANALYSIS { m_handle->leave(); }
  void broadcast() { m_handle->broadcast(); }

 private:
  JxMonitorH* m_handle;
};

class IDX_SCOPED_CAPABILITY JxMonitorLock {
 public:
  explicit JxMonitorLock(JxMonitor* monitor) IDX_ACQUIRE(monitor) IDX_NO_THREAD_SAFETY_ANALYSIS
      : m_monitor(monitor) {
    if (m_monitor != nullptr) m_monitor->enter();
  }
  ~JxMonitorLock() IDX_RELEASE() IDX_NO_THREAD_SAFETY_ANALYSIS {
    if (m_monitor != nullptr) m_monitor->leave();
  }
  JxMonitorLock(const JxMonitorLock&) = delete;
  JxMonitorLock& operator=(const JxMonitorLock&) = delete;

 private:
  JxMonitor* m_monitor;  // borrowed; may be null
};

class JxSafeFlags : public JxMonitor {
 public:
  // Stores the value without entering the monitor and without a broadcast.
  explicit JxSafeFlags(int value) : m_value(value) {}
  ~JxSafeFlags() override;
  JxSafeFlags(const JxSafeFlags&) = delete;
  JxSafeFlags& operator=(const JxSafeFlags&) = delete;

  operator int() const {
    JxMonitorLock hold(const_cast<JxSafeFlags*>(this));
    return m_value;
  }
  // 32-bit two's-complement arithmetic: INT32_MAX + 1 is INT32_MIN.
  JxSafeFlags& operator++() {
    JxMonitorLock hold(this);
    m_value = static_cast<int32_t>(static_cast<uint32_t>(m_value) + 1u);
    broadcast();
    return *this;
  }
  JxSafeFlags& operator--() {
    JxMonitorLock hold(this);
    m_value = static_cast<int32_t>(static_cast<uint32_t>(m_value) - 1u);
    broadcast();
    return *this;
  }
  JxSafeFlags& operator=(int value) {
    JxMonitorLock hold(this);
    m_value = value;
    broadcast();
    return *this;
  }

 private:
  int32_t m_value;  // read and written only inside the monitor
};
