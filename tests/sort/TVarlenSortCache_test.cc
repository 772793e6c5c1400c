#include "sort/TVarlenSortCache.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "platform/file/ZoFileSys.h"
#include "sort/FileSortIO.h"
#include "sort/MemorySortIO.h"
#include "tests/sort/SortTestUtil.h"
#include "tests/support/ChildHolder.h"
#include "tests/support/InChild.h"
#include "tests/support/MemoryLimit.h"
#include "tests/support/PlatformTest.h"

#ifdef IDX_ADDRESS_SPACE_RESERVED
// The sanitizer runtime's count of the bytes its allocator has handed out.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace {

using I2::SortIO;
using I2::TVarlenSortCache;
using sorttest::BigEndian;
using sorttest::Record;

constexpr uint64_t kValueSize = 12;

class TVarlenSortCacheTest : public idxtest::PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    m_dir = root() + "/sort";
  }

  // Stores the record: the first field as text, the second as a 32-bit
  // number, the third as bytes.
  static int Store(TVarlenSortCache& cache, const Record& record) {
    if (cache.PrepareKey() != 0) return -10;
    if (cache.AddFieldToKey(record.fields[0].data(),
                            static_cast<uint16_t>(record.fields[0].size())) != 0) {
      return -11;
    }
    uint32_t number = 0;
    for (char c : record.fields[1]) number = (number << 8) | static_cast<unsigned char>(c);
    if (cache.AddFieldToKey(number) != 0) return -12;
    if (cache.AddFieldToKey(record.fields[2].data(),
                            static_cast<uint16_t>(record.fields[2].size())) != 0) {
      return -13;
    }
    if (cache.FinishKey() != 0) return -14;
    return cache.StoreCurrentKeywithVal(record.value.data());
  }

  static std::vector<std::string> ForwardValues(TVarlenSortCache& cache) {
    std::vector<std::string> out;
    char* value = nullptr;
    for (int rc = cache.GetFirstVal(0, 0, value, false); rc == 0;
         rc = cache.GetNextVal(0, value, false)) {
      out.emplace_back(value, kValueSize);
    }
    return out;
  }
  static std::vector<std::vector<std::string>> ForwardKeys(TVarlenSortCache& cache) {
    std::vector<std::vector<std::string>> out;
    std::vector<I2::Key> keys;
    for (int rc = cache.GetFirstKeys(0, keys); rc == 0; rc = cache.GetNextKeys(keys)) {
      out.push_back(sorttest::FieldsOf(keys));
    }
    return out;
  }

  // The output is the model's order (ties in any order) with every record
  // exactly once.
  static void ExpectSorted(const std::vector<Record>& input, const std::vector<std::string>& values,
                           bool ascending) {
    std::vector<Record> expected = input;
    std::stable_sort(expected.begin(), expected.end());
    if (!ascending) std::reverse(expected.begin(), expected.end());
    std::map<std::string, const Record*> byValue;
    for (const Record& record : input) byValue[record.value] = &record;
    ASSERT_EQ(values.size(), expected.size());
    std::vector<std::string> seen;
    for (size_t i = 0; i < values.size(); ++i) {
      auto it = byValue.find(values[i]);
      ASSERT_NE(it, byValue.end()) << "invented record at " << i;
      if (it->second->fields != expected[i].fields) FAIL() << "out of order at " << i;
      seen.push_back(values[i]);
    }
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(std::adjacent_find(seen.begin(), seen.end()), seen.end()) << "a record twice";
  }

  std::string m_dir;
};

TEST_F(TVarlenSortCacheTest, UninitialisedCacheAnswersMinus2) {
  TVarlenSortCache cache;
  EXPECT_EQ(cache.Initialize(1, 2), 0);  // the two-argument form does nothing
  const uint16_t small = 1;
  char* value = nullptr;
  std::vector<I2::Key> keys;
  I2::Pair* pair = nullptr;
  EXPECT_EQ(cache.AddFieldToKey(small), -2);
  EXPECT_EQ(cache.AddFieldToKey("a", 1), -2);
  EXPECT_EQ(cache.AddFieldToKey_IgnoreCase("a", 1), -2);
  EXPECT_EQ(cache.GetValBuffer(value), -2);
  EXPECT_EQ(cache.StoreCurrentKeywithVal("v"), -2);
  EXPECT_EQ(cache.SortKeys(), -2);
  EXPECT_EQ(cache.Close(true), -2);
  EXPECT_EQ(cache.CopyRecords(&cache, 0, 1), -2);
  EXPECT_EQ(cache.CopyValuesAndDiscardKeys(), -2);
  EXPECT_EQ(static_cast<int64_t>(cache.GetNumRecords()), -2);
  EXPECT_EQ(cache.Clear(true), -2);
  EXPECT_EQ(cache.GetFirstVal(0, 0, value, false), -2);
  EXPECT_EQ(cache.GetNextVal(0, value, false), -2);
  EXPECT_EQ(cache.GetLastVal(0, 0, value, false), -2);
  EXPECT_EQ(cache.GetPrevVal(0, value, false), -2);
  EXPECT_EQ(cache.FirstPair(0, pair), -2);
  EXPECT_EQ(cache.NextPair(pair), -2);
  EXPECT_EQ(cache.GetFirstKeys(0, keys), -2);
  EXPECT_EQ(cache.GetNextKeys(keys), -2);
  EXPECT_EQ(cache.PrepareKey(), 0);
  EXPECT_EQ(cache.Open(), 0);
  EXPECT_EQ(cache.PruneCache(), 0);
}

TEST_F(TVarlenSortCacheTest, KeyEncoding) {
  TVarlenSortCache cache;
  ASSERT_EQ(cache.Initialize(5, 0, "k", m_dir, true, false, nullptr), 0);
  const uint32_t n32 = 258;
  const uint16_t n16 = 1;
  const uint64_t n64 = 0x0102030405060708ull;
  ASSERT_EQ(cache.AddFieldToKey(n32), 0);
  ASSERT_EQ(cache.AddFieldToKey(n16), 0);
  ASSERT_EQ(cache.AddFieldToKey(n64), 0);
  ASSERT_EQ(cache.AddFieldToKey_IgnoreCase("ABC", 3), 0);
  ASSERT_EQ(cache.AddFieldToKey_IgnoreCase("Ab", 4), 0);  // shorter than its length
  ASSERT_EQ(cache.StoreCurrentKeywithVal(nullptr), 0);    // value size 0
  ASSERT_EQ(cache.SortKeys(), 0);
  std::vector<I2::Key> keys;
  ASSERT_EQ(cache.GetFirstKeys(0, keys), 0);
  const std::vector<std::string> expected = {std::string("\0\0\x01\x02", 4),
                                             std::string("\0\x01", 2), BigEndian(n64, 8), "abc",
                                             std::string("ab\0\0", 4)};
  EXPECT_EQ(sorttest::FieldsOf(keys), expected);
  EXPECT_EQ(cache.GetNextKeys(keys), -1);
}

TEST_F(TVarlenSortCacheTest, NumbersAndFoldedTextSort) {
  TVarlenSortCache cache;
  ASSERT_EQ(cache.Initialize(2, 1, "n", m_dir, true, false, nullptr), 0);
  const struct {
    uint16_t number;
    const char* text;
    char value;
  } rows[] = {{256, "b", 'c'}, {2, "Abc", 'b'}, {2, "abc", 'a'}, {2, "ABB", '0'}};
  for (const auto& row : rows) {
    ASSERT_EQ(cache.PrepareKey(), 0);
    ASSERT_EQ(cache.AddFieldToKey(row.number), 0);
    ASSERT_EQ(cache.AddFieldToKey_IgnoreCase(row.text, 3), 0);
    ASSERT_EQ(cache.StoreCurrentKeywithVal(&row.value), 0);
  }
  ASSERT_EQ(cache.SortKeys(), 0);
  std::vector<std::vector<std::string>> keys = ForwardKeys(cache);
  ASSERT_EQ(keys.size(), 4u);
  EXPECT_EQ(keys[0][1], "abb");
  EXPECT_EQ(keys[1], keys[2]);  // Abc and abc are equal
  EXPECT_EQ(keys[3][0], BigEndian(256, 2));
}

TEST_F(TVarlenSortCacheTest, StoreRefusesIncompleteRecords) {
  TVarlenSortCache cache;
  ASSERT_EQ(cache.Initialize(2, 8, "s", m_dir, true, false, nullptr), 0);
  const uint32_t one = 1;
  ASSERT_EQ(cache.AddFieldToKey(one), 0);
  EXPECT_EQ(cache.FinishKey(), -1);
  EXPECT_EQ(cache.StoreCurrentKeywithVal("12345678"), -1);  // one field too few
  EXPECT_EQ(cache.GetNumRecords(), 0u);
  ASSERT_EQ(cache.AddFieldToKey(one), 0);  // the first field was kept
  EXPECT_EQ(cache.FinishKey(), 0);
  EXPECT_EQ(cache.StoreCurrentKeywithVal(nullptr), -1);  // no value
  ASSERT_EQ(cache.StoreCurrentKeywithVal("12345678"), 0);
  EXPECT_EQ(cache.GetNumRecords(), 1u);
  ASSERT_EQ(cache.PrepareKey(), 0);  // a new record starts empty
  EXPECT_EQ(cache.FinishKey(), -1);
  EXPECT_EQ(cache.AddFieldToKey(nullptr, 3), -1);
  // One Initialize per cache.
  EXPECT_EQ(cache.Initialize(2, 8, "s", m_dir, true, false, nullptr), -1);
  EXPECT_EQ(cache.GetNumRecords(), 1u);
}

