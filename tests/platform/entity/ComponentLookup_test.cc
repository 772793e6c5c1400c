// The component-property adapter and the global parameters, both kept in
// the settings store.
#include "platform/entity/ComponentLookup.h"

#include <thread>
#include <vector>

#include "platform/settings/JXGlobalParam.h"
#include "tests/support/PlatformTest.h"

namespace {

class ComponentLookupTest : public idxtest::PlatformTest {
 protected:
  // The recorded calls are shared static state, so each test starts with an empty record.
  void SetUp() override {
    PlatformTest::SetUp();
    ComponentLookup::ClearRecordedCalls();
  }
  void TearDown() override {
    // Clears any injected failure so it cannot leak into the next test, then empties the record
    // again.
    ComponentLookup::SetFailureForTesting(0, "");
    ComponentLookup::ClearRecordedCalls();
    PlatformTest::TearDown();
  }
  // Stores value for job through setComponentProp with fixed property and component type numbers;
  // the test expects the call to reset the id passed in as 99 to 0, and returns the call's result.
  static int Store(JXJobID job, const std::string& value, std::string& error) {
    ComponentLookup lookup;
    uint64_t id = 99;
    const int result = lookup.setComponentProp(id, 3801, static_cast<ComponentTypeEnum>(22), job,
                                               PROPERTY_ENUM, 0, 0, value, error, false, nullptr);
    EXPECT_EQ(0u, id);
    return result;
  }
};

TEST_F(ComponentLookupTest, PropertiesAreStoredPerJobAndReplaced) {
  std::string error;
  // Job 1 is stored twice, then job 2 once; each call is recorded, including the one later
  // replaced.
  ASSERT_EQ(0, Store(1, "first", error));
  ASSERT_EQ(0, Store(1, "second", error));
  ASSERT_EQ(0, Store(2, "other", error));
  std::string value;
  ASSERT_TRUE(
      ComponentLookup::getComponentProp(3801, static_cast<ComponentTypeEnum>(22), 1, value));
  EXPECT_EQ("second", value);
  ASSERT_TRUE(
      ComponentLookup::getComponentProp(3801, static_cast<ComponentTypeEnum>(22), 2, value));
  EXPECT_EQ("other", value);
  // Job 3 was never stored, so the lookup reports false.
  EXPECT_FALSE(
      ComponentLookup::getComponentProp(3801, static_cast<ComponentTypeEnum>(22), 3, value));
  // The record keeps call order: calls[0] holds the replaced first value and calls[2] the store
  // for job 2.
  const auto calls = ComponentLookup::RecordedCalls();
  ASSERT_EQ(3u, calls.size());
  EXPECT_EQ("first", calls[0].value);
  EXPECT_EQ(2, calls[2].jobId);
}

TEST_F(ComponentLookupTest, AFailureStoresNothingAndSaysWhy) {
  // The injected code 7 is returned by setComponentProp with the message in error; the call is
  // still recorded with that result, but nothing is stored.
  ComponentLookup::SetFailureForTesting(7, "store offline");
  std::string error;
  EXPECT_EQ(7, Store(5, "value", error));
  EXPECT_EQ("store offline", error);
  std::string value;
  EXPECT_FALSE(
      ComponentLookup::getComponentProp(3801, static_cast<ComponentTypeEnum>(22), 5, value));
  ASSERT_EQ(1u, ComponentLookup::RecordedCalls().size());
  EXPECT_EQ(7, ComponentLookup::RecordedCalls()[0].result);
}

TEST_F(ComponentLookupTest, GlobalParametersExistOnlyOnceSet) {
  // get returns nonzero for a name never set and leaves value alone; an empty value is enough to
  // make the name exist, and remove makes it absent again.
  std::string value = "untouched";
  EXPECT_NE(0, JXGlobalParam::get("EnableAutoCloudIndexRecall", value, nullptr));
  EXPECT_EQ("untouched", value);
  ASSERT_EQ(0, JXGlobalParam::set("EnableAutoCloudIndexRecall", ""));
  EXPECT_EQ(0, JXGlobalParam::get("EnableAutoCloudIndexRecall", value, nullptr));
  EXPECT_EQ("", value);
  ASSERT_EQ(0, JXGlobalParam::remove("EnableAutoCloudIndexRecall"));
  EXPECT_NE(0, JXGlobalParam::get("EnableAutoCloudIndexRecall", value, nullptr));
}

// Stores from many threads at once: every call is recorded and stored.
using ComponentLookupStressTest = ComponentLookupTest;

TEST_F(ComponentLookupStressTest, ConcurrentStoresAreAllRecorded) {
  constexpr int kThreads = 8;
  constexpr int kCalls = 20;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // Each thread stores 0 to 19 in order for its own job 100 + t, so the value kept per job is
    // "19", and 8 x 20 = 160 calls must all be recorded.
    threads.emplace_back([t] {
      for (int i = 0; i < kCalls; ++i) {
        std::string error;
        EXPECT_EQ(0, Store(100 + t, std::to_string(i), error)) << error;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(static_cast<size_t>(kThreads * kCalls), ComponentLookup::RecordedCalls().size());
  for (int t = 0; t < kThreads; ++t) {
    std::string value;
    ASSERT_TRUE(ComponentLookup::getComponentProp(3801, static_cast<ComponentTypeEnum>(22), 100 + t,
                                                  value));
    EXPECT_EQ(std::to_string(kCalls - 1), value);
  }
}

}  // namespace
