// GetProperty of a number from one and from eight threads: every read asks
// the settings store, so this is the store's read path plus the row lock.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <string>

#include "Utils/ConfigLoader.h"
#include "platform/base/PlatformRoot.h"

namespace {

void SetUpRoot() {
  static const bool done = [] {
    char pattern[] = "/tmp/idxbench.XXXXXX";
    if (::mkdtemp(pattern) == nullptr) std::abort();
    PlatformRoot::SetForTesting(pattern);
    EvDebug::setDebugLevel(-1);
    I2::Utils::ConfigLoader loader;
    (void)loader.SetProperty(CONFIGID_INDEX_LOGS_UPLOAD_TIMEOUT, "", 600);
    return true;
  }();
  (void)done;
}

void BM_GetPropertyInt(benchmark::State& state) {
  SetUpRoot();
  for (auto _ : state) {
    I2::Utils::ConfigLoader loader;
    int value = 0;
    (void)loader.GetProperty(CONFIGID_INDEX_LOGS_UPLOAD_TIMEOUT, "", value);
    benchmark::DoNotOptimize(value);
  }
}
BENCHMARK(BM_GetPropertyInt)->Threads(1)->Threads(8)->UseRealTime();

void BM_GetPropertyDefault(benchmark::State& state) {
  SetUpRoot();
  for (auto _ : state) {
    I2::Utils::ConfigLoader loader;
    unsigned long value = 0;
    (void)loader.GetProperty(CONFIGID_ACCEL_MAX_MEM, "", value);
    benchmark::DoNotOptimize(value);
  }
}
BENCHMARK(BM_GetPropertyDefault)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace
