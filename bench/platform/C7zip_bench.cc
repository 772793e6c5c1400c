// Extraction of a small archive (10 files of 4 KiB in one folder, full
// paths) into targets of growing width: empty, 11,000 folders side by side
// in the top folder, and 11,000 folders two levels deep (110 of 100). Every
// extraction first removes dead writers' parts; it looks in the top folder
// (and the folders it writes into) only, so the wide targets should cost
// about what the empty one does.
//
// Arguments: the folders in the top folder, the folders in each of those.
#include <archive.h>
#include <archive_entry.h>
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/archive/C7zip.h"
#include "platform/file/CZoDirectory.h"

namespace {

std::string BenchDir(const char* name) {
  const char* tmp = std::getenv("TMPDIR");
  std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/idx_platform_bench." +
                    std::to_string(::getpid()) + "." + name;
  (void)CZoDirectory::Remove(dir.c_str(), true);  // left over by an earlier run, or absent
  if (CZoDirectory::Create(dir.c_str(), true).IsError()) return std::string();
  return dir;
}

// A 7z archive of `files` files of `bytes` bytes each under "logs/".
bool MakeArchive(const std::string& path, int files, size_t bytes) {
  struct archive* writer = archive_write_new();
  if (writer == nullptr) return false;
  bool ok = archive_write_set_format_7zip(writer) == ARCHIVE_OK &&
            archive_write_open_filename(writer, path.c_str()) == ARCHIVE_OK;
  const std::string data(bytes, 'l');
  for (int i = 0; ok && i < files; ++i) {
    struct archive_entry* entry = archive_entry_new();
    const std::string name = "logs/" + std::to_string(10000000 + i) + ".al";
    archive_entry_set_pathname(entry, name.c_str());
    archive_entry_set_filetype(entry, AE_IFREG);
    archive_entry_set_perm(entry, 0600);
    archive_entry_set_size(entry, static_cast<la_int64_t>(data.size()));
    ok = archive_write_header(writer, entry) == ARCHIVE_OK &&
         archive_write_data(writer, data.data(), data.size()) ==
             static_cast<la_ssize_t>(data.size());
    archive_entry_free(entry);
  }
  ok = archive_write_close(writer) == ARCHIVE_OK && ok;
  archive_write_free(writer);
  return ok;
}

void BM_ExtractIntoWideTarget(benchmark::State& state) {
  const int top = static_cast<int>(state.range(0));
  const int below = static_cast<int>(state.range(1));
  const std::string dir = BenchDir("c7zip");
  const std::string archive = dir + "/in.7z";
  const std::string target = dir + "/target";
  bool ready = !dir.empty() && MakeArchive(archive, 10, 4096) && ::mkdir(target.c_str(), 0700) == 0;
  for (int i = 0; ready && i < top; ++i) {
    const std::string folder = target + "/f" + std::to_string(i);
    ready = ::mkdir(folder.c_str(), 0700) == 0;
    for (int j = 0; ready && j < below; ++j) {
      ready = ::mkdir((folder + "/g" + std::to_string(j)).c_str(), 0700) == 0;
    }
  }
  C7zip zip(dir, C7zip::kFormat7z);
  if (!ready || zip.Initialize().IsError()) {
    state.SkipWithError("set-up failed");
    return;
  }
  for (auto _ : state) {
    if (zip.ExtractFilesWithFullPathsFromArchive(archive.c_str(), target.c_str()).IsError()) {
      state.SkipWithError("extraction failed");
      break;
    }
  }
  state.counters["folders"] = top + top * below;
  (void)CZoDirectory::Remove(dir.c_str(), true);  // scratch data
}

BENCHMARK(BM_ExtractIntoWideTarget)
    ->Args({0, 0})
    ->Args({11000, 0})
    ->Args({110, 99})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
