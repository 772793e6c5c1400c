/*
 * Tests the disk back-end of the sort. The fixture builds records of one 8-byte big-endian key and
 * a value of key × 10, and writes each key list as a sorted run (a partition file). It sets the
 * total record count and merges, then reads keys and values back through the SortIO iteration
 * calls. The required order is Initialize, then GeneratePartitionFile per run, then SetNumRecords,
 * then MergePartitionFiles, then iteration. The tests cover merge order, file names and modes,
 * exclusive creation, field-buffer growth, the values-only mode, fan-in, changed files, full
 * disks, cleanup and progress reporting.
 */
#include "sort/FileSortIO.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <deque>
#include <string>
#include <vector>

#include "platform/base/ZoClock.h"
#include "tests/sort/SortTestUtil.h"
#include "tests/support/PlatformTest.h"

namespace {

using I2::FileSortIO;
using I2::Pair;
using sorttest::BigEndian;

// A limit no test's data comes near, so values never stay in memory because of it.
constexpr uint64_t kNoLimit = 1ull << 40;

// Reads `size` bytes as a big-endian unsigned number, e.g. {0x01, 0x02} gives 258. The unsigned
// char cast keeps bytes of 0x80 and above from sign-extending.
uint64_t Number(const char* bytes, size_t size) {
  uint64_t out = 0;
  for (size_t i = 0; i < size; ++i) out = (out << 8) | static_cast<unsigned char>(bytes[i]);
  return out;
}

class FileSortIOTest : public idxtest::PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    // Every file of a test lands here, and SortFiles(m_dir) lists what the back-end left behind.
    m_dir = root() + "/sort";
  }

  void Init(FileSortIO& io, bool discard, uint64_t limit = kNoLimit, bool ascending = true,
            I2::ProgressCallBack* progress = nullptr) {
    // FileSortIO takes one key field, an 8-byte value and the file prefix "m". Unlike
    // MemorySortIO, ascending comes before the limit. The ASSERT only leaves this helper, so
    // callers that must stop wrap it in ASSERT_NO_FATAL_FAILURE.
    ASSERT_EQ(io.Initialize(1, 8, "m", m_dir, ascending, limit, discard, progress), 0);
  }

  // Records with an 8-byte key and the value key × 10, given in order.
  Pair* MakePair(uint64_t key) {
    // m_bytes is a deque, so push_back never moves earlier strings. The key and value pointers of
    // older pairs stay valid.
    m_bytes.push_back(BigEndian(key, 8));
    m_bytes.push_back(BigEndian(key * 10, 8));
    std::vector<I2::Key> keys = {I2::Key(&m_bytes[m_bytes.size() - 2][0], 8)};
    m_pairs.emplace_back(keys, &m_bytes.back()[0]);
    return &m_pairs.back();
  }
  // Keys must already be in the sort order. Each successful call writes the next numbered
  // partition: m_part0, m_part1, and so on.
  int WriteRun(FileSortIO& io, const std::vector<uint64_t>& keys) {
    std::vector<Pair*> run;
    for (uint64_t key : keys) run.push_back(MakePair(key));
    return io.GeneratePartitionFile(run);
  }
  // Runs written, the count set, merged.
  int Merge(FileSortIO& io, const std::vector<std::vector<uint64_t>>& runs) {
    // -100 marks a failed run write, apart from any code MergePartitionFiles returns. The count
    // must equal the records written, or the merge fails.
    uint64_t count = 0;
    for (const auto& run : runs) {
      if (WriteRun(io, run) != 0) return -100;
      count += run.size();
    }
    io.SetNumRecords(count);
    return io.MergePartitionFiles();
  }
  static std::vector<uint64_t> Values(I2::SortIO& io) {
    std::vector<uint64_t> out;
    char* value = nullptr;
    // FirstVal(0, …) positions on record 0. With false, `value` points into the back-end's storage
    // rather than a copied buffer. The loop stops at the first nonzero code, such as -6 past the
    // end.
    for (int rc = io.FirstVal(0, value, false); rc == 0; rc = io.NextVal(value, false)) {
      out.push_back(Number(value, 8));
    }
    return out;
  }
  static std::vector<uint64_t> Keys(I2::SortIO& io) {
    std::vector<uint64_t> out;
    Pair* pair = nullptr;
    for (int rc = io.FirstPair(0, pair); rc == 0; rc = io.NextPair(pair)) {
      out.push_back(Number(pair->keys[0].data, pair->keys[0].length));
    }
    return out;
  }

  std::string m_dir;
  // Both deques own the test's record bytes and pairs for the whole fixture lifetime, so the raw
  // pointers handed to the back-end stay valid.
  std::deque<std::string> m_bytes;
  std::deque<Pair> m_pairs;
};

