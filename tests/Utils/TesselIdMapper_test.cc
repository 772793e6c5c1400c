/*
 * Tests SequenceNumber and TesselIdMapper. SequenceNumber hands out increasing numbers that start
 * one past the constructor's value, and concurrent calls never return the same number.
 * TesselIdMapper translates between a Tessel's id and its number in both directions. Each answer
 * is looked up in EntityStore once and then kept in maps that all instances share. Each instance
 * also keeps a pair from its last translation, which can answer the reverse question. The fixture
 * clears the shared maps and the store's hooks before and after each test, so the lookup counts
 * start at zero.
 */
#include "Utils/TesselIdMapper.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <thread>
#include <vector>

#include "Utils/SequenceNumber.h"
#include "platform/entity/EntityStore.h"
#include "platform/settings/JXPlatformInfo.h"
#include "tests/support/PlatformTest.h"

namespace {

using EntityStore::Lookup;
using I2::Utils::SequenceNumber;
using I2::Utils::TesselIdMapper;

// Used as a number whose translation is fixed at id 2; kAllOnes - 1 is an ordinary stored number.
constexpr uint64_t kAllOnes = ~uint64_t{0};

TEST(SequenceNumber, StartsAfterItsStartValue) {
  SequenceNumber fromZero;
  EXPECT_EQ(fromZero.getSequenceNumber(), 1u);
  EXPECT_EQ(fromZero.getSequenceNumber(), 2u);
  SequenceNumber from41(41);
  EXPECT_EQ(from41.getSequenceNumber(), 42u);
  EXPECT_EQ(from41.getSequenceNumber(), 43u);
}

TEST(SequenceNumber, ConcurrentCallsNeverShareANumber) {
  constexpr int kThreads = 8;
  constexpr int kCalls = 5000;
  // A start of 100 means the 8 × 5000 calls should yield exactly 101 through 40100.
  SequenceNumber counter(100);
  std::vector<std::vector<uint64_t>> seen(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&counter, &seen, t] {
      for (int i = 0; i < kCalls; ++i) seen[t].push_back(counter.getSequenceNumber());
    });
  }
  for (auto& thread : threads) thread.join();
  std::vector<uint64_t> all;
  for (const auto& numbers : seen) {
    // Each thread sees its own numbers in increasing order, even when the threads interleave.
    EXPECT_TRUE(std::is_sorted(numbers.begin(), numbers.end()));
    all.insert(all.end(), numbers.begin(), numbers.end());
  }
  std::sort(all.begin(), all.end());
  ASSERT_EQ(all.size(), static_cast<size_t>(kThreads * kCalls));
  // Sorted, the numbers must be consecutive, so there is no gap and no duplicate: all[0] is 101
  // and all[39999] is 40100.
  for (size_t i = 0; i < all.size(); ++i) ASSERT_EQ(all[i], 101 + i);
}

class TesselIdMapperTest : public idxtest::PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    TesselIdMapper::ResetForTest();
    EntityStore::ResetTestHooks();
  }
  void TearDown() override {
    TesselIdMapper::ResetForTest();
    EntityStore::ResetTestHooks();
    PlatformTest::TearDown();
  }
  // Counts how often the platform store was actually asked, which shows whether an answer came
  // from a cache.
  static unsigned long ById() { return EntityStore::LookupCount(Lookup::kTesselById); }
  static unsigned long ByNumber() { return EntityStore::LookupCount(Lookup::kTesselByNumber); }
};

TEST_F(TesselIdMapperTest, FixedAnswersAskNobody) {
  ASSERT_OK(EntityStore::PutTessel(5, kAllOnes - 1));
  TesselIdMapper mapper;
  EXPECT_EQ(mapper.idToNumber(0), 0u);
  EXPECT_EQ(mapper.numberToId(kAllOnes), 2u);
  // Id 0 and number kAllOnes are answered without a lookup, even when a stored Tessel exists.
  EXPECT_EQ(ById() + ByNumber(), 0u);
  // Whatever the pair holds.
  EXPECT_EQ(mapper.idToNumber(5), kAllOnes - 1);
  EXPECT_EQ(mapper.idToNumber(0), 0u);
  EXPECT_EQ(mapper.numberToId(kAllOnes), 2u);
  EXPECT_EQ(ById() + ByNumber(), 1u);
}

TEST_F(TesselIdMapperTest, AsksThePlatformOncePerIdAndNumber) {
  ASSERT_OK(EntityStore::PutTessel(7, 1001));
  ASSERT_OK(EntityStore::PutTessel(8, 1002));
  TesselIdMapper first;
  EXPECT_EQ(first.idToNumber(7), 1001u);
  EXPECT_EQ(first.idToNumber(7), 1001u);
  EXPECT_EQ(ById(), 1u);
  EXPECT_EQ(first.idToNumber(8), 1002u);
  EXPECT_EQ(first.idToNumber(7), 1001u);  // from the shared map
  EXPECT_EQ(ById(), 2u);

  TesselIdMapper second;
  EXPECT_EQ(second.idToNumber(7), 1001u);
  EXPECT_EQ(second.idToNumber(8), 1002u);
  EXPECT_EQ(ById(), 2u);

  // The pair answers the other direction of the last translation.
  EXPECT_EQ(second.numberToId(1002), 8u);
  // second.idToNumber(8) came from the shared map, yet it still set the pair, so the number 1002
  // needs no lookup.
  EXPECT_EQ(ByNumber(), 0u);
  // Other numbers are asked once, then found in the map by every instance.
  EXPECT_EQ(second.numberToId(1001), 7u);
  EXPECT_EQ(first.numberToId(1001), 7u);
  EXPECT_EQ(TesselIdMapper().numberToId(1001), 7u);
  // One lookup serves all three calls, including the one from a brand-new instance.
  EXPECT_EQ(ByNumber(), 1u);
}