// Every record keeps the value it was stored with, also when the caller
// fills one GetValBuffer buffer for record after record, across spills that
// release the pool, and when it holds two buffers at once.
TEST_F(TVarlenSortCacheTest, ValueBufferReusedForEveryRecord) {
  for (const uint64_t limit : {SortIO::kDefaultMemLimit, uint64_t(512)}) {
    SCOPED_TRACE(limit);
    TVarlenSortCache cache(limit);
    ASSERT_EQ(cache.Initialize(1, 4, "v", m_dir, true, true, nullptr), 0);
    char* buffer = nullptr;
    ASSERT_EQ(cache.GetValBuffer(buffer), 0);
    const std::vector<uint32_t> keys = {30, 10, 20, 50, 40, 70, 60, 90, 80, 5, 15, 25};
    for (uint32_t i : keys) {
      ASSERT_EQ(cache.PrepareKey(), 0);
      ASSERT_EQ(cache.AddFieldToKey(i), 0);
      std::memcpy(buffer, BigEndian(i * 7, 4).data(), 4);
      ASSERT_EQ(cache.StoreCurrentKeywithVal(buffer), 0);
    }
    // Two buffers held at once stay distinct.
    char* first = nullptr;
    char* second = nullptr;
    ASSERT_EQ(cache.GetValBuffer(first), 0);
    ASSERT_EQ(cache.GetValBuffer(second), 0);
    ASSERT_NE(first, second);
    std::memcpy(first, BigEndian(1 * 7, 4).data(), 4);
    std::memcpy(second, BigEndian(2 * 7, 4).data(), 4);
    for (uint32_t i : {1u, 2u}) {
      ASSERT_EQ(cache.PrepareKey(), 0);
      ASSERT_EQ(cache.AddFieldToKey(i), 0);
      ASSERT_EQ(cache.StoreCurrentKeywithVal(i == 1 ? first : second), 0);
    }
    std::memset(buffer, 0xEE, 4);  // filled again after the last store
    ASSERT_EQ(cache.Close(true), 0);
    std::vector<uint32_t> sorted = keys;
    sorted.push_back(1);
    sorted.push_back(2);
    std::sort(sorted.begin(), sorted.end());
    std::vector<std::string> expected;
    for (uint32_t i : sorted) expected.push_back(BigEndian(i * 7, 4));
    std::vector<std::string> got;
    char* value = nullptr;
    for (int rc = cache.GetFirstVal(0, 0, value, false); rc == 0;
         rc = cache.GetNextVal(0, value, false)) {
      got.emplace_back(value, 4);
    }
    EXPECT_EQ(got, expected);
  }
}

// A sort name is one plain path component that leaves room for its files'
// suffixes: anything else is refused with -1 (the result a caller tests with
// "< 0"), the reason logged, and no file touched; a name at the longest
// length accepted works whole, through spills and merges.
TEST_F(TVarlenSortCacheTest, NamesThatCannotNameItsFilesAreRefused) {
  ASSERT_EQ(::mkdir(m_dir.c_str(), 0700), 0);
  idxtest::Put(root() + "/x_part0", "keep");
  struct Case {
    std::string name;
    const char* reason;
  };
  const Case refused[] = {
      {"../x", "is not one plain file name"},
      {"a/b", "is not one plain file name"},
      {"/x", "is not one plain file name"},
      {".", "is not one plain file name"},
      {"..", "is not one plain file name"},
      {std::string("x\0y", 3), "is not one plain file name"},
      {std::string(241, 'n'), "is too long for the names of its files"},
      {std::string(248, 'n'), "is too long for the names of its files"},
      {std::string(250, 'n'), "is too long for the names of its files"},
      {std::string(255, 'n'), "is too long for the names of its files"},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.name.size() > 20 ? std::to_string(c.name.size()) + " bytes" : c.name);
    m_log->Clear();
    TVarlenSortCache cache(64);
    EXPECT_EQ(cache.Initialize(1, 4, c.name, m_dir, true, true, nullptr), -1);
    EXPECT_TRUE(m_log->Contains(c.reason)) << ::testing::PrintToString(m_log->Messages());
    EXPECT_EQ(cache.PrepareKey(), 0);
    EXPECT_EQ(cache.AddFieldToKey(uint32_t(1)), -2);
    EXPECT_TRUE(idxtest::Names(m_dir).empty());
  }
  EXPECT_EQ(idxtest::Get(root() + "/x_part0"), "keep");

  for (const std::string& name : {std::string("a*b"), std::string(240, 'n')}) {
    SCOPED_TRACE(name.size());
    {
      TVarlenSortCache cache(256, 2);  // many runs, merged in several passes
      ASSERT_EQ(cache.Initialize(1, 4, name, m_dir, true, true, nullptr), 0);
      for (uint32_t i = 0; i < 300; ++i) {
        ASSERT_EQ(cache.PrepareKey(), 0);
        ASSERT_EQ(cache.AddFieldToKey(299 - i), 0);
        ASSERT_EQ(cache.StoreCurrentKeywithVal(BigEndian(299 - i, 4).data()), 0);
      }
      ASSERT_EQ(cache.Close(true), 0);
      char* value = nullptr;
      uint32_t expected = 0;
      for (int rc = cache.GetFirstVal(0, 0, value, false); rc == 0;
           rc = cache.GetNextVal(0, value, false)) {
        ASSERT_EQ(std::string(value, 4), BigEndian(expected++, 4));
      }
      EXPECT_EQ(expected, 300u);
    }
    EXPECT_TRUE(idxtest::Names(m_dir).empty());
  }
}

// Files of a sort are created exclusively and never through a link: a link
// planted under a partition's or the merged file's name fails the spill or
// the merge, and what it points at stays as it was.
TEST_F(TVarlenSortCacheTest, PlantedLinksAreNeverWrittenThrough) {
  ASSERT_EQ(::mkdir(m_dir.c_str(), 0700), 0);
  const std::string victim = root() + "/victim";
  for (const char* planted : {"s_part0", "s_merged"}) {
    SCOPED_TRACE(planted);
    idxtest::Put(victim, "keep");
    TVarlenSortCache cache(4096);
    ASSERT_EQ(cache.Initialize(1, 4, "s", m_dir, true, false, nullptr), 0);
    ASSERT_EQ(::symlink(victim.c_str(), (m_dir + "/" + planted).c_str()), 0);
    bool refused = false;
    for (uint32_t i = 0; i < 400 && !refused; ++i) {
      ASSERT_EQ(cache.PrepareKey(), 0);
      ASSERT_EQ(cache.AddFieldToKey(i), 0);
      refused = cache.StoreCurrentKeywithVal(BigEndian(i, 4).data()) != 0;
    }
    if (!refused) {
      EXPECT_EQ(cache.Close(true), -1);
    }
    EXPECT_EQ(idxtest::Get(victim), "keep");
    struct stat info;
    EXPECT_EQ(::lstat((m_dir + "/" + planted).c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode));
    ::unlink((m_dir + "/" + planted).c_str());
  }
}

// A sort killed before it finished leaves its files; the next sort of the
// same name removes them first and only them.
TEST_F(TVarlenSortCacheTest, StaleFilesOfTheSameNameAreRemoved) {
  ASSERT_EQ(::mkdir(m_dir.c_str(), 0700), 0);
  const std::string stale[] = {"s_part0", "s_part17", "s_merged"};
  const std::string kept[] = {"s_partx", "s_part1_copy", "t_part0", "s_merged2", "ss_part0"};
  for (const std::string& name : stale) idxtest::Put(m_dir + "/" + name, std::string(300, 'x'));
  for (const std::string& name : kept) idxtest::Put(m_dir + "/" + name, "keep");
  TVarlenSortCache cache(64);
  ASSERT_EQ(cache.Initialize(1, 4, "s", m_dir, true, true, nullptr), 0);
  for (const std::string& name : stale) EXPECT_FALSE(idxtest::Exists(m_dir + "/" + name)) << name;
  for (const std::string& name : kept) EXPECT_EQ(idxtest::Get(m_dir + "/" + name), "keep") << name;
  for (uint32_t i : {5u, 3u, 9u, 1u, 7u, 2u, 8u, 4u, 6u, 0u}) {
    ASSERT_EQ(cache.PrepareKey(), 0);
    ASSERT_EQ(cache.AddFieldToKey(i), 0);
    ASSERT_EQ(cache.StoreCurrentKeywithVal(BigEndian(i, 4).data()), 0);
  }
  ASSERT_EQ(cache.Close(true), 0);
  std::vector<std::string> got;
  char* value = nullptr;
  for (int rc = cache.GetFirstVal(0, 0, value, false); rc == 0;
       rc = cache.GetNextVal(0, value, false)) {
    got.emplace_back(value, 4);
  }
  ASSERT_EQ(got.size(), 10u);
  for (uint32_t i = 0; i < 10; ++i) EXPECT_EQ(got[i], BigEndian(i, 4));
}

