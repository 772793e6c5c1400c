// I2::Utils::RWLock: a writer-preferring reader/writer lock for the threads
// of one process.
//
// Any number of readers hold the lock together; a writer holds it alone. A
// writer first takes the gate that every entering reader passes, so once a
// writer waits no new reader gets in; it then waits until the readers already
// inside have left.
//
// Time-outs are in milliseconds. kNoTimeLimitMs enters the gate blocking (and
// a writer then waits up to that many milliseconds for the readers). Any other
// value t makes t / 10 + 1 attempts at the gate, each failed one followed by
// a 10 ms ZOSLEEP: 0..9 give one attempt, 25 three, -9..-1 one; -19..-10 give
// none (the call fails at once); -20 and below keep trying every 10 ms until
// the gate is free. A writer that got the gate waits for the readers with the
// same t taken as an unsigned count, so a negative t there waits as long as
// the platform's longest wait.
//
// A false result is the only report and leaves the lock as it was. A thread
// that holds a read lock and asks for the write lock waits for itself until
// its time-out runs out, holding back every new reader meanwhile.
//
// Thread contract: safe for concurrent access. Each successful LockRead is
// paired with one UnlockRead (on any thread), each successful LockWrite with
// one UnlockWrite on the same thread. The lock must not be destroyed while
// held; the destructor neither waits for nor checks holders.
#pragma once

#include "Utils/JxCriticalSection.h"
#include "Utils/JxEvent.h"
#include "Utils/JxMonitor.h"

namespace I2 {
namespace Utils {

// A lock to the thread-safety analysis (readers hold it shared); its own
// bodies hand the gate between functions, which the analysis cannot follow.
class IDX_CAPABILITY("mutex") RWLock {
 public:
  static constexpr int kNoTimeLimitMs = 0x1FFFFFFF;  // 536,870,911

  RWLock();
  ~RWLock();
  RWLock(const RWLock&) = delete;
  RWLock& operator=(const RWLock&) = delete;

  // Nothing to do; always 0.
  int Initialize();

  // True when entered as a reader; false when the gate was not taken in time.
  bool LockRead(int timeoutMs) IDX_TRY_ACQUIRE_SHARED(true) IDX_NO_THREAD_SAFETY_ANALYSIS;
  // True when the writer holds the lock alone; false when the gate was not
  // taken in time or the readers did not leave in time.
  bool LockWrite(int timeoutMs) IDX_TRY_ACQUIRE(true) IDX_NO_THREAD_SAFETY_ANALYSIS;
  void UnlockRead() IDX_RELEASE_SHARED() IDX_NO_THREAD_SAFETY_ANALYSIS;
  void UnlockWrite() IDX_RELEASE() IDX_NO_THREAD_SAFETY_ANALYSIS;

 private:
  bool TakeGate(int timeoutMs) IDX_TRY_ACQUIRE(true, writerGate);

  // Invariant, outside a section of the `readers` monitor: raised exactly
  // when `readers` is 0. LockRead and UnlockRead change both in one section,
  // so a writer that finds it raised can never run beside a reader.
  JxEvent noReaders;
  // Held by a writer from LockWrite to UnlockWrite, and by an entering reader
  // only while it counts itself in.
  JxCriticalSection writerGate;
  // Successful LockRead calls not yet matched by UnlockRead.
  JxSafeFlags readers;
};

}  // namespace Utils
}  // namespace I2