TEST_F(FileSortIOTest, MergesRunsEachRecordOnce) {
  FileSortIO io;
  Init(io, false);
  // Key 3 is in both runs and appears twice in the result: the merge keeps duplicates.
  ASSERT_EQ(Merge(io, {{1, 3, 5}, {2, 3, 4}}), 0);
  EXPECT_EQ(Keys(io), (std::vector<uint64_t>{1, 2, 3, 3, 4, 5}));
  EXPECT_EQ(Values(io), (std::vector<uint64_t>{10, 20, 30, 30, 40, 50}));
  EXPECT_EQ(sorttest::SortFiles(m_dir), std::vector<std::string>{"m_merged"});
  // Only the merged file survives the merge, and it is readable and writable by its owner alone.
  EXPECT_EQ(idxtest::Perms(m_dir + "/m_merged"), 0600);
  // Numbering restarts after a merge.
  std::string next;
  io.GeneratePartitionFileName(next);
  EXPECT_EQ(next, m_dir + "/m_part0");
}

// A file that appears under a partition's or the merged file's name while
// the sort runs is never written into (files are created exclusively); the
// next sort of the name, holding its lock, removes it and writes its own.
TEST_F(FileSortIOTest, FilesLeftUnderTheSameNameAreNeverWrittenInto) {
  const std::string stale(4096, 'x');
  for (const char* name : {"/m_part0", "/m_merged"}) {
    SCOPED_TRACE(name);
    FileSortIO refused;
    Init(refused, false);
    // The stale file is placed after Initialize, so it exists when the sort tries to create its
    // own file of that name.
    idxtest::Put(m_dir + name, stale);
    EXPECT_NE(Merge(refused, {{2, 4}, {1, 3}}), 0);
    EXPECT_TRUE(idxtest::Get(m_dir + name) == stale);
  }
  FileSortIO io;
  Init(io, false);
  // A new Initialize of the name removes the stale partition left by the refused sort.
  EXPECT_FALSE(idxtest::Exists(m_dir + "/m_part0"));
  ASSERT_EQ(Merge(io, {{2, 4}, {1, 3}}), 0);
  EXPECT_EQ(Keys(io), (std::vector<uint64_t>{1, 2, 3, 4}));
  // Each record is a 2-byte field length, an 8-byte key and an 8-byte value: 4 × 18 = 72 bytes,
  // none of them stale.
  EXPECT_EQ(idxtest::Get(m_dir + "/m_merged").size(), 4u * 18);
}

TEST_F(FileSortIOTest, MergesDescending) {
  FileSortIO io;
  // Descending order, so each run is given from largest key to smallest.
  Init(io, false, kNoLimit, false);
  ASSERT_EQ(Merge(io, {{5, 3, 1}, {4, 3, 2}}), 0);
  EXPECT_EQ(Keys(io), (std::vector<uint64_t>{5, 4, 3, 3, 2, 1}));
}

