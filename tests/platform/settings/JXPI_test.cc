/*
 * Tests the JXPI accessors, which return platform values such as the home directory, host name,
 * cache directories, temporary directory and indexing credentials from the settings store. Each
 * test first writes settings through JXPlatformInfo with Set or WriteCredentials, then checks what
 * the accessors return. The cases cover an absent value, the logs cache falling back to the index
 * cache, the focus client standing in for an empty client name, and buffers too small to hold a
 * value. Credential tests also check the file's permission bits and a read failure injected with
 * ZoFileFaults, and confirm the log names the refusal but never holds the password.
 */
#include "platform/settings/JXPI.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <fstream>

#include "platform/base/PlatformRoot.h"
#include "platform/settings/JXPlatformInfo.h"
#include "tests/support/PlatformTest.h"
#include "tests/support/ZoFileFaults.h"

namespace {

// Fixture. Set writes one string value into a section and fails the test if the store refuses the
// write.
class JXPITest : public idxtest::PlatformTest {
 protected:
  void Set(const std::string& section, const char* name, const std::string& value) {
    JXPlatformInfo store;
    ASSERT_TRUE(store.setRegString(section.c_str(), name, value.c_str()));
  }
  // Writes the content to root()/credentials, sets its permission bits with chmod, points client
  // c1's indexingCredentialsFile setting at it, and returns the path. The ofstream temporary is
  // flushed and closed at the end of its own statement, before chmod runs.
  std::string WriteCredentials(const std::string& content, mode_t mode) {
    const std::string path = root() + "/credentials";
    std::ofstream(path) << content;
    ::chmod(path.c_str(), mode);
    Set("~Machines\\c1", "indexingCredentialsFile", path);
    return path;
  }
};

// With an empty store every accessor reports absence: null pointers, zero numbers, or false from
// the getters that fill a caller's output, with that output left unchanged.
TEST_F(JXPITest, UnknownValuesAreAbsent) {
  JXPI_MediaAgent agent;
  EXPECT_EQ(agent.getHomeDirectory(), nullptr);
  EXPECT_EQ(agent.getKorvanerHostName(), nullptr);
  EXPECT_EQ(agent.getIndexCacheDirectory("c1"), nullptr);
  std::string logs = "untouched";
  EXPECT_FALSE(agent.getIndexLogsCacheDirectory("c1", logs));
  EXPECT_EQ(logs, "untouched");
  char host[16] = "x";
  EXPECT_FALSE(agent.getKorvaneHostName(host, sizeof(host)));
  EXPECT_EQ(JXPI_Focus::getFocusClientName(false), nullptr);
  EXPECT_EQ(JXPI_Korvaner().getTesselId(), 0u);
  EXPECT_EQ(JXPI_Session(0, 1).getJXDPort(), 0u);
  // No credentials file: no user, and that is not a failure.
  char user[1024] = "x";
  // A missing credentials setting returns 0, the success value here, and clears user to an empty
  // string in place of the preset "x".
  EXPECT_EQ(agent.getIndexingUserName("c1", user, sizeof(user)), 0);
  EXPECT_STREQ(user, "");
}

TEST_F(JXPITest, ValuesFromTheStore) {
  Set("~Platform", "homeDirectory", "/opt/home");
  Set("~Platform", "centralServerHost", "cs.example");
  Set("~Platform", "tesselId", "7");
  Set("~Platform", "jxdPort", "8400");
  Set("~Machines\\c1", "INDEXCACHE", "/cache/c1");
  JXPI_MediaAgent agent;
  EXPECT_STREQ(agent.getHomeDirectory(), "/opt/home");
  EXPECT_STREQ(agent.getKorvanerHostName(), "cs.example");
  EXPECT_STREQ(agent.getIndexCacheDirectory("c1"), "/cache/c1");
  // host holds 11 bytes, which is exactly "cs.example" (10 characters) plus its terminator.
  char host[11];
  EXPECT_TRUE(agent.getKorvaneHostName(host, sizeof(host)));
  EXPECT_STREQ(host, "cs.example");
  // A 4-byte buffer cannot hold the name, so the call returns false instead of writing a cut-down
  // name.
  char small[4];
  EXPECT_FALSE(agent.getKorvaneHostName(small, sizeof(small)));  // never truncated
  EXPECT_EQ(JXPI_Korvaner().getTesselId(), 7u);
  EXPECT_EQ(JXPI_Session(0, 1).getJXDPort(), 8400u);
}

// Without a separate logs cache a client keeps its logs in its index cache;
// setting one and removing the setting move between the two.
TEST_F(JXPITest, LogsCacheFallsBackToTheIndexCache) {
  // Only INDEXCACHE is set and INDEXLOGSCACHE is not, so the logs directory comes back as the
  // index cache.
  Set("~Machines\\c1", "INDEXCACHE", "/cache/c1");
  JXPI_MediaAgent agent;
  std::string logs;
  ASSERT_TRUE(agent.getIndexLogsCacheDirectory("c1", logs));
  EXPECT_EQ(logs, "/cache/c1");
  // setIndexLogsCacheDirectory returns 0 on success and writes INDEXLOGSCACHE, which the next read
  // prefers over INDEXCACHE. Deleting that field through the store brings the fallback back.
  EXPECT_EQ(agent.setIndexLogsCacheDirectory("c1", "/logs/c1"), 0);
  ASSERT_TRUE(agent.getIndexLogsCacheDirectory("c1", logs));
  EXPECT_EQ(logs, "/logs/c1");
  JXPlatformInfo store;
  ASSERT_TRUE(store.delRegField("~Machines\\c1", "INDEXLOGSCACHE"));
  ASSERT_TRUE(agent.getIndexLogsCacheDirectory("c1", logs));
  EXPECT_EQ(logs, "/cache/c1");
}

// An empty client name and a null one both resolve through the focusClient setting, so both calls
// read c1's INDEXCACHE.
TEST_F(JXPITest, EmptyClientMeansTheFocusClient) {
  Set("~Platform", "focusClient", "c1");
  Set("~Machines\\c1", "INDEXCACHE", "/cache/c1");
  JXPI_MediaAgent agent;
  EXPECT_STREQ(JXPI_Focus::getFocusClientName(false), "c1");
  EXPECT_STREQ(agent.getIndexCacheDirectory(""), "/cache/c1");
  EXPECT_STREQ(agent.getIndexCacheDirectory(nullptr), "/cache/c1");
}

// With no tempDirectory setting, the accessor returns the root's "tmp" path, and that directory
// exists afterwards. Once the setting is stored, the same object returns the stored value instead.
TEST_F(JXPITest, TemporaryDirectoryDefaultsUnderTheRoot) {
  JXPI_Base base;
  const char* temp = base.getOrvexTempDirectory();
  ASSERT_NE(temp, nullptr);
  EXPECT_EQ(std::string(temp), PlatformRoot::PathOf("tmp"));
  struct stat info;
  ASSERT_EQ(::stat(temp, &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
  Set("~Platform", "tempDirectory", "/var/tmp/product");
  EXPECT_STREQ(base.getOrvexTempDirectory(), "/var/tmp/product");
}

// A file with mode 0600 is accepted. Its first line is read as the user and its second as the
// password, and each getter returns 0.
TEST_F(JXPITest, CredentialsFromAPrivateFileOnly) {
  WriteCredentials("indexer\nsecret\n", 0600);
  JXPI_MediaAgent agent;
  char user[1024] = {};
  char password[1024] = {};
  ASSERT_EQ(agent.getIndexingUserName("c1", user, sizeof(user)), 0);
  ASSERT_EQ(agent.getIndexingUserPwd("c1", password, sizeof(password)), 0);
  EXPECT_STREQ(user, "indexer");
  EXPECT_STREQ(password, "secret");

  // Readable by the group: refused, and the password never reaches a log.
  WriteCredentials("indexer\nsecret\n", 0640);
  // After the file is rewritten with mode 0640, both getters return non-zero. The log records the
  // refusal, and no log line contains the password text.
  EXPECT_NE(agent.getIndexingUserName("c1", user, sizeof(user)), 0);
  EXPECT_NE(agent.getIndexingUserPwd("c1", password, sizeof(password)), 0);
  EXPECT_TRUE(m_log->Contains("Refusing the indexing credentials file"));
  EXPECT_FALSE(m_log->Contains("secret"));

  // A file that does not exist is a failure too, not "no user".
  Set("~Machines\\c1", "indexingCredentialsFile", root() + "/missing");
  // A setting that points at a file that does not exist gives non-zero. This differs from an
  // absent setting, which returns 0 with an empty user.
  EXPECT_NE(agent.getIndexingUserName("c1", user, sizeof(user)), 0);
}

// A read that fails part-way through the file must not pass for a shorter
// file: that would give a user cut short, or an empty password.
TEST_F(JXPITest, CredentialsReadFailureIsAFailure) {
  WriteCredentials("indexer\nsecret\n", 0600);
  ZoFileFaults::Scope faults;
  ZoFileFaults::Rule rule;
  rule.op = ZoFileFaults::Op::kRead;
  rule.pathPattern = "*/credentials";
  rule.times = 0;
  rule.error = EIO;
  (void)ZoFileFaults::Add(rule);  // the rule's counters are not needed
  JXPI_MediaAgent agent;
  char user[1024] = {};
  char password[1024] = {};
  EXPECT_NE(agent.getIndexingUserName("c1", user, sizeof(user)), 0);
  EXPECT_NE(agent.getIndexingUserPwd("c1", password, sizeof(password)), 0);
  EXPECT_STREQ(user, "");
  EXPECT_STREQ(password, "");
  EXPECT_TRUE(m_log->Contains("Cannot read the indexing credentials file"));
  EXPECT_FALSE(m_log->Contains("secret"));
}

}  // namespace
