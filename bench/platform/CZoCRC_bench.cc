// CRC throughput: ours beside the libraries' own functions on the same
// buffer, whole and in 64-byte pieces (as framed records feed it).
#include <benchmark/benchmark.h>
#include <lzma.h>
#include <zlib.h>

#include <random>
#include <vector>

#include "platform/base/CZoCRC.h"

namespace {

// Built once on first call as a function-local static: 16 << 20 = 16,777,216 pseudo-random bytes
// from seed 1, so every run and every benchmark hashes the same data.
const std::vector<unsigned char>& Buffer() {
  static const std::vector<unsigned char> buffer = [] {
    std::vector<unsigned char> data(16 << 20);
    std::mt19937 random(1);
    for (auto& byte : data) byte = static_cast<unsigned char>(random());
    return data;
  }();
  return buffer;
}

void BM_CZoCRC64(benchmark::State& state) {
  const auto& data = Buffer();
  // With Arg(16 << 20) the loop makes one call over the whole buffer; with Arg(64) it makes
  // 262,144 calls, and because 16 MiB divides by 64 the last piece ends exactly at the buffer's
  // end.
  const size_t piece = static_cast<size_t>(state.range(0));
  for (auto _ : state) {
    // A fresh object each iteration, so every pass starts from the initial CRC state.
    CZoCRC64 crc;
    for (size_t offset = 0; offset < data.size(); offset += piece) {
      crc.UpdateCRC64(data.data() + offset, static_cast<unsigned>(piece));
    }
    benchmark::DoNotOptimize(crc.GetCRC64());
  }
  // Counts the whole buffer whatever the piece size, so both arguments report comparable
  // throughput.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_CZoCRC64)->Arg(16 << 20)->Arg(64);

void BM_LzmaCrc64(benchmark::State& state) {
  const auto& data = Buffer();
  const size_t piece = static_cast<size_t>(state.range(0));
  for (auto _ : state) {
    uint64_t crc = 0;
    for (size_t offset = 0; offset < data.size(); offset += piece) {
      // lzma_crc64 continues from the CRC passed in, and 0 starts a new one, so the chained calls
      // give the CRC of the whole buffer.
      crc = lzma_crc64(data.data() + offset, piece, crc);
    }
    benchmark::DoNotOptimize(crc);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_LzmaCrc64)->Arg(16 << 20)->Arg(64);

void BM_CZoCRC32(benchmark::State& state) {
  const auto& data = Buffer();
  for (auto _ : state) {
    CZoCRC32 crc;
    crc.UpdateCRC32(data.data(), static_cast<unsigned>(data.size()));
    benchmark::DoNotOptimize(crc.GetCRC32());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_CZoCRC32);

void BM_ZlibCrc32(benchmark::State& state) {
  const auto& data = Buffer();
  for (auto _ : state) {
    // A start value of 0 makes each iteration a fresh CRC of the whole buffer in one call.
    benchmark::DoNotOptimize(crc32(0, data.data(), static_cast<uInt>(data.size())));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_ZlibCrc32);

}  // namespace