TEST_F(FileSortIOTest, PartitionOfExactlyOneReadBuffer) {
  // 65,536 records of 2 + 8 + 8 = 18 bytes do not fill 1 MiB; records of 16
  // bytes do: a 6-byte key.
  FileSortIO io;
  ASSERT_EQ(io.Initialize(1, 8, "m", m_dir, true, kNoLimit, false, nullptr), 0);
  std::deque<std::string> bytes;
  std::deque<Pair> pairs;
  auto run = [&](uint64_t first, uint64_t count) {
    std::vector<Pair*> out;
    for (uint64_t i = 0; i < count; ++i) {
      // The first run holds keys 0, 2, …, 131070; the second, written later, holds 1, 3, 5. Each
      // value equals its key.
      bytes.push_back(BigEndian(first + 2 * i, 6));
      bytes.push_back(BigEndian(first + 2 * i, 8));
      std::vector<I2::Key> keys = {I2::Key(&bytes[bytes.size() - 2][0], 6)};
      pairs.emplace_back(keys, &bytes.back()[0]);
      out.push_back(&pairs.back());
    }
    return out;
  };
  ASSERT_EQ(io.GeneratePartitionFile(run(0, 65536)), 0);
  ASSERT_EQ(io.GeneratePartitionFile(run(1, 3)), 0);
  struct stat st;
  ASSERT_EQ(::stat((m_dir + "/m_part0").c_str(), &st), 0);
  // 65536 records × (2 + 6 + 8) bytes = 1,048,576, so the first run ends exactly on a read-buffer
  // boundary.
  ASSERT_EQ(st.st_size, 1048576);
  io.SetNumRecords(65539);
  ASSERT_EQ(io.MergePartitionFiles(), 0);
  const std::vector<uint64_t> values = Values(io);
  ASSERT_EQ(values.size(), 65539u);
  for (size_t i = 0; i < values.size(); ++i) {
    const uint64_t expected = i < 6 ? i : (i - 3) * 2;  // 0 1 2 3 4 5 then evens
    if (values[i] != expected) FAIL() << "record " << i << " is " << values[i];
  }
}

TEST_F(FileSortIOTest, FieldBuffersGrowForLongFields) {
  FileSortIO io;
  // Two key fields and a 4-byte value, with the file prefix "g".
  ASSERT_EQ(io.Initialize(2, 4, "g", m_dir, true, kNoLimit, false, nullptr), 0);
  std::vector<std::vector<std::string>> fields = {
      {"ab", std::string(200, 'x')}, {"cd", std::string(40000, 'y')}, {std::string(300, 'z'), "e"}};
  std::deque<Pair> pairs;
  std::vector<Pair*> run;
  char value[4] = {1, 2, 3, 4};
  for (auto& record : fields) {
    std::vector<I2::Key> keys = sorttest::KeysOf(record);
    pairs.emplace_back(keys, value);
    run.push_back(&pairs.back());
  }
  ASSERT_EQ(io.GeneratePartitionFile(run), 0);

  I2::PartFileStreamInfo stream;
  ASSERT_OK(stream.reader.Open((m_dir + "/g_part0").c_str(), 0, 0));
  // Each field starts with 128 bytes and the value gets 4. The 200-, 40000- and 300-byte fields
  // overflow these, so the stream has to grow its buffers.
  std::vector<char> buffers(2 * 128 + 4);
  Pair pair;
  pair.keys = {I2::Key(&buffers[0], 0), I2::Key(&buffers[128], 0)};
  pair.value = &buffers[256];
  // These fit twice the longest field seen, capped at 65535 (the uint16_t maximum): 2 × 200 = 400,
  // then 80000 is capped. The 300-byte field already fits in 65535.
  const uint16_t expectedSizes[] = {400, 65535, 65535};
  for (size_t i = 0; i < fields.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(io.ReadPairFromStream(stream, pair), 0);
    EXPECT_EQ(stream.keyBufSize, expectedSizes[i]);
    EXPECT_EQ(sorttest::FieldsOf(pair.keys), fields[i]);
    EXPECT_EQ(std::string(pair.value, 4), std::string(value, 4));
  }
  EXPECT_EQ(io.ReadPairFromStream(stream, pair), -1);  // nothing more: a torn record

  // A copy has its own, unopened reader.
  I2::PartFileStreamInfo copy(stream);
  // The copy keeps the buffer size but not the open reader.
  EXPECT_FALSE(copy.reader.IsValid());
  EXPECT_EQ(copy.keyBufSize, 65535);
}

