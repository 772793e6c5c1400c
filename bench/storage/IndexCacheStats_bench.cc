// The disk-usage walk of an index cache (getIndexCacheDiskUsage) beside
// `du -sb` on the same tree, run as a child process without a shell. Both
// take one status per entry and never follow links; du also sums the
// directories' own sizes, so the figures differ while the work is alike.
// The du run includes starting the process; both are timed in wall-clock
// time, since the child's CPU time is not the parent's.
//
// The tree is a cache root with "JxIdxDB" (measured per file), "JxIdxLogs"
// and "JX_Index" holding the files in directories of 100 files each,
// generated once per file count under the system's temporary directory and
// removed at exit. Items are files.
//
// The default file count stays small for smoke runs. For the 100,000-file
// figures:  IDX_BENCH_CACHE_FILES=100000 idx_storage_bench
//             --benchmark_filter='DiskUsage|Du'
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "storage/CatalogMigrationUtils.h"
#include "storage/IndexCacheStats.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr int64_t kDefaultFiles = 1000;
constexpr int64_t kFilesPerDirectory = 100;

class CacheTree {
 public:
  explicit CacheTree(int64_t files) {
    m_root = fs::temp_directory_path() /
             ("idx_cache_stats_bench_" + std::to_string(::getpid()) + "_" + std::to_string(files));
    fs::remove_all(m_root);
    const char* areas[] = {"JxIdxDB", "JxIdxLogs", "JX_Index"};
    for (int64_t i = 0; i < files; ++i) {
      const int64_t dirIndex = i / kFilesPerDirectory;
      const fs::path dir = m_root / areas[dirIndex % 3] / ("G" + std::to_string(dirIndex % 7)) /
                           ("d" + std::to_string(dirIndex));
      if (i % kFilesPerDirectory == 0) fs::create_directories(dir);
      std::ofstream(dir / ("f" + std::to_string(i % kFilesPerDirectory)))
          << std::string(static_cast<size_t>(i % 64), 'x');
    }
  }
  ~CacheTree() {
    std::error_code ignored;
    fs::remove_all(m_root, ignored);
  }
  CacheTree(const CacheTree&) = delete;
  CacheTree& operator=(const CacheTree&) = delete;

  std::string path() const { return m_root.string(); }

 private:
  fs::path m_root;
};

// Generated at the first use of a file count, kept for the process.
const CacheTree& TreeOf(int64_t files) {
  static std::map<int64_t, std::unique_ptr<CacheTree>> trees;
  std::unique_ptr<CacheTree>& tree = trees[files];
  if (!tree) tree = std::make_unique<CacheTree>(files);
  return *tree;
}

void BM_IndexCacheDiskUsage(benchmark::State& state) {
  const CacheTree& tree = TreeOf(state.range(0));
  for (auto _ : state) {
    I2::Utils::TIndexCacheStats stats;
    CZoError error =
        I2::Utils::TCacheGuidHelper::getIndexCacheDiskUsage(tree.path().c_str(), stats);
    if (error.IsError()) state.SkipWithError("disk usage failed");
    benchmark::DoNotOptimize(stats.v2_DB);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// `du -sb <root>`, its output thrown away.
void BM_DuReference(benchmark::State& state) {
  const CacheTree& tree = TreeOf(state.range(0));
  const std::string root = tree.path();
  for (auto _ : state) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    char du[] = "du";
    char sb[] = "-sb";
    std::string rootArg = root;
    char* argv[] = {du, sb, &rootArg[0], nullptr};
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, "du", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    if (spawned != 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
      state.SkipWithError("du failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// The default size always; a larger one when the environment asks for it.
bool RegisterAll() {
  int64_t files[2] = {kDefaultFiles, 0};
  if (const char* asked = std::getenv("IDX_BENCH_CACHE_FILES")) {
    const long long value = std::atoll(asked);
    if (value > 0 && value != kDefaultFiles) files[1] = value;
  }
  for (int64_t count : files) {
    if (count == 0) continue;
    benchmark::RegisterBenchmark("BM_IndexCacheDiskUsage", BM_IndexCacheDiskUsage)
        ->Arg(count)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark("BM_DuReference", BM_DuReference)
        ->Arg(count)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  }
  return true;
}
const bool registered = RegisterAll();

}  // namespace
