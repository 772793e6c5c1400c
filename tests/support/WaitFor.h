// WaitFor: waits for an event that another thread or process brings about.
//
// The bound is there only so that a broken test ends: it is far longer than
// the event takes on any machine, however busy, so a slow machine makes a
// test slower, never failing. Tests never wait a fixed time for an event.
#pragma once

#include <chrono>
#include <thread>

namespace idxtest {

// The bound of every wait for an event in the tests.
constexpr std::chrono::milliseconds kEventBound = std::chrono::seconds(60);

// The network time-out unit (milliseconds per "second" of every time-out,
// CJxNetwork::SetTimeoutUnitMs) at which a fixed time-out of `seconds`
// lasts the event bound: a test whose shortest wait for what comes has that
// time-out runs at this unit, and shrinks it only around a wait it means to
// run out.
constexpr unsigned long UnitLastingTheEventBound(int seconds) {
  return static_cast<unsigned long>(kEventBound.count() / seconds);
}

// The time-out, in "seconds" of the unit `unitMs`, that lasts the event
// bound: for a wait whose event comes.
constexpr int SecondsLastingTheEventBound(unsigned long unitMs) {
  return static_cast<int>(kEventBound.count() / static_cast<long long>(unitMs));
}

// Calls `done` every `poll` until it answers true (true) or `bound` has
// passed (false). A zero `poll` yields between calls instead of sleeping: a
// start barrier of threads that should run at once.
template <class Condition>
bool WaitFor(Condition done, std::chrono::milliseconds bound = kEventBound,
             std::chrono::milliseconds poll = std::chrono::milliseconds(1)) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    if (poll.count() == 0) {
      std::this_thread::yield();
    } else {
      std::this_thread::sleep_for(poll);
    }
  }
  return true;
}

}  // namespace idxtest
