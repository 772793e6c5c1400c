/*
 * Supports the web-client tests with a fixture and with helpers that run this test program again
 * as a child process. StartChildTest forks and execs the binary with a gtest filter.
 * KillChildOnceItWrites starts such a child, polls HoldsBytes until a hidden file holds bytes,
 * then kills and reaps the child. WebTest::SetUp clears the client's process-wide state before it
 * builds the clock and server and writes settings, and TearDown clears it again after they are
 * gone, so no test sees another's cached answers.
 */
#include "tests/web/WebTestSupport.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/base/PlatformRoot.h"
#include "platform/settings/JXPlatformInfo.h"
#include "tests/support/TestFiles.h"
#include "tests/support/WaitFor.h"
#include "web/JxCurlModule.h"

namespace idxtest {

pid_t StartChildTest(const std::string& filter, const std::vector<std::string>& environment) {
  // Everything the child needs is made before the fork.
  std::vector<std::string> arguments = {"/proc/self/exe", "--gtest_filter=" + filter,
                                        "--gtest_also_run_disabled_tests"};
  // The caller's variables come first and this process's IDX_PLATFORM_ROOT next; any inherited
  // IDX_PLATFORM_ROOT is skipped below, so the child sees exactly one.
  std::vector<std::string> variables = environment;
  variables.push_back("IDX_PLATFORM_ROOT=" + PlatformRoot::Get());
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (std::string(*entry).rfind("IDX_PLATFORM_ROOT=", 0) != 0) variables.push_back(*entry);
  }
  // These pointers point into the strings of arguments and variables, which stay alive through the
  // fork; execve needs both arrays ended by a null pointer.
  std::vector<char*> argv;
  for (std::string& a : arguments) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& v : variables) envp.push_back(v.data());
  envp.push_back(nullptr);
  // If fork fails, the -1 is returned as is; in the child, execve returns only on failure, and
  // _exit(127) then leaves without running the copied process's destructors or exit handlers.
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  return pid;
}

std::string ChildTestSetting(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

bool HoldsBytes(const std::string& directory, const std::string& prefix) {
  for (const std::string& name : Names(directory)) {
    struct stat st;
    // rfind(prefix, 0) == 0 is a starts-with test, and lstat measures a link itself rather than
    // its target; with prefix ".", a 10-byte ".part" counts and an empty one does not.
    if (name.rfind(prefix, 0) == 0 && ::lstat((directory + "/" + name).c_str(), &st) == 0 &&
        st.st_size > 0) {
      return true;
    }
  }
  return false;
}

::testing::AssertionResult KillChildOnceItWrites(const std::string& filter,
                                                 const std::vector<std::string>& environment,
                                                 const std::string& directory) {
  const pid_t child = StartChildTest(filter, environment);
  if (child <= 0) return ::testing::AssertionFailure() << "the child test did not start";
  const bool wrote = WaitFor([&] { return HoldsBytes(directory, "."); });
  ::kill(child, SIGKILL);
  int status = 0;
  if (::waitpid(child, &status, 0) != child) {
    return ::testing::AssertionFailure() << "the child could not be reaped";
  }
  if (!wrote) return ::testing::AssertionFailure() << "the child's download never wrote";
  return ::testing::AssertionSuccess();
}

void WebTest::SetUp() {
  PlatformTest::SetUp();
  I2::JxWebSrvrClient::ResetProcessStateForTesting();
  m_clock = std::make_unique<ManualClock>();
  m_server = std::make_unique<LoopbackHttpServer>();
  SetModuleDirectory(IDX_TEST_MODULE_DIR);
  SetPlatform("loopbackHostName", "127.0.0.1");
  // Bounds that only a broken exchange reaches, never a slow machine; tests
  // of the time-outs themselves set their own.
  SetPlatform("httpConnectTimeoutMs", "30000");
  SetPlatform("httpTransferTimeoutMs", "60000");
}

void WebTest::TearDown() {
  m_server.reset();
  m_clock.reset();
  I2::JxWebSrvrClient::ResetProcessStateForTesting();
  PlatformTest::TearDown();
}

void WebTest::SetPlatform(const char* name, const std::string& value) {
  JXPlatformInfo store;
  ASSERT_NE(store.setString("~Platform", name, value.c_str(), static_cast<int>(value.size())), 0);
}

void WebTest::SetModuleDirectory(const std::string& directory) {
  SetPlatform("baseHomeDirectory", directory);
}

std::string WebTest::Xml(const CNMessageBase& record) {
  std::string text;
  EXPECT_EQ(record.serialize(text, false), 0);
  return text;
}

void WebTest::Parse(const std::string& xml, CNMessageBase& record) {
  ASSERT_EQ(record.unserialize(xml), 0) << xml;
}

std::string WebTest::GenericReplyXml(int64_t code, const std::string& message, bool withCode) {
  App::GenericResp reply;
  if (withCode) reply.setErrorCode(code);
  reply.setErrorMessage(message);
  return Xml(reply);
}

App::JXCentralIndexItem WebTest::Item(int64_t id) {
  App::JXCentralIndexItem item;
  EXPECT_TRUE(item.setint64(kItemIdOrdinal, kItemIdSlot, id, kItemIdHash));
  return item;
}

int64_t WebTest::ItemId(const CNMessageBase& item) {
  return item.getint64(kItemIdSlot, kItemIdHash);
}

size_t WebTest::SleepsOf(unsigned long ms) const {
  size_t count = 0;
  // Only exact matches count: recorded sleeps {100, 250, 100} with ms 100 give 2.
  for (unsigned long sleep : m_clock->Sleeps()) count += sleep == ms ? 1 : 0;
  return count;
}

}  // namespace idxtest
