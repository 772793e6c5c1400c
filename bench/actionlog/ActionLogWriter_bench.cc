// Action-log writing: file-system item commands through ActionLogWriter (the
// sync and the deep check of every closed log included) beside a plain
// sequential write of the same bytes into as many files, without and with a
// sync per file, and a breakdown of the writer's work by phase.
//
// Commands: a pool of sample commands, see DistinctCommands.
//
// Arguments: commands, commands per log. By default a small size
// (20,000 commands with 1,000, 10,000 and 100,000 per log) so that the
// binary finishes in seconds; with IDX_BENCH_FULL=1 in the environment the
// full 10^6 commands are registered too.
//
// BM_CommitsBesideSetAsideFiles: 1,000 commits of one log each, beside 0
// and 30,000 set-aside files; the two must cost about the same.
//
// BM_ActionLogWriter times the appends (LogCommand and every CloseLog with
// its sync); BM_ActionLogWriterWithCommit adds Initialize and the final
// CommitLogCounter (two synced replaces of "Stream.cmt" per run).
//
// Counters: items/s are commands/s, bytes/s the log bytes written. The phase
// benchmark repeats the writer's steps one by one and reports each step's
// share of its time: encode (each command's binary form into the batch
// frame), crc, write (preamble, header, batches, footer), writeback (each
// megabyte handed to the device), verify (the read-back check at close),
// sync (and close), in the writer's order, and each step's milliseconds per
// run (the same names with "ms"); deep/verify is what the full record
// walk of deepLogFileValidation would cost instead, as a multiple of verify
// (timed apart, not in the total). The reference the writer must keep up
// with is BM_PlainWriteSyncPerFile: the same bytes, one file per log, each
// synced once, as the writer syncs each log at close.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "Utils/IdxNames.h"
#include "actionlog/ActionLogFormat.h"
#include "actionlog/ActionLogValidator.h"
#include "actionlog/ActionLogWriter.h"
#include "platform/base/ByteOrder.h"
#include "platform/base/CZoCRC.h"
#include "platform/file/CZoDirectory.h"
#include "platform/file/CZoFile.h"
#include "tools/idx-actionlog/SampleCommands.h"

namespace {

// A caller builds each command right before it hands it over, so the writer
// meets the command's records in cache: the pool cycles through 256
// commands, which stay cached. With IDX_BENCH_COLD=1 it cycles through
// 10,000, whose records the cache no longer holds, which times the misses
// of reading cold records.
size_t DistinctCommands() {
  const char* cold = std::getenv("IDX_BENCH_COLD");
  return cold != nullptr && std::string(cold) == "1" ? 10000 : 256;
}

const std::vector<Indexing::IdxCommand>& Commands() {
  static const std::vector<Indexing::IdxCommand> commands = [] {
    std::vector<Indexing::IdxCommand> out(DistinctCommands());
    for (size_t i = 0; i < out.size(); ++i) idxtool::MakeSampleCommand(i, out[i]);
    return out;
  }();
  return commands;
}

std::string BenchDir(const char* name) {
  const char* tmp = std::getenv("TMPDIR");
  std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/idx_actionlog_bench." +
                    std::to_string(::getpid()) + "." + name;
  (void)CZoDirectory::Remove(dir.c_str(), true);  // left over by an earlier run, or absent
  if (CZoDirectory::Create(dir.c_str(), true).IsError()) return std::string();
  return dir;
}

Indexing::LogHeader Header() {
  Indexing::LogHeader header;
  Indexing::StreamInfo& info = header.streamInfo();
  info.setJobId(1);
  info.setBackupType(1);
  info.setStreamName("stream1");
  info.setBackupSetGUID("6b1d3c7e-2f4a-4c55-9e1b-0a7d5e3f9c21");
  info.dbInfo().setViewName("default");
  info.dbInfo().setComponentName("default");
  return header;
}

// Writes `commands` commands through a fresh writer; returns the bytes of
// the logs. Without `timeCommit` only the appends are timed (LogCommand and
// the closes, each with its sync): Initialize's first write of "Stream.cmt"
// and the final CommitLogCounter are the stream's set-up and commit, done
// once per job whatever the number of logs.
uint64_t WriteThroughWriter(const std::string& dir, size_t commands, size_t perLog, bool timeCommit,
                            benchmark::State& state) {
  if (!timeCommit) state.PauseTiming();
  I2::ActionLogWriter writer;
  Indexing::LogHeader header = Header();
  const bool ready = !writer.Initialize(perLog, dir, "", "", header).IsError();
  if (!timeCommit) state.ResumeTiming();
  if (!ready) {
    state.SkipWithError("Initialize failed");
    return 0;
  }
  const auto& pool = Commands();
  for (size_t i = 0; i < commands; ++i) {
    Indexing::IdxCommand& cmd = const_cast<Indexing::IdxCommand&>(pool[i % pool.size()]);
    bool full = false;
    if (writer.LogCommand(cmd, full, true).IsError()) {
      state.SkipWithError("LogCommand failed");
      return 0;
    }
  }
  bool closed = false;
  if (writer.CloseLog(closed).IsError()) {
    state.SkipWithError("close failed");
    return 0;
  }
  if (!timeCommit) state.PauseTiming();
  const bool committed = !writer.CommitLogCounter().IsError();
  uint64_t bytes = 0;
  for (uint32_t n = 1; n <= writer.GetLogNumber(); ++n) {
    struct stat st;
    if (!CZoFile::Stat((dir + "/" + I2::Utils::makeLogfileName(n)).c_str(), st).IsError()) {
      bytes += static_cast<uint64_t>(st.st_size);
    }
  }
  if (!timeCommit) state.ResumeTiming();
  if (!committed) state.SkipWithError("commit failed");
  return bytes;
}

void WriterBench(benchmark::State& state, bool timeCommit) {
  const size_t commands = static_cast<size_t>(state.range(0));
  const size_t perLog = static_cast<size_t>(state.range(1));
  Commands();
  uint64_t bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::string dir = BenchDir("writer");
    state.ResumeTiming();
    bytes = WriteThroughWriter(dir, commands, perLog, timeCommit, state);
    state.PauseTiming();
    (void)CZoDirectory::Remove(dir.c_str(), true);  // scratch data
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * commands));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

