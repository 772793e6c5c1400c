// Restore vectors: writing and reading the 128-byte records of a one-file
// vector, beside dd-style 1 MiB read(2)/write(2) loops over the same bytes,
// and the header parse of a vector with many entries.
//
//  - BM_WriteVector / BM_WriteRaw: N records through RestoreVectorFile
//    (buffered, synced at Close) and the same bytes written in 1 MiB pieces
//    and synced.
//  - BM_ReadStream / BM_ReadStreamView / BM_ReadStreamRun / BM_ReadRaw:
//    every record through RestoreVector's stream reader, copied out, as
//    views or as runs of views (the vector opened once, before timing), and
//    the file read in 1 MiB pieces (dd of=/dev/null bs=1M).
//  - BM_ReadPerEntry/<entries>, BM_ReadPerEntryView/<entries>: every entry
//    in order through SeekToItem and GetNextRecord (or GetNextRecordView;
//    the vector opened once, before timing).
//  - BM_SeekEntry/<position %>: a seek to an entry at that position of the
//    file and one record read; the time does not depend on the position.
//  - BM_OpenHeader/<entries>: InitializeRestoreVector (XML header parse,
//    index build) for that many entries.
//
// Sizes: 10^5 records (12.8 MB) and 10^3 / 10^4 entries (CI's smoke run).
// With IDX_BENCH_FULL=1: 10^7 records (1.28 GB) and 10^3 / 10^5 entries.
// Files go to a fresh directory
// under $TMPDIR (or /tmp), removed at exit; reads come from the page cache,
// so the figures measure the code, not the disk.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/records/RestoreRecords.h"
#include "sort/RestoreVector.h"
#include "sort/RestoreVectorFile.h"

namespace {

constexpr size_t kRawBlockBytes = 1u << 20;

bool Full() {
  const char* text = ::getenv("IDX_BENCH_FULL");
  return text != nullptr && std::string(text) == "1";
}

uint64_t RecordCount() { return Full() ? 10000000ull : 100000ull; }
// The larger entry count of the per-entry, seek and header benchmarks.
int64_t ManyEntries() { return Full() ? 100000 : 10000; }
void EntryArgs(benchmark::internal::Benchmark* b) { b->Arg(1000)->Arg(ManyEntries()); }

class Scratch {
 public:
  Scratch() {
    const char* tmp = ::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/idx_rstvec_bench_XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (::mkdtemp(buffer.data()) != nullptr) m_dir = buffer.data();
  }
  ~Scratch() {
    if (!m_dir.empty()) {
      const std::string command = "rm -rf '" + m_dir + "'";
      if (std::system(command.c_str()) != 0)
        std::fprintf(stderr, "cannot remove %s\n", m_dir.c_str());
    }
  }
  // A subdirectory, made once.
  std::string Dir(const std::string& name) {
    const std::string path = m_dir + "/" + name;
    ::mkdir(path.c_str(), 0700);
    return path;
  }