TEST_F(FileSortIOTest, DiscardedValuesGoToMemoryOnlyWithinTheLimit) {
  // Ten records give 10 × 8 = 80 bytes of values.
  const std::vector<std::vector<uint64_t>> runs = {{1, 4, 7, 10}, {2, 5, 8}, {3, 6, 9}};
  {
    FileSortIO io;
    // A limit of 80 holds all 80 bytes, so the values stay in memory (type 0) and every file is
    // removed.
    Init(io, true, 80);
    ASSERT_EQ(Merge(io, runs), 0);
    EXPECT_EQ(io.GetType(), 0);
    EXPECT_TRUE(io.KeysDiscarded());
    EXPECT_TRUE(sorttest::SortFiles(m_dir).empty());
    EXPECT_EQ(Values(io), (std::vector<uint64_t>{10, 20, 30, 40, 50, 60, 70, 80, 90, 100}));
  }
  FileSortIO io;
  // A limit of 79 is one byte short, so the values go to m_merged alone (type 1).
  Init(io, true, 79);
  ASSERT_EQ(Merge(io, runs), 0);
  EXPECT_EQ(io.GetType(), 1);
  EXPECT_EQ(sorttest::SortFiles(m_dir), std::vector<std::string>{"m_merged"});
  EXPECT_EQ(idxtest::Get(m_dir + "/m_merged").size(), 80u);  // values alone
  EXPECT_EQ(Values(io), (std::vector<uint64_t>{10, 20, 30, 40, 50, 60, 70, 80, 90, 100}));

  // Backwards over the values-only file, with and without copying.
  char* value = nullptr;
  // LastVal counts back from the end. Index 0 is the last value (100), index 9 is the first (10),
  // and index 10 is out of range (-6).
  ASSERT_EQ(io.LastVal(0, value, false), 0);
  EXPECT_EQ(Number(value, 8), 100u);
  char buffer[8];
  char* into = buffer;
  // With copy set to true, PrevVal writes the value into the given buffer and leaves the pointer
  // on it.
  ASSERT_EQ(io.PrevVal(into, true), 0);
  EXPECT_EQ(into, buffer);
  EXPECT_EQ(Number(buffer, 8), 90u);
  ASSERT_EQ(io.LastVal(9, value, false), 0);
  EXPECT_EQ(Number(value, 8), 10u);
  EXPECT_EQ(io.PrevVal(value, false), -6);
  EXPECT_EQ(io.LastVal(10, value, false), -6);
  ASSERT_EQ(io.FirstVal(3, into, true), 0);
  EXPECT_EQ(Number(buffer, 8), 40u);
  // No record iteration and no inserts once the keys are gone.
  Pair* pair = nullptr;
  EXPECT_NE(io.FirstPair(0, pair), 0);
  Pair* extra = MakePair(11);
  EXPECT_EQ(io.Insert(extra), -1);
}

