// The external sort beside GNU sort, on the same records under a 100 MiB
// memory limit.
//
// Records: a 64-bit key field, 16 to 40 bytes of lower-case text, and a
// 16-byte value (built in the caller's buffer, or in the one GetValBuffer
// hands out, filled again for every record), made on the fly by a fixed pseudo-random sequence (so
// no copy of the input sits in memory). Ours stores them through TVarlenSortCache (100 MiB limit,
// keys discarded), sorts and merges (Close(true)), and iterates the sorted values. GNU sort
// (`LC_ALL=C sort -S 100M --parallel=1 -T DIR -o /dev/null FILE`) runs as a
// child process on the same records written beforehand, untimed, as
// fixed-width text lines: 16 hex digits of the key, the text padded with
// spaces to 40 bytes (a space sorts below every letter, so a shorter text
// still sorts before its extensions), 32 hex digits of the value.
//
// Counters: records/s over the whole run; the CPU seconds (user and system)
// of the run, a steadier figure than wall time on a shared machine; the
// phases' seconds; bytes written
// to and read from the sort's files; the peak RSS of the run (ours: the
// process's high-water mark, reset before the run through
// /proc/self/clear_refs and read with getrusage; GNU sort: the child's, from
// wait4) and its ratio to the limit.
//
// 10^6 records by default (CI's smoke run); 10^7 only with IDX_BENCH_FULL=1.
// Files go to a fresh directory under $TMPDIR (or /tmp), removed afterwards.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "sort/TVarlenSortCache.h"

extern char** environ;

namespace {

constexpr uint64_t kLimitBytes = 104857600;  // 100 MiB
constexpr size_t kValueBytes = 16;

// The record sequence: xorshift64* from a fixed seed.
class Records {
 public:
  explicit Records(uint64_t seed) : m_state(seed | 1) {}
  void Next(uint64_t& key, char* text, uint16_t& textLength, char* value) {
    key = Step();
    const uint64_t r = Step();
    textLength = static_cast<uint16_t>(16 + r % 25);
    uint64_t letters = Step();
    for (uint16_t i = 0; i < textLength; ++i) {
      if (i % 12 == 11) letters = Step();
      text[i] = static_cast<char>('a' + letters % 26);
      letters /= 26;
    }
    const uint64_t v1 = m_index++;
    const uint64_t v2 = Step();
    std::memcpy(value, &v1, 8);
    std::memcpy(value + 8, &v2, 8);
  }

