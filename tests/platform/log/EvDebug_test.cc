/*
 * Checks EvDebug's level filter and where its lines go. A record is kept when its level is at most
 * the one set with setDebugLevel, and errors, at -1, are always kept. The global g_ptrLogWriter
 * follows the same level. With no capturing sink, each thread's lines go whole into the process's
 * log file.
 */
#include "platform/log/EvDebug.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "platform/base/PlatformRoot.h"
#include "tests/support/PlatformTest.h"

namespace {

class EvDebugTest : public idxtest::PlatformTest {};

TEST_F(EvDebugTest, LevelsDecideWhatIsWritten) {
  EvDebug log;
  // At level 1, debug(2) is dropped while DebugLvl(1) and DebugJob pass, the job line gaining a
  // [JobId 45] prefix. An unlevelled debug counts as 0 and Error as -1, which makes four records.
  EvDebug::setDebugLevel(1);
  log.debug(2, "level %d", 2);
  log.DebugLvl("f", 1, "level %d", 1);
  log.DebugJob(1, "f", 45, "job line");
  log.debug("no level");
  log.Error("f", "always %s", "there");
  const auto records = m_log->Records();
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(records[0].level, 1);
  EXPECT_EQ(records[0].message, "level 1");
  EXPECT_EQ(records[1].message, "[JobId 45] job line");
  EXPECT_EQ(records[2].level, 0);
  EXPECT_EQ(records[2].message, "no level");
  EXPECT_EQ(records[3].level, -1);

  m_log->Clear();
  // At -1 even level 0 is hidden; only errors pass.
  EvDebug::setDebugLevel(-1);
  log.debug("hidden");
  log.error("shown");
  EXPECT_EQ(m_log->Messages(), std::vector<std::string>{"shown"});
}

TEST_F(EvDebugTest, LogWriterFollowsTheSameLevel) {
  EvDebug::setDebugLevel(3);
  EXPECT_EQ(g_ptrLogWriter->GetLogLevel(), 3);
  g_ptrLogWriter->WriteLog(4, "f", 10, "too deep");
  g_ptrLogWriter->WriteLog(3, "f", 11, "written %s", "here");
  g_ptrLogWriter->WriteLog(-1, "f", 12, "always");
  EXPECT_EQ(m_log->Messages(), (std::vector<std::string>{"written here", "always"}));
}

// Without a sink, lines land whole in logs/<process>.log under the root,
// also when many threads write at once.
TEST_F(EvDebugTest, FileLinesStayWhole) {
  m_log.reset();  // back to the file
  EvDebug::SetProcessName("evtest");
  constexpr int kThreads = 8;
  constexpr int kLines = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      EvDebug log;
      for (int i = 0; i < kLines; ++i) log.Debug("fn", "thread %d line %d end", t, i);
    });
  }
  for (auto& thread : threads) thread.join();
  std::ifstream in(PlatformRoot::PathOf("logs") + "/evtest.log");
  ASSERT_TRUE(in.good());
  std::string line;
  int count = 0;
  while (std::getline(in, line)) {
    ++count;
    EXPECT_NE(line.find(" fn: thread "), std::string::npos) << line;
    EXPECT_EQ(line.substr(line.size() - 4), " end") << line;
  }
  EXPECT_EQ(count, kThreads * kLines);
  // The name is set through a static call, so it is put back for later tests.
  EvDebug::SetProcessName("");
}

}  // namespace
