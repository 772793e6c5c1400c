// ChildHolder: a forked child process that takes a lock and keeps it until
// it is killed, for tests of locks across processes.
//
// Start(take) forks; the child runs `take` (which must not return while it
// needs its lock objects: they live inside `take` or are leaked there),
// reports the result through a pipe, and then waits to be killed. Start
// returns what `take` returned. Kill() sends SIGKILL and reaps the child, so
// the kernel releases whatever it held; the destructor does so too.
//
// Call Start before installing a manual clock in the parent, or make `take`
// independent of the clock: the child inherits the parent's hooks.
//
// Thread contract: REQUIRES external synchronization; fork from a test
// thread while no other thread of the test runs.
#pragma once

#include <sys/types.h>

#include <functional>

namespace idxtest {

class ChildHolder {
 public:
  ChildHolder() = default;
  ~ChildHolder() { Kill(); }
  ChildHolder(const ChildHolder&) = delete;
  ChildHolder& operator=(const ChildHolder&) = delete;

  // False when the fork failed or `take` returned false.
  bool Start(const std::function<bool()>& take);
  // SIGKILL and reap; nothing when no child runs.
  void Kill();
  bool running() const { return m_pid > 0; }

 private:
  pid_t m_pid = -1;
};

}  // namespace idxtest