TEST_F(FileSortIOTest, KeyedFileIteration) {
  FileSortIO io;
  Init(io, false);
  ASSERT_EQ(Merge(io, {{0, 2, 4, 6}, {1, 3, 5}}), 0);
  char* value = nullptr;
  // The merged order is 0..6 with values 0..60, so index 3 gives 30 and index 7, past the seven
  // records, gives -6.
  ASSERT_EQ(io.FirstVal(3, value, false), 0);
  EXPECT_EQ(Number(value, 8), 30u);
  // After other iteration calls, forwards and backwards of it.
  ASSERT_EQ(io.NextVal(value, false), 0);
  ASSERT_EQ(io.FirstVal(6, value, false), 0);
  ASSERT_EQ(io.FirstVal(3, value, false), 0);
  EXPECT_EQ(Number(value, 8), 30u);
  ASSERT_EQ(io.NextVal(value, false), 0);
  EXPECT_EQ(Number(value, 8), 40u);
  EXPECT_EQ(io.FirstVal(7, value, false), -6);

  Pair* pair = nullptr;
  // On a keyed file, backward iteration returns -1 rather than the -6 for out of range.
  EXPECT_EQ(io.LastPair(0, pair), -1);
  EXPECT_EQ(io.PrevPair(pair), -1);
  EXPECT_EQ(io.LastVal(0, value, false), -1);
  EXPECT_EQ(io.PrevVal(value, false), -1);
  ASSERT_EQ(io.FirstPair(6, pair), 0);
  // Past the last record NextPair keeps returning -6.
  EXPECT_EQ(io.NextPair(pair), -6);
  EXPECT_EQ(io.NextPair(pair), -6);
}

TEST_F(FileSortIOTest, InsertAfterMergeMergesWithTheOldResult) {
  FileSortIO io;
  Init(io, false, 0);  // every insert writes a run of its own
  ASSERT_EQ(Merge(io, {{1, 5}, {3}}), 0);
  // Each insert writes its own run, so there are three partitions. NumRecords adds them to the
  // three already merged.
  for (uint64_t key : {4, 0, 6}) ASSERT_EQ(io.Insert(new Pair(std::move(*MakePair(key)))), 0);
  EXPECT_EQ(io.PartitionCount(), 3u);
  EXPECT_EQ(io.NumRecords(), 6u);
  // SortKeys merges the new runs with the earlier merged file into a single m_merged.
  ASSERT_EQ(io.SortKeys(), 0);
  EXPECT_EQ(Keys(io), (std::vector<uint64_t>{0, 1, 3, 4, 5, 6}));
  EXPECT_EQ(sorttest::SortFiles(m_dir), std::vector<std::string>{"m_merged"});
  EXPECT_EQ(io.SortKeys(), 0);  // already sorted
}

TEST_F(FileSortIOTest, MoreRunsThanTheFanIn) {
  // Eleven runs exceed each fan-in, so the merge takes several passes. Only the final file may
  // remain.
  for (uint32_t fanIn : {2u, 3u, 4u}) {
    SCOPED_TRACE(fanIn);
    FileSortIO io;
    Init(io, false);
    io.SetMaxFanIn(fanIn);
    std::vector<std::vector<uint64_t>> runs;
    std::vector<uint64_t> expected;
    for (uint64_t r = 0; r < 11; ++r) {
      // Run r holds r, r + 11 and r + 22, so together the runs hold 0..32.
      runs.push_back({r, r + 11, r + 22});
      expected.insert(expected.end(), {r, r + 11, r + 22});
    }
    std::sort(expected.begin(), expected.end());
    ASSERT_EQ(Merge(io, runs), 0);
    EXPECT_EQ(Keys(io), expected);
    EXPECT_EQ(sorttest::SortFiles(m_dir), std::vector<std::string>{"m_merged"});
    ASSERT_EQ(io.Clear(), 0);
    EXPECT_TRUE(sorttest::SortFiles(m_dir).empty());
  }
}

