// ClusterBitmap::getRanges over a 1 GiB byte space of 4 KiB clusters
// (262,144 clusters), fully fragmented (alternating clusters) and random,
// beside a plain cluster-by-cluster scan of the same bits and a memcpy of
// the bitmap's bytes; and the blob round trip of the same bitmap.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "sort/ClusterBitmap.h"

namespace {

// 2^30 / 4096 gives 262,144 clusters, so the bitmap holds 262,144 bits, or 32,768 bytes.
constexpr uint64_t kSpaceBytes = uint64_t(1) << 30;
constexpr uint32_t kClusterBytes = 4096;

// Reset covers [0, kSpaceBytes) before any Set. Alternating sets clusters 0, 2, 4 and so on, so
// the value changes at every cluster and there are 262,144 one-cluster runs. Random sets each
// cluster with probability one half from seed 3, so the layout repeats between runs.
I2::ClusterBitmap Make(bool alternating) {
  I2::ClusterBitmap bitmap(kClusterBytes);
  std::mt19937_64 rng(3);
  bitmap.Reset(0, kSpaceBytes);
  for (uint64_t offset = 0; offset < kSpaceBytes; offset += kClusterBytes) {
    if (alternating ? (offset / kClusterBytes) % 2 == 0 : rng() % 2 == 0) {
      bitmap.Set(offset, kClusterBytes);
    }
  }
  return bitmap;
}

// Both bitmaps are built on first use; a nonzero argument picks the alternating one.
const I2::ClusterBitmap& Bitmap(int64_t alternating) {
  static const I2::ClusterBitmap fragmented = Make(true);
  static const I2::ClusterBitmap random = Make(false);
  return alternating ? fragmented : random;
}

void BM_ClusterBitmap_GetRanges(benchmark::State& state) {
  const I2::ClusterBitmap& bitmap = Bitmap(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(bitmap.getRanges());
  // Counts clusters, not ranges, so the time per item compares directly with the plain scan.
  state.SetItemsProcessed(int64_t(state.iterations() * (kSpaceBytes / kClusterBytes)));
}
BENCHMARK(BM_ClusterBitmap_GetRanges)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

// The same runs found by testing every cluster.
void BM_PlainScan_GetRanges(benchmark::State& state) {
  const I2::ClusterBitmap& bitmap = Bitmap(state.range(0));
  std::string bytes = bitmap.getBitmapBlob();
  const uint64_t clusters = kSpaceBytes / kClusterBytes;
  for (auto _ : state) {
    std::vector<I2::ClusterBitmap::Range> ranges;
    uint64_t start = 0;
    // state0 holds cluster 0's bit, and i runs to clusters inclusive. At i == clusters the bit is
    // forced false without a read and the last run is emitted. For the bits 1, 0, 1 over three
    // clusters this gives (0, 4096, true), (4096, 4096, false) and (8192, 4096, true).
    bool state0 = bytes[0] & 1;
    for (uint64_t i = 1; i <= clusters; ++i) {
      // Reads cluster i as bit i % 8 of byte i / 8 of the blob.
      const bool bit = i < clusters && ((uint8_t(bytes[i / 8]) >> (i % 8)) & 1);
      if (i == clusters || bit != state0) {
        ranges.emplace_back(start * kClusterBytes, (i - start) * kClusterBytes, state0);
        start = i;
        state0 = bit;
      }
    }
    benchmark::DoNotOptimize(ranges);
  }
  state.SetItemsProcessed(int64_t(state.iterations() * clusters));
}
BENCHMARK(BM_PlainScan_GetRanges)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

void BM_Memcpy_Bitmap(benchmark::State& state) {
  // Copies the alternating bitmap's 32,768 bytes, the cost of one pass over them with no work per
  // cluster.
  const std::string bytes = Bitmap(1).getBitmapBlob();
  std::string copy(bytes.size(), '\0');
  for (auto _ : state) {
    std::memcpy(&copy[0], bytes.data(), bytes.size());
    benchmark::DoNotOptimize(copy);
  }
  state.SetBytesProcessed(int64_t(state.iterations() * bytes.size()));
}
BENCHMARK(BM_Memcpy_Bitmap);

void BM_ClusterBitmap_BlobRoundTrip(benchmark::State& state) {
  const I2::ClusterBitmap& bitmap = Bitmap(0);
  for (auto _ : state) {
    CZoError error;
    // Times serializing the random bitmap and building a new one from the blob; the error is not
    // checked.
    I2::ClusterBitmap loaded(bitmap.getBlob(), error);
    benchmark::DoNotOptimize(loaded);
  }
}
BENCHMARK(BM_ClusterBitmap_BlobRoundTrip)->Unit(benchmark::kMicrosecond);

}  // namespace
