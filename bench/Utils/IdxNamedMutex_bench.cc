// Uncontended named-mutex lock and unlock: one flock(LOCK_EX|LOCK_NB) and one
// flock(LOCK_UN) on a file kept open, against the same two system calls made
// directly. The first lock of a mutex object also creates and opens its file;
// BM_NamedMutexLockScope measures that path (what IdxNamedMutexLock around a
// ".dbInfo" access costs).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "Utils/IdxNamedMutex.h"
#include "platform/base/PlatformRoot.h"

namespace {

using I2::Utils::IdxNamedMutex;
using I2::Utils::IdxNamedMutexLock;

// A private platform root for the run, so that no real locks/ is touched.
const std::string& BenchRoot() {
  static const std::string root = [] {
    char pattern[] = "/tmp/idx_mutex_bench.XXXXXX";
    const char* made = ::mkdtemp(pattern);
    std::string path = made != nullptr ? made : "/tmp";
    PlatformRoot::SetForTesting(path + "/platform");
    return path;
  }();
  return root;
}

void BM_NamedMutexLockUnlock(benchmark::State& state) {
  (void)BenchRoot();
  IdxNamedMutex mutex("benchLock");
  for (auto _ : state) {
    if (!mutex.lock(30)) state.SkipWithError("lock failed");
    mutex.unlock();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_NamedMutexLockUnlock);

void BM_NamedMutexLockScope(benchmark::State& state) {
  (void)BenchRoot();
  for (auto _ : state) {
    IdxNamedMutexLock lock("dataicJxIdxDBabc", 30);
    if (!lock.isLocked()) state.SkipWithError("lock failed");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_NamedMutexLockScope);

// The reference: the two system calls alone.
void BM_RawFlockPair(benchmark::State& state) {
  const std::string path = BenchRoot() + "/raw.lock";
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    state.SkipWithError("open failed");
    return;
  }
  for (auto _ : state) {
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) state.SkipWithError("flock failed");
    ::flock(fd, LOCK_UN);
  }
  ::close(fd);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RawFlockPair);

}  // namespace
