// Id-set operations beside the same operations on a raw Roaring64Map of the
// installed CRoaring: union, intersection and difference of two sets, the
// fill of the ids 1..2^32, and full forward and backward walks.
//
// The walks and set operations run on 10^6 ids; with IDX_BENCH_FULL=1 also on
// 10^7 ids, and the library's fill also for 2^40 ids (about 16 million runs,
// over a gigabyte of memory). Our fill keeps the range as two numbers, so it
// runs for 2^32, 2^40 and 2^44 ids in every run.
//
// The sets: a quarter of the ids from a fill (our range), the rest random;
// the raw bitmaps hold the same ids listed.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "sort/RSetWrapper.h"

namespace {

constexpr uint64_t k32 = uint64_t(1) << 32;

bool Full() {
  const char* full = std::getenv("IDX_BENCH_FULL");
  return full != nullptr && std::string(full) == "1";
}

// Two sets of n ids each: a quarter in runs, the rest random below 2^40, so
// both sides of many high words hold array, bit-set and run containers.
struct Pair {
  RSetWrapper a;
  RSetWrapper b;
  Roaring64Map rawA;
  Roaring64Map rawB;
};

const Pair& Sets(uint64_t n) {
  static std::map<uint64_t, Pair> cache;
  auto found = cache.find(n);
  if (found != cache.end()) return found->second;
  Pair& pair = cache[n];
  std::mt19937_64 rng(n);
  for (RSetWrapper* set : {&pair.a, &pair.b}) {
    set->SetValidUpTo(n / 4);
    RSetWrapper random;
    for (uint64_t i = 0; i < n - n / 4; ++i) random.Add(rng() % (uint64_t(1) << 40));
    set->Add(random);
  }
  pair.a.CopyTo(pair.rawA);
  pair.b.CopyTo(pair.rawB);
  return pair;
}

void Sizes(benchmark::internal::Benchmark* bench) {
  bench->Arg(1000000);
  if (Full()) bench->Arg(10000000);
  bench->Unit(benchmark::kMillisecond);
}

void BM_RSetWrapper_Union(benchmark::State& state) {
  const Pair& sets = Sets(uint64_t(state.range(0)));
  RSetWrapper a = sets.a;
  RSetWrapper b = sets.b;
  for (auto _ : state) {
    RSetWrapper result;
    result.Union(a, b);
    benchmark::DoNotOptimize(result.Others());
  }
}
BENCHMARK(BM_RSetWrapper_Union)->Apply(Sizes);

void BM_Raw_Union(benchmark::State& state) {
  const Pair& sets = Sets(uint64_t(state.range(0)));
  for (auto _ : state) {
    Roaring64Map result = sets.rawA | sets.rawB;
    benchmark::DoNotOptimize(result);
  }
}
BENCHMARK(BM_Raw_Union)->Apply(Sizes);

void BM_RSetWrapper_Intersect(benchmark::State& state) {
  const Pair& sets = Sets(uint64_t(state.range(0)));
  RSetWrapper a = sets.a;
  RSetWrapper b = sets.b;
  for (auto _ : state) {
    RSetWrapper result;
    result.Intersect(a, b);
    benchmark::DoNotOptimize(result.Others());
  }
}
BENCHMARK(BM_RSetWrapper_Intersect)->Apply(Sizes);

void BM_Raw_Intersect(benchmark::State& state) {
  const Pair& sets = Sets(uint64_t(state.range(0)));
  for (auto _ : state) {
    Roaring64Map result = sets.rawA & sets.rawB;
    benchmark::DoNotOptimize(result);
  }
}
BENCHMARK(BM_Raw_Intersect)->Apply(Sizes);

void BM_RSetWrapper_AndNot(benchmark::State& state) {
  const Pair& sets = Sets(uint64_t(state.range(0)));
  RSetWrapper a = sets.a;
  RSetWrapper b = sets.b;
  for (auto _ : state) {
    RSetWrapper result;
    result.AndNot(a, b);
    benchmark::DoNotOptimize(result.Others());
  }
}
BENCHMARK(BM_RSetWrapper_AndNot)->Apply(Sizes);

void BM_Raw_AndNot(benchmark::State& state) {
  const Pair& sets = Sets(uint64_t(state.range(0)));
  for (auto _ : state) {
    Roaring64Map result = sets.rawA - sets.rawB;
    benchmark::DoNotOptimize(result);
  }
}
BENCHMARK(BM_Raw_AndNot)->Apply(Sizes);

void FillSizes(benchmark::internal::Benchmark* bench) {
  bench->Arg(32);
  if (Full()) bench->Arg(40);
  bench->Unit(benchmark::kMillisecond);
}

// Ours costs the same for any n: 2^40 and the largest fill run in the smoke
// run too.
void OurFillSizes(benchmark::internal::Benchmark* bench) {
  bench->Arg(32)->Arg(40)->Arg(44);
  bench->Unit(benchmark::kMicrosecond);
}

void BM_RSetWrapper_SetValidUpTo(benchmark::State& state) {
  const uint64_t n = uint64_t(1) << state.range(0);
  for (auto _ : state) {
    RSetWrapper set;
    set.SetValidUpTo(n);
    benchmark::DoNotOptimize(set.Others());
  }
}
BENCHMARK(BM_RSetWrapper_SetValidUpTo)->Apply(OurFillSizes);

// The library's own half-open fill of the same ranges, one 32-bit bitmap per
// high word (its 64-bit map offers no range fill).
void BM_Raw_RangeFill(benchmark::State& state) {
  const uint64_t n = uint64_t(1) << state.range(0);
  for (auto _ : state) {
    std::vector<Roaring> entries;
    for (uint64_t high = 0; high <= (n >> 32); ++high) {
      const uint64_t from = high == 0 ? 1 : 0;
      const uint64_t to = high == (n >> 32) ? (n & 0xFFFFFFFFu) + 1 : k32;
      entries.emplace_back();
      entries.back().addRange(from, to);
    }
    benchmark::DoNotOptimize(entries);
  }
}
BENCHMARK(BM_Raw_RangeFill)->Apply(FillSizes);

void BM_RSetWrapper_WalkForward(benchmark::State& state) {
  RSetWrapper set = Sets(uint64_t(state.range(0))).a;
  for (auto _ : state) {
    uint64_t sum = 0;
    for (RSetWrapperIterator it = set.begin(); it != set.end(); ++it) sum += *it;
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(int64_t(state.iterations() * set.Size()));
}
BENCHMARK(BM_RSetWrapper_WalkForward)->Apply(Sizes);

// The same walk with the end iterator made once.
void BM_RSetWrapper_WalkForwardFixedEnd(benchmark::State& state) {
  RSetWrapper set = Sets(uint64_t(state.range(0))).a;
  for (auto _ : state) {
    uint64_t sum = 0;
    const RSetWrapperIterator end = set.end();
    for (RSetWrapperIterator it = set.begin(); it != end; ++it) sum += *it;
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(int64_t(state.iterations() * set.Size()));
}
BENCHMARK(BM_RSetWrapper_WalkForwardFixedEnd)->Apply(Sizes);

void BM_Raw_WalkForward(benchmark::State& state) {
  const Roaring64Map& raw = Sets(uint64_t(state.range(0))).rawA;
  for (auto _ : state) {
    uint64_t sum = 0;
    for (auto it = raw.begin(); it != raw.end(); ++it) sum += *it;
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(int64_t(state.iterations() * raw.cardinality()));
}
BENCHMARK(BM_Raw_WalkForward)->Apply(Sizes);

void BM_RSetWrapper_WalkBackward(benchmark::State& state) {
  RSetWrapper set = Sets(uint64_t(state.range(0))).a;
  for (auto _ : state) {
    uint64_t sum = 0;
    for (RSetWrapperIterator it = set.rbegin(); it != set.rend(); it--) sum += *it;
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(int64_t(state.iterations() * set.Size()));
}
BENCHMARK(BM_RSetWrapper_WalkBackward)->Apply(Sizes);

// The same walk with the rend iterator made once, as the raw walk below
// makes none.
void BM_RSetWrapper_WalkBackwardFixedEnd(benchmark::State& state) {
  RSetWrapper set = Sets(uint64_t(state.range(0))).a;
  for (auto _ : state) {
    uint64_t sum = 0;
    const RSetWrapperIterator rend = set.rend();
    for (RSetWrapperIterator it = set.rbegin(); it != rend; it--) sum += *it;
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(int64_t(state.iterations() * set.Size()));
}
BENCHMARK(BM_RSetWrapper_WalkBackwardFixedEnd)->Apply(Sizes);

// The library's bidirectional iterator, stepped down from its last element.
void BM_Raw_WalkBackward(benchmark::State& state) {
  const Roaring64Map& raw = Sets(uint64_t(state.range(0))).rawA;
  const uint64_t count = raw.cardinality();
  for (auto _ : state) {
    uint64_t sum = 0;
    Roaring64MapSetBitBiDirectionalIterator it(raw, true);
    for (uint64_t i = 0; i < count; ++i) {
      --it;
      sum += *it;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(int64_t(state.iterations() * count));
}
BENCHMARK(BM_Raw_WalkBackward)->Apply(Sizes);

}  // namespace
