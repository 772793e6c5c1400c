// Uncontended reader/writer lock pairs. Readers pass the writer gate, so with
// eight threads the read pairs contend on the gate and the reader count;
// none of these paths may ever hit the gate's 10 ms poll.
#include <benchmark/benchmark.h>

#include "Utils/RWLock.h"

namespace {

using I2::Utils::RWLock;

RWLock& SharedLock() {
  static RWLock lock;
  return lock;
}

void BM_LockReadUnlockRead(benchmark::State& state) {
  RWLock& lock = SharedLock();
  for (auto _ : state) {
    if (!lock.LockRead(RWLock::kNoTimeLimitMs)) state.SkipWithError("LockRead failed");
    lock.UnlockRead();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LockReadUnlockRead)->Threads(1)->Threads(8)->UseRealTime();

// A bounded time-out on a free gate succeeds at the first, non-blocking attempt.
void BM_LockReadUnlockReadBounded(benchmark::State& state) {
  RWLock lock;
  for (auto _ : state) {
    if (!lock.LockRead(0)) state.SkipWithError("LockRead failed");
    lock.UnlockRead();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LockReadUnlockReadBounded);

void BM_LockWriteUnlockWrite(benchmark::State& state) {
  RWLock lock;
  for (auto _ : state) {
    if (!lock.LockWrite(RWLock::kNoTimeLimitMs)) state.SkipWithError("LockWrite failed");
    lock.UnlockWrite();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LockWriteUnlockWrite);

}  // namespace
