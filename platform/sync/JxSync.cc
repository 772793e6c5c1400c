#include "platform/sync/JxSync.h"

#include <chrono>

namespace {

std::chrono::steady_clock::time_point DeadlineAfter(unsigned long milliseconds) {
  const unsigned long clampedMs = milliseconds < kMaxWaitMs ? milliseconds : kMaxWaitMs;
  return std::chrono::steady_clock::now() + std::chrono::milliseconds(clampedMs);
}

}  // namespace

bool JxCriticalSectionH::enter(bool wait) {
  if (wait) {
    m_mutex.lock();
    return true;
  }
  return m_mutex.try_lock();
}

void JxCriticalSectionH::leave() { m_mutex.unlock(); }

JxEventH::JxEventH(bool manualReset) : m_manualReset(manualReset) {}

void JxEventH::set() {
  {
    ZoMutexLock hold(m_mutex);
    m_raised = true;
    // A waiter counts itself in under the mutex before it sleeps, so with
    // none counted nobody can miss this raise. Skipping the notification
    // keeps the reader/writer lock's hot path off the condition variable.
    if (m_waiters == 0) return;
  }
  // An auto-reset event releases one waiter per raise; waking them all would
  // only let the losers go back to sleep.
  if (m_manualReset) {
    m_raisedCv.notify_all();
  } else {
    m_raisedCv.notify_one();
  }
}

void JxEventH::reset() {
  ZoMutexLock hold(m_mutex);
  m_raised = false;
}

bool JxEventH::wait(unsigned long milliseconds) {
  ZoMutexUniqueLock hold(m_mutex);
  if (!m_raised && milliseconds != 0) {
    ++m_waiters;
    const auto deadline = DeadlineAfter(milliseconds);
    while (!m_raised) {
      if (m_raisedCv.wait_until(hold.forWait(), deadline) == std::cv_status::timeout) break;
    }
    --m_waiters;
  }
  if (!m_raised) return false;
  if (!m_manualReset) m_raised = false;
  return true;
}

JxMonitorH::~JxMonitorH() = default;

void JxMonitorH::enter() {
  m_mutex.lock();
  ++m_depth;
}

void JxMonitorH::leave() {
  --m_depth;
  m_mutex.unlock();
}

void JxMonitorH::broadcast() {
  {
    std::lock_guard<std::recursive_mutex> hold(m_mutex);
    ++m_generation;
    // Waiters count themselves in under the monitor; with none, nobody can
    // miss this broadcast, and the condition variable's own lock is skipped.
    if (m_waiters == 0) return;
  }
  m_broadcastCv.notify_all();
}

bool JxMonitorH::wait(unsigned long milliseconds) {
  // Drop all but one level of the holder's entries so that the wait below
  // frees the monitor completely; a waiter that kept a level would lock out
  // the very thread that is to wake it.
  const unsigned depth = m_depth;
  m_depth = 0;
  for (unsigned i = 1; i < depth; ++i) m_mutex.unlock();

  const uint64_t generation = m_generation;
  bool woken = false;
  ++m_waiters;
  {
    std::unique_lock<std::recursive_mutex> hold(m_mutex, std::adopt_lock);
    woken = m_broadcastCv.wait_until(hold, DeadlineAfter(milliseconds),
                                     [&] { return m_generation != generation; });
    hold.release();  // the holder keeps the level it came in with
  }
  --m_waiters;

  for (unsigned i = 1; i < depth; ++i) m_mutex.lock();
  m_depth = depth;
  return woken;
}