// Two live sorts of one name and directory: the second, in another thread
// or another process, fails at Initialize and touches none of the first
// one's files (it used to remove them, and the first sort then lost its
// records or read the second one's); the first returns exactly its own
// records.
class SortNameOwnershipTest : public TVarlenSortCacheTest {
 protected:
  static constexpr uint64_t kSmallLimit = 65536;  // a few runs for the thousands of records stored

  // Stores keys from..to-1 (descending), the value being the key.
  static int StoreRange(TVarlenSortCache& cache, uint32_t from, uint32_t to) {
    for (uint32_t i = to; i-- > from;) {
      if (cache.PrepareKey() != 0 || cache.AddFieldToKey(i) != 0) return -10;
      const int rc = cache.StoreCurrentKeywithVal(BigEndian(i, 4).data());
      if (rc != 0) return rc;
    }
    return 0;
  }
  static std::vector<std::string> Values(TVarlenSortCache& cache) {
    std::vector<std::string> out;
    char* value = nullptr;
    for (int rc = cache.GetFirstVal(0, 0, value, false); rc == 0;
         rc = cache.GetNextVal(0, value, false)) {
      out.emplace_back(value, 4);
    }
    return out;
  }
  static std::vector<std::string> Expected(uint32_t count) {
    std::vector<std::string> out;
    for (uint32_t i = 0; i < count; ++i) out.push_back(BigEndian(i, 4));
    return out;
  }
  // Every entry of the directory: a regular file with its bytes, anything
  // else (never opened: a FIFO would block) by its type and inode.
  std::map<std::string, std::string> Snapshot() const {
    std::map<std::string, std::string> out;
    for (const std::string& name : idxtest::Names(m_dir)) {
      struct stat info;
      const std::string path = m_dir + "/" + name;
      if (::lstat(path.c_str(), &info) != 0) {
        out[name] = "<gone>";
      } else if (S_ISREG(info.st_mode)) {
        out[name] = idxtest::Get(path);
      } else {
        out[name] =
            "<mode " + std::to_string(info.st_mode) + " inode " + std::to_string(info.st_ino) + ">";
      }
    }
    return out;
  }
  // What the second sort does: start, and when it may, spill records of its
  // own and sort them, as a caller would. Its Initialize result.
  static int SecondSort(const std::string& dir) {
    TVarlenSortCache second(kSmallLimit);
    const int rc = second.Initialize(1, 4, "s", dir, true, true, nullptr);
    if (rc == 0 && StoreRange(second, 100000, 106000) == 0) (void)second.Close(true);
    return rc;
  }
  // The first sort, half stored: its runs are on disk.
  void StartFirst(TVarlenSortCache& first) {
    ASSERT_EQ(first.Initialize(1, 4, "s", m_dir, true, true, nullptr), 0);
    ASSERT_EQ(StoreRange(first, 3000, 6000), 0);
    ASSERT_FALSE(sorttest::SortFiles(m_dir).empty());
  }
  void FinishFirst(TVarlenSortCache& first) {
    ASSERT_EQ(StoreRange(first, 0, 3000), 0);
    ASSERT_EQ(first.Close(true), 0);
    EXPECT_EQ(Values(first), Expected(6000));
  }
};

TEST_F(SortNameOwnershipTest, ASecondSortInAnotherThreadDoesNotStart) {
  TVarlenSortCache first(kSmallLimit);
  StartFirst(first);
  const std::map<std::string, std::string> before = Snapshot();
  int second = 0;
  std::thread other([&] { second = SecondSort(m_dir); });
  other.join();
  EXPECT_LT(second, 0);
  EXPECT_EQ(Snapshot(), before);
  FinishFirst(first);
}

TEST_F(SortNameOwnershipTest, ASecondSortInAnotherProcessDoesNotStart) {
  TVarlenSortCache first(kSmallLimit);
  StartFirst(first);
  const std::map<std::string, std::string> before = Snapshot();
  {
    idxtest::ChildHolder child;
    EXPECT_TRUE(child.Start([this] { return SecondSort(m_dir) < 0; }));
  }
  EXPECT_EQ(Snapshot(), before);
  FinishFirst(first);
}

// A sort killed with -9 leaves its runs; while it lives no other sort of its
// name starts, and once it is dead the next one removes them, sorts whole
// and leaves nothing behind.
TEST_F(SortNameOwnershipTest, TheFilesOfAKilledSortGoWithTheNextSortOfItsName) {
  idxtest::ChildHolder child;
  ASSERT_TRUE(child.Start([this] {
    auto* killed = new TVarlenSortCache(kSmallLimit);  // lives until the kill
    return killed->Initialize(1, 4, "s", m_dir, true, true, nullptr) == 0 &&
           StoreRange(*killed, 50000, 53000) == 0;
  }));
  const std::map<std::string, std::string> left = Snapshot();
  ASSERT_FALSE(sorttest::SortFiles(m_dir).empty());
  {
    TVarlenSortCache early(kSmallLimit);
    EXPECT_EQ(early.Initialize(1, 4, "s", m_dir, true, true, nullptr), -1);
    EXPECT_TRUE(m_log->Contains("is in use by another sort"))
        << ::testing::PrintToString(m_log->Messages());
  }
  EXPECT_EQ(Snapshot(), left);
  child.Kill();
  {
    TVarlenSortCache next(kSmallLimit);
    StartFirst(next);
    FinishFirst(next);
  }
  EXPECT_TRUE(idxtest::Names(m_dir).empty()) << ::testing::PrintToString(idxtest::Names(m_dir));
}

// Sorts of other names, and of the name in another directory, run beside a
// live sort.
TEST_F(SortNameOwnershipTest, OtherNamesAndDirectoriesAreIndependent) {
  TVarlenSortCache first(kSmallLimit);
  StartFirst(first);
  TVarlenSortCache otherName(kSmallLimit);
  ASSERT_EQ(otherName.Initialize(1, 4, "s_part", m_dir, true, true, nullptr), 0);
  TVarlenSortCache otherDir(kSmallLimit);
  ASSERT_EQ(otherDir.Initialize(1, 4, "s", m_dir + "/sub", true, true, nullptr), 0);
  for (TVarlenSortCache* cache : {&otherName, &otherDir}) {
    ASSERT_EQ(StoreRange(*cache, 0, 1000), 0);
    ASSERT_EQ(cache->Close(true), 0);
    EXPECT_EQ(Values(*cache), Expected(1000));
  }
  FinishFirst(first);
}

