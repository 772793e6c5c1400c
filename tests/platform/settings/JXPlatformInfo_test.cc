/*
 * Tests JXPlatformInfo, the settings store of values addressed by a section and a name. The tests
 * cover absent values, how section names are spelled, strings holding quotes or NULs, int and
 * unsigned long parsing, owner-only permissions on the store and its root, and visibility of
 * writes across threads. The getters return non-zero on success and zero otherwise. GetLastError
 * then tells an absent value, which carries no error, from a value that could not be parsed or a
 * refused argument, which do.
 */
#include "platform/settings/JXPlatformInfo.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <climits>
#include <thread>

#include "platform/base/FXErrorUtil.h"
#include "platform/base/PlatformRoot.h"
#include "tests/support/PlatformTest.h"

namespace {

// Fixture giving each test one store object for its reads and writes.
class JXPlatformInfoTest : public idxtest::PlatformTest {
 protected:
  JXPlatformInfo m_store;
};

// An absent value leaves every out-parameter as the caller set it.
TEST_F(JXPlatformInfoTest, AbsentValuesLeaveOutputsAlone) {
  std::string text = "caller's";
  int number = 17;
  unsigned long big = 18;
  // Each getter returns 0 for a missing value without setting an error. That is how a caller tells
  // an absent value from an unreadable one.
  EXPECT_EQ(m_store.getString("Analytics", "analyticsDataDir", &text), 0);
  EXPECT_EQ(m_store.getRegInt("~MediaAgent", "bPowerManagedVM", &number), 0);
  EXPECT_EQ(m_store.getNumber("~Indexing", "X", &big), 0);
  EXPECT_EQ(text, "caller's");
  EXPECT_EQ(number, 17);
  EXPECT_EQ(big, 18ul);
  EXPECT_FALSE(m_store.GetLastError().IsError());
}

// One leading '~' is dropped, so both spellings reach one section; section
// names keep their backslashes and are otherwise exact.
TEST_F(JXPlatformInfoTest, SectionNames) {
  ASSERT_TRUE(m_store.setRegString("~Machines\\client1", "INDEXLOGSCACHE", "/logs"));
  std::string text;
  ASSERT_TRUE(m_store.getString("Machines\\client1", "INDEXLOGSCACHE", &text));
  EXPECT_EQ(text, "/logs");
  EXPECT_FALSE(m_store.getString("Machines\\client2", "INDEXLOGSCACHE", &text));
  EXPECT_FALSE(m_store.getString("~~Machines\\client1", "INDEXLOGSCACHE", &text));
  EXPECT_FALSE(m_store.getString("machines\\client1", "INDEXLOGSCACHE", &text));

  // The explicit length 4 makes the store keep the embedded NUL, and the read returns all four
  // bytes.
  ASSERT_TRUE(m_store.setString("Analytics", "analyticsDataDir", "/a\0b", 4));
  ASSERT_TRUE(m_store.getString("~Analytics", "analyticsDataDir", &text));
  EXPECT_EQ(text, std::string("/a\0b", 4));

  ASSERT_TRUE(m_store.delRegField("~Machines\\client1", "INDEXLOGSCACHE"));
  EXPECT_FALSE(m_store.getString("Machines\\client1", "INDEXLOGSCACHE", &text));
  // Deleting a field that is already gone still returns true.
  EXPECT_TRUE(m_store.delRegField("~Machines\\client1", "INDEXLOGSCACHE"));  // nothing left
}

// Quotes and SQL in names and values are data, nothing more.
TEST_F(JXPlatformInfoTest, NamesAndValuesAreOnlyData) {
  // The name and the value contain quote, semicolon and backslash characters. Both are read back
  // unchanged, and a later write still succeeds, so the store keeps working after such text.
  const char* name = "x'; DROP TABLE settings; --";
  ASSERT_TRUE(m_store.setRegString("~Indexing", name, "v'\"\\"));
  std::string text;
  ASSERT_TRUE(m_store.getString("Indexing", name, &text));
  EXPECT_EQ(text, "v'\"\\");
  ASSERT_TRUE(m_store.setRegInt("~Indexing", "after", 1));
}

TEST_F(JXPlatformInfoTest, NumberParsing) {
  // Each stored text is read as an int with getRegInt and as an unsigned long with getNumber. A
  // row states whether each parse succeeds and what it yields. For example, "2147483648" is
  // INT_MAX + 1, so the int read fails but the unsigned one succeeds. "-1" fails only the unsigned
  // read. Surrounding spaces are accepted, while trailing letters and a 0x prefix are refused.
  const struct {
    const char* stored;
    bool int_ok;
    int int_value;
    bool number_ok;
    unsigned long number_value;
  } cases[] = {
      {"42", true, 42, true, 42},
      {" 42 ", true, 42, true, 42},
      {"-1", true, -1, false, 0},
      {"2147483647", true, INT_MAX, true, 2147483647ul},
      {"-2147483648", true, INT_MIN, false, 0},
      {"2147483648", false, 0, true, 2147483648ul},
      {"18446744073709551615", false, 0, true, ULONG_MAX},
      {"18446744073709551616", false, 0, false, 0},
      {"", false, 0, false, 0},
      {"12abc", false, 0, false, 0},
      {"0x10", false, 0, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    ASSERT_TRUE(m_store.setRegString("~Indexing", "N", c.stored));
    // number and big are preset to 99, so a failed parse is seen to leave them untouched. A failed
    // parse also leaves an error in GetLastError, unlike an absent value.
    int number = 99;
    EXPECT_EQ(m_store.getRegInt("~Indexing", "N", &number) != 0, c.int_ok);
    EXPECT_EQ(number, c.int_ok ? c.int_value : 99);
    EXPECT_EQ(m_store.GetLastError().IsError(), !c.int_ok);
    if (!c.int_ok) {
      EXPECT_EQ(FXErrorUtil::GetErrNo(m_store.GetLastError()), 22);
    }
    unsigned long big = 99;
    EXPECT_EQ(m_store.getNumber("~Indexing", "N", &big) != 0, c.number_ok);
    EXPECT_EQ(big, c.number_ok ? c.number_value : 99ul);
    EXPECT_EQ(m_store.GetLastError().IsError(), !c.number_ok);
  }
  // setRegInt and setNumber round-trip a negative int and ULONG_MAX through stored text.
  ASSERT_TRUE(m_store.setRegInt("~Indexing", "N", -7));
  int number = 0;
  ASSERT_TRUE(m_store.getRegInt("~Indexing", "N", &number));
  EXPECT_EQ(number, -7);
  ASSERT_TRUE(m_store.setNumber("~Indexing", "N", ULONG_MAX));
  unsigned long big = 0;
  ASSERT_TRUE(m_store.getNumber("~Indexing", "N", &big));
  EXPECT_EQ(big, ULONG_MAX);
}

// After a first write, the settings.db file must have mode 0600 and the platform root directory
// mode 0700.
TEST_F(JXPlatformInfoTest, StoreIsPrivateToTheOwner) {
  ASSERT_TRUE(m_store.setRegInt("~Indexing", "N", 1));
  struct stat info;
  ASSERT_EQ(::stat(PlatformRoot::PathOf("settings.db").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(PlatformRoot::Get().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
}

// Each thread has its own connection; a write on one is read on another.
TEST_F(JXPlatformInfoTest, WritesAreSeenByOtherThreads) {
  // The write happens on a separate thread with its own store object, and that thread is joined
  // before the fixture's store reads the value back.
  std::thread([] {
    JXPlatformInfo store;
    ASSERT_TRUE(store.setRegInt("~Indexing", "N", 5));
  }).join();
  int number = 0;
  ASSERT_TRUE(m_store.getRegInt("~Indexing", "N", &number));
  EXPECT_EQ(number, 5);
}

// A null section, a null value, a negative length or a null name each make the call return 0. The
// first case also leaves an error in GetLastError.
TEST_F(JXPlatformInfoTest, NullArgumentsAreRefused) {
  std::string text;
  EXPECT_EQ(m_store.getString(nullptr, "N", &text), 0);
  EXPECT_EQ(FXErrorUtil::GetErrNo(m_store.GetLastError()), 22);
  EXPECT_EQ(m_store.setRegString("~Indexing", "N", nullptr), 0);
  EXPECT_EQ(m_store.setString("Indexing", "N", "x", -1), 0);
  EXPECT_EQ(m_store.delRegField("~Indexing", nullptr), 0);
}

}  // namespace