// A partition changed on disk after it was written.
TEST_F(FileSortIOTest, ChangedPartitionFailsTheMergeAndLeavesNoFile) {
  struct Change {
    const char* name;
    long cutTo;        // truncate to this size (-1: keep)
    std::string tail;  // then append
    long patchAt;      // then overwrite 2 bytes here (-1: none)
  };
  // Records are 2 + 8 + 8 = 18 bytes.
  const Change changes[] = {
      {"ends inside a record", 27, "", -1},
      {"ends at a record boundary", 18, "", -1},
      {"bytes appended", -1, "xy", -1},
      {"a field length changed", -1, "", 18},
  };
  for (const Change& change : changes) {
    SCOPED_TRACE(change.name);
    FileSortIO io;
    Init(io, false);
    // With three runs and a fan-in of 2, the change is read during an intermediate pass as well as
    // the final one.
    io.SetMaxFanIn(2);
    ASSERT_EQ(WriteRun(io, {1, 2, 3}), 0);
    ASSERT_EQ(WriteRun(io, {4}), 0);
    ASSERT_EQ(WriteRun(io, {0}), 0);
    const std::string path = m_dir + "/m_part0";
    std::string content = idxtest::Get(path);
    if (change.cutTo >= 0) content.resize(change.cutTo);
    content += change.tail;
    if (change.patchAt >= 0) content.replace(change.patchAt, 2, std::string("\x04\x00", 2));
    idxtest::Put(path, content);
    io.SetNumRecords(5);
    EXPECT_EQ(io.MergePartitionFiles(), -1);
    EXPECT_TRUE(sorttest::SortFiles(m_dir).empty());
  }
}

TEST_F(FileSortIOTest, ChangedMergedFileIsRefused) {
  FileSortIO io;
  Init(io, false);
  ASSERT_EQ(Merge(io, {{1, 2}, {3}}), 0);
  const std::string path = m_dir + "/m_merged";
  std::string content = idxtest::Get(path);
  // Dropping one byte leaves a torn last record, so opening the file for either kind of iteration
  // fails.
  content.resize(content.size() - 1);
  idxtest::Put(path, content);
  char* value = nullptr;
  EXPECT_EQ(io.FirstVal(0, value, false), -1);
  Pair* pair = nullptr;
  EXPECT_EQ(io.FirstPair(0, pair), -1);
}

TEST_F(FileSortIOTest, CountThatDisagreesWithTheRunsFails) {
  FileSortIO io;
  Init(io, false);
  ASSERT_EQ(WriteRun(io, {1, 2}), 0);
  // The count claims three records but only two were written.
  io.SetNumRecords(3);
  EXPECT_EQ(io.MergePartitionFiles(), -1);
  EXPECT_TRUE(sorttest::SortFiles(m_dir).empty());
  EXPECT_EQ(io.MergePartitionFiles(), -1);  // nothing left to merge
}

TEST_F(FileSortIOTest, FullDiskDuringMergeLeavesNoFile) {
  // With four runs and a fan-in of 2, the intermediate passes write m_part files and the last pass
  // writes m_merged. Each pattern makes a different stage fail.
  const char* patterns[] = {"*/m_merged", "*/m_part*"};
  for (const char* pattern : patterns) {
    SCOPED_TRACE(pattern);
    FileSortIO io;
    Init(io, false);
    io.SetMaxFanIn(2);
    for (uint64_t r = 0; r < 4; ++r) ASSERT_EQ(WriteRun(io, {r, r + 4}), 0);
    io.SetNumRecords(8);
    {
      sorttest::DiskFull full(pattern);
      EXPECT_EQ(io.MergePartitionFiles(), -1);
      EXPECT_GT(full.Fired(), 0u);
    }
    EXPECT_TRUE(sorttest::SortFiles(m_dir).empty());
    // After the failed merge no merged path is kept.
    EXPECT_TRUE(io.MergedPath().empty());
  }
}

