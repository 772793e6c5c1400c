// Measuring and listing an index cache: GetDirectorySize and a full
// GetDirectoryList over a generated tree (range(0) directories of range(1)
// files each, two levels deep), beside the standard library's recursive
// directory iterator doing the same work (links not followed). Items are
// directory entries visited.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "storage/DirectoryWalkers.h"

namespace {

namespace fs = std::filesystem;

// A tree under the system's temporary directory, removed at the end.
class Tree {
 public:
  // Builds the tree: directory d goes to G<d % 10>/db<d>, and file fN in it holds N bytes of 'x',
  // so a directory of 100 files holds 0+1+...+99 = 4950 bytes.
  Tree(int64_t dirs, int64_t filesPerDir) {
    m_root = fs::temp_directory_path() /
             ("idx_walk_bench_" + std::to_string(dirs) + "_" + std::to_string(filesPerDir));
    // Clears what an earlier run left under the same name, so stale entries do not change the walk
    // or the sizes.
    fs::remove_all(m_root);
    for (int64_t d = 0; d < dirs; ++d) {
      const fs::path dir = m_root / ("G" + std::to_string(d % 10)) / ("db" + std::to_string(d));
      fs::create_directories(dir);
      for (int64_t f = 0; f < filesPerDir; ++f) {
        std::ofstream(dir / ("f" + std::to_string(f))) << std::string(static_cast<size_t>(f), 'x');
      }
    }
    // Counts the entries visited below the root: each db directory with its files, plus at most
    // ten G directories. For {100, 100} that is 100 × 101 + 10 = 10110; for {1000, 10} it is 1000
    // × 11 + 10 = 11010.
    m_entries = dirs * (filesPerDir + 1) + std::min<int64_t>(dirs, 10);
  }
  ~Tree() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    fs::remove_all(m_root, ignored);
  }
  // Copies are deleted because each copy's destructor would remove the same root.
  Tree(const Tree&) = delete;
  Tree& operator=(const Tree&) = delete;

  std::string path() const { return m_root.string(); }
  int64_t entries() const { return m_entries; }

 private:
  fs::path m_root;
  int64_t m_entries = 0;
};

void BM_GetDirectorySize(benchmark::State& state) {
  Tree tree(state.range(0), state.range(1));
  for (auto _ : state) {
    uint64_t total = 0;
    CZoError error = I2::Utils::GetDirectorySize(tree.path(), total);
    if (error.IsError()) state.SkipWithError("size failed");
    benchmark::DoNotOptimize(total);
  }
  // Items are entries per iteration, so both walkers report the same unit and their rates compare
  // directly.
  state.SetItemsProcessed(state.iterations() * tree.entries());
}
BENCHMARK(BM_GetDirectorySize)->Args({100, 100})->Args({1000, 10});

void BM_DirectorySize_FilesystemReference(benchmark::State& state) {
  Tree tree(state.range(0), state.range(1));
  for (auto _ : state) {
    uint64_t total = 0;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(tree.path())) {
      // is_regular_file follows links, so the is_symlink test keeps linked files out of the sum;
      // for {100, 100} the total is 100 × 4950 = 495000 bytes.
      if (entry.is_regular_file() && !entry.is_symlink()) total += entry.file_size();
    }
    benchmark::DoNotOptimize(total);
  }
  state.SetItemsProcessed(state.iterations() * tree.entries());
}
BENCHMARK(BM_DirectorySize_FilesystemReference)->Args({100, 100})->Args({1000, 10});

void BM_GetDirectoryList(benchmark::State& state) {
  Tree tree(state.range(0), state.range(1));
  for (auto _ : state) {
    I2::Utils::DirectoryWalkerContext collected;
    CZoError error = I2::Utils::GetDirectoryList(tree.path(), "", &collected, -1,
                                                 I2::Utils::DirectoryWalker, true, false);
    if (error.IsError()) state.SkipWithError("listing failed");
    benchmark::DoNotOptimize(collected.data());
  }
  state.SetItemsProcessed(state.iterations() * tree.entries());
}
BENCHMARK(BM_GetDirectoryList)->Args({100, 100})->Args({1000, 10});

void BM_DirectoryList_FilesystemReference(benchmark::State& state) {
  Tree tree(state.range(0), state.range(1));
  for (auto _ : state) {
    std::vector<std::string> collected;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(tree.path())) {
      // Every entry is kept, directories as well as files, matching the count that entries()
      // reports.
      collected.push_back(entry.path().string());
    }
    benchmark::DoNotOptimize(collected.data());
  }
  state.SetItemsProcessed(state.iterations() * tree.entries());
}
BENCHMARK(BM_DirectoryList_FilesystemReference)->Args({100, 100})->Args({1000, 10});

}  // namespace
