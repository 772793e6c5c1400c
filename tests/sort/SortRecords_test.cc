#include "sort/SortRecords.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "sort/MemoryPool.h"
#include "tests/sort/SortTestUtil.h"

namespace {

using I2::MemoryPool;
using I2::Pair;
using sorttest::BigEndian;

struct OrderCase {
  const char* name;
  std::vector<std::string> a;
  std::vector<std::string> b;
  int expected;  // sign of a compared with b
};

TEST(SortRecordsTest, RecordOrder) {
  const OrderCase cases[] = {
      {"first field decides", {"ab", "z"}, {"abc", "a"}, -1},
      {"identical", {"ab", "z"}, {"ab", "z"}, 0},
      {"numbers big-endian", {BigEndian(1, 4)}, {BigEndian(256, 4)}, -1},
      {"empty before non-empty", {""}, {std::string(1, '\0')}, -1},
      {"two empty fields", {"", ""}, {"", ""}, 0},
      {"no fields", {}, {}, 0},
      {"unsigned bytes", {"\x7f"}, {"\x80"}, -1},
      {"second field decides", {"a", "b"}, {"a", "a"}, 1},
  };
  for (const OrderCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> fa = c.a;
    std::vector<std::string> fb = c.b;
    std::vector<I2::Key> ka = sorttest::KeysOf(fa);
    std::vector<I2::Key> kb = sorttest::KeysOf(fb);
    Pair a(ka, nullptr);
    Pair b(kb, nullptr);
    EXPECT_EQ(a < b, c.expected < 0);
    EXPECT_EQ(a > b, c.expected > 0);
    EXPECT_EQ(b<a, c.expected> 0);
    EXPECT_EQ(b > a, c.expected < 0);
    EXPECT_EQ(I2::cmpVarKeyPairAsc(&a, &b), c.expected < 0);
    EXPECT_EQ(I2::cmpVarKeyPairDes(&a, &b), c.expected > 0);
    // The queue comparators put the next output record on top.
    I2::MergePartitions ea(&a, 0);
    I2::MergePartitions eb(&b, 1);
    EXPECT_EQ(I2::compareMergePartitionAsc(ea, eb), c.expected > 0);
    EXPECT_EQ(I2::compareMergePartitionDes(ea, eb), c.expected < 0);
  }
}

TEST(MemoryPoolTest, BlocksFollowTheRequestSizes) {
  MemoryPool pool;
  EXPECT_EQ(pool.MemoryConsumed(), 0u);
  EXPECT_EQ(pool.AllocateMemory(0), nullptr);  // no current block yet

  char* first = pool.AllocateMemory(100);  // opens a 4096-byte block
  EXPECT_EQ(pool.MemoryConsumed(), 4096u + 8 * 1);
  char* large = pool.AllocateMemory(4000);  // too big for the 3996 left: own block
  EXPECT_NE(large, first + 100);
  EXPECT_EQ(pool.BlockCount(), 2u);
  char* rest = pool.AllocateMemory(3996);  // the first block's rest
  EXPECT_EQ(rest, first + 100);
  EXPECT_EQ(pool.BlockCount(), 2u);
  EXPECT_EQ(pool.AllocateMemory(0), first + 4096);

  pool.FreeAll();
  EXPECT_EQ(pool.MemoryConsumed(), 0u);
  EXPECT_EQ(pool.AllocateMemory(0), nullptr);
}

TEST(MemoryPoolTest, LargeRequestLeavesNoCurrentBlock) {
  MemoryPool small;
  small.AllocateMemory(1024);
  EXPECT_EQ(small.MemoryConsumed(), 4096u + 8);

  MemoryPool pool;
  pool.AllocateMemory(1025);
  EXPECT_EQ(pool.MemoryConsumed(), 1025u + 8);
  EXPECT_EQ(pool.AllocateMemory(0), nullptr);
  pool.AllocateMemory(1);
  pool.AllocateMemory(1);
  EXPECT_EQ(pool.BlockCount(), 2u);
  EXPECT_EQ(pool.MemoryConsumed(), 1025u + 4096 + 8 * 2);
}

// Recycle keeps the slabs for the next run: the next block is carved from
// memory the pool already held (it still shows the bytes written before,
// where memory fresh from the kernel reads as zeros), and none of it counts
// until it is handed out again.
TEST(MemoryPoolTest, RecycledSlabsServeTheNextRun) {
  MemoryPool pool;
  char* first = pool.AllocateMemory(100);
  std::memset(first, 0x5A, 100);
  for (int i = 0; i < 600; ++i) pool.AllocateMemory(1000);
  const uint64_t held = pool.HeldBytes();
  EXPECT_EQ(held, MemoryPool::kSlabBytes + 8 * 256);
  pool.Recycle();
  EXPECT_EQ(pool.MemoryConsumed(), 0u);
  EXPECT_EQ(pool.HeldBytes(), MemoryPool::kSlabBytes);  // the spare, uncounted
  EXPECT_EQ(pool.AllocateMemory(0), nullptr);
  char* again = pool.AllocateMemory(100);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(std::string(again, 100), std::string(100, '\x5A'));
  EXPECT_EQ(pool.MemoryConsumed(), 4096u + 8);
  EXPECT_EQ(pool.HeldBytes(), MemoryPool::kSlabBytes + 8);  // no second slab
  pool.FreeAll();
  EXPECT_EQ(pool.MemoryConsumed(), 0u);
  EXPECT_EQ(pool.HeldBytes(), 0u);
}

}  // namespace
