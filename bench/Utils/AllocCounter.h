// Counts the heap allocations of the benchmark binary: the global operator
// new is replaced (AllocCounter.cc) by one that bumps a process-wide counter.
// Benchmarks report allocations per iteration with AllocsPerIteration.
//
// Thread contract: the counter is atomic; safe for concurrent access.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>

namespace idxbench {

// Allocations made by the process so far.
uint64_t AllocationCount();

// Measures the allocations of the timed loop: construct before the loop,
// call Report after it.
class AllocsPerIteration {
 public:
  AllocsPerIteration() : m_start(AllocationCount()) {}
  void Report(benchmark::State& state) const {
    state.counters["allocs/iter"] = benchmark::Counter(
        static_cast<double>(AllocationCount() - m_start), benchmark::Counter::kAvgIterations);
  }

 private:
  uint64_t m_start;
};

}  // namespace idxbench
