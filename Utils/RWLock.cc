#include "Utils/RWLock.h"

#include <cassert>

#include "platform/base/FXCodeLocation.h"
#include "platform/base/ZoClock.h"

namespace I2 {
namespace Utils {

namespace {
constexpr unsigned long kGatePollMs = 10;
}  // namespace

RWLock::RWLock() : noReaders(true), readers(0) { readers = 0; }

RWLock::~RWLock() { readers = 0; }

int RWLock::Initialize() { return 0; }

bool RWLock::TakeGate(int timeoutMs) {
  if (timeoutMs == kNoTimeLimitMs) return writerGate.enter(true);

  int attempts = timeoutMs / 10 + 1;
  if (attempts == 0) return false;
  // A negative count never counts down to 0: keep trying until the gate is
  // free. It is not decremented, so it cannot run past INT_MIN.
  const bool unbounded = attempts < 0;
  for (;;) {
    if (writerGate.enter(false)) return true;
    ZOSLEEP(kGatePollMs);
    if (!unbounded && --attempts == 0) return false;
  }
}

bool RWLock::LockRead(int timeoutMs) {
  if (!TakeGate(timeoutMs)) return false;
  {
    // One section with UnlockRead's decrement, test and raise.
    JxMonitorLock hold(&readers);
    ++readers;
    noReaders.reset();
  }
  writerGate.leave();
  return true;
}

bool RWLock::LockWrite(int timeoutMs) {
  if (!TakeGate(timeoutMs)) return false;
  // With the gate held no reader can count itself in, so once `noReaders` is
  // raised it stays raised until UnlockWrite.
  if (static_cast<int>(readers) != 0 && !noReaders.wait(static_cast<unsigned long>(timeoutMs))) {
    writerGate.leave();
    return false;
  }
  return true;
}

void RWLock::UnlockRead() {
  JxMonitorLock hold(&readers);
  --readers;
  const int left = readers;
  assert(left >= 0 && "UnlockRead without a matching LockRead");
  if (left == 0) noReaders.set();
}

void RWLock::UnlockWrite() { writerGate.leave(); }

}  // namespace Utils
}  // namespace I2