void BM_ActionLogWriter(benchmark::State& state) { WriterBench(state, false); }
void BM_ActionLogWriterWithCommit(benchmark::State& state) { WriterBench(state, true); }

// The bytes of the writer's logs for these arguments, made once.
const std::vector<std::string>& LogImages(size_t commands, size_t perLog) {
  static std::map<std::pair<size_t, size_t>, std::vector<std::string>> images;
  auto& out = images[{commands, perLog}];
  if (out.empty()) {
    const std::string dir = BenchDir("images");
    I2::ActionLogWriter writer;
    Indexing::LogHeader header = Header();
    if (writer.Initialize(perLog, dir, "", "", header).IsError()) return out;
    const auto& pool = Commands();
    for (size_t i = 0; i < commands; ++i) {
      bool full = false;
      if (writer.LogCommand(const_cast<Indexing::IdxCommand&>(pool[i % pool.size()]), full, true)
              .IsError()) {
        return out;
      }
    }
    bool closed = false;
    if (writer.CloseLog(closed).IsError()) return out;
    for (uint32_t n = 1; n <= writer.GetLogNumber(); ++n) {
      CZoFile file;
      const std::string path = dir + "/" + I2::Utils::makeLogfileName(n);
      uint64_t size = 0;
      if (file.Open(path.c_str(), CZoFile::kReadOnly, 0).IsError() || file.Size(size).IsError()) {
        break;
      }
      std::string bytes(size, '\0');
      if (file.Read(&bytes[0], static_cast<uint32_t>(size)).IsError()) break;
      out.push_back(std::move(bytes));
    }
    (void)CZoDirectory::Remove(dir.c_str(), true);  // scratch data
  }
  return out;
}