 private:
  std::string m_dir;
};

Scratch& TheScratch() {
  static Scratch scratch;
  return scratch;
}

I2::RestoreRecord Record(uint64_t afile, uint64_t i) {
  I2::RestoreRecord r;
  std::memset(&r, 0, sizeof(r));
  r.afileId = afile;
  r.afileOffset = i;
  r.appSize = i * 3;
  r.firstSeenTime = i;
  return r;
}

// Writes a one-file vector of `records` records in `entries` equal entries.
Indexing::RestoreVectorInfo WriteVector(const std::string& dir, uint64_t records, uint64_t entries,
                                        bool* ok) {
  *ok = false;
  Indexing::RestoreVectorInfo info;
  I2::RestoreVectorFile file(dir, "rstVector_1");
  if (file.InitializeRestoreVectorFile(true, nullptr).IsError()) return info;
  const uint64_t per = records / entries;
  for (uint64_t e = 0; e < entries; ++e) {
    for (uint64_t i = 0; i < per; ++i) {
      I2::RestoreRecord r = Record(e + 1, i);
      if (file.AddRecord(r, nullptr).IsError()) return info;
    }
    Indexing::RestoreVectorHeader& h = info.mutableHeaders().appendNew();
    h.setRecordCount(static_cast<int64_t>(per));
    h.setAfileId(static_cast<int64_t>(e + 1));
    h.setSecondaryKey(0);
    h.setFileName("rstVector_1");
  }
  uint64_t size = 0;
  if (file.GetSize(size).IsError() || file.Close().IsError()) return info;
  Indexing::RestoreVectorSize& s = info.mutableFileSizes().appendNew();
  s.setFileName("rstVector_1");
  s.setFileSize(static_cast<int64_t>(size));
  info.setVectorFileCount(1);
  info.setRecordCount(static_cast<int64_t>(per * entries));
  I2::RestoreVector vector(dir);
  if (vector.InitializeRestoreVector(true).IsError() || vector.WriteHeaderFile(&info).IsError()) {
    return info;
  }
  *ok = true;
  return info;
}

// The vector of `entries` entries, written once per process.
struct Vector {
  std::string dir;
  uint64_t entries = 0;
  bool ok = false;
};

const Vector& VectorOf(uint64_t entries) {
  static std::map<uint64_t, Vector> vectors;
  Vector& v = vectors[entries];
  if (v.dir.empty()) {
    v.dir = TheScratch().Dir("v" + std::to_string(entries));
    v.entries = entries;
    (void)WriteVector(v.dir, RecordCount(), entries, &v.ok);
  }
  return v;
}

void BM_WriteVector(benchmark::State& state) {
  const std::string dir = TheScratch().Dir("write");
  for (auto _ : state) {
    I2::RestoreVectorFile file(dir, "rstVector_1");
    if (file.InitializeRestoreVectorFile(true, nullptr).IsError()) {
      state.SkipWithError("open");
      return;
    }
    for (uint64_t i = 0; i < RecordCount(); ++i) {
      I2::RestoreRecord r = Record(1, i);
      if (file.AddRecord(r, nullptr).IsError()) {
        state.SkipWithError("write");
        return;
      }
    }
    if (file.Close().IsError()) state.SkipWithError("close");
  }
  state.SetBytesProcessed(state.iterations() * RecordCount() * I2::kRestoreRecordBytes);
}
BENCHMARK(BM_WriteVector)->Unit(benchmark::kMillisecond);

void BM_WriteRaw(benchmark::State& state) {
  const std::string path = TheScratch().Dir("raw") + "/data";
  std::vector<char> block(kRawBlockBytes);
  for (uint64_t i = 0; i < kRawBlockBytes / I2::kRestoreRecordBytes; ++i) {
    I2::RestoreRecord r = Record(1, i);
    std::memcpy(block.data() + i * I2::kRestoreRecordBytes, &r, sizeof(r));
  }
  const uint64_t bytes = RecordCount() * I2::kRestoreRecordBytes;
  for (auto _ : state) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) {
      state.SkipWithError("open");
      return;
    }
    for (uint64_t done = 0; done < bytes;) {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(kRawBlockBytes, bytes - done));
      if (::write(fd, block.data(), n) != static_cast<ssize_t>(n)) break;
      done += n;
    }
    ::fdatasync(fd);
    ::close(fd);
  }
  state.SetBytesProcessed(state.iterations() * bytes);
}
BENCHMARK(BM_WriteRaw)->Unit(benchmark::kMillisecond);

// Every record of the vector from the first, through `readNext`, which reads
// the next record or run of records, adds their offsets to `sum` and sets
// `end`; false on a failed read.
template <typename ReadNext>
void ReadWholeStream(benchmark::State& state, ReadNext readNext) {
  const Vector& v = VectorOf(1000);
  I2::RestoreVector vector(v.dir);
  if (!v.ok || vector.InitializeRestoreVector(false).IsError()) {
    state.SkipWithError("open");
    return;
  }
  uint64_t sum = 0;
  for (auto _ : state) {
    bool end = false;
    if (vector.SeekToSubscriptSingleStream(1, end).IsError()) {
      state.SkipWithError("seek");
      return;
    }
    while (!end) {
      if (!readNext(vector, sum, end)) {
        state.SkipWithError("read");
        return;
      }
    }
  }
  benchmark::DoNotOptimize(sum);
  state.SetBytesProcessed(state.iterations() * RecordCount() * I2::kRestoreRecordBytes);
}

void BM_ReadStream(benchmark::State& state) {
  ReadWholeStream(state, [](I2::RestoreVector& vector, uint64_t& sum, bool& end) {
    I2::RestoreRecord r;
    databrowse::BrowseDataList* browse = nullptr;
    if (vector.GetNextRecordSingleStream(r, browse, end).IsError()) return false;
    if (!end) sum += r.afileOffset;
    return true;
  });
}
BENCHMARK(BM_ReadStream)->Unit(benchmark::kMillisecond);

void BM_ReadStreamView(benchmark::State& state) {
  ReadWholeStream(state, [](I2::RestoreVector& vector, uint64_t& sum, bool& end) {
    const I2::RestoreRecord* r = nullptr;
    databrowse::BrowseDataList* browse = nullptr;
    if (vector.GetNextRecordViewSingleStream(r, browse, end).IsError()) return false;
    if (!end) sum += r->afileOffset;
    return true;
  });
}
BENCHMARK(BM_ReadStreamView)->Unit(benchmark::kMillisecond);

void BM_ReadStreamRun(benchmark::State& state) {
  ReadWholeStream(state, [](I2::RestoreVector& vector, uint64_t& sum, bool& end) {
    const I2::RestoreRecord* r = nullptr;
    uint32_t count = 0;
    databrowse::BrowseDataList* browse = nullptr;
    if (vector.GetNextRecordRunSingleStream(r, count, browse, end).IsError()) return false;
    for (uint32_t i = 0; !end && i < count; ++i) sum += r[i].afileOffset;
    return true;
  });
}
BENCHMARK(BM_ReadStreamRun)->Unit(benchmark::kMillisecond);

