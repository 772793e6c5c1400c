// What an error value costs on the paths that run at every call: a success
// made, returned and checked (it must allocate nothing), and the caller's
// pattern `CZoError e = stored; return e.Push(FXLOC);` for an error. Ours
// copies the details on that first push, so the stored error stays as it
// was; the reference is the earlier form, whose copies shared and grew one
// set of details (cheaper, but every such call lengthened the stored chain).
// allocs/iter is reported for each.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "bench/Utils/AllocCounter.h"
#include "platform/base/FXErrorUtil.h"

namespace {

// The earlier form: copies share the details and Push writes into them.
struct SharedDetailsError {
  int32_t status = 0;
  std::shared_ptr<FXErrorPrivate> details;
  SharedDetailsError& Push(const FXCodeLocation& location) {
    if (details) details->frames.push_back({location, std::string()});
    return *this;
  }
};

__attribute__((noinline)) CZoError MaybeFail(bool fail) {
  if (fail) return FXErrorUtil::InvalidArgument(FXLOC, "bad");
  return CZoError::Success();
}

void BM_SuccessReturnedAndChecked(benchmark::State& state) {
  idxbench::AllocsPerIteration allocs;
  for (auto _ : state) {
    CZoError error = MaybeFail(false);
    if (error.IsError()) (void)error.Push(FXLOC);  // never taken
    benchmark::DoNotOptimize(error);
  }
  allocs.Report(state);
}
BENCHMARK(BM_SuccessReturnedAndChecked);

void BM_CopyOfStoredErrorPushed(benchmark::State& state) {
  const CZoError stored = FXErrorUtil::IoError(FXLOC, "read failed");
  idxbench::AllocsPerIteration allocs;
  for (auto _ : state) {
    CZoError error = stored;
    benchmark::DoNotOptimize(error.Push(FXLOC));
  }
  allocs.Report(state);
}
BENCHMARK(BM_CopyOfStoredErrorPushed);

void BM_CopyOfStoredErrorPushed_SharedReference(benchmark::State& state) {
  SharedDetailsError stored;
  stored.status = -1;
  stored.details = std::make_shared<FXErrorPrivate>();
  stored.details->frames.push_back({FXLOC, std::string()});
  idxbench::AllocsPerIteration allocs;
  for (auto _ : state) {
    SharedDetailsError error = stored;
    benchmark::DoNotOptimize(error.Push(FXLOC));
    // Keep the shared chain from growing without bound; the earlier form
    // grew it by one frame per call.
    if (stored.details->frames.size() > 64) {
      stored.details->frames.erase(stored.details->frames.begin() + 1,
                                   stored.details->frames.end());
    }
  }
  allocs.Report(state);
}
BENCHMARK(BM_CopyOfStoredErrorPushed_SharedReference);

void BM_ErrorMadeAndPushedTwice(benchmark::State& state) {
  idxbench::AllocsPerIteration allocs;
  for (auto _ : state) {
    CZoError error = MaybeFail(true);
    error.Push(FXLOC).Push(FXLOC);  // a sole owner pushes in place
    benchmark::DoNotOptimize(error);
  }
  allocs.Report(state);
}
BENCHMARK(BM_ErrorMadeAndPushedTwice);

}  // namespace
