/*
 * Test fixtures that swap process-wide hooks for a test's lifetime. LogCapture takes the EvDebug
 * sink and ManualClock the ZoClock hook, and each puts back the one it replaced when destroyed.
 * TempDir owns a mkdtemp directory and removes it depth first. PlatformTest::SetUp points the
 * platform root into a fresh TempDir, sets debug level 1 and starts a LogCapture; TearDown undoes
 * these in reverse order.
 */
#include "tests/support/PlatformTest.h"

#include <ftw.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>

#include "platform/base/PlatformRoot.h"

namespace idxtest {

// SetSink returns the sink it replaced. Captures therefore nest, as long as they are destroyed in
// reverse order of creation.
LogCapture::LogCapture() : m_previous(EvDebug::SetSink(this)) {}

LogCapture::~LogCapture() { EvDebug::SetSink(m_previous); }

void LogCapture::Write(const EvLogRecord& record) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_records.push_back(record);
}

std::vector<EvLogRecord> LogCapture::Records() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_records;
}

std::vector<std::string> LogCapture::Messages() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  std::vector<std::string> out;
  for (const auto& record : m_records) out.push_back(record.message);
  return out;
}

size_t LogCapture::Count(const std::string& message) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  size_t count = 0;
  for (const auto& record : m_records) count += record.message == message ? 1 : 0;
  return count;
}

bool LogCapture::Contains(const std::string& fragment) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  for (const auto& record : m_records) {
    if (record.message.find(fragment) != std::string::npos) return true;
  }
  return false;
}

void LogCapture::Clear() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_records.clear();
}

// Starts at a fixed millisecond count, so WallSeconds first answers 1700000000 and MonotonicMs
// never starts at zero.
ManualClock::ManualClock() : m_nowMs(1'700'000'000'000ull), m_previous(ZoClock::SetHook(this)) {}

ManualClock::~ManualClock() { ZoClock::SetHook(m_previous); }

// Never blocks. The requested time is recorded and added to the clock, so a 250 ms sleep moves
// both readings forward by exactly 250 ms.
void ManualClock::Sleep(unsigned long milliseconds, const char*, int) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_sleeps.push_back(milliseconds);
  m_nowMs += milliseconds;
}

time_t ManualClock::WallSeconds() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return static_cast<time_t>(m_nowMs / 1000);
}

uint64_t ManualClock::MonotonicMs() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_nowMs;
}

void ManualClock::AdvanceMs(uint64_t milliseconds) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_nowMs += milliseconds;
}

std::vector<unsigned long> ManualClock::Sleeps() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_sleeps;
}

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  // An unset or empty TMPDIR falls back to /tmp. mkdtemp rewrites the XXXXXX in place, which is
  // why the pattern is a mutable string.
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/idxtest.XXXXXX";
  if (::mkdtemp(&pattern[0]) == nullptr) throw std::runtime_error("mkdtemp failed");
  m_path = pattern;
}

TempDir::~TempDir() {
  // Depth first, never following links.
  ::nftw(
      m_path.c_str(),
      [](const char* path, const struct stat*, int, struct FTW*) { return ::remove(path); }, 16,
      FTW_DEPTH | FTW_PHYS);
}

// The platform root must point into the new directory before anything under test runs. The old
// debug level is saved before it is changed, so TearDown can restore it.
void PlatformTest::SetUp() {
  m_root = std::make_unique<TempDir>();
  PlatformRoot::SetForTesting(m_root->Join("platform"));
  m_savedLevel = EvDebug::getDebugLevel();
  EvDebug::setDebugLevel(1);
  m_log = std::make_unique<LogCapture>();
}

void PlatformTest::TearDown() {
  // The capture goes first, so the previous sink is back before the level changes. The directory
  // and the platform files in it are removed last.
  m_log.reset();
  EvDebug::setDebugLevel(m_savedLevel);
  m_root.reset();
}

}  // namespace idxtest
