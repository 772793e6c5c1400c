/*
 * Every sleep and clock read first checks an atomically swappable hook and hands the call to it
 * when one is installed. Without a hook it uses sleep_for, time(), and steady_clock in
 * milliseconds.
 */
#include "platform/base/ZoClock.h"

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/base/FXCodeLocation.h"

namespace {
std::atomic<ZoClockHook*> g_hook{nullptr};
}  // namespace

void ZOSLEEP_InTeRnAl(unsigned long milliseconds, const char* file, int line) {
  if (ZoClockHook* hook = g_hook.load(std::memory_order_acquire)) {
    hook->Sleep(milliseconds, file, line);
    return;
  }
  // Clamped so that the conversion to the clock's nanoseconds cannot overflow.
  constexpr unsigned long kMaxSleepMs = 1ul << 33;  // about 99 days
  std::this_thread::sleep_for(
      std::chrono::milliseconds(milliseconds < kMaxSleepMs ? milliseconds : kMaxSleepMs));
}

namespace ZoClock {

time_t WallSeconds() {
  if (ZoClockHook* hook = g_hook.load(std::memory_order_acquire)) return hook->WallSeconds();
  return ::time(nullptr);
}

uint64_t MonotonicMs() {
  if (ZoClockHook* hook = g_hook.load(std::memory_order_acquire)) return hook->MonotonicMs();
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

// Returning the previous hook lets a test put back whatever was installed before it, so nested
// installs can be undone in order.
ZoClockHook* SetHook(ZoClockHook* hook) { return g_hook.exchange(hook, std::memory_order_acq_rel); }

}  // namespace ZoClock
