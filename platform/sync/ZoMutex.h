// ZoMutex: a std::mutex the thread-safety analysis knows as a lock, and
// ZoMutexLock, its scoped holder (platform/base/ZoThreadAnnotations.h).
// libstdc++'s std::mutex carries no annotations, so members guarded by one
// could not be checked.
//
// Thread contract: safe for concurrent access. Not re-entrant.
//
// Ownership: ZoMutexLock borrows its mutex, which must outlive it.
#pragma once

#include <mutex>

#include "platform/base/ZoThreadAnnotations.h"

class IDX_CAPABILITY("mutex") ZoMutex {
 public:
  ZoMutex() = default;
  ZoMutex(const ZoMutex&) = delete;
  ZoMutex& operator=(const ZoMutex&) = delete;

  void lock() IDX_ACQUIRE() { m_mutex.lock(); }
  void unlock() IDX_RELEASE() { m_mutex.unlock(); }
  bool try_lock() IDX_TRY_ACQUIRE(true) { return m_mutex.try_lock(); }

  // For a std::condition_variable wait; the caller holds the lock throughout.
  std::mutex& native() { return m_mutex; }

 private:
  std::mutex m_mutex;
};

class IDX_SCOPED_CAPABILITY ZoMutexLock {
 public:
  explicit ZoMutexLock(ZoMutex& mutex) IDX_ACQUIRE(mutex) : m_mutex(mutex) { m_mutex.lock(); }
  ~ZoMutexLock() IDX_RELEASE() { m_mutex.unlock(); }
  ZoMutexLock(const ZoMutexLock&) = delete;
  ZoMutexLock& operator=(const ZoMutexLock&) = delete;

 private:
  ZoMutex& m_mutex;
};