// The reference: the same bytes, one file per log, written in 1 MiB pieces.
void PlainWrite(benchmark::State& state, bool sync) {
  const size_t commands = static_cast<size_t>(state.range(0));
  const size_t perLog = static_cast<size_t>(state.range(1));
  const auto& images = LogImages(commands, perLog);
  if (images.empty()) {
    state.SkipWithError("no log images");
    return;
  }
  uint64_t bytes = 0;
  for (const auto& image : images) bytes += image.size();
  for (auto _ : state) {
    state.PauseTiming();
    const std::string dir = BenchDir("plain");
    state.ResumeTiming();
    uint32_t n = 0;
    for (const auto& image : images) {
      CZoFile file;
      const std::string path = dir + "/" + I2::Utils::makeLogfileName(++n);
      bool ok = !file.Open(path.c_str(), 0x241, 0600).IsError();
      for (size_t at = 0; ok && at < image.size(); at += 1 << 20) {
        const size_t piece = std::min<size_t>(1 << 20, image.size() - at);
        ok = !file.Write(image.data() + at, static_cast<uint32_t>(piece)).IsError();
      }
      if (ok && sync) ok = !file.Sync().IsError();
      if (!ok || file.Close().IsError()) state.SkipWithError("plain write failed");
    }
    state.PauseTiming();
    (void)CZoDirectory::Remove(dir.c_str(), true);  // scratch data
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * commands));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

void BM_PlainWrite(benchmark::State& state) { PlainWrite(state, false); }
void BM_PlainWriteSyncPerFile(benchmark::State& state) { PlainWrite(state, true); }

// The writer's steps one at a time, each timed, in the writer's order:
// batches encoded, summed and kept, written in pieces that end on the last
// whole batch before a megabyte of the file (the rest at the log's end),
// each megabyte handed to the device
// (writeback), footer and offset patch, the read-back check, then the sync
// and close. Shares of the total.
void BM_WriterPhases(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  const size_t commands = static_cast<size_t>(state.range(0));
  const size_t perLog = static_cast<size_t>(state.range(1));
  const auto& pool = Commands();
  const Indexing::LogHeader header = Header();
  double encodeS = 0, crcS = 0, writeS = 0, writebackS = 0, syncS = 0, verifyS = 0, deepS = 0;
  auto since = [](Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
  };
  I2::CommandBatchFrame batch;
  for (auto _ : state) {
    state.PauseTiming();
    const std::string dir = BenchDir("phases");
    state.ResumeTiming();
    size_t done = 0;
    uint32_t logNumber = 0;
    while (done < commands) {
      auto t = Clock::now();
      CZoFile file;
      std::string path = dir + "/" + I2::Utils::makeLogfileName(++logNumber);
      char preamble[I2::ActionLogPreamble::kBytes] = {};
      std::memcpy(preamble, I2::ActionLogPreamble::magic, I2::ActionLogPreamble::kMagicBytes);
      CZoCRC64 crc;
      crc.Reset();
      CNMessageBaseFileHandler handler(&file, &crc);
      if (file.Open(path.c_str(), 0x241, 0600).IsError() ||
          file.Write(preamble, sizeof(preamble)).IsError() ||
          handler.AddObjectToFile(header) != 0) {
        state.SkipWithError("open failed");
        break;
      }
      writeS += since(t);
      size_t inLog = 0;
      uint64_t writebackFrom = 0;
      while (inLog < perLog && done < commands) {
        t = Clock::now();
        const size_t count = std::min({I2::MAX_BUFFERED_COMMANDS + 1, perLog, commands - done});
        for (size_t i = 0; i < count; ++i) (void)batch.Append(pool[(done + i) % pool.size()]);
        const char* frame = nullptr;
        size_t frameBytes = 0;
        (void)batch.Finish(frame, frameBytes);
        encodeS += since(t);
        t = Clock::now();
        crc.UpdateCRC64(reinterpret_cast<const unsigned char*>(frame),
                        static_cast<unsigned>(frameBytes));
        crcS += since(t);
        batch.Keep();
        done += count;
        inLog += count;
        const bool last = inLog >= perLog || done >= commands;
        if (batch.keptBytes() < (1u << 20) && !last) continue;
        t = Clock::now();
        const auto from = static_cast<uint64_t>(file.Position());
        uint64_t bytes = batch.keptBytes();
        if (!last) {
          const uint64_t mark = ((from + bytes) & ~uint64_t{(1u << 20) - 1}) - from;
          const size_t whole = batch.WholeKeptBytes(static_cast<size_t>(mark));
          if (whole > 0) bytes = whole;
        }
        (void)file.Write(batch.kept(), static_cast<uint32_t>(bytes));
        batch.DropKept(bytes);
        writeS += since(t);
        t = Clock::now();
        const auto at = static_cast<uint64_t>(file.Position()) & ~uint64_t{(1u << 20) - 1};
        if (at > writebackFrom && at - writebackFrom >= (1u << 20)) {
          (void)file.StartWriteback(writebackFrom, at - writebackFrom);
          writebackFrom = at;
        }
        writebackS += since(t);
      }
      t = Clock::now();
      const uint64_t sum = crc.GetCRC64();
      Indexing::LogFooter footer;
      footer.setCrc(static_cast<int64_t>(sum));
      const auto footerOffset = static_cast<uint64_t>(file.Position());
      handler.crc = nullptr;
      unsigned char raw[8];
      ZoBytes::PutBig64(raw, footerOffset);
      if (handler.AddObjectToFile(footer) != 0 ||
          file.Seek(I2::ActionLogPreamble::kFooterOffsetAt, CZoFile::kFromStart).IsError() ||
          file.Write(raw, sizeof(raw)).IsError()) {
        state.SkipWithError("footer failed");
      }
      writeS += since(t);
      t = Clock::now();
      (void)file.StartWriteback(0, 0);
      writebackS += since(t);
      t = Clock::now();
      {
        I2::ActionLogValidator validator;
        if (validator.verifyWrittenLog(path, footerOffset, sum).IsError())
          state.SkipWithError("read back failed");
      }
      verifyS += since(t);
      t = Clock::now();
      (void)file.Sync();
      (void)file.Close();
      syncS += since(t);
      // The full record walk, for comparison only: not in the total.
      t = Clock::now();
      {
        I2::ActionLogValidator validator;
        if (validator.deepLogFileValidation(path).IsError()) state.SkipWithError("deep failed");
      }
      deepS += since(t);
    }
    state.PauseTiming();
    (void)CZoDirectory::Remove(dir.c_str(), true);  // scratch data
    state.ResumeTiming();
  }
  const double total = encodeS + crcS + writeS + writebackS + syncS + verifyS;
  if (total > 0) {
    state.counters["encode%"] = 100 * encodeS / total;
    state.counters["crc%"] = 100 * crcS / total;
    state.counters["write%"] = 100 * writeS / total;
    state.counters["writeback%"] = 100 * writebackS / total;
    state.counters["sync%"] = 100 * syncS / total;
    state.counters["verify%"] = 100 * verifyS / total;
    state.counters["deep/verify"] = verifyS > 0 ? deepS / verifyS : 0;
    const auto perRun = [&](double seconds) {
      return benchmark::Counter(1000 * seconds, benchmark::Counter::kAvgIterations);
    };
    state.counters["encodems"] = perRun(encodeS);
    state.counters["crcms"] = perRun(crcS);
    state.counters["writems"] = perRun(writeS);
    state.counters["writebackms"] = perRun(writebackS);
    state.counters["verifyms"] = perRun(verifyS);
    state.counters["syncms"] = perRun(syncS);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * commands));
}

