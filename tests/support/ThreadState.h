// ThreadState: whether another thread of this process is blocked in the
// kernel on a futex, that is on a contended lock or in a condition
// variable's wait.
//
// A test that must have a thread queued on a lock before it lets the holder
// go waits for this (with WaitFor) instead of sleeping a while: on a busy
// machine a sleep may end before the thread got there, and the test would
// then cover another path than it means to.
#pragma once

#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <fstream>
#include <string>

namespace idxtest {

// The calling thread's kernel id, for BlockedOnFutex on another thread.
inline pid_t ThreadId() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

// Whether thread `tid` of this process waits on a futex now. Where the
// kernel does not tell (no readable /proc/self/task/<tid>/syscall, or the
// thread has ended), answers true, so that a wait for it ends at once and
// the test goes on as it would without it.
inline bool BlockedOnFutex(pid_t tid) {
  std::ifstream file("/proc/self/task/" + std::to_string(tid) + "/syscall");
  if (!file) return true;
  long number = -1;
  if (!(file >> number)) return false;  // "running"
  return number == SYS_futex;
}

}  // namespace idxtest
