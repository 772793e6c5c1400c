// The per-record name and path helpers: FixPath and SplitParentBaseName run
// once per legacy record, makeLogfileName once per action log, and the GUID
// text forms once per restore record. Each benchmark reports its heap
// allocations per call ("allocs/iter"): nothing beyond the result, and
// nothing at all where the result fits a string's inline buffer or an
// out-string's capacity. Beside each, the stream or library form a plain
// implementation would use, on the same input.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <iomanip>
#include <sstream>
#include <string>

#include "Utils/IdxNames.h"
#include "Utils/PathHelpers.h"
#include "bench/Utils/AllocCounter.h"
#include "platform/base/Jxc.h"

namespace {

using namespace I2::Utils;

const std::string kLongPath = "//Users/someone/Documents//projects/indexing/reports/2024//";
const std::string kShortPath = "a//b/c/";  // the result fits the inline buffer
const std::string kKRGuid = "0A1B2C3D-4E5F-6A7B-8C9D-0E1F2A3B4C5D";
const std::string kIndexGuid = "0a1b2c3d4e5f6a7b8c9d0e1f2a3b4c5d";
const unsigned char kGuidBytes[16] = {0x12, 0xAB, 0x00, 0xFF, 0x01, 0x10, 0x9C, 0xC9,
                                      0x7E, 0xE7, 0x35, 0x53, 0x80, 0x08, 0x4D, 0xD4};

void BM_FixPath(benchmark::State& state) {
  const std::string& path = state.range(0) != 0 ? kLongPath : kShortPath;
  idxbench::AllocsPerIteration allocs;
  for (auto _ : state) {
    std::string fixed = FixPath(path, '/');
    benchmark::DoNotOptimize(fixed);
  }
  allocs.Report(state);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * path.size()));
}
BENCHMARK(BM_FixPath)->Arg(0)->Arg(1);

// Reference: the standard library's lexical normalisation of the same path.
void BM_FixPath_FilesystemReference(benchmark::State& state) {
  const std::string& path = state.range(0) != 0 ? kLongPath : kShortPath;
  idxbench::AllocsPerIteration allocs;
  for (auto _ : state) {
    std::string fixed = std::filesystem::path(path).lexically_normal().string();
    benchmark::DoNotOptimize(fixed);
  }
  allocs.Report(state);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * path.size()));
}
BENCHMARK(BM_FixPath_FilesystemReference)->Arg(0)->Arg(1);

// The converters keep their parent and base strings across records.
void BM_SplitParentBaseName(benchmark::State& state) {
  const std::string path = FixPath(kLongPath, '/');
  std::string parent, base;
  parent.reserve(path.size());
  idxbench::AllocsPerIteration allocs;
  for (auto _ : state) {
    bool found = SplitParentBaseName(path, '/', parent, base);
    benchmark::DoNotOptimize(found);
    benchmark::DoNotOptimize(parent);
    benchmark::DoNotOptimize(base);
  }
  allocs.Report(state);
}
BENCHMARK(BM_SplitParentBaseName);

void BM_makeLogfileName(benchmark::State& state) {
  uint32_t number = 1;
  idxbench::AllocsPerIteration allocs;
  for (auto _ : state) {
    std::string name = makeLogfileName(number++);
    benchmark::DoNotOptimize(name);
  }
  allocs.Report(state);
}
BENCHMARK(BM_makeLogfileName);

// Reference: the stream form (width 8, fill "0", then the suffix).
void BM_makeLogfileName_StreamReference(benchmark::State& state) {
  uint32_t number = 1;
  idxbench::AllocsPerIteration allocs;
  for (auto _ : state) {
    std::ostringstream out;
    out << std::setw(8) << std::setfill('0') << number++ << LOG_SUFFIX;
    std::string name = out.str();
    benchmark::DoNotOptimize(name);
  }
  allocs.Report(state);
}
BENCHMARK(BM_makeLogfileName_StreamReference);

void BM_md5_bytes_to_str(benchmark::State& state) {
  char text[32];
  idxbench::AllocsPerIteration allocs;
  for (auto _ : state) {
    md5_bytes_to_str(kGuidBytes, text);
    benchmark::DoNotOptimize(text);
  }
  allocs.Report(state);
}
BENCHMARK(BM_md5_bytes_to_str);

void BM_getGuidAsStr(benchmark::State& state) {
  idxbench::AllocsPerIteration allocs;
  for (auto _ : state) {
    std::string text = getGuidAsStr(kGuidBytes);
    benchmark::DoNotOptimize(text);
  }
  allocs.Report(state);
}
BENCHMARK(BM_getGuidAsStr);

// Reference: the platform's plain hex dump of the same 16 bytes.
void BM_getGuidAsStr_Bin2HexReference(benchmark::State& state) {
  idxbench::AllocsPerIteration allocs;
  for (auto _ : state) {
    std::string text = Jxc::bin2hex(kGuidBytes, 16);
    benchmark::DoNotOptimize(text);
  }
  allocs.Report(state);
}
BENCHMARK(BM_getGuidAsStr_Bin2HexReference);

void BM_md5_str_to_bytes(benchmark::State& state) {
  const std::string text = getGuidAsStr(kGuidBytes);
  unsigned char bytes[16];
  idxbench::AllocsPerIteration allocs;
  for (auto _ : state) {
    md5_str_to_bytes(text.data(), bytes);
    benchmark::DoNotOptimize(bytes);
  }
  allocs.Report(state);
}
BENCHMARK(BM_md5_str_to_bytes);

void BM_ConvertKRGuidToIndexing(benchmark::State& state) {
  idxbench::AllocsPerIteration allocs;
  for (auto _ : state) {
    std::string guid = ConvertKRGuidToIndexing(kKRGuid);
    benchmark::DoNotOptimize(guid);
  }
  allocs.Report(state);
}
BENCHMARK(BM_ConvertKRGuidToIndexing);

void BM_ConvertIndexingToKRGuid(benchmark::State& state) {
  idxbench::AllocsPerIteration allocs;
  for (auto _ : state) {
    std::string guid = ConvertIndexingToKRGuid(kIndexGuid);
    benchmark::DoNotOptimize(guid);
  }
  allocs.Report(state);
}
BENCHMARK(BM_ConvertIndexingToKRGuid);

}  // namespace