// Initialize over a stream that a writer left after a crash: `logs`
// committed logs of 10 commands, then log logs+1 closed and never committed,
// last written before "Stream.cmt" (a leftover no file time tells apart from
// a committed log). Each iteration is a new writer's Initialize (its lock,
// the read of "Stream.cmt" and its synced write-back) and its destruction.
// Initialize reads no log, so 1,000 logs cost what 10 do.
void BM_InitializeAfterCrash(benchmark::State& state) {
  const size_t logs = static_cast<size_t>(state.range(0));
  const std::string dir = BenchDir("crashed");
  Indexing::LogHeader header = Header();
  bool ready = !dir.empty();
  const auto& pool = Commands();
  if (ready) {
    I2::ActionLogWriter writer;
    ready = !writer.Initialize(10, dir, "", "", header).IsError();
    for (size_t i = 0; ready && i < (logs + 1) * 10; ++i) {
      Indexing::IdxCommand& cmd = const_cast<Indexing::IdxCommand&>(pool[i % pool.size()]);
      bool full = false;
      ready = !writer.LogCommand(cmd, full, true).IsError();
      if (ready && i + 1 == logs * 10) ready = !writer.CommitLogCounter().IsError();
    }
  }  // the crash: the last log closed and never committed
  const std::string leftover =
      dir + "/" + I2::Utils::makeLogfileName(static_cast<uint32_t>(logs + 1));
  struct stat st {};
  ready = ready && !CZoFile::Stat(leftover.c_str(), st).IsError();
  if (ready) {
    struct timespec times[2] = {st.st_mtim, st.st_mtim};
    times[0].tv_sec -= 10;
    times[1].tv_sec -= 10;
    ready = ::utimensat(AT_FDCWD, leftover.c_str(), times, 0) == 0;
  }
  if (!ready) {
    state.SkipWithError("set-up failed");
    return;
  }
  for (auto _ : state) {
    I2::ActionLogWriter writer;
    if (writer.Initialize(10, dir, "", "", header).IsError()) {
      state.SkipWithError("Initialize failed");
      break;
    }
  }
  (void)CZoDirectory::Remove(dir.c_str(), true);  // scratch data
}

