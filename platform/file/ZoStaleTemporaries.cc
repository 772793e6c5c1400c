#include "platform/file/ZoStaleTemporaries.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <limits>
#include <utility>
#include <vector>

#include "platform/base/FXErrorUtil.h"
#include "platform/file/CZoFile.h"
#include "platform/file/ZoFileSys.h"

namespace ZoStaleTemporaries {

namespace {

// Reads a decimal number of at most `maxDigits` digits from `pos`.
bool ReadNumber(const std::string& text, size_t& pos, size_t end, size_t maxDigits,
                unsigned long long& value) {
  value = 0;
  size_t digits = 0;
  while (pos < end && text[pos] >= '0' && text[pos] <= '9') {
    if (++digits > maxDigits) return false;
    value = value * 10 + static_cast<unsigned>(text[pos] - '0');
    ++pos;
  }
  return digits > 0;
}

// Names tried for a temporary: a taken one (a leftover of an earlier process
// of this pid) is followed by a few drawn at random.
constexpr int kTemporaryAttempts = 16;

// `number` without its leading digit (5 for 1000000005).
uint32_t WithoutLeadingDigit(uint32_t number) {
  uint32_t scale = 1;
  while (number / scale >= 10) scale *= 10;
  return number % scale;
}

}  // namespace

uint32_t RandomNameNumber() {
  uint32_t drawn = 0;
  if (::getrandom(&drawn, sizeof drawn, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof drawn)) {
    return drawn;
  }
  // The clock differs from one start of a process to the next, the address
  // with each start's layout; splitmix64's finaliser spreads them.
  uint64_t mixed =
      static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
      (static_cast<uint64_t>(ZoFileSys::ProcessId()) << 32) ^
      static_cast<uint64_t>(reinterpret_cast<uintptr_t>(&drawn));
  mixed ^= mixed >> 30;
  mixed *= 0xbf58476d1ce4e5b9ULL;
  mixed ^= mixed >> 27;
  mixed *= 0x94d049bb133111ebULL;
  mixed ^= mixed >> 31;
  return static_cast<uint32_t>(mixed);
}

CZoError CreateTemporary(const std::string& target, CZoFile& file, int mode,
                         const std::function<void()>& onTaken, std::string& path) {
  // Drawn at the first use, never during static initialisation.
  static std::atomic<uint32_t> counter{RandomNameNumber()};
  const std::string stem = target + ".tmp." + std::to_string(ZoFileSys::ProcessId()) + ".";
  CZoError error;
  for (int attempt = 0; attempt < kTemporaryAttempts; ++attempt) {
    uint32_t number = attempt == 0 ? counter.fetch_add(1) : RandomNameNumber();
    for (;;) {
      path = stem + std::to_string(number);
      error = file.Open(path.c_str(), CZoFile::kWriteOnly | CZoFile::kCreate | CZoFile::kExclusive,
                        mode);
      if (!error.IsError() || FXErrorUtil::GetErrNo(error) != ENAMETOOLONG || number < 10) break;
      number = WithoutLeadingDigit(number);
    }
    if (!error.IsError() || FXErrorUtil::GetErrNo(error) != EEXIST) return error;
    if (attempt == 0 && onTaken) onTaken();
  }
  return error;
}

pid_t Owner(const std::string& name, const std::string& prefix, const std::string& suffix) {
  if (name.size() <= prefix.size() + suffix.size()) return 0;
  if (name.compare(0, prefix.size(), prefix) != 0) return 0;
  if (name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) return 0;
  const size_t end = name.size() - suffix.size();
  size_t pos = prefix.size();
  unsigned long long pid = 0;
  unsigned long long counter = 0;
  if (!ReadNumber(name, pos, end, 10, pid) || pos >= end || name[pos] != '.') return 0;
  ++pos;
  if (!ReadNumber(name, pos, end, 10, counter) || pos != end) return 0;
  if (pid == 0 || pid > static_cast<unsigned long long>(std::numeric_limits<pid_t>::max())) {
    return 0;
  }
  return static_cast<pid_t>(pid);
}

size_t RemoveIn(int dirFd, const std::string& dirPath, const std::string& prefix,
                const std::string& suffix) {
  const int listFd = ZoFileSys::DupCloexec(dirFd, dirPath.c_str());
  if (listFd < 0) return 0;  // the write that follows reports what is wrong
  DIR* dir = ZoFileSys::FdOpenDir(listFd, dirPath.c_str());
  if (dir == nullptr) return 0;
  const pid_t self = ZoFileSys::ProcessId();
  std::vector<std::string> stale;
  for (;;) {
    struct dirent* entry = ZoFileSys::ReadDir(dir, dirPath.c_str());
    if (entry == nullptr) break;
    const std::string name = entry->d_name;
    const pid_t owner = Owner(name, prefix, suffix);
    if (owner == 0 || owner == self) continue;
    if (entry->d_type == DT_DIR) continue;
    if (::kill(owner, 0) == 0 || errno != ESRCH) continue;  // it runs, or cannot be told
    stale.push_back(name);
  }
  (void)ZoFileSys::CloseDir(dir, dirPath.c_str());  // only read from
  size_t removed = 0;
  for (const std::string& name : stale) {
    const std::string full = dirPath + "/" + name;
    // A directory of that name is refused by unlinkat; another writer may
    // have removed the file first. Either way nothing else is touched.
    if (ZoFileSys::UnlinkAt(dirFd, name.c_str(), 0, full.c_str()) == 0) ++removed;
  }
  return removed;
}

size_t RemoveIn(const std::string& dirPath, const std::string& prefix, const std::string& suffix) {
  int fd;
  do {
    fd = ZoFileSys::Open(dirPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return 0;
  const size_t removed = RemoveIn(fd, dirPath, prefix, suffix);
  (void)ZoFileSys::Close(fd, dirPath.c_str());  // only read from
  return removed;
}

bool RemoveIfAbandoned(int dirFd, const std::string& dirPath, const std::string& name, pid_t owner,
                       bool emptyOnly) {
  if (owner <= 0 || owner == ZoFileSys::ProcessId()) return false;
  if (::kill(owner, 0) == 0 || errno != ESRCH) return false;  // it runs, or cannot be told
  const std::string full = dirPath + "/" + name;
  // O_NONBLOCK: a FIFO put at the name must not block the open.
  const int fd = ZoFileSys::OpenAt(dirFd, name.c_str(),
                                   O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0, full.c_str());
  if (fd < 0) return false;
  bool removed = false;
  struct stat opened {};
  struct stat named {};
  if (ZoFileSys::Fstat(fd, &opened, full.c_str()) == 0 && S_ISREG(opened.st_mode) &&
      (!emptyOnly || opened.st_size == 0) &&
      ZoFileSys::Flock(fd, LOCK_EX | LOCK_NB, full.c_str()) == 0 &&
      // Still the file locked: the name was not replaced meanwhile.
      ZoFileSys::FstatAt(dirFd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW, full.c_str()) == 0 &&
      named.st_dev == opened.st_dev && named.st_ino == opened.st_ino) {
    removed = ZoFileSys::UnlinkAt(dirFd, name.c_str(), 0, full.c_str()) == 0;
  }
  (void)ZoFileSys::Close(fd, full.c_str());  // only read from; closing drops the lock
  return removed;
}

bool NoLocksHere(int error) {
  return error == ENOLCK || error == EOPNOTSUPP || error == ENOSYS || error == EINVAL;
}

WorkFileLock LockCreated(int fd, int dirFd, const char* name, const char* path,
                         struct stat* created, bool readOnly) {
  struct stat opened {};
  if (ZoFileSys::Fstat(fd, &opened, path) != 0) return WorkFileLock::kFailed;
  if (created != nullptr) *created = opened;
  int rc;
  do {
    rc = ZoFileSys::Flock(fd, LOCK_EX | LOCK_NB, path);
  } while (rc != 0 && errno == EINTR);
  bool locked = rc == 0;
  if (!locked) {
    // Only a clean-up that found the file by its name can hold its lock, and
    // it holds it to remove that name.
    if (errno == EWOULDBLOCK || errno == EAGAIN) return WorkFileLock::kNotOwn;
    if (!NoLocksHere(errno) && !(readOnly && errno == EBADF)) return WorkFileLock::kFailed;
  }
  struct stat named {};
  if (ZoFileSys::FstatAt(dirFd, name, &named, AT_SYMLINK_NOFOLLOW, path) != 0) {
    return errno == ENOENT ? WorkFileLock::kNotOwn : WorkFileLock::kFailed;
  }
  if (!S_ISREG(named.st_mode) || named.st_dev != opened.st_dev || named.st_ino != opened.st_ino) {
    return WorkFileLock::kNotOwn;
  }
  return locked ? WorkFileLock::kLocked : WorkFileLock::kNoLocks;
}

void RemoveIfStillCreated(int dirFd, const char* name, const char* path,
                          const struct stat& created) {
  const int saved = errno;
  struct stat named {};
  if (created.st_ino != 0 &&
      ZoFileSys::FstatAt(dirFd, name, &named, AT_SYMLINK_NOFOLLOW, path) == 0 &&
      named.st_dev == created.st_dev && named.st_ino == created.st_ino) {
    (void)ZoFileSys::UnlinkAt(dirFd, name, 0, path);
  }
  errno = saved;
}

size_t RemoveAbandonedIn(const std::string& dirPath, OwnerOf ownerOf, bool emptyOnly) {
  const std::string path = dirPath.empty() ? std::string(".") : dirPath;
  int dirFd;
  do {
    dirFd = ZoFileSys::Open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  } while (dirFd < 0 && errno == EINTR);
  if (dirFd < 0) return 0;  // the write that follows reports what is wrong
  std::vector<std::pair<std::string, pid_t>> candidates;
  const int listFd = ZoFileSys::DupCloexec(dirFd, path.c_str());
  DIR* dir = listFd < 0 ? nullptr : ZoFileSys::FdOpenDir(listFd, path.c_str());
  if (dir != nullptr) {
    for (;;) {
      struct dirent* entry = ZoFileSys::ReadDir(dir, path.c_str());
      if (entry == nullptr) break;
      if (entry->d_type == DT_DIR || entry->d_type == DT_LNK) continue;
      const std::string name = entry->d_name;
      const pid_t owner = ownerOf(name);
      if (owner > 0) candidates.emplace_back(name, owner);
    }
    (void)ZoFileSys::CloseDir(dir, path.c_str());  // only read from
  }
  size_t removed = 0;
  for (const auto& candidate : candidates) {
    if (RemoveIfAbandoned(dirFd, path, candidate.first, candidate.second, emptyOnly)) ++removed;
  }
  (void)ZoFileSys::Close(dirFd, path.c_str());  // only read from
  return removed;
}

}  // namespace ZoStaleTemporaries
