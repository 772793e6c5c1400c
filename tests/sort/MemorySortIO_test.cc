#include "sort/MemorySortIO.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "tests/sort/SortTestUtil.h"
#include "tests/support/PlatformTest.h"

namespace {

using I2::MemorySortIO;
using I2::Pair;
using sorttest::BigEndian;

constexpr uint64_t kNoLimit = 1ull << 40;

class MemorySortIOTest : public idxtest::PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    m_dir = root() + "/sort";
  }

  void Init(MemorySortIO& io, uint64_t limit, bool ascending = true, bool discard = true,
            const std::string& name = "s") {
    ASSERT_EQ(io.Initialize(1, 8, name, m_dir, limit, ascending, discard, nullptr), 0);
  }

  // A record of one field and an 8-byte value, its bytes in the back-end's
  // pool as the facade puts them.
  static Pair* MakePair(I2::SortIO& io, const std::string& field, uint64_t value) {
    I2::MemoryPool* pool = io.GetmemoryPool();
    char* bytes = pool->AllocateMemory(field.size());
    std::memcpy(bytes, field.data(), field.size());
    char* valueBytes = pool->AllocateMemory(8);
    std::memcpy(valueBytes, BigEndian(value, 8).data(), 8);
    std::vector<I2::Key> keys = {I2::Key(bytes, static_cast<uint16_t>(field.size()))};
    return new Pair(keys, valueBytes);
  }
  static int Insert(I2::SortIO& io, const std::string& field, uint64_t value) {
    Pair* pair = MakePair(io, field, value);
    const int result = io.Insert(pair);
    if (result != 0) delete pair;  // refused: still ours
    return result;
  }
  static uint64_t ValueOf(const char* bytes) {
    uint64_t out = 0;
    for (int i = 0; i < 8; ++i) out = (out << 8) | static_cast<unsigned char>(bytes[i]);
    return out;
  }
  // Every value from the first forwards.
  static std::vector<uint64_t> Forward(I2::SortIO& io) {
    std::vector<uint64_t> out;
    char* value = nullptr;
    for (int rc = io.FirstVal(0, value, false); rc == 0; rc = io.NextVal(value, false)) {
      out.push_back(ValueOf(value));
    }
    return out;
  }

  std::string m_dir;
};

TEST_F(MemorySortIOTest, EmptySort) {
  MemorySortIO io;
  Init(io, kNoLimit);
  EXPECT_EQ(io.SortKeys(), 0);
  char* value = nullptr;
  EXPECT_EQ(io.FirstVal(0, value, false), -6);
  EXPECT_EQ(io.LastVal(0, value, false), -6);
  EXPECT_EQ(io.NextVal(value, false), -6);  // never positioned
}

TEST_F(MemorySortIOTest, SortsInMemoryBothOrders) {
  for (bool ascending : {true, false}) {
    SCOPED_TRACE(ascending);
    MemorySortIO io;
    Init(io, kNoLimit, ascending);
    for (uint64_t v : {5, 1, 4, 2, 3}) ASSERT_EQ(Insert(io, BigEndian(v, 2), v), 0);
    ASSERT_EQ(io.SortKeys(), 0);
    EXPECT_FALSE(io.IsPersisted());
    const std::vector<uint64_t> expected =
        ascending ? std::vector<uint64_t>{1, 2, 3, 4, 5} : std::vector<uint64_t>{5, 4, 3, 2, 1};
    EXPECT_EQ(Forward(io), expected);

    // Past the end -6, and it stays there.
    char* value = nullptr;
    EXPECT_EQ(io.NextVal(value, false), -6);
    EXPECT_EQ(io.NextVal(value, false), -6);
    // Backwards from the last.
    ASSERT_EQ(io.LastVal(0, value, false), 0);
    EXPECT_EQ(ValueOf(value), expected[4]);
    ASSERT_EQ(io.PrevVal(value, false), 0);
    EXPECT_EQ(ValueOf(value), expected[3]);
    ASSERT_EQ(io.LastVal(4, value, false), 0);
    EXPECT_EQ(io.PrevVal(value, false), -6);
    EXPECT_EQ(io.FirstVal(5, value, false), -6);

    Pair* pair = nullptr;
    ASSERT_EQ(io.FirstPair(1, pair), 0);
    EXPECT_EQ(sorttest::FieldsOf(pair->keys)[0], BigEndian(expected[1], 2));
    ASSERT_EQ(io.NextPair(pair), 0);
    EXPECT_EQ(ValueOf(pair->value), expected[2]);
    ASSERT_EQ(io.LastPair(0, pair), 0);
    EXPECT_EQ(ValueOf(pair->value), expected[4]);
    ASSERT_EQ(io.PrevPair(pair), 0);
    EXPECT_EQ(ValueOf(pair->value), expected[3]);
  }
}