// 1,000 commits of one command each (a log closed, synced and counted per
// command) by a new writer, beside `setAside` set-aside files in the
// component's folder, the writer's Initialize included. A commit never
// lists the folder (the writer does once, at Initialize), so 30,000
// set-aside files must cost little more than none.
void BM_CommitsBesideSetAsideFiles(benchmark::State& state) {
  const size_t setAside = static_cast<size_t>(state.range(0));
  constexpr size_t kCommits = 1000;
  const std::string dir = BenchDir("commits");
  bool ready = !dir.empty();
  for (size_t n = 0; ready && n < setAside; ++n) {
    const std::string name = I2::MakeSetAsideName(1 + n % 1000, 1700000000 + int64_t(n / 1000),
                                                  static_cast<long>(::getpid()), 0);
    const int fd =
        ::open((dir + "/" + name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ready = fd >= 0 && ::close(fd) == 0;
  }
  if (!ready) {
    state.SkipWithError("set-up failed");
    return;
  }
  Indexing::LogHeader header = Header();
  const auto& pool = Commands();
  for (auto _ : state) {
    uint32_t last = 0;
    {
      I2::ActionLogWriter writer;
      bool ok = !writer.Initialize(1, dir, "", "", header).IsError();
      for (size_t i = 0; ok && i < kCommits; ++i) {
        Indexing::IdxCommand& cmd = const_cast<Indexing::IdxCommand&>(pool[i % pool.size()]);
        bool full = false;
        ok = !writer.LogCommand(cmd, full, true).IsError() && !writer.CommitLogCounter().IsError();
      }
      if (!ok) {
        state.SkipWithError("a commit failed");
        break;
      }
      last = writer.GetLogNumber();
    }
    state.PauseTiming();
    // The next writer goes on from the count, in a folder of the same size.
    for (uint32_t n = last - kCommits + 1; n <= last; ++n) {
      (void)CZoFile::Delete((dir + "/" + I2::Utils::makeLogfileName(n)).c_str());  // scratch
    }
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kCommits));
  (void)CZoDirectory::Remove(dir.c_str(), true);  // scratch data
}

void Register() {
  for (int64_t setAside : {0, 30000}) {
    benchmark::RegisterBenchmark("BM_CommitsBesideSetAsideFiles", BM_CommitsBesideSetAsideFiles)
        ->Arg(setAside)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  }
  for (int64_t logs : {10, 1000}) {
    benchmark::RegisterBenchmark("BM_InitializeAfterCrash", BM_InitializeAfterCrash)
        ->Arg(logs)
        ->Unit(benchmark::kMicrosecond)
        ->UseRealTime();
  }
  std::vector<int64_t> sizes = {20000};
  const char* full = std::getenv("IDX_BENCH_FULL");
  if (full != nullptr && std::string(full) == "1") sizes.push_back(1000000);
  for (int64_t n : sizes) {
    for (int64_t perLog : {1000, 10000, 100000}) {
      const std::vector<int64_t> args = {n, perLog};
      benchmark::RegisterBenchmark("BM_ActionLogWriter", BM_ActionLogWriter)
          ->Args(args)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
      if (perLog == 10000) {
        benchmark::RegisterBenchmark("BM_ActionLogWriterWithCommit", BM_ActionLogWriterWithCommit)
            ->Args(args)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
      }
      benchmark::RegisterBenchmark("BM_PlainWrite", BM_PlainWrite)
          ->Args(args)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
      benchmark::RegisterBenchmark("BM_PlainWriteSyncPerFile", BM_PlainWriteSyncPerFile)
          ->Args(args)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
      benchmark::RegisterBenchmark("BM_WriterPhases", BM_WriterPhases)
          ->Args(args)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
    }
  }
}

const bool kRegistered = (Register(), true);

}  // namespace