// A failed lookup answers its fallback, is not remembered anywhere, and the
// next call asks again.
TEST_F(TesselIdMapperTest, FailuresAreNeitherCachedNorPaired) {
  TesselIdMapper mapper;
  EXPECT_EQ(mapper.idToNumber(9), 0u);
  const auto records = m_log->Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, -1);
  EXPECT_EQ(records[0].message, "getTesselNumber returned error code 2 for 9");
  EXPECT_EQ(mapper.idToNumber(9), 0u);
  // Both calls asked the store, so the failure was not cached.
  EXPECT_EQ(ById(), 2u);
  ASSERT_OK(EntityStore::PutTessel(9, 1009));
  EXPECT_EQ(mapper.idToNumber(9), 1009u);

  m_log->Clear();
  EXPECT_EQ(mapper.numberToId(5555), 2u);
  EXPECT_TRUE(m_log->Records().empty());
  ASSERT_OK(EntityStore::PutTessel(55, 5555));
  EXPECT_EQ(mapper.numberToId(5555), 55u);
  EXPECT_EQ(TesselIdMapper().numberToId(5555), 55u);
  EXPECT_EQ(ByNumber(), 2u);

  // A passing store failure does not stick.
  EntityStore::FailLookups(Lookup::kTesselByNumber, EIO);
  // FailLookups forces a failing number lookup with EIO; passing 0 turns this off again.
  EXPECT_EQ(mapper.numberToId(1009), 2u);
  EntityStore::FailLookups(Lookup::kTesselByNumber, 0);
  // The earlier failure left nothing behind, so this call asks again and finds id 9.
  EXPECT_EQ(mapper.numberToId(1009), 9u);
}

// A failure must not leave a pair that answers the other direction wrongly.
TEST_F(TesselIdMapperTest, FailureDoesNotAnswerTheOtherDirection) {
  ASSERT_OK(EntityStore::PutTessel(2, 1002));  // the Tessel whose id is the fallback
  ASSERT_OK(EntityStore::PutTessel(40, 0));    // a Tessel numbered 0
  TesselIdMapper mapper;
  // The fallback id 2 belongs to a real Tessel. If the failure had stored the pair (2, 5555), the
  // next call would answer 5555.
  EXPECT_EQ(mapper.numberToId(5555), 2u);  // unknown number
  EXPECT_EQ(mapper.idToNumber(2), 1002u);

  TesselIdMapper other;
  // The fallback number 0 belongs to Tessel 40. A pair (9, 0) would wrongly make numberToId(0)
  // return 9.
  EXPECT_EQ(other.idToNumber(9), 0u);  // unknown id
  EXPECT_EQ(other.numberToId(0), 40u);
}

TEST_F(TesselIdMapperTest, OwnTesselIdIsAskedOnce) {
  TesselIdMapper mapper;
  // With no "tesselId" setting, the answer is 2. Once read, it is kept for all instances until
  // ResetForTest.
  EXPECT_EQ(mapper.getTesselId(), 2u);  // the platform knows none
  JXPlatformInfo store;
  ASSERT_TRUE(store.setNumber("~Platform", "tesselId", 77));
  EXPECT_EQ(mapper.getTesselId(), 2u);
  EXPECT_EQ(TesselIdMapper().getTesselId(), 2u);

  TesselIdMapper::ResetForTest();
  EXPECT_EQ(TesselIdMapper().getTesselId(), 77u);
  ASSERT_TRUE(store.setNumber("~Platform", "tesselId", 78));
  // The old instance also sees 77 after the reset, so the cached id is shared and not per
  // instance.
  EXPECT_EQ(mapper.getTesselId(), 77u);
}

// Threads with instances of their own: every answer right, and each id and
// number asked of the platform once in the whole process.
TEST_F(TesselIdMapperTest, ConcurrentInstancesShareTheMaps) {
  constexpr uint64_t kTessels = 12;
  for (uint64_t id = 1; id <= kTessels; ++id) ASSERT_OK(EntityStore::PutTessel(id, 1000 + id));
  constexpr int kThreads = 6;
  std::vector<std::thread> threads;
  std::vector<int> wrong(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&wrong, t] {
      TesselIdMapper mapper;
      for (int round = 0; round < 20; ++round) {
        for (uint64_t id = 1; id <= kTessels; ++id) {
          // For example, id 1, thread 0, round 0 gives 1 + 7 % 12 = 8. Because 7 and 12 share no
          // factor, each round still covers all 12 Tessels, but each thread visits them in a
          // different order.
          const uint64_t pick = 1 + (id * 7 + static_cast<uint64_t>(t + round)) % kTessels;
          if (mapper.idToNumber(pick) != 1000 + pick) ++wrong[t];
          // For example, pick 12 gives next 1 and pick 8 gives next 9, so this call has to use the
          // map or the store.
          const uint64_t next = 1 + pick % kTessels;  // not the pair's number
          if (mapper.numberToId(1000 + next) != next) ++wrong[t];
          if (mapper.getTesselId() != 2) ++wrong[t];
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(wrong[t], 0) << "thread " << t;
  // Even with six threads missing the cache at the same moment, each id and each number was looked
  // up exactly once.
  EXPECT_EQ(ById(), kTessels);
  EXPECT_EQ(ByNumber(), kTessels);
}

}  // namespace