void BM_ReadRaw(benchmark::State& state) {
  const Vector& v = VectorOf(1000);
  const std::string path = v.dir + "/rstVector_1";
  std::vector<char> block(kRawBlockBytes);
  uint64_t total = 0;
  for (auto _ : state) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) {
      state.SkipWithError("open");
      return;
    }
    for (;;) {
      const ssize_t got = ::read(fd, block.data(), block.size());
      if (got <= 0) break;
      total += static_cast<uint64_t>(got);
      benchmark::DoNotOptimize(block.data());
    }
    ::close(fd);
  }
  state.SetBytesProcessed(static_cast<int64_t>(total));
}
BENCHMARK(BM_ReadRaw)->Unit(benchmark::kMillisecond);

// Every entry in order: a seek to it, then its records through `readNext`
// (as in ReadWholeStream, with the entry's number).
template <typename ReadNext>
void ReadEveryEntry(benchmark::State& state, ReadNext readNext) {
  const uint64_t entries = static_cast<uint64_t>(state.range(0));
  const Vector& v = VectorOf(entries);
  I2::RestoreVector vector(v.dir);
  if (!v.ok || vector.InitializeRestoreVector(false).IsError()) {
    state.SkipWithError("open");
    return;
  }
  uint64_t sum = 0;
  for (auto _ : state) {
    for (uint64_t e = 1; e <= entries; ++e) {
      bool end = false;
      if (vector.SeekToItem(e, 0, 0, end).IsError()) {
        state.SkipWithError("seek");
        return;
      }
      while (!end) {
        if (!readNext(vector, e, sum, end)) {
          state.SkipWithError("read");
          return;
        }
      }
    }
  }
  benchmark::DoNotOptimize(sum);
  state.SetBytesProcessed(state.iterations() * RecordCount() * I2::kRestoreRecordBytes);
}

void BM_ReadPerEntry(benchmark::State& state) {
  ReadEveryEntry(state, [](I2::RestoreVector& vector, uint64_t e, uint64_t& sum, bool& end) {
    I2::RestoreRecord r;
    databrowse::BrowseDataList* browse = nullptr;
    if (vector.GetNextRecord(e, 0, r, browse, end).IsError()) return false;
    if (!end) sum += r.afileOffset;
    return true;
  });
}
BENCHMARK(BM_ReadPerEntry)->Apply(EntryArgs)->Unit(benchmark::kMillisecond);

void BM_ReadPerEntryView(benchmark::State& state) {
  ReadEveryEntry(state, [](I2::RestoreVector& vector, uint64_t e, uint64_t& sum, bool& end) {
    const I2::RestoreRecord* r = nullptr;
    databrowse::BrowseDataList* browse = nullptr;
    if (vector.GetNextRecordView(e, 0, r, browse, end).IsError()) return false;
    if (!end) sum += r->afileOffset;
    return true;
  });
}
BENCHMARK(BM_ReadPerEntryView)->Apply(EntryArgs)->Unit(benchmark::kMillisecond);

// One vector open for every iteration; a seek to the entry at the given
// position (percent of the file) of another entry each time, so no read-ahead
// is reused, and one record read.
void BM_SeekEntry(benchmark::State& state) {
  const uint64_t entries = static_cast<uint64_t>(ManyEntries());
  const Vector& v = VectorOf(entries);
  I2::RestoreVector vector(v.dir);
  if (!v.ok || vector.InitializeRestoreVector(false).IsError()) {
    state.SkipWithError("open");
    return;
  }
  const uint64_t base = 1 + (entries - 1001) * static_cast<uint64_t>(state.range(0)) / 100;
  uint64_t k = 0;
  for (auto _ : state) {
    const uint64_t e = base + (k++ % 2) * 1000;  // two entries beyond one read-ahead apart
    bool end = false;
    I2::RestoreRecord r;
    databrowse::BrowseDataList* browse = nullptr;
    if (vector.SeekToItem(e, 0, 0, end).IsError() ||
        vector.GetNextRecord(e, 0, r, browse, end).IsError()) {
      state.SkipWithError("seek");
      return;
    }
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_SeekEntry)->Arg(0)->Arg(50)->Arg(100);

void BM_OpenHeader(benchmark::State& state) {
  const uint64_t entries = static_cast<uint64_t>(state.range(0));
  const std::string dir = TheScratch().Dir("header" + std::to_string(entries));
  bool ok = false;
  // One record per entry: the header is the cost measured.
  (void)WriteVector(dir, entries, entries, &ok);
  if (!ok) {
    state.SkipWithError("write");
    return;
  }
  for (auto _ : state) {
    I2::RestoreVector vector(dir);
    if (vector.InitializeRestoreVector(false).IsError()) {
      state.SkipWithError("open");
      return;
    }
    (void)vector.Close();  // read-only
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(entries));
}
BENCHMARK(BM_OpenHeader)->Apply(EntryArgs)->Unit(benchmark::kMillisecond);

}  // namespace
