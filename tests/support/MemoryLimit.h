// Tests of what happens when memory runs out: a child process bounds its
// own address space and runs the code under test, so that a failed
// allocation is met for real and the test runner itself is never at risk.
//
// Under AddressSanitizer or ThreadSanitizer such a limit cannot be used (the
// sanitizers reserve address space of their own): tests skip themselves
// with IDX_SKIP_WITHOUT_ADDRESS_SPACE_LIMIT().
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <functional>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define IDX_ADDRESS_SPACE_RESERVED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define IDX_ADDRESS_SPACE_RESERVED 1
#endif
#endif

#ifdef IDX_ADDRESS_SPACE_RESERVED
#define IDX_SKIP_WITHOUT_ADDRESS_SPACE_LIMIT() \
  GTEST_SKIP() << "the sanitizers reserve address space of their own"
#else
#define IDX_SKIP_WITHOUT_ADDRESS_SPACE_LIMIT() (void)0
#endif

namespace idxtest {

// Bounds this process's address space to what it maps now and `extraBytes`
// more; false when the limit cannot be set. Called in a child process
// (InChildProcess), after whatever must be mapped before it (a thread's
// stack, a loaded module).
bool LimitAddressSpace(size_t extraBytes);

// Runs `body` in a forked child process that ends with its result (4 when
// it throws) and never returns into the test runner. Success when the child
// exits with 0; otherwise the failure says how it ended (its exit code, or
// the signal it died of).
::testing::AssertionResult InChildProcess(const std::function<int()>& body);

}  // namespace idxtest
