// Shared fixture of the web-client tests: a platform root whose base home
// directory holds the build tree's HTTP module, a loopback HTTP server, a
// manual clock and helpers to build and read records.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/msg/CNMessageBase.h"
#include "platform/records/WebRecords.h"
#include "tests/support/LoopbackHttpServer.h"
#include "tests/support/PlatformTest.h"
#include "web/IdxJxWebSrvrClient.h"

namespace idxtest {

// An item field the library never reads: it tells items apart in tests.
constexpr int16_t kItemIdOrdinal = 1;
constexpr uint32_t kItemIdSlot = 1;
constexpr uint32_t kItemIdHash = 0x0a0a01;

// Starts this test program again as a child process that runs only the
// tests `filter` selects, with `environment` ("NAME=value" each) added to
// its own and IDX_PLATFORM_ROOT naming this process's platform root, so the
// child reads the same settings. The child is forked and at once replaced
// (exec): a forked copy of a process with threads must not run library code,
// whose locks another thread may have held at the fork. Its pid, or -1.
pid_t StartChildTest(const std::string& filter, const std::vector<std::string>& environment);

// The value of the environment variable `name` in a child started so; ""
// in any other run (its test then has nothing to do).
std::string ChildTestSetting(const char* name);

// A pid that no process has: above the largest pid the kernel gives.
constexpr pid_t kNoSuchProcess = 2147480000;

// Whether a file in `directory` whose name starts with `prefix` holds bytes
// (a download's partial file is hidden).
bool HoldsBytes(const std::string& directory, const std::string& prefix);

// Starts the child test `filter` (StartChildTest), waits until a hidden
// file in `directory` holds bytes, kills the child with -9 and reaps it.
// Failure when the child could not start or never wrote.
::testing::AssertionResult KillChildOnceItWrites(const std::string& filter,
                                                 const std::vector<std::string>& environment,
                                                 const std::string& directory);

class WebTest : public PlatformTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Settings the client and the module read.
  static void SetPlatform(const char* name, const std::string& value);
  static void SetModuleDirectory(const std::string& directory);

  static std::string Xml(const CNMessageBase& record);
  // Parses `xml` into `record` (test failure when it does not parse).
  static void Parse(const std::string& xml, CNMessageBase& record);
  static std::string GenericReplyXml(int64_t code, const std::string& message,
                                     bool withCode = true);
  static App::JXCentralIndexItem Item(int64_t id);
  static int64_t ItemId(const CNMessageBase& item);
  // The number of sleeps of `ms` the manual clock recorded.
  size_t SleepsOf(unsigned long ms) const;

  std::unique_ptr<LoopbackHttpServer> m_server;
  std::unique_ptr<ManualClock> m_clock;
};

}  // namespace idxtest