TEST_F(MemorySortIOTest, NameStarBecomesUnderscoreInPartitionFiles) {
  MemorySortIO io;
  Init(io, 0, true, true, "a*b");
  ASSERT_EQ(Insert(io, "x", 1), 0);
  EXPECT_TRUE(io.IsPersisted());
  EXPECT_EQ(sorttest::SortFiles(m_dir), std::vector<std::string>{"a_b_part0"});
}

TEST_F(MemorySortIOTest, LimitZeroSpillsEveryRecord) {
  MemorySortIO io;
  Init(io, 0);
  for (uint64_t v : {3, 1, 2}) ASSERT_EQ(Insert(io, BigEndian(v, 1), v), 0);
  EXPECT_EQ(io.HeldRecords(), 0u);
  ASSERT_NE(io.GetFileSortIO(), nullptr);
  EXPECT_EQ(io.GetFileSortIO()->PartitionCount(), 3u);
  EXPECT_EQ(io.NumRecords(), 3u);
  char* value = nullptr;
  EXPECT_EQ(io.FirstVal(0, value, false), -6);  // nothing held here
  ASSERT_EQ(io.SortKeys(), 0);
  EXPECT_EQ(Forward(*io.GetFileSortIO()), (std::vector<uint64_t>{1, 2, 3}));
  // Sorting again changes nothing.
  EXPECT_EQ(io.SortKeys(), 0);
  EXPECT_EQ(Forward(*io.GetFileSortIO()), (std::vector<uint64_t>{1, 2, 3}));
}

TEST_F(MemorySortIOTest, InsertAfterTheMergeIsMergedWithIt) {
  MemorySortIO io;
  Init(io, 0, true, false);
  for (uint64_t v : {3, 1}) ASSERT_EQ(Insert(io, BigEndian(v, 1), v), 0);
  ASSERT_EQ(io.SortKeys(), 0);
  ASSERT_EQ(Insert(io, BigEndian(2, 1), 2), 0);
  ASSERT_EQ(io.SortKeys(), 0);
  EXPECT_EQ(Forward(*io.GetFileSortIO()), (std::vector<uint64_t>{1, 2, 3}));
  EXPECT_EQ(sorttest::SortFiles(m_dir), std::vector<std::string>{"s_merged"});

  // Once only values remain, nothing more can join them.
  MemorySortIO values;
  Init(values, 0, true, true, "v");
  ASSERT_EQ(Insert(values, "a", 1), 0);
  ASSERT_EQ(values.SortKeys(), 0);
  EXPECT_EQ(Insert(values, "b", 2), -1);
  char* value = nullptr;
  EXPECT_EQ(values.FirstVal(0, value, false), -6);  // read through the file back-end
}

TEST_F(MemorySortIOTest, ConsumptionEqualToTheLimitDoesNotSpill) {
  uint64_t consumed = 0;
  {
    MemorySortIO probe;
    Init(probe, kNoLimit);
    ASSERT_EQ(Insert(probe, "k", 1), 0);
    consumed = probe.GetmemoryPool()->MemoryConsumed() + 40;
  }
  MemorySortIO atLimit;
  Init(atLimit, consumed);
  ASSERT_EQ(Insert(atLimit, "k", 1), 0);
  EXPECT_FALSE(atLimit.IsPersisted());

  MemorySortIO belowLimit;
  Init(belowLimit, consumed - 1, true, true, "below");
  ASSERT_EQ(Insert(belowLimit, "k", 1), 0);
  EXPECT_TRUE(belowLimit.IsPersisted());
}

TEST_F(MemorySortIOTest, CopyValuesAndDiscardKeys) {
  MemorySortIO keep;
  Init(keep, kNoLimit, true, false);
  ASSERT_EQ(Insert(keep, "b", 2), 0);
  ASSERT_EQ(keep.SortKeys(), 0);
  EXPECT_EQ(keep.CopyValuesAndDiscardKeys(), 0);
  EXPECT_FALSE(keep.KeysDiscarded());
  Pair* pair = nullptr;
  EXPECT_EQ(keep.FirstPair(0, pair), 0);

  MemorySortIO io;
  Init(io, kNoLimit, true, true, "v");
  for (uint64_t v : {2, 3, 1}) ASSERT_EQ(Insert(io, BigEndian(v, 1), v), 0);
  ASSERT_EQ(io.SortKeys(), 0);
  ASSERT_EQ(io.CopyValuesAndDiscardKeys(), 0);
  EXPECT_TRUE(io.KeysDiscarded());
  Pair* refused = MakePair(io, "z", 9);
  EXPECT_EQ(io.Insert(refused), -1);
  delete refused;
  EXPECT_EQ(io.FirstPair(0, pair), -6);
  char* value = nullptr;
  ASSERT_EQ(io.LastVal(0, value, false), 0);
  EXPECT_EQ(ValueOf(value), 3u);
  EXPECT_EQ(Forward(io), (std::vector<uint64_t>{1, 2, 3}));
  EXPECT_EQ(io.NumRecords(), 3u);
}

