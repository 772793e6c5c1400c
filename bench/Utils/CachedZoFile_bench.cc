// The buffered sequential writer and readers over a large file of 16 to
// 100 byte records (the external sort's partition and merge files), beside
// plain write(2)/read(2) loops that do the same work with a buffer of the
// same size. One run gives the ratio; the aim is to stay within 10%.
//
// The file size is the benchmark's argument in MiB: 256 by default (CI's
// smoke run), IDX_BENCH_FILE_MIB=1024 for the 1 GiB figures. Files go to a
// fresh directory under $TMPDIR (or /tmp), removed at exit; reads are served
// from the page cache, so the figures measure the code, not the disk.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "Utils/CachedZoFile.h"

namespace {

constexpr uint32_t kBufferBytes = 1u << 20;  // the merge files' buffer
constexpr size_t kLengthCount = 4096;        // a power of two
constexpr size_t kSourceBytes = 1u << 20;    // a power of two

int FileMiB() {
  const char* text = ::getenv("IDX_BENCH_FILE_MIB");
  const int mib = text ? std::atoi(text) : 0;
  return mib > 0 ? mib : 256;
}

// Record lengths 16..100 and the bytes records are taken from.
struct Workload {
  Workload() : lengths(kLengthCount), source(kSourceBytes) {
    uint32_t x = 12345;
    for (auto& length : lengths) {
      x = x * 1103515245u + 12345u;
      length = 16 + (x >> 16) % 85;
    }
    for (auto& byte : source) {
      x = x * 1103515245u + 12345u;
      byte = static_cast<char>(x >> 24);
    }
  }
  uint32_t Length(size_t i) const { return lengths[i & (kLengthCount - 1)]; }
  const char* Bytes(size_t i) const { return source.data() + ((i * 101) & (kSourceBytes - 128)); }

  std::vector<uint32_t> lengths;
  std::vector<char> source;
};

const Workload& Work() {
  static const Workload work;
  return work;
}

// The benchmarks' directory and files, removed at exit.
class Scratch {
 public:
  Scratch() {
    const char* base = ::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/idx_bench_XXXXXX";
    if (::mkdtemp(&pattern[0]) != nullptr) m_dir = pattern;
  }
  ~Scratch() {
    for (const auto& path : m_files) ::unlink(path.c_str());
    if (!m_dir.empty()) ::rmdir(m_dir.c_str());
  }
  std::string File(const std::string& name) {
    const std::string path = m_dir + "/" + name;
    m_files.push_back(path);
    return path;
  }
  bool ok() const { return !m_dir.empty(); }