 private:
  uint64_t Step() {
    m_state ^= m_state >> 12;
    m_state ^= m_state << 25;
    m_state ^= m_state >> 27;
    return m_state * 2685821657736338717ull;
  }
  uint64_t m_state;
  uint64_t m_index = 0;
};

std::string MakeTempDir() {
  const char* base = ::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/idxsortbench.XXXXXX";
  if (::mkdtemp(&pattern[0]) == nullptr) return std::string();
  return pattern;
}

void RemoveTree(const std::string& dir) {
  if (dir.empty()) return;
  const std::string command = "rm -rf '" + dir + "'";
  if (std::system(command.c_str()) != 0) std::fprintf(stderr, "could not remove %s\n", dir.c_str());
}

void ResetPeakRss() {
  ::malloc_trim(0);
  if (FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
    std::fputs("5", f);
    std::fclose(f);
  }
}

double PeakRssMiB() {
  struct rusage usage;
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

double CpuSeconds(const struct rusage& usage) {
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double SelfCpuSeconds() {
  struct rusage usage;
  ::getrusage(RUSAGE_SELF, &usage);
  return CpuSeconds(usage);
}

double Seconds(std::chrono::steady_clock::time_point from) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
}

// `viaValBuffer`: the values are built in the buffer GetValBuffer hands out
// (one buffer, filled again for every record), else in the caller's own.
void SortRun(benchmark::State& state, bool viaValBuffer) {
  const uint64_t count = static_cast<uint64_t>(state.range(0));
  const std::string dir = MakeTempDir();
  if (dir.empty()) {
    state.SkipWithError("no temporary directory");
    return;
  }
  double insertSeconds = 0, sortSeconds = 0, iterateSeconds = 0, peak = 0, cpu = 0;
  uint64_t written = 0, read = 0;
  for (auto _ : state) {
    ResetPeakRss();
    I2::TVarlenSortCache cache(kLimitBytes);
    if (cache.Initialize(2, kValueBytes, "bench", dir, true, true, nullptr) != 0) {
      state.SkipWithError("Initialize failed");
      break;
    }
    Records records(42);
    char text[40];
    char own[kValueBytes];
    char* value = own;
    if (viaValBuffer && cache.GetValBuffer(value) != 0) {
      state.SkipWithError("GetValBuffer failed");
      break;
    }
    const double cpuStart = SelfCpuSeconds();
    auto start = std::chrono::steady_clock::now();
    for (uint64_t i = 0; i < count; ++i) {
      uint64_t key = 0;
      uint16_t length = 0;
      records.Next(key, text, length, value);
      if (cache.PrepareKey() != 0 || cache.AddFieldToKey(key) != 0 ||
          cache.AddFieldToKey(text, length) != 0 || cache.StoreCurrentKeywithVal(value) != 0) {
        state.SkipWithError("store failed");
        break;
      }
    }
    insertSeconds = Seconds(start);
    start = std::chrono::steady_clock::now();
    if (cache.Close(true) != 0) {
      state.SkipWithError("sort failed");
      break;
    }
    sortSeconds = Seconds(start);
    start = std::chrono::steady_clock::now();
    uint64_t seen = 0;
    uint64_t checksum = 0;
    char* out = nullptr;
    for (int rc = cache.GetFirstVal(0, 0, out, false); rc == 0;
         rc = cache.GetNextVal(0, out, false)) {
      checksum += static_cast<unsigned char>(out[0]);
      ++seen;
    }
    iterateSeconds = Seconds(start);
    benchmark::DoNotOptimize(checksum);
    if (seen != count) {
      state.SkipWithError("records lost");
      break;
    }
    cpu = SelfCpuSeconds() - cpuStart;
    cache.GetFileTraffic(written, read);
    peak = PeakRssMiB();
    if (cache.Clear(false) != 0) state.SkipWithError("Clear failed");
  }
  RemoveTree(dir);
  state.counters["records/s"] =
      benchmark::Counter(static_cast<double>(count), benchmark::Counter::kIsIterationInvariantRate);
  state.counters["insert_s"] = insertSeconds;
  state.counters["sort_merge_s"] = sortSeconds;
  state.counters["iterate_s"] = iterateSeconds;
  state.counters["cpu_s"] = cpu;
  state.counters["written_MB"] = static_cast<double>(written) / 1e6;
  state.counters["read_MB"] = static_cast<double>(read) / 1e6;
  state.counters["peak_rss_MiB"] = peak;
  state.counters["rss/limit"] = peak / 100.0;
}

void BM_TVarlenSortCache(benchmark::State& state) { SortRun(state, false); }
void BM_TVarlenSortCache_ValBuffer(benchmark::State& state) { SortRun(state, true); }

// The records as fixed-width text lines.
bool WriteLines(const std::string& path, uint64_t count) {
  FILE* f = std::fopen(path.c_str(), "w");
  if (f == nullptr) return false;
  std::vector<char> buffer(1 << 20);
  std::setvbuf(f, buffer.data(), _IOFBF, buffer.size());
  Records records(42);
  char text[40];
  char value[kValueBytes];
  static const char kHex[] = "0123456789abcdef";
  char line[16 + 40 + 32 + 1];
  for (uint64_t i = 0; i < count; ++i) {
    uint64_t key = 0;
    uint16_t length = 0;
    records.Next(key, text, length, value);
    for (int d = 0; d < 16; ++d) line[d] = kHex[(key >> (60 - 4 * d)) & 0xF];
    std::memcpy(line + 16, text, length);
    std::memset(line + 16 + length, ' ', 40 - length);
    for (size_t b = 0; b < kValueBytes; ++b) {
      const unsigned char byte = static_cast<unsigned char>(value[b]);
      line[56 + 2 * b] = kHex[byte >> 4];
      line[57 + 2 * b] = kHex[byte & 0xF];
    }
    line[88] = '\n';
    if (std::fwrite(line, sizeof(line), 1, f) != 1) {
      std::fclose(f);
      return false;
    }
  }
  return std::fclose(f) == 0;
}

void BM_GnuSort(benchmark::State& state) {
  const uint64_t count = static_cast<uint64_t>(state.range(0));
  const std::string dir = MakeTempDir();
  const std::string input = dir + "/input.txt";
  if (dir.empty() || !WriteLines(input, count)) {
    state.SkipWithError("could not write the input");
    RemoveTree(dir);
    return;
  }
  double peak = 0, cpu = 0;
  for (auto _ : state) {
    std::vector<std::string> args = {"sort", "-S", "100M",      "--parallel=1", "-T",
                                     dir,    "-o", "/dev/null", input};
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(&arg[0]);
    argv.push_back(nullptr);
    std::vector<std::string> env = {"LC_ALL=C"};
    for (char** e = environ; *e != nullptr; ++e) {
      if (std::strncmp(*e, "LC_", 3) != 0 && std::strncmp(*e, "LANG", 4) != 0) env.push_back(*e);
    }
    std::vector<char*> envp;
    for (std::string& entry : env) envp.push_back(&entry[0]);
    envp.push_back(nullptr);
    // The child starts with this process's memory counters: bring the peak
    // down to what is resident now, so that the child's peak is its own.
    ResetPeakRss();
    pid_t pid = 0;
    if (::posix_spawnp(&pid, "sort", nullptr, nullptr, argv.data(), envp.data()) != 0) {
      state.SkipWithError("could not start sort");
      break;
    }
    int status = 0;
    struct rusage usage;
    if (::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("sort failed");
      break;
    }
    peak = static_cast<double>(usage.ru_maxrss) / 1024.0;
    cpu = CpuSeconds(usage);
  }
  RemoveTree(dir);
  state.counters["records/s"] =
      benchmark::Counter(static_cast<double>(count), benchmark::Counter::kIsIterationInvariantRate);
  state.counters["input_MB"] = static_cast<double>(count) * 89 / 1e6;
  state.counters["cpu_s"] = cpu;
  state.counters["peak_rss_MiB"] = peak;
  state.counters["rss/limit"] = peak / 100.0;
}

void Sizes(benchmark::internal::Benchmark* b) {
  b->Arg(1000000);
  const char* full = ::getenv("IDX_BENCH_FULL");
  if (full != nullptr && std::strcmp(full, "1") == 0) b->Arg(10000000);
  b->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
}

BENCHMARK(BM_TVarlenSortCache)->Apply(Sizes);
BENCHMARK(BM_TVarlenSortCache_ValBuffer)->Apply(Sizes);
BENCHMARK(BM_GnuSort)->Apply(Sizes);

}  // namespace