TEST_F(MemorySortIOTest, FullDiskRefusesTheRecordAndKeepsTheOthers) {
  MemorySortIO io;
  Init(io, 0);
  ASSERT_EQ(Insert(io, "a", 1), 0);  // partition 0
  {
    sorttest::DiskFull full("*/s_part*");
    EXPECT_EQ(Insert(io, "c", 3), -1);
    EXPECT_EQ(Insert(io, "b", 2), -1);
    EXPECT_GT(full.Fired(), 0u);
    EXPECT_EQ(io.NumRecords(), 1u);
    EXPECT_EQ(sorttest::SortFiles(m_dir), std::vector<std::string>{"s_part0"});
  }
  // The disk has room again: the retried records are stored once each.
  ASSERT_EQ(Insert(io, "c", 3), 0);
  ASSERT_EQ(Insert(io, "b", 2), 0);
  ASSERT_EQ(io.SortKeys(), 0);
  EXPECT_EQ(Forward(*io.GetFileSortIO()), (std::vector<uint64_t>{1, 2, 3}));
}

TEST_F(MemorySortIOTest, ClearRemovesSpilledRuns) {
  MemorySortIO io;
  Init(io, 0);
  ASSERT_EQ(Insert(io, "a", 1), 0);
  ASSERT_EQ(Insert(io, "b", 2), 0);
  EXPECT_EQ(sorttest::SortFiles(m_dir).size(), 2u);
  EXPECT_EQ(io.Clear(), 0);
  EXPECT_TRUE(sorttest::SortFiles(m_dir).empty());
  EXPECT_FALSE(io.IsPersisted());
  EXPECT_EQ(io.NumRecords(), 0u);
  // A new sort on the same back-end holds only its own records.
  ASSERT_EQ(Insert(io, "z", 26), 0);
  ASSERT_EQ(io.SortKeys(), 0);
  EXPECT_EQ(Forward(*io.GetFileSortIO()), std::vector<uint64_t>{26});
}

// Through runs of different sizes the pool never holds more than the limit,
// one record and one slab, spare slabs and the last slab's rest included.
TEST_F(MemorySortIOTest, PoolHoldsNoMoreThanTheLimitAndOneSlab) {
  constexpr uint64_t kLimit = 5 << 20;
  MemorySortIO io;
  Init(io, kLimit);
  const I2::MemoryPool* pool = io.GetmemoryPool();
  uint64_t most = 0;
  // Long fields first (large runs), then short ones: the spares of the long
  // runs serve the short ones.
  for (int i = 0; i < 120000; ++i) {
    const std::string field(i < 60000 ? 200 : 20, static_cast<char>('a' + i % 26));
    ASSERT_EQ(Insert(io, field, static_cast<uint64_t>(i)), 0);
    most = std::max(most, pool->HeldBytes());
    ASSERT_LE(pool->HeldBytes(), kLimit + 208 + I2::MemoryPool::kSlabBytes) << i;
  }
  EXPECT_TRUE(io.IsPersisted());
  EXPECT_GT(most, kLimit - I2::MemoryPool::kSlabBytes);  // the bound is near what runs hold
}

// Clear ends a back-end's sort as destruction does: its files and its lock
// go, so its name is free at once for another back-end; the cleared one
// starts again by a new Initialize once the name is free. Initialize on a
// back-end whose sort still runs ends that sort first.
TEST_F(MemorySortIOTest, ClearFreesTheName) {
  MemorySortIO io;
  Init(io, 0);
  ASSERT_EQ(Insert(io, "a", 1), 0);
  ASSERT_EQ(Insert(io, "b", 2), 0);
  ASSERT_TRUE(idxtest::Exists(m_dir + "/s_lock"));
  ASSERT_EQ(io.Clear(), 0);
  EXPECT_TRUE(idxtest::Names(m_dir).empty()) << ::testing::PrintToString(idxtest::Names(m_dir));
  {
    MemorySortIO next;
    Init(next, 0);
    EXPECT_EQ(io.Initialize(1, 8, "s", m_dir, 0, true, true, nullptr), -1);
    EXPECT_EQ(Insert(io, "c", 3), -1);  // a new sort of the name, refused
    ASSERT_EQ(Insert(next, "z", 26), 0);
    ASSERT_EQ(next.SortKeys(), 0);
    EXPECT_EQ(Forward(*next.GetFileSortIO()), std::vector<uint64_t>{26});
  }
  EXPECT_TRUE(idxtest::Names(m_dir).empty());
  Init(io, 0);
  for (uint64_t v : {3, 1, 2}) ASSERT_EQ(Insert(io, BigEndian(v, 1), v), 0);
  ASSERT_EQ(io.SortKeys(), 0);
  EXPECT_EQ(Forward(*io.GetFileSortIO()), (std::vector<uint64_t>{1, 2, 3}));

  // A new Initialize while the sort runs ends it first.
  Init(io, 0, true, true, "t");
  EXPECT_EQ(idxtest::Names(m_dir), std::vector<std::string>{"t_lock"});
  MemorySortIO other;
  Init(other, 0);  // "s" is free
}