 private:
  std::string m_dir;
  std::vector<std::string> m_files;
};

Scratch& Dir() {
  static Scratch scratch;
  return scratch;
}

bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Writes records until `bytes` with the plain loop; the record count.
size_t PlainWrite(const std::string& path, uint64_t bytes, std::vector<char>& buffer) {
  const Workload& work = Work();
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return 0;
  size_t used = 0;
  uint64_t total = 0;
  size_t i = 0;
  bool ok = true;
  for (; total < bytes && ok; ++i) {
    const uint32_t length = work.Length(i);
    if (length >= buffer.size() - used) {
      ok = WriteAll(fd, buffer.data(), used);
      used = 0;
    }
    std::memcpy(buffer.data() + used, work.Bytes(i), length);
    used += length;
    total += length;
  }
  ok = ok && WriteAll(fd, buffer.data(), used);
  ::close(fd);
  return ok ? i : 0;
}

// A file of `mib` MiB of records, written once per size.
std::string RecordFile(int mib) {
  static std::map<int, std::string> files;
  auto found = files.find(mib);
  if (found != files.end()) return found->second;
  const std::string path = Dir().File("records_" + std::to_string(mib));
  std::vector<char> buffer(kBufferBytes);
  if (PlainWrite(path, static_cast<uint64_t>(mib) << 20, buffer) == 0) return "";
  files[mib] = path;
  return path;
}

void BM_SeqBufferedFileWriter(benchmark::State& state) {
  const Workload& work = Work();
  const uint64_t bytes = static_cast<uint64_t>(state.range(0)) << 20;
  const std::string path = Dir().File("writer");
  uint64_t total = 0;
  for (auto _ : state) {
    CZoFile file;
    if (file.Open(path.c_str(), "wb").IsError()) {
      state.SkipWithError("open failed");
      break;
    }
    I2::SeqBufferedFileWriter writer;
    if (writer.Initialize(&file, kBufferBytes).IsError()) {
      state.SkipWithError("initialise failed");
      break;
    }
    total = 0;
    bool ok = true;
    for (size_t i = 0; total < bytes; ++i) {
      const uint32_t length = work.Length(i);
      ok = !writer.Write(work.Bytes(i), length).IsError();
      if (!ok) break;
      total += length;
    }
    ok = ok && !writer.Flush().IsError() && !file.Close().IsError();
    if (!ok) {
      state.SkipWithError("write failed");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * total));
}
BENCHMARK(BM_SeqBufferedFileWriter)->Arg(FileMiB())->Unit(benchmark::kMillisecond)->UseRealTime();

// Records built in place in the writer's buffer.
void BM_SeqBufferedFileWriterReserve(benchmark::State& state) {
  const Workload& work = Work();
  const uint64_t bytes = static_cast<uint64_t>(state.range(0)) << 20;
  const std::string path = Dir().File("reserve");
  uint64_t total = 0;
  for (auto _ : state) {
    CZoFile file;
    I2::SeqBufferedFileWriter writer;
    if (file.Open(path.c_str(), "wb").IsError() ||
        writer.Initialize(&file, kBufferBytes).IsError()) {
      state.SkipWithError("open failed");
      break;
    }
    total = 0;
    bool ok = true;
    for (size_t i = 0; total < bytes; ++i) {
      const uint32_t length = work.Length(i);
      char* room = writer.GetWriteBuffer(length);
      if (room == nullptr) {
        ok = false;
        break;
      }
      std::memcpy(room, work.Bytes(i), length);
      total += length;
    }
    ok = ok && !writer.Flush().IsError() && !file.Close().IsError();
    if (!ok) {
      state.SkipWithError("write failed");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * total));
}
BENCHMARK(BM_SeqBufferedFileWriterReserve)
    ->Arg(FileMiB())
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_PlainWriteLoop(benchmark::State& state) {
  const uint64_t bytes = static_cast<uint64_t>(state.range(0)) << 20;
  const std::string path = Dir().File("plain");
  std::vector<char> buffer(kBufferBytes);
  for (auto _ : state) {
    if (PlainWrite(path, bytes, buffer) == 0) {
      state.SkipWithError("write failed");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_PlainWriteLoop)->Arg(FileMiB())->Unit(benchmark::kMillisecond)->UseRealTime();

// Zero-copy reads of every record, as the sort's merge reads its keys.
void BM_TCachedCZoFileReaderNoCopy(benchmark::State& state) {
  const Workload& work = Work();
  const std::string path = RecordFile(static_cast<int>(state.range(0)));
  if (path.empty()) {
    state.SkipWithError("no record file");
    return;
  }
  uint64_t total = 0;
  for (auto _ : state) {
    I2::TCachedCZoFileReader reader(kBufferBytes);
    if (reader.Open(path.c_str(), CZoFile::kReadOnly, 0).IsError()) {
      state.SkipWithError("open failed");
      break;
    }
    total = 0;
    unsigned sum = 0;
    for (size_t i = 0;; ++i) {
      const uint32_t length = work.Length(i);
      void* data = nullptr;
      unsigned int got = 0;
      if (reader.ReadNoCopy(&data, length, &got).IsError()) {
        state.SkipWithError("read failed");
        break;
      }
      if (got < length) break;
      sum += static_cast<unsigned char*>(data)[length - 1];
      total += length;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * total));
}
BENCHMARK(BM_TCachedCZoFileReaderNoCopy)
    ->Arg(FileMiB())
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Copying reads into the caller's record buffer.
void BM_TCachedCZoFileReaderCopy(benchmark::State& state) {
  const Workload& work = Work();
  const std::string path = RecordFile(static_cast<int>(state.range(0)));
  if (path.empty()) {
    state.SkipWithError("no record file");
    return;
  }
  uint64_t total = 0;
  char record[128];
  for (auto _ : state) {
    I2::TCachedCZoFileReader reader(kBufferBytes);
    if (reader.Open(path.c_str(), CZoFile::kReadOnly, 0).IsError()) {
      state.SkipWithError("open failed");
      break;
    }
    total = 0;
    for (size_t i = 0;; ++i) {
      const uint32_t length = work.Length(i);
      unsigned int got = 0;
      if (reader.Read(record, length, &got).IsError()) {
        state.SkipWithError("read failed");
        break;
      }
      if (got < length) break;
      benchmark::DoNotOptimize(record);
      total += length;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * total));
}
BENCHMARK(BM_TCachedCZoFileReaderCopy)
    ->Arg(FileMiB())
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The same record walk over read(2) into a buffer of the same size, keeping
// the unread tail at each refill.
void BM_PlainReadLoop(benchmark::State& state) {
  const Workload& work = Work();
  const std::string path = RecordFile(static_cast<int>(state.range(0)));
  if (path.empty()) {
    state.SkipWithError("no record file");
    return;
  }
  std::vector<char> buffer(kBufferBytes);
  uint64_t total = 0;
  for (auto _ : state) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      state.SkipWithError("open failed");
      break;
    }
    size_t pos = 0;
    size_t avail = 0;
    bool eof = false;
    unsigned sum = 0;
    total = 0;
    for (size_t i = 0;; ++i) {
      const uint32_t length = work.Length(i);
      if (length > avail) {
        if (eof) break;
        std::memmove(buffer.data(), buffer.data() + pos, avail);
        pos = 0;
        const size_t wanted = buffer.size() - avail;
        size_t got = 0;
        while (got < wanted) {
          const ssize_t n = ::read(fd, buffer.data() + avail + got, wanted - got);
          if (n < 0 && errno == EINTR) continue;
          if (n <= 0) break;
          got += static_cast<size_t>(n);
        }
        if (got < wanted) eof = true;
        avail += got;
        if (length > avail) break;
      }
      const char* data = buffer.data() + pos;
      pos += length;
      avail -= length;
      sum += static_cast<const unsigned char*>(static_cast<const void*>(data))[length - 1];
      total += length;
    }
    ::close(fd);
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * total));
}
BENCHMARK(BM_PlainReadLoop)->Arg(FileMiB())->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
