// Reads made together in one transaction of the settings store.
#include "platform/settings/SettingsDb.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <string>
#include <thread>

#include "platform/base/PlatformRoot.h"
#include "platform/settings/JXPlatformInfo.h"
#include "tests/support/PlatformTest.h"

namespace {

class ReadTogetherTest : public idxtest::PlatformTest {
 protected:
  static std::string Read(const char* name) {
    JXPlatformInfo store;
    std::string value;
    return store.getString("~Platform", name, &value) ? value : "<absent>";
  }
  static void WriteOnAnotherThread(const char* name, const char* value) {
    std::thread([name, value] {
      JXPlatformInfo store;
      ASSERT_TRUE(store.setRegString("~Platform", name, value));
    }).join();
  }
  static bool InTransaction() {
    bool open = false;
    EXPECT_OK(SettingsDb::WithConnection([&open](sqlite3* db) {
      open = sqlite3_get_autocommit(db) == 0;
      return CZoError();
    }));
    return open;
  }
};

// The reads under one scope see one state of the store; a write committed
// elsewhere meanwhile is read as soon as the scope is over, and the thread's
// own writes work again.
TEST_F(ReadTogetherTest, ReadsSeeOneStateAndTheNextReadSeesLaterWrites) {
  WriteOnAnotherThread("a", "1");
  {
    SettingsDb::ReadTogether together;
    EXPECT_EQ(Read("a"), "1");
    EXPECT_TRUE(InTransaction());
    WriteOnAnotherThread("a", "2");
    WriteOnAnotherThread("b", "3");
    EXPECT_EQ(Read("a"), "1");
    EXPECT_EQ(Read("b"), "<absent>");
  }
  EXPECT_FALSE(InTransaction());
  EXPECT_EQ(Read("a"), "2");
  EXPECT_EQ(Read("b"), "3");
  JXPlatformInfo store;
  ASSERT_TRUE(store.setRegString("~Platform", "a", "4"));
  WriteOnAnotherThread("b", "5");
  EXPECT_EQ(Read("a"), "4");
  EXPECT_EQ(Read("b"), "5");
}

// A transaction the thread already holds is the caller's: the scope neither
// ends it nor nests in it.
TEST_F(ReadTogetherTest, LeavesTheCallersTransactionAlone) {
  ASSERT_OK(SettingsDb::WithConnection([](sqlite3* db) {
    EXPECT_EQ(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), SQLITE_OK);
    return CZoError();
  }));
  {
    SettingsDb::ReadTogether together;
    EXPECT_EQ(Read("a"), "<absent>");
  }
  EXPECT_TRUE(InTransaction());
  ASSERT_OK(SettingsDb::WithConnection([](sqlite3* db) {
    EXPECT_EQ(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
    return CZoError();
  }));
}

// The platform root may change under a scope (a new store): the old
// connection's transaction ends with it and the new store is read.
TEST_F(ReadTogetherTest, ARootChangedUnderTheScopeIsHarmless) {
  WriteOnAnotherThread("a", "1");
  const std::string first = PlatformRoot::Get();
  {
    SettingsDb::ReadTogether together;
    EXPECT_EQ(Read("a"), "1");
    PlatformRoot::SetForTesting(first + "-second");
    EXPECT_EQ(Read("a"), "<absent>");
  }
  EXPECT_FALSE(InTransaction());
  PlatformRoot::SetForTesting(first);
  EXPECT_EQ(Read("a"), "1");
  std::error_code ignored;
  std::filesystem::remove_all(first + "-second", ignored);
}

}  // namespace
