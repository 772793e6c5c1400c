// A lock whose platform handle cannot be allocated throws its text. The
// nothrow allocation is replaced for this test binary so that it can be made
// to fail on one thread while one wrapper is constructed.
#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <string>

#include "Utils/JxCriticalSection.h"
#include "Utils/JxEvent.h"
#include "Utils/JxMonitor.h"

namespace {
thread_local bool t_failNothrowNew = false;
}  // namespace

void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  if (t_failNothrowNew) return nullptr;
  try {
    return ::operator new(size);
  } catch (...) {
    return nullptr;
  }
}

void operator delete(void* pointer, const std::nothrow_t&) noexcept { ::operator delete(pointer); }

namespace {

// The text thrown by `construct` while nothrow allocations fail, or "" when
// nothing was thrown.
std::string ThrownWithoutMemory(const std::function<void()>& construct) {
  t_failNothrowNew = true;
  std::string thrown;
  try {
    construct();
  } catch (const char* text) {
    thrown = text;
  }
  t_failNothrowNew = false;
  return thrown;
}

TEST(JxSyncAllocation, MissingHandleThrowsItsText) {
  struct Case {
    std::function<void()> construct;
    const char* text;
  };
  const Case cases[] = {
      {[] { JxCriticalSection section; }, "Not enough memory to initialize JxCriticalSection"},
      {[] { JxEvent event(true); }, "Not enough memory to initialize JxEvent"},
      {[] { JxMonitor monitor; }, "Not enough memory to initialize JxMonitor"},
      {[] { JxSafeFlags flags(0); }, "Not enough memory to initialize JxMonitor"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ThrownWithoutMemory(c.construct), c.text);
    EXPECT_NO_THROW(c.construct());  // and with memory, nothing is thrown
  }
}

}  // namespace