TEST_F(MemorySortIOTest, FileBackEndClearFreesTheName) {
  I2::FileSortIO file;
  ASSERT_EQ(file.Initialize(1, 8, "f", m_dir, true, 0, true, nullptr), 0);
  ASSERT_EQ(Insert(file, "a", 1), 0);
  ASSERT_EQ(Insert(file, "b", 2), 0);
  ASSERT_FALSE(sorttest::SortFiles(m_dir).empty());
  ASSERT_EQ(file.Clear(), 0);
  EXPECT_TRUE(idxtest::Names(m_dir).empty()) << ::testing::PrintToString(idxtest::Names(m_dir));
  {
    I2::FileSortIO next;
    ASSERT_EQ(next.Initialize(1, 8, "f", m_dir, true, 0, true, nullptr), 0);
    EXPECT_EQ(file.Initialize(1, 8, "f", m_dir, true, 0, true, nullptr), -1);
  }
  ASSERT_EQ(file.Initialize(1, 8, "f", m_dir, true, 0, true, nullptr), 0);
  for (uint64_t v : {3, 1, 2}) ASSERT_EQ(Insert(file, BigEndian(v, 1), v), 0);
  ASSERT_EQ(file.SortKeys(), 0);
  EXPECT_EQ(Forward(file), (std::vector<uint64_t>{1, 2, 3}));
}

// A file back-end handed over (SetFileSortIO) carries the sort on: the name
// stays held until it ends, whatever the memory back-end that made it does
// meanwhile (Clear, or a new Initialize of the name, which is refused). A
// sort of the name elsewhere does not start and removes none of its runs.
// (Clearing the memory back-end used to free the name under the live runs.)
TEST_F(MemorySortIOTest, AFileBackEndHandedOverKeepsTheNameUntilItEnds) {
  for (const bool reinitialise : {false, true}) {
    SCOPED_TRACE(reinitialise ? "Initialize again" : "Clear");
    MemorySortIO io;
    Init(io, 0);  // every record spills
    for (uint64_t v : {5, 3, 4, 1, 2}) ASSERT_EQ(Insert(io, BigEndian(v, 1), v), 0);
    I2::FileSortIO* handed = io.GetFileSortIO();
    ASSERT_NE(handed, nullptr);
    io.SetFileSortIO(nullptr);
    std::unique_ptr<I2::FileSortIO> file(handed);
    if (reinitialise) {
      EXPECT_EQ(io.Initialize(1, 8, "s", m_dir, 0, true, true, nullptr), -1);
    } else {
      ASSERT_EQ(io.Clear(), 0);
      EXPECT_EQ(Insert(io, "x", 9), -1);  // a new sort of the name: not while it is held
    }
    EXPECT_TRUE(file->HoldsName());
    EXPECT_TRUE(idxtest::Exists(m_dir + "/s_lock"));
    {
      MemorySortIO other;
      EXPECT_EQ(other.Initialize(1, 8, "s", m_dir, 0, true, true, nullptr), -1);
      I2::FileSortIO alone;
      EXPECT_EQ(alone.Initialize(1, 8, "s", m_dir, true, 0, true, nullptr), -1);
    }
    file->SetNumRecords(5);
    ASSERT_EQ(file->MergePartitionFiles(), 0);
    EXPECT_EQ(Forward(*file), (std::vector<uint64_t>{1, 2, 3, 4, 5}));
    file.reset();
    EXPECT_TRUE(idxtest::Names(m_dir).empty()) << ::testing::PrintToString(idxtest::Names(m_dir));
    // The name is free: the memory back-end starts again.
    Init(io, 0);
    ASSERT_EQ(Insert(io, "a", 1), 0);
    ASSERT_EQ(io.SortKeys(), 0);
    ASSERT_EQ(io.Clear(), 0);
    EXPECT_TRUE(idxtest::Names(m_dir).empty());
  }
}

}  // namespace