// A sort ended with Clear ends as on destruction, wherever its records are
// (in memory, in runs, or merged in the file back-end the cache took over):
// its files and its lock are gone, so the directory is empty and the next
// sort of its name starts at once. The cleared cache may start a new sort,
// by a new Initialize once the name is free.
TEST_F(SortNameOwnershipTest, ClearFreesTheNameAsDestructionDoes) {
  struct Case {
    const char* name;
    uint32_t records;
    bool close;
    bool force;
  };
  const Case cases[] = {
      {"in memory", 100, false, true},
      {"in memory and sorted", 100, true, false},
      {"spilled runs", 6000, false, true},
      {"merged and taken over", 6000, true, true},
      {"merged and taken over, not forced", 6000, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TVarlenSortCache cache(kSmallLimit);
    ASSERT_EQ(cache.Initialize(1, 4, "s", m_dir, true, true, nullptr), 0);
    ASSERT_EQ(StoreRange(cache, 0, c.records), 0);
    if (c.close) {
      ASSERT_EQ(cache.Close(true), 0);
    }
    ASSERT_EQ(cache.Clear(c.force), 0);
    EXPECT_TRUE(idxtest::Names(m_dir).empty()) << ::testing::PrintToString(idxtest::Names(m_dir));
    {
      TVarlenSortCache next(kSmallLimit);
      ASSERT_EQ(next.Initialize(1, 4, "s", m_dir, true, true, nullptr), 0);
      // While the new sort runs, the cleared cache starts nothing of its name.
      EXPECT_EQ(cache.Initialize(1, 4, "s", m_dir, true, true, nullptr), -1);
      EXPECT_EQ(StoreRange(cache, 0, 1), -1);
      ASSERT_EQ(StoreRange(next, 0, 3000), 0);
      ASSERT_EQ(next.Close(true), 0);
      EXPECT_EQ(Values(next), Expected(3000));
    }
    EXPECT_TRUE(idxtest::Names(m_dir).empty());
    ASSERT_EQ(cache.Initialize(1, 4, "s", m_dir, true, true, nullptr), 0);
    ASSERT_EQ(StoreRange(cache, 0, 5000), 0);
    ASSERT_EQ(cache.Close(true), 0);
    EXPECT_EQ(Values(cache), Expected(5000));
    EXPECT_EQ(cache.Initialize(1, 4, "s", m_dir, true, true, nullptr), -1);  // one sort at a time
    ASSERT_EQ(cache.Clear(false), 0);
    EXPECT_TRUE(idxtest::Names(m_dir).empty());
  }
}

// Records stored after Clear, without a new Initialize, start a new sort on
// the same back-end: it takes the name again with its first record, sorts
// only its own records, and ends as any sort does.
TEST_F(SortNameOwnershipTest, RecordsAfterClearStartANewSortOfTheName) {
  for (const bool close : {false, true}) {
    SCOPED_TRACE(close ? "file back-end" : "memory back-end");
    TVarlenSortCache cache(kSmallLimit);
    ASSERT_EQ(cache.Initialize(1, 4, "s", m_dir, true, false, nullptr), 0);
    ASSERT_EQ(StoreRange(cache, 10000, 16000), 0);
    if (close) {
      ASSERT_EQ(cache.Close(true), 0);
    }
    ASSERT_EQ(cache.Clear(false), 0);
    ASSERT_TRUE(idxtest::Names(m_dir).empty());
    ASSERT_EQ(StoreRange(cache, 0, 6000), 0);
    EXPECT_TRUE(idxtest::Exists(m_dir + "/s_lock"));
    {
      TVarlenSortCache other(kSmallLimit);
      EXPECT_EQ(other.Initialize(1, 4, "s", m_dir, true, true, nullptr), -1);
    }
    ASSERT_EQ(cache.Close(true), 0);
    EXPECT_EQ(Values(cache), Expected(6000));
    ASSERT_EQ(cache.Clear(true), 0);
    EXPECT_TRUE(idxtest::Names(m_dir).empty());
  }
}

// An entry at "<name>_lock" that cannot serve as the lock (a link, dangling
// or not, a directory, a FIFO) keeps the sort from starting: every
// back-end's Initialize refuses with -1 and a log line naming the entry, and
// nothing is touched: the entry, what a link points at, and the files of
// the name stay as they were. (Such a sort used to run without its lock and
// lose every record it spilled.)
TEST_F(SortNameOwnershipTest, AnEntryThatCannotBeTheLockRefusesTheSort) {
  ASSERT_EQ(::mkdir(m_dir.c_str(), 0700), 0);
  const std::string lock = m_dir + "/s_lock";
  const std::string missing = root() + "/missing";
  const std::string victim = root() + "/victim";
  struct Case {
    const char* name;
    std::function<void()> plant;
  };
  const Case cases[] = {
      {"dangling link", [&] { ASSERT_EQ(::symlink(missing.c_str(), lock.c_str()), 0); }},
      {"link to a file",
       [&] {
         idxtest::Put(victim, "keep");
         ASSERT_EQ(::symlink(victim.c_str(), lock.c_str()), 0);
       }},
      {"directory", [&] { ASSERT_EQ(::mkdir(lock.c_str(), 0700), 0); }},
      {"FIFO", [&] { ASSERT_EQ(::mkfifo(lock.c_str(), 0600), 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    idxtest::Put(m_dir + "/s_part0", "left by a dead sort");
    c.plant();
    struct stat planted;
    ASSERT_EQ(::lstat(lock.c_str(), &planted), 0);
    const std::map<std::string, std::string> before = Snapshot();
    const std::function<int()> starts[] = {
        [&] {
          TVarlenSortCache cache(kSmallLimit);
          const int rc = cache.Initialize(1, 4, "s", m_dir, true, true, nullptr);
          if (rc != 0) {
            EXPECT_EQ(cache.StoreCurrentKeywithVal("abcd"), -2);
          }
          return rc;
        },
        [&] {
          I2::MemorySortIO memory;
          return memory.Initialize(1, 4, "s", m_dir, kSmallLimit, true, true, nullptr);
        },
        [&] {
          I2::FileSortIO file;
          return file.Initialize(1, 4, "s", m_dir, true, kSmallLimit, true, nullptr);
        },
    };
    for (const auto& start : starts) {
      m_log->Clear();
      EXPECT_EQ(start(), -1);
      EXPECT_TRUE(m_log->Contains("cannot take its lock [" + lock + "]"))
          << ::testing::PrintToString(m_log->Messages());
    }
    struct stat after;
    ASSERT_EQ(::lstat(lock.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, planted.st_ino);
    EXPECT_EQ(after.st_mode, planted.st_mode);
    EXPECT_EQ(Snapshot(), before);
    EXPECT_FALSE(idxtest::Exists(missing));
    if (idxtest::Exists(victim)) {
      EXPECT_EQ(idxtest::Get(victim), "keep");
    }
    ASSERT_EQ(S_ISDIR(after.st_mode) ? ::rmdir(lock.c_str()) : ::unlink(lock.c_str()), 0);
    ::unlink(victim.c_str());
  }
}

// A sort that never spills needs no file: where no lock file can be made at
// all (a read-only file system, one with no inode left, a directory that
// cannot be created, one the sort may not write in), it starts and sorts
// all its records in memory, and leaves nothing behind. Its first spill
// takes the name, cannot, and fails as a spill that cannot create its run:
// the record is refused and every record held before comes back. (Such
// sorts used to be refused by Initialize, sorting nothing.)
TEST_F(SortNameOwnershipTest, ASortThatNeverSpillsRunsWhereNoLockFileCanBeMade) {
  const std::string mount = root() + "/mnt";
  ASSERT_EQ(::mkdir(mount.c_str(), 0700), 0);
  const std::string file = root() + "/file";
  idxtest::Put(file, "not a directory");
  const std::string shut = root() + "/shut";
  ASSERT_EQ(::mkdir(shut.c_str(), 0555), 0);
  // A sort's set-up in the child: empty, or why it cannot be had.
  const auto tmpfs = [&](unsigned long flags, const char* options) {
    return [&mount, flags, options]() -> std::string {
      const std::string why = idxtest::OwnMountNamespace();
      if (!why.empty()) return "skip: " + why;
      if (::mount("tmpfs", mount.c_str(), "tmpfs", flags, options) != 0) {
        return std::string("skip: no tmpfs can be mounted: ") + std::strerror(errno);
      }
      return "";
    };
  };
  const auto noWriting = [&]() -> std::string {
    // Root writes anywhere: the child becomes nobody.
    if (::geteuid() == 0 &&
        (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0)) {
      return std::string("skip: cannot become nobody: ") + std::strerror(errno);
    }
    return "";
  };
  const auto nothing = []() -> std::string { return ""; };
  struct Case {
    const char* name;
    std::function<std::string()> setUp;
    std::string dir;
  };
  const Case cases[] = {
      {"read-only file system", tmpfs(MS_RDONLY, "mode=0700"), mount},
      {"directory on a read-only file system", tmpfs(MS_RDONLY, "mode=0700"), mount + "/sort"},
      {"no inode left", tmpfs(0, "nr_inodes=1,mode=0700"), mount},
      {"directory where no inode is left", tmpfs(0, "nr_inodes=1,mode=0700"), mount + "/sort"},
      {"directory below a file", nothing, file + "/sort"},
      {"directory the sort may not write in", noWriting, shut},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string said = idxtest::InChild([&]() -> std::string {
      const std::string why = c.setUp();
      if (!why.empty()) return why;
      {
        TVarlenSortCache cache;
        if (cache.Initialize(1, 4, "s", c.dir, true, true, nullptr) != 0) {
          return "Initialize refused: " + ::testing::PrintToString(m_log->Messages());
        }
        if (StoreRange(cache, 0, 1000) != 0) return "a record was refused";
        if (cache.Close(true) != 0) return "the sort failed";
        if (Values(cache) != Expected(1000)) return "not every record came back in order";
        if (cache.Clear(false) != 0) return "Clear failed";
      }
      // Records beyond the memory limit: the first spill fails.
      TVarlenSortCache cache(kSmallLimit);
      if (cache.Initialize(1, 4, "s", c.dir, true, true, nullptr) != 0) {
        return "Initialize refused the spilling sort";
      }
      m_log->Clear();
      uint32_t stored = 0;
      for (; stored < 100000; ++stored) {
        if (cache.PrepareKey() != 0 || cache.AddFieldToKey(stored) != 0) return "no key";
        if (cache.StoreCurrentKeywithVal(BigEndian(stored, 4).data()) != 0) break;
      }
      if (stored == 100000) return "no spill failed";
      if (!m_log->Contains("cannot take its lock")) {
        return "the failed spill is not logged: " + ::testing::PrintToString(m_log->Messages());
      }
      if (cache.GetNumRecords() != stored) return "the refused record was counted";
      if (cache.Close(true) != 0) return "the sort of the held records failed";
      if (Values(cache) != Expected(stored)) return "a held record was lost";
      return "";
    });
    if (idxtest::SaysSkip(said)) {
      std::printf("[ SKIPPED  ] %s: %s\n", c.name, said.c_str() + 6);
      continue;
    }
    EXPECT_EQ(said, "");
  }
  EXPECT_TRUE(idxtest::Names(shut).empty());
  EXPECT_TRUE(idxtest::Names(mount).empty());
}

// Fails every exclusive flock with `code`, as a file system without lock
// support does; everything else is passed on.
class NoFlockFileSystem : public ZoFileSystemWrapper {
 public:
  NoFlockFileSystem(ZoFileSystem* target, int code) : ZoFileSystemWrapper(target), m_code(code) {}
  int Flock(int fd, int operation, const char* path) override {
    if ((operation & LOCK_EX) == 0) return ZoFileSystemWrapper::Flock(fd, operation, path);
    errno = m_code;
    return -1;
  }

 private:
  int m_code;
};

// Where the file system gives no locks, a sort runs in memory without its
// name and leaves nothing behind but an empty lock file, whether it made it
// or found it; the first spill fails, keeping every held record.
TEST_F(SortNameOwnershipTest, ASortWhereTheFileSystemGivesNoLocksLeavesOnlyItsLockFile) {
  for (const int code : {ENOLCK, EOPNOTSUPP}) {
    SCOPED_TRACE(std::strerror(code));
    for (const bool lockFileThere : {false, true}) {
      SCOPED_TRACE(lockFileThere ? "a lock file was there" : "no lock file was there");
      ASSERT_EQ(::mkdir(m_dir.c_str(), 0700), 0);
      if (lockFileThere) idxtest::Put(m_dir + "/s_lock", "");
      std::map<std::string, std::string> before = Snapshot();
      before["s_lock"] = "";
      NoFlockFileSystem noLocks(ZoFileSys::Current(), code);
      ZoFileSystem* const previous = ZoFileSys::Install(&noLocks);
      {
        TVarlenSortCache cache;
        EXPECT_EQ(cache.Initialize(1, 4, "s", m_dir, true, true, nullptr), 0);
        EXPECT_EQ(StoreRange(cache, 0, 1000), 0);
        EXPECT_EQ(cache.Close(true), 0);
        EXPECT_EQ(Values(cache), Expected(1000));
        EXPECT_EQ(Snapshot(), before);
        EXPECT_EQ(cache.Clear(false), 0);
      }
      {
        TVarlenSortCache spilling(kSmallLimit);
        EXPECT_EQ(spilling.Initialize(1, 4, "s", m_dir, true, true, nullptr), 0);
        uint32_t stored = 0;
        for (; stored < 100000; ++stored) {
          if (spilling.PrepareKey() != 0 || spilling.AddFieldToKey(stored) != 0 ||
              spilling.StoreCurrentKeywithVal(BigEndian(stored, 4).data()) != 0) {
            break;
          }
        }
        EXPECT_LT(stored, 100000u);
        EXPECT_EQ(spilling.Close(true), 0);
        EXPECT_EQ(Values(spilling), Expected(stored));
      }
      ZoFileSys::Install(previous);
      EXPECT_EQ(Snapshot(), before);
      for (const std::string& name : idxtest::Names(m_dir)) {
        ASSERT_EQ(::unlink((m_dir + "/" + name).c_str()), 0);
      }
      ASSERT_EQ(::rmdir(m_dir.c_str()), 0);
    }
  }
}

// flock refuses the first exclusive lock asked with `code`, after running
// `before` (another sort that opens the same lock file at that moment);
// every later flock is the real one.
class FlockRefusedOnceFileSystem : public ZoFileSystemWrapper {
 public:
  FlockRefusedOnceFileSystem(ZoFileSystem* target, int code, std::function<void()> before)
      : ZoFileSystemWrapper(target), m_code(code), m_before(std::move(before)) {}
  int Flock(int fd, int operation, const char* path) override {
    if (m_refused || (operation & LOCK_EX) == 0) {
      return ZoFileSystemWrapper::Flock(fd, operation, path);
    }
    m_refused = true;
    m_before();
    errno = m_code;
    return -1;
  }

 private:
  int m_code;
  std::function<void()> m_before;
  bool m_refused = false;
};

// One client of a file system may get no locks while another gets them (an
// NFS lock service short of resources for a moment). A sort refused its
// flock that way leaves the lock file where it stands, though it made it:
// the live sort that opened and locked the same file meanwhile keeps its
// name, a third sort of the name does not start, the refused sort's first
// spill fails, and the live sort reads back exactly its own records.
TEST_F(SortNameOwnershipTest, ASortRefusedItsFlockLeavesTheLockFileOfALiveSort) {
  for (const int code : {ENOLCK, EOPNOTSUPP}) {
    SCOPED_TRACE(std::strerror(code));
    ASSERT_EQ(::mkdir(m_dir.c_str(), 0700), 0);
    {
      TVarlenSortCache live(kSmallLimit);
      FlockRefusedOnceFileSystem refusing(ZoFileSys::Current(), code, [&] {
        EXPECT_EQ(live.Initialize(1, 4, "s", m_dir, true, true, nullptr), 0);
      });
      ZoFileSystem* const previous = ZoFileSys::Install(&refusing);
      TVarlenSortCache refused(kSmallLimit);
      EXPECT_EQ(refused.Initialize(1, 4, "s", m_dir, true, true, nullptr), 0);
      ZoFileSys::Install(previous);
      EXPECT_TRUE(idxtest::Exists(m_dir + "/s_lock"));

      ASSERT_EQ(StoreRange(live, 10000, 20000), 0);
      ASSERT_FALSE(sorttest::SortFiles(m_dir).empty());
      EXPECT_EQ(SecondSort(m_dir), -1);
      uint32_t stored = 0;
      for (; stored < 100000; ++stored) {
        const uint32_t key = 200000 + stored;
        if (refused.PrepareKey() != 0 || refused.AddFieldToKey(key) != 0 ||
            refused.StoreCurrentKeywithVal(BigEndian(key, 4).data()) != 0) {
          break;
        }
      }
      EXPECT_LT(stored, 100000u);
      EXPECT_EQ(SecondSort(m_dir), -1);
      ASSERT_EQ(StoreRange(live, 0, 10000), 0);
      EXPECT_EQ(live.Close(true), 0);
      EXPECT_EQ(Values(live), Expected(20000));
      EXPECT_EQ(refused.Close(true), 0);
      EXPECT_EQ(Values(refused).size(), stored);
    }
    for (const std::string& name : idxtest::Names(m_dir)) {
      ASSERT_EQ(::unlink((m_dir + "/" + name).c_str()), 0);
    }
    ASSERT_EQ(::rmdir(m_dir.c_str()), 0);
  }
}

// Locks as NFS takes them (`nfs`: an exclusive flock through a descriptor
// open only for reading fails with EBADF, the client making it a write
// lock), and (`writeRefused`) every open for writing of a lock file
// refused (EACCES), as for a process that is not root and a lock file made
// under a umask that took the owner's write bit, or another user's.
class WriteLockFileSystem : public ZoFileSystemWrapper {
 public:
  WriteLockFileSystem(ZoFileSystem* target, bool nfs, bool writeRefused)
      : ZoFileSystemWrapper(target), m_nfs(nfs), m_writeRefused(writeRefused) {}
  int Open(const char* path, int flags, mode_t mode) override {
    const std::string name(path);
    if (m_writeRefused && (flags & O_ACCMODE) != O_RDONLY && name.size() >= 5 &&
        name.compare(name.size() - 5, 5, "_lock") == 0) {
      errno = EACCES;
      return -1;
    }
    return ZoFileSystemWrapper::Open(path, flags, mode);
  }
  int Flock(int fd, int operation, const char* path) override {
    if (m_nfs && (operation & LOCK_EX) != 0 && (::fcntl(fd, F_GETFL) & O_ACCMODE) == O_RDONLY) {
      errno = EBADF;
      return -1;
    }
    return ZoFileSystemWrapper::Flock(fd, operation, path);
  }

 private:
  bool m_nfs;
  bool m_writeRefused;
};

// On NFS a sort opens its lock file for writing, so that its exclusive
// flock is granted: it holds its name, spills, and reads back exactly its
// own records, while a second sort of the name does not start. A lock file
// a dead sort left that may not be opened for writing is opened read-only
// as before, and serves wherever flock is not NFS's; on NFS such a sort does
// not start, and leaves the file as it is.
TEST_F(SortNameOwnershipTest, ASortHoldsItsNameWhereFlockIsAWriteLock) {
  const struct {
    const char* name;
    bool nfs;
    bool writeRefused;
    bool starts;
  } cases[] = {{"NFS", true, false, true},
               {"the open for writing refused", false, true, true},
               {"NFS, the open for writing refused", true, true, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(::mkdir(m_dir.c_str(), 0700), 0);
    if (c.writeRefused) {
      idxtest::Put(m_dir + "/s_lock", "");
      ASSERT_EQ(::chmod((m_dir + "/s_lock").c_str(), 0400), 0);
    }
    const std::map<std::string, std::string> before = Snapshot();
    WriteLockFileSystem fileSystem(ZoFileSys::Current(), c.nfs, c.writeRefused);
    ZoFileSystem* const previous = ZoFileSys::Install(&fileSystem);
    {
      TVarlenSortCache sort(kSmallLimit);
      if (c.starts) {
        EXPECT_EQ(sort.Initialize(1, 4, "s", m_dir, true, true, nullptr), 0);
        EXPECT_EQ(StoreRange(sort, 10000, 20000), 0);
        EXPECT_FALSE(sorttest::SortFiles(m_dir).empty());
        EXPECT_EQ(SecondSort(m_dir), -1);
        EXPECT_EQ(StoreRange(sort, 0, 10000), 0);
        EXPECT_EQ(sort.Close(true), 0);
        EXPECT_EQ(Values(sort), Expected(20000));
      } else {
        EXPECT_EQ(sort.Initialize(1, 4, "s", m_dir, true, true, nullptr), -1);
      }
    }
    ZoFileSys::Install(previous);
    // The sort that ran removed its lock file at its end.
    EXPECT_EQ(Snapshot(), c.starts ? decltype(before)() : before);
    for (const std::string& name : idxtest::Names(m_dir)) {
      ASSERT_EQ(::unlink((m_dir + "/" + name).c_str()), 0);
    }
    ASSERT_EQ(::rmdir(m_dir.c_str()), 0);
  }
}

// A sort that started without its name takes it at its first spill: where
// the lock can be made by then, the sort spills, merges and sorts whole, and
// holds its name from then on (a second sort of it does not start).
TEST_F(SortNameOwnershipTest, ASortStartedWithoutItsNameTakesItAtItsFirstSpill) {
  const std::string file = root() + "/later";
  idxtest::Put(file, "not a directory yet");
  const std::string dir = file + "/sort";
  TVarlenSortCache cache(kSmallLimit);
  ASSERT_EQ(cache.Initialize(1, 4, "s", dir, true, true, nullptr), 0);
  ASSERT_EQ(StoreRange(cache, 5000, 5500), 0);  // within the memory limit
  EXPECT_FALSE(idxtest::Exists(dir));
  ASSERT_EQ(::unlink(file.c_str()), 0);  // the directory can be made now
  ASSERT_EQ(StoreRange(cache, 0, 5000), 0);
  EXPECT_TRUE(idxtest::Exists(dir + "/s_lock"));
  EXPECT_FALSE(sorttest::SortFiles(dir).empty());
  {
    TVarlenSortCache second(kSmallLimit);
    EXPECT_EQ(second.Initialize(1, 4, "s", dir, true, true, nullptr), -1);
  }
  ASSERT_EQ(cache.Close(true), 0);
  EXPECT_EQ(Values(cache), Expected(5500));
  ASSERT_EQ(cache.Clear(false), 0);
  EXPECT_TRUE(idxtest::Names(dir).empty());
}

// Out of descriptors, a sort cannot open its lock, or (with one descriptor
// free: enough for the lock) cannot list its directory, which may hold files
// a dead sort left that a run would collide with. Either way it is refused as
// for any lock it cannot take, and nothing is created or removed. (Without
// the listing it used to start, and then fail every run.)
TEST_F(SortNameOwnershipTest, NoDescriptorForTheLockOrTheListingRefusesTheSort) {
  const struct {
    const char* name;
    int freeAtEachStart;
    std::string logged;
  } cases[] = {
      {"no descriptor for the lock", 0, "cannot take its lock [" + m_dir + "/s_lock]"},
      {"none for the listing", 1, "finds [" + m_dir + "]"},
  };
  // A whole sort through each back-end first (it makes the directory): the
  // first check of a type under UBSan needs descriptors of its own, which
  // the refused starts below will not have.
  {
    TVarlenSortCache cache(kSmallLimit);
    StartFirst(cache);
    FinishFirst(cache);
  }
  {
    I2::MemorySortIO memory;
    ASSERT_EQ(memory.Initialize(1, 4, "s", m_dir, kSmallLimit, true, true, nullptr), 0);
  }
  {
    I2::FileSortIO file;
    ASSERT_EQ(file.Initialize(1, 4, "s", m_dir, true, kSmallLimit, true, nullptr), 0);
  }
  // And a refused start through each, for the types of its error.
  ASSERT_EQ(::symlink("nowhere", (m_dir + "/s_lock").c_str()), 0);
  {
    TVarlenSortCache cache(kSmallLimit);
    I2::MemorySortIO memory;
    I2::FileSortIO file;
    ASSERT_EQ(cache.Initialize(1, 4, "s", m_dir, true, true, nullptr), -1);
    ASSERT_EQ(memory.Initialize(1, 4, "s", m_dir, kSmallLimit, true, true, nullptr), -1);
    ASSERT_EQ(file.Initialize(1, 4, "s", m_dir, true, kSmallLimit, true, nullptr), -1);
  }
  ASSERT_EQ(::unlink((m_dir + "/s_lock").c_str()), 0);
  idxtest::Put(m_dir + "/s_part0", "left by a dead sort");
  const std::map<std::string, std::string> before = Snapshot();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    m_log->Clear();
    TVarlenSortCache cache(kSmallLimit);
    I2::MemorySortIO memory;
    I2::FileSortIO file;
    struct rlimit saved;
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    const int probe = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(probe, 0);
    struct rlimit tight = saved;
    tight.rlim_cur = static_cast<rlim_t>(probe) + 32;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
    std::vector<int> held = {probe};
    for (int fd; (fd = ::fcntl(probe, F_DUPFD_CLOEXEC, 0)) >= 0;) held.push_back(fd);
    const int dupErrno = errno;
    // A refused start gives back what it took, so each start finds as many
    // descriptors free.
    for (int i = 0; i < c.freeAtEachStart; ++i) {
      ::close(held.back());
      held.pop_back();
    }
    const int results[] = {
        cache.Initialize(1, 4, "s", m_dir, true, true, nullptr),
        memory.Initialize(1, 4, "s", m_dir, kSmallLimit, true, true, nullptr),
        file.Initialize(1, 4, "s", m_dir, true, kSmallLimit, true, nullptr),
    };
    for (int fd : held) ::close(fd);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
    ASSERT_EQ(dupErrno, EMFILE);
    for (int rc : results) EXPECT_EQ(rc, -1);
    EXPECT_TRUE(m_log->Contains(c.logged)) << ::testing::PrintToString(m_log->Messages());
    EXPECT_EQ(Snapshot(), before);
  }
  // With descriptors again the name is free: the next sort starts.
  TVarlenSortCache next(kSmallLimit);
  StartFirst(next);
  FinishFirst(next);
}

// A file back-end used on its own is a sort like any other: it holds its
// name while it lives, so a sort of the same name and directory, through
// any back-end and in any process, does not start and touches none of its
// runs; all its records come back. It frees the name when it ends.
TEST_F(SortNameOwnershipTest, AFileBackEndOnItsOwnHoldsItsName) {
  constexpr uint32_t kRecords = 4000;
  I2::FileSortIO file;
  ASSERT_EQ(file.Initialize(1, 4, "s", m_dir, true, 14000, true, nullptr), 0);
  std::deque<std::string> bytes;  // the records' fields and values outlive the sort
  for (uint32_t i = kRecords; i-- > 0;) {
    bytes.push_back(BigEndian(i, 4));
    I2::Key key(&bytes.back()[0], 4);
    ASSERT_EQ(file.InsertRecord(&key, &bytes.back()[0]), 0);
  }
  EXPECT_GE(file.PartitionCount(), 15u);
  const std::map<std::string, std::string> before = Snapshot();
  {
    TVarlenSortCache facade(kSmallLimit);
    EXPECT_EQ(facade.Initialize(1, 4, "s", m_dir, true, true, nullptr), -1);
    EXPECT_TRUE(m_log->Contains("is in use by another sort"));
    I2::MemorySortIO memory;
    EXPECT_EQ(memory.Initialize(1, 4, "s", m_dir, kSmallLimit, true, true, nullptr), -1);
    I2::FileSortIO other;
    EXPECT_EQ(other.Initialize(1, 4, "s", m_dir, true, kSmallLimit, true, nullptr), -1);
    idxtest::ChildHolder child;
    EXPECT_TRUE(child.Start([this] { return SecondSort(m_dir) < 0; }));
  }
  EXPECT_EQ(Snapshot(), before);
  ASSERT_EQ(file.SortKeys(), 0);
  std::vector<std::string> got;
  char* value = nullptr;
  for (int rc = file.FirstVal(0, value, false); rc == 0; rc = file.NextVal(value, false)) {
    got.emplace_back(value, 4);
  }
  EXPECT_EQ(got, Expected(kRecords));
  ASSERT_EQ(file.Clear(), 0);
  EXPECT_TRUE(idxtest::Names(m_dir).empty());
  // And the other way round: beside a live facade sort, a file back-end of
  // its name does not start.
  TVarlenSortCache facade(kSmallLimit);
  StartFirst(facade);
  const std::map<std::string, std::string> running = Snapshot();
  {
    I2::FileSortIO late;
    EXPECT_EQ(late.Initialize(1, 4, "s", m_dir, true, kSmallLimit, true, nullptr), -1);
  }
  EXPECT_EQ(Snapshot(), running);
  FinishFirst(facade);
}

// An entry under the name of one of the sort's files that no sort left (a
// link, dangling or not, a directory, a FIFO) is never followed or removed,
// and a run could collide with it: every back-end refuses to start (-1,
// the entry named in the log) and frees the name again. The regular files a
// dead sort left still go. (Such a sort used to remove the links and FIFOs,
// and to start beside a directory and lose the records of every run that
// collided with it.)
TEST_F(SortNameOwnershipTest, AnEntryUnderARunsNameThatNoSortLeftRefusesTheSort) {
  ASSERT_EQ(::mkdir(m_dir.c_str(), 0700), 0);
  const std::string victim = root() + "/victim";
  struct Kind {
    const char* name;
    std::function<int(const std::string&)> plant;
  };
  const Kind kinds[] = {
      {"dangling link",
       [&](const std::string& at) { return ::symlink((root() + "/missing").c_str(), at.c_str()); }},
      {"link to a file",
       [&](const std::string& at) {
         idxtest::Put(victim, "keep");
         return ::symlink(victim.c_str(), at.c_str());
       }},
      {"directory", [](const std::string& at) { return ::mkdir(at.c_str(), 0700); }},
      {"FIFO", [](const std::string& at) { return ::mkfifo(at.c_str(), 0600); }},
  };
  for (const char* suffix : {"_part0", "_part1", "_merged"}) {
    for (const Kind& kind : kinds) {
      SCOPED_TRACE(std::string(suffix) + ", " + kind.name);
      const std::string at = m_dir + "/s" + suffix;
      ASSERT_EQ(kind.plant(at), 0);
      struct stat planted;
      ASSERT_EQ(::lstat(at.c_str(), &planted), 0);
      const std::function<int()> starts[] = {
          [&] {
            TVarlenSortCache cache(kSmallLimit);
            const int rc = cache.Initialize(1, 4, "s", m_dir, true, true, nullptr);
            if (rc == 0) {
              // What the sort would have done: every record or a refusal.
              EXPECT_EQ(StoreRange(cache, 0, 3000), 0);
              EXPECT_EQ(cache.Close(true), 0);
              EXPECT_EQ(Values(cache), Expected(3000));
            }
            return rc;
          },
          [&] {
            I2::MemorySortIO memory;
            return memory.Initialize(1, 4, "s", m_dir, kSmallLimit, true, true, nullptr);
          },
          [&] {
            I2::FileSortIO file;
            return file.Initialize(1, 4, "s", m_dir, true, kSmallLimit, true, nullptr);
          },
      };
      for (const auto& start : starts) {
        idxtest::Put(m_dir + "/s_part7", "left by a dead sort");
        m_log->Clear();
        EXPECT_EQ(start(), -1);
        EXPECT_TRUE(m_log->Contains("finds [" + at + "]"))
            << ::testing::PrintToString(m_log->Messages());
        struct stat after;
        ASSERT_EQ(::lstat(at.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, planted.st_ino);
        EXPECT_EQ(after.st_mode, planted.st_mode);
        EXPECT_FALSE(idxtest::Exists(m_dir + "/s_lock"));  // the name is free again
      }
      if (idxtest::Exists(victim)) {
        EXPECT_EQ(idxtest::Get(victim), "keep");
      }
      ASSERT_EQ(S_ISDIR(planted.st_mode) ? ::rmdir(at.c_str()) : ::unlink(at.c_str()), 0);
      ::unlink(victim.c_str());
      ::unlink((m_dir + "/s_part7").c_str());
    }
  }
  // Without them the sort runs.
  TVarlenSortCache next(kSmallLimit);
  StartFirst(next);
  FinishFirst(next);
}

// GetValBuffer's buffers outlive their sort: a new sort of another value
// size, started once Clear ended the first, hands out buffers of its own and
// leaves the earlier ones, for its whole life, to the caller that may still
// hold them.
TEST_F(TVarlenSortCacheTest, ValueBuffersOutliveANewSortOfAnotherValueSize) {
  TVarlenSortCache cache;
  ASSERT_EQ(cache.Initialize(1, 4, "v", m_dir, true, false, nullptr), 0);
  char* old = nullptr;
  ASSERT_EQ(cache.GetValBuffer(old), 0);
  std::memcpy(old, "abcd", 4);
  ASSERT_EQ(cache.AddFieldToKey(uint32_t(1)), 0);
  ASSERT_EQ(cache.StoreCurrentKeywithVal(old), 0);
  ASSERT_EQ(cache.Clear(true), 0);
  ASSERT_EQ(cache.Initialize(1, 8, "v", m_dir, true, false, nullptr), 0);
  std::memset(old, 'x', 5);  // still the cache's bytes, and no new buffer's
  for (uint32_t i = 0; i < 3; ++i) {
    char* fresh = nullptr;
    ASSERT_EQ(cache.GetValBuffer(fresh), 0);
    EXPECT_NE(fresh, old);
    std::memcpy(fresh, BigEndian(i, 8).data(), 8);
    ASSERT_EQ(cache.PrepareKey(), 0);
    ASSERT_EQ(cache.AddFieldToKey(i), 0);
    ASSERT_EQ(cache.StoreCurrentKeywithVal(fresh), 0);
  }
  ASSERT_EQ(cache.SortKeys(), 0);
  char* value = nullptr;
  ASSERT_EQ(cache.GetFirstVal(2, 0, value, false), 0);
  EXPECT_EQ(std::string(value, 8), BigEndian(2, 8));
}

// Memory the process holds: resident memory, or under AddressSanitizer
// (whose quarantine keeps freed memory resident for a while) the bytes its
// allocator has handed out and not taken back.
uint64_t HeldMemory() {
#ifdef IDX_ADDRESS_SPACE_RESERVED
  return __sanitizer_get_current_allocated_bytes();
#else
  long pages = 0;
  long resident = 0;
  if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(statm);
  }
  return static_cast<uint64_t>(resident) * static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
#endif
}

// One cache reused for sort after sort (Initialize, records, Close, reads,
// Clear) holds the value buffers of its last two sorts at most, whatever
// value sizes they have and however many buffers they took. (Every buffer of
// another value size used to be kept for the cache's life: 1 MiB more for
// every sort here, 100 MiB in all.)
TEST_F(TVarlenSortCacheTest, AReusedCacheHoldsTheBuffersOfTwoSortsAtMost) {
  constexpr uint64_t kBound = uint64_t(48) << 20;
  struct Case {
    const char* name;
    int sorts;
    uint64_t valueSize;  // and one more for every other sort
    uint32_t records;    // stored, each from a buffer of its own
    uint32_t buffers;    // taken and never stored from
  };
  const Case cases[] = {
      {"a record of 1 MiB", 100, 1 << 20, 1, 0},
      {"16 buffers of 64 KiB, none stored", 100, 65536, 0, 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // In a child of its own, where no memory freed before is there to reuse.
    const std::string said = idxtest::InChild([&]() -> std::string {
      // Room for the records without a spill, and no more: each sort
      // reserves its record entries for the whole limit, which a
      // sanitizer's allocator pays for in time.
      TVarlenSortCache cache(uint64_t(4) << 20);
      const uint64_t before = HeldMemory();
      for (int sort = 0; sort < c.sorts; ++sort) {
        const uint64_t size = c.valueSize + static_cast<uint64_t>(sort % 2);
        if (cache.Initialize(1, size, "m", m_dir, true, true, nullptr) != 0) return "Initialize";
        for (uint32_t i = 0; i < c.records; ++i) {
          char* buffer = nullptr;
          if (cache.PrepareKey() != 0 || cache.AddFieldToKey(i) != 0 ||
              cache.GetValBuffer(buffer) != 0) {
            return "no key or no buffer";
          }
          buffer[0] = buffer[size - 1] = static_cast<char>('a' + i);
          if (cache.StoreCurrentKeywithVal(buffer) != 0) return "a record was refused";
        }
        for (uint32_t i = 0; i < c.buffers; ++i) {
          char* buffer = nullptr;
          if (cache.GetValBuffer(buffer) != 0) return "no buffer";
          buffer[0] = buffer[size - 1] = 'b';
        }
        if (cache.Close(true) != 0) return "the sort failed";
        char* value = nullptr;
        for (uint32_t i = 0; i < c.records; ++i) {
          const int rc =
              i == 0 ? cache.GetFirstVal(0, 0, value, false) : cache.GetNextVal(0, value, false);
          if (rc != 0 || value[size - 1] != static_cast<char>('a' + i)) return "a wrong value";
        }
        if (cache.Clear(false) != 0) return "Clear failed";
      }
      const uint64_t after = HeldMemory();
      if (after > before + kBound) {
        return "grew by " + std::to_string((after - before) >> 20) + " MiB";
      }
      return "";
    });
    EXPECT_EQ(said, "");
  }
}

TEST_F(TVarlenSortCacheTest, CopyRecords) {
  const std::vector<Record> input = sorttest::RandomRecords(10, 7, false);
  TVarlenSortCache source(4096);  // spills
  ASSERT_EQ(source.Initialize(3, kValueSize, "src", m_dir, true, false, nullptr), 0);
  for (const Record& record : input) ASSERT_EQ(Store(source, record), 0);
  ASSERT_EQ(source.Close(true), 0);
  const std::vector<std::vector<std::string>> all = ForwardKeys(source);

  TVarlenSortCache two;
  ASSERT_EQ(two.Initialize(3, kValueSize, "two", m_dir, true, false, nullptr), 0);
  EXPECT_EQ(source.CopyRecords(&two, 5, 2), 0);
  EXPECT_EQ(two.GetNumRecords(), 2u);
  ASSERT_EQ(two.SortKeys(), 0);
  EXPECT_EQ(ForwardKeys(two),
            std::vector<std::vector<std::string>>(all.begin() + 5, all.begin() + 7));

  TVarlenSortCache rest;
  ASSERT_EQ(rest.Initialize(3, kValueSize, "rest", m_dir, true, false, nullptr), 0);
  EXPECT_EQ(source.CopyRecords(&rest, 5, 0), -6);  // a count of 0: to the end
  ASSERT_EQ(rest.SortKeys(), 0);
  EXPECT_EQ(ForwardKeys(rest), std::vector<std::vector<std::string>>(all.begin() + 5, all.end()));

  EXPECT_EQ(source.CopyRecords(nullptr, 0, 1), -1);
  EXPECT_EQ(source.CopyRecords(&rest, 10, 1), -6);
}

TEST_F(TVarlenSortCacheTest, CloseWithoutSortChangesNothing) {
  TVarlenSortCache cache(0);
  ASSERT_EQ(cache.Initialize(1, 0, "c", m_dir, true, true, nullptr), 0);
  ASSERT_EQ(cache.AddFieldToKey("a", 1), 0);
  ASSERT_EQ(cache.StoreCurrentKeywithVal(nullptr), 0);
  EXPECT_EQ(cache.Close(false), 0);
  EXPECT_EQ(cache.Backend()->GetType(), 0);
  EXPECT_EQ(sorttest::SortFiles(m_dir).size(), 1u);
}

TEST_F(TVarlenSortCacheTest, SpilledSortReadsAfterClose) {
  const std::vector<Record> input = sorttest::RandomRecords(200, 3, false);
  TVarlenSortCache cache(8192);
  ASSERT_EQ(cache.Initialize(3, kValueSize, "sp", m_dir, true, true, nullptr), 0);
  for (const Record& record : input) ASSERT_EQ(Store(cache, record), 0);
  ASSERT_EQ(cache.SortKeys(), 0);
  char* value = nullptr;
  EXPECT_EQ(cache.GetFirstVal(0, 0, value, false), -6);  // still on the memory side
  ASSERT_EQ(cache.Close(true), 0);
  EXPECT_EQ(cache.GetNumRecords(), 200u);
  ExpectSorted(input, ForwardValues(cache), true);
  EXPECT_EQ(cache.Close(true), 0);  // sorted already
  EXPECT_EQ(cache.Clear(false), 0);
  EXPECT_TRUE(sorttest::SortFiles(m_dir).empty());
}

TEST_F(TVarlenSortCacheTest, FailedSortIsReported) {
  const std::vector<Record> input = sorttest::RandomRecords(50, 5, false);
  TVarlenSortCache cache(4096);
  ASSERT_EQ(cache.Initialize(3, kValueSize, "f", m_dir, true, false, nullptr), 0);
  for (const Record& record : input) ASSERT_EQ(Store(cache, record), 0);
  {
    sorttest::DiskFull full("*/f_merged");
    EXPECT_EQ(cache.Close(true), -1);
  }
  EXPECT_TRUE(sorttest::SortFiles(m_dir).empty());
}

TEST_F(TVarlenSortCacheTest, FullDiskWhileStoringLosesNothing) {
  const std::vector<Record> input = sorttest::RandomRecords(300, 11, false);
  TVarlenSortCache cache(6000);
  ASSERT_EQ(cache.Initialize(3, kValueSize, "d", m_dir, true, true, nullptr), 0);
  size_t i = 0;
  for (; i < 100; ++i) ASSERT_EQ(Store(cache, input[i]), 0);
  {
    sorttest::DiskFull full("*/d_part*");
    int result = 0;
    for (; i < input.size(); ++i) {
      result = Store(cache, input[i]);
      if (result != 0) break;
    }
    ASSERT_EQ(result, -1) << "no run was written";
    EXPECT_EQ(cache.StoreCurrentKeywithVal(input[i].value.data()), -1);
  }
  // The refused record kept its key: storing it again now succeeds, once.
  ASSERT_EQ(cache.StoreCurrentKeywithVal(input[i].value.data()), 0);
  for (++i; i < input.size(); ++i) ASSERT_EQ(Store(cache, input[i]), 0);
  ASSERT_EQ(cache.Close(true), 0);
  ExpectSorted(input, ForwardValues(cache), true);
}

// Random records through small memory limits and fan-ins, against the model.
struct PropertyCase {
  uint64_t memLimit;
  uint32_t fanIn;
  size_t count;
  bool bigFields;
};

class TVarlenSortCachePropertyTest
    : public TVarlenSortCacheTest,
      public ::testing::WithParamInterface<std::tuple<PropertyCase, bool, bool>> {};

TEST_P(TVarlenSortCachePropertyTest, MatchesTheModel) {
  const PropertyCase c = std::get<0>(GetParam());
  const bool ascending = std::get<1>(GetParam());
  const bool discard = std::get<2>(GetParam());
  std::vector<Record> input = sorttest::RandomRecords(c.count, 1234 + c.count, c.bigFields);
  TVarlenSortCache cache(c.memLimit, c.fanIn);
  ASSERT_EQ(cache.Initialize(3, kValueSize, "p*q", m_dir, ascending, discard, nullptr), 0);
  const size_t firstPart = c.count * 2 / 3;
  for (size_t i = 0; i < firstPart; ++i) ASSERT_EQ(Store(cache, input[i]), 0);
  ASSERT_EQ(cache.Close(true), 0);
  uint64_t written = 0;
  uint64_t read = 0;
  cache.GetFileTraffic(written, read);
  if (c.memLimit < 100000) {
    EXPECT_GT(written, 0u) << "no run was spilled";
    EXPECT_GT(read, 0u);
  }
  std::vector<Record> stored(input.begin(), input.begin() + firstPart);
  ExpectSorted(stored, ForwardValues(cache), ascending);
  if (!discard) {
    std::vector<Record> expected = stored;
    std::stable_sort(expected.begin(), expected.end());
    if (!ascending) std::reverse(expected.begin(), expected.end());
    std::vector<std::vector<std::string>> keys = ForwardKeys(cache);
    ASSERT_EQ(keys.size(), expected.size());
    for (size_t i = 0; i < keys.size(); ++i) {
      if (keys[i] != expected[i].fields) FAIL() << "key " << i;
    }
    // Records inserted after the merge are merged with the earlier result.
    for (size_t i = firstPart; i < c.count; ++i) ASSERT_EQ(Store(cache, input[i]), 0);
    ASSERT_EQ(cache.Close(true), 0);
    ExpectSorted(input, ForwardValues(cache), ascending);
  } else if (cache.Backend()->KeysDiscarded()) {
    EXPECT_EQ(Store(cache, input[firstPart]), -1);
  }
  EXPECT_EQ(cache.Clear(false), 0);
  EXPECT_TRUE(sorttest::SortFiles(m_dir).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Limits, TVarlenSortCachePropertyTest,
    ::testing::Combine(::testing::Values(PropertyCase{0, 3, 40, false},
                                         PropertyCase{2000, 2, 500, true},
                                         PropertyCase{20000, 4, 3000, true},
                                         PropertyCase{1 << 20, 16, 3000, true}),
                       ::testing::Bool(), ::testing::Bool()),
    [](const ::testing::TestParamInfo<std::tuple<PropertyCase, bool, bool>>& info) {
      const PropertyCase& c = std::get<0>(info.param);
      return "limit" + std::to_string(c.memLimit) + "_fanIn" + std::to_string(c.fanIn) +
             (std::get<1>(info.param) ? "_ascending" : "_descending") +
             (std::get<2>(info.param) ? "_discardKeys" : "_keepKeys");
    });

}  // namespace
