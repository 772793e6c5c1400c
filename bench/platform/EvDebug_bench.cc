// The cost of a log line that the configured level suppresses: it is paid
// before every per-record and per-file line of the library.
#include <benchmark/benchmark.h>

#include "Utils/DbgLogger.h"

namespace {

void BM_SuppressedLogLine(benchmark::State& state) {
  EvDebug::setDebugLevel(1);
  I2::Utils::DbgLogger logger;
  int64_t value = 0;
  for (auto _ : state) {
    IDX_DEBUG_LOG(logger, 9, "per-record detail %ld", static_cast<long>(value));
    benchmark::DoNotOptimize(++value);
  }
}
BENCHMARK(BM_SuppressedLogLine)->Threads(1)->Threads(8);

void BM_GetDebugLevel(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(EvDebug::getDebugLevel());
}
BENCHMARK(BM_GetDebugLevel);

}  // namespace