TEST_F(FileSortIOTest, FullDiskWhileWritingARun) {
  FileSortIO io;
  Init(io, false);
  {
    sorttest::DiskFull full("*/m_part*");
    // The failed run is not counted, so the retry below reuses the name m_part0.
    EXPECT_EQ(WriteRun(io, {1, 2}), -1);
  }
  EXPECT_TRUE(sorttest::SortFiles(m_dir).empty());
  EXPECT_EQ(io.PartitionCount(), 0u);
  // The retry writes the same name again.
  ASSERT_EQ(WriteRun(io, {1, 2}), 0);
  EXPECT_EQ(sorttest::SortFiles(m_dir), std::vector<std::string>{"m_part0"});
}

TEST_F(FileSortIOTest, DestructionRemovesFiles) {
  {
    FileSortIO io;
    Init(io, false);
    ASSERT_EQ(Merge(io, {{1}, {2}}), 0);
    // The run written after the merge is removed on destruction too.
    ASSERT_EQ(WriteRun(io, {3}), 0);
    EXPECT_EQ(sorttest::SortFiles(m_dir).size(), 2u);
  }
  EXPECT_TRUE(sorttest::SortFiles(m_dir).empty());
}

// Progress: reported on multiples of callbackAt, at most once per 55 s.
class RecordingProgress : public I2::ProgressCallBack {
 public:
  // Records every count reported and returns success, so the merge goes on.
  CZoError ReportProgress(uint64_t recordsMerged) override {
    reports.push_back(recordsMerged);
    return CZoError::Success();
  }
  std::vector<uint64_t> reports;
};

// Each clock read moves the clock 10 s on.
class SteppingClock : public ZoClockHook {
 public:
  // Installs itself as the clock hook and restores the previous one on destruction, so clocks in
  // nested scopes unwind in order.
  SteppingClock() : m_previous(ZoClock::SetHook(this)) {}
  ~SteppingClock() override { ZoClock::SetHook(m_previous); }
  void Sleep(unsigned long, const char*, int) override {}
  // Each read returns the current time and then moves on 10 s. MonotonicMs reads the time without
  // moving it.
  time_t WallSeconds() override {
    const time_t now = m_now;
    m_now += 10;
    return now;
  }
  uint64_t MonotonicMs() override { return static_cast<uint64_t>(m_now) * 1000; }

 private:
  time_t m_now = 1700000000;
  ZoClockHook* m_previous;
};

TEST_F(FileSortIOTest, ProgressReports) {
  std::vector<std::vector<uint64_t>> runs(2);
  // The even keys go in runs[0] and the odd keys in runs[1]: 20 records in total.
  for (uint64_t i = 0; i < 20; ++i) runs[i % 2].push_back(i);
  // The reports of one merge of `runs`, progress asked for every
  // `callbackAt` records.
  auto mergeReports = [&](uint64_t callbackAt, std::vector<uint64_t>& reports) {
    RecordingProgress progress;
    progress.callbackAt = callbackAt;
    FileSortIO io;
    Init(io, false, kNoLimit, true, &progress);
    ASSERT_EQ(Merge(io, runs), 0);
    reports = progress.reports;
  };
  std::vector<uint64_t> reports;
  {
    // A merge within 55 seconds reports nothing.
    idxtest::ManualClock clock;
    ASSERT_NO_FATAL_FAILURE(mergeReports(1, reports));
    EXPECT_TRUE(reports.empty());
  }
  {
    // The clock reads t at the start, then t + 10 at record 2 and so on, up to t + 60 at record
    // 12, the first read 55 s or more on. From there, 20 reaches only t + 100, 40 s later, so 12
    // is the only report.
    SteppingClock clock;
    // The clock reads at the start and at 2, 4, ... (10 s apart).
    ASSERT_NO_FATAL_FAILURE(mergeReports(2, reports));
    EXPECT_EQ(reports, std::vector<uint64_t>{12});  // 60 s: the second interval
  }
  {
    SteppingClock clock;
    // A callbackAt of 0 asks for no reports at all.
    ASSERT_NO_FATAL_FAILURE(mergeReports(0, reports));
    EXPECT_TRUE(reports.empty());
  }
}

}  // namespace
