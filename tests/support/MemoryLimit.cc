/*
 * Runs test code in a forked child whose address space can be capped at what it already maps plus
 * a margin, so an allocation really fails there and not in the test runner. The parent reads the
 * child's end back as a gtest assertion result.
 */
#include "tests/support/MemoryLimit.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

namespace idxtest {

bool LimitAddressSpace(size_t extraBytes) {
  long pages = 0;
  std::ifstream statm("/proc/self/statm");
  if (!(statm >> pages)) return false;
  // The first field of statm is the total program size in pages. For example, 5000 pages of 4096
  // bytes plus 1048576 extra bytes gives a limit of 21528576.
  const rlim_t limit = static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) +
                       static_cast<rlim_t>(extraBytes);
  // Soft and hard limits are equal, so the child cannot raise the bound again.
  const rlimit bound{limit, limit};
  return ::setrlimit(RLIMIT_AS, &bound) == 0;
}

::testing::AssertionResult InChildProcess(const std::function<int()>& body) {
  const pid_t child = ::fork();
  if (child < 0) return ::testing::AssertionFailure() << "fork failed";
  if (child == 0) {
    int result = 4;  // an exception out of the code under test
    try {
      result = body();
    } catch (...) {
    }
    ::_exit(result);  // never back into the test runner
  }
  int status = 0;
  if (::waitpid(child, &status, 0) != child) {
    return ::testing::AssertionFailure() << "the child process could not be waited for";
  }
  if (WIFSIGNALED(status)) {
    return ::testing::AssertionFailure() << "the child died of signal " << WTERMSIG(status);
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return ::testing::AssertionFailure() << "the child exited with " << WEXITSTATUS(status);
  }
  return ::testing::AssertionSuccess();
}

}  // namespace idxtest
