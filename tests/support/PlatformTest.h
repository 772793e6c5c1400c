// Shared test fixtures.
//
// PlatformTest gives every test its own platform root in a fresh temporary
// directory (removed afterwards), the debug level 1, a log capture and a
// manual clock whose sleeps return at once and advance the clock.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "platform/base/CZoError.h"
#include "platform/base/ZoClock.h"
#include "platform/log/EvDebug.h"

// Prints the whole error chain when a status is not a success.
#define ASSERT_OK(expr)                                                  \
  do {                                                                   \
    const CZoError idx_assert_ok_ = (expr);                              \
    ASSERT_FALSE(idx_assert_ok_.IsError()) << idx_assert_ok_.AsString(); \
  } while (0)
#define EXPECT_OK(expr)                                                  \
  do {                                                                   \
    const CZoError idx_expect_ok_ = (expr);                              \
    EXPECT_FALSE(idx_expect_ok_.IsError()) << idx_expect_ok_.AsString(); \
  } while (0)

namespace idxtest {

// Collects log lines for assertions on their exact text.
class LogCapture : public EvLogSink {
 public:
  LogCapture();
  ~LogCapture() override;
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  void Write(const EvLogRecord& record) override;

  std::vector<EvLogRecord> Records() const;
  std::vector<std::string> Messages() const;
  // How many lines have exactly this message.
  size_t Count(const std::string& message) const;
  // Whether some line contains `fragment`.
  bool Contains(const std::string& fragment) const;
  void Clear();

 private:
  mutable std::mutex m_mutex;
  std::vector<EvLogRecord> m_records;
  EvLogSink* m_previous;
};

// A clock that only moves when told to; sleeps advance it and return at once.
class ManualClock : public ZoClockHook {
 public:
  ManualClock();
  ~ManualClock() override;
  ManualClock(const ManualClock&) = delete;
  ManualClock& operator=(const ManualClock&) = delete;

  void Sleep(unsigned long milliseconds, const char* file, int line) override;
  time_t WallSeconds() override;
  uint64_t MonotonicMs() override;

  void AdvanceMs(uint64_t milliseconds);
  // Every sleep requested so far, in milliseconds.
  std::vector<unsigned long> Sleeps() const;

 private:
  mutable std::mutex m_mutex;
  uint64_t m_nowMs;
  std::vector<unsigned long> m_sleeps;
  ZoClockHook* m_previous;
};

// A fresh temporary directory, removed with everything in it on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return m_path; }
  std::string Join(const std::string& name) const { return m_path + "/" + name; }

 private:
  std::string m_path;
};

class PlatformTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  const std::string& root() const { return m_root->path(); }

  std::unique_ptr<TempDir> m_root;
  std::unique_ptr<LogCapture> m_log;
  int m_savedLevel = 1;
};

}  // namespace idxtest
