#include "platform/file/ZoFileSys.h"

#include <fcntl.h>
#include <fnmatch.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/file/ZoFileFaults.h"

namespace {

using ZoFileFaults::Op;

struct ActiveRule {
  ZoFileFaults::Rule rule;
  unsigned seen = 0;
  unsigned fired = 0;
};

struct SyncState {
  off_t syncedLength = 0;
  bool dirty = false;
};

// The fault table. `g_armed` is true while a rule exists or tracking is on,
// so that an unarmed call never takes the lock.
std::atomic<bool> g_armed{false};
std::mutex g_mutex;
std::map<int, ActiveRule> g_rules;
int g_nextRuleId = 1;
bool g_tracking = false;
std::map<std::string, SyncState> g_sync;

void UpdateArmedLocked() {
  g_armed.store(!g_rules.empty() || g_tracking, std::memory_order_release);
}

bool Matches(const std::string& pattern, const char* path) {
  if (pattern.empty() || pattern == "*") return true;
  return path != nullptr && fnmatch(pattern.c_str(), path, 0) == 0;
}

enum class Verdict { kPass, kFail, kPartial };

// Counts the call against every rule of its kind; the first rule whose window
// covers this call decides. Sets errno on kFail.
Verdict Check(Op op, const char* path, const char* otherPath = nullptr) {
  if (!g_armed.load(std::memory_order_acquire)) return Verdict::kPass;
  std::lock_guard<std::mutex> lock(g_mutex);
  Verdict verdict = Verdict::kPass;
  int error = 0;
  for (auto& entry : g_rules) {
    ActiveRule& active = entry.second;
    if (active.rule.op != op) continue;
    if (!Matches(active.rule.pathPattern, path) && !Matches(active.rule.pathPattern, otherPath)) {
      continue;
    }
    const unsigned call = ++active.seen;
    const unsigned first = active.rule.nth == 0 ? 1 : active.rule.nth;
    const bool inWindow =
        call >= first && (active.rule.times == 0 || call < first + active.rule.times);
    if (inWindow && verdict == Verdict::kPass) {
      ++active.fired;
      if (active.rule.partial && (op == Op::kRead || op == Op::kWrite)) {
        verdict = Verdict::kPartial;
      } else {
        verdict = Verdict::kFail;
        error = active.rule.error;
      }
    }
  }
  if (verdict == Verdict::kFail) errno = error;
  return verdict;
}

bool Tracking() {
  if (!g_armed.load(std::memory_order_acquire)) return false;
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_tracking;
}

// First sight of a path: what is on disk now counts as synced.
void NoteSeen(const char* path, int fd) {
  if (path == nullptr || !Tracking()) return;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return;
  std::lock_guard<std::mutex> lock(g_mutex);
  g_sync.emplace(path, SyncState{st.st_size, false});
}

void NoteWritten(const char* path) {
  if (path == nullptr || !Tracking()) return;
  std::lock_guard<std::mutex> lock(g_mutex);
  g_sync[path].dirty = true;
}

void NoteSynced(const char* path, int fd) {
  if (path == nullptr || !Tracking()) return;
  struct stat st;
  if (::fstat(fd, &st) != 0) return;
  std::lock_guard<std::mutex> lock(g_mutex);
  g_sync[path] = SyncState{st.st_size, false};
}

void NoteRenamed(const char* oldPath, const char* newPath) {
  if (!Tracking()) return;
  std::lock_guard<std::mutex> lock(g_mutex);
  auto found = g_sync.find(oldPath);
  if (found == g_sync.end()) {
    g_sync.erase(newPath);
    return;
  }
  const SyncState state = found->second;
  g_sync.erase(found);
  g_sync[newPath] = state;
}

void NoteRemoved(const char* path) {
  if (path == nullptr || !Tracking()) return;
  std::lock_guard<std::mutex> lock(g_mutex);
  g_sync.erase(path);
}

}  // namespace

namespace ZoFileFaults {

int Add(const Rule& rule) {
  std::lock_guard<std::mutex> lock(g_mutex);
  const int id = g_nextRuleId++;
  g_rules[id] = ActiveRule{rule, 0, 0};
  UpdateArmedLocked();
  return id;
}

unsigned Fired(int ruleId) {
  std::lock_guard<std::mutex> lock(g_mutex);
  auto found = g_rules.find(ruleId);
  return found == g_rules.end() ? 0 : found->second.fired;
}

unsigned Seen(int ruleId) {
  std::lock_guard<std::mutex> lock(g_mutex);
  auto found = g_rules.find(ruleId);
  return found == g_rules.end() ? 0 : found->second.seen;
}

void Clear() {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_rules.clear();
  g_tracking = false;
  g_sync.clear();
  UpdateArmedLocked();
}

void TrackUnsynced(bool on) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_tracking = on;
  if (!on) g_sync.clear();
  UpdateArmedLocked();
}

unsigned DropUnsyncedData() {
  std::lock_guard<std::mutex> lock(g_mutex);
  unsigned cut = 0;
  for (auto& entry : g_sync) {
    if (!entry.second.dirty) continue;
    // Best effort: a file removed since is simply gone.
    if (::truncate(entry.first.c_str(), entry.second.syncedLength) == 0) ++cut;
    entry.second.dirty = false;
  }
  return cut;
}

}  // namespace ZoFileFaults

namespace ZoFileSys {

int Open(const char* path, int flags, mode_t mode) {
  if (Check(Op::kOpen, path) == Verdict::kFail) return -1;
  const int fd = ::open(path, flags, mode);
  if (fd >= 0) NoteSeen(path, fd);
  return fd;
}

int OpenAt(int dirFd, const char* name, int flags, mode_t mode, const char* fullPath) {
  if (Check(Op::kOpen, fullPath) == Verdict::kFail) return -1;
  return ::openat(dirFd, name, flags, mode);
}

int Close(int fd, const char* path) {
  if (Check(Op::kClose, path) == Verdict::kFail) {
    // A failed close still releases the descriptor on Linux; do the same so
    // that an injected failure does not leak it.
    const int saved = errno;
    (void)::close(fd);
    errno = saved;
    return -1;
  }
  return ::close(fd);
}

int DupCloexec(int fd, const char* /*path*/) {
  // Not a fault point: the open of the directory it copies already was.
  return ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
}

ssize_t Read(int fd, void* buffer, size_t count, const char* path) {
  const Verdict verdict = Check(Op::kRead, path);
  if (verdict == Verdict::kFail) return -1;
  if (verdict == Verdict::kPartial && count > 1) count = 1;
  return ::read(fd, buffer, count);
}

ssize_t PRead(int fd, void* buffer, size_t count, off_t offset, const char* path) {
  const Verdict verdict = Check(Op::kRead, path);
  if (verdict == Verdict::kFail) return -1;
  if (verdict == Verdict::kPartial && count > 1) count = 1;
  return ::pread(fd, buffer, count, offset);
}

ssize_t Write(int fd, const void* buffer, size_t count, const char* path) {
  const Verdict verdict = Check(Op::kWrite, path);
  if (verdict == Verdict::kFail) return -1;
  if (verdict == Verdict::kPartial && count > 1) count = 1;
  const ssize_t written = ::write(fd, buffer, count);
  if (written > 0) NoteWritten(path);
  return written;
}

ssize_t PWrite(int fd, const void* buffer, size_t count, off_t offset, const char* path) {
  const Verdict verdict = Check(Op::kWrite, path);
  if (verdict == Verdict::kFail) return -1;
  if (verdict == Verdict::kPartial && count > 1) count = 1;
  const ssize_t written = ::pwrite(fd, buffer, count, offset);
  if (written > 0) NoteWritten(path);
  return written;
}

off_t LSeek(int fd, off_t offset, int whence, const char* /*path*/) {
  return ::lseek(fd, offset, whence);
}

int Fsync(int fd, const char* path) {
  if (Check(Op::kFsync, path) == Verdict::kFail) return -1;
  const int rc = ::fsync(fd);
  if (rc == 0) NoteSynced(path, fd);
  return rc;
}

int Fdatasync(int fd, const char* path) {
  if (Check(Op::kFsync, path) == Verdict::kFail) return -1;
  const int rc = ::fdatasync(fd);
  if (rc == 0) NoteSynced(path, fd);
  return rc;
}

int Ftruncate(int fd, off_t length, const char* path) {
  if (Check(Op::kWrite, path) == Verdict::kFail) return -1;
  const int rc = ::ftruncate(fd, length);
  if (rc == 0) NoteWritten(path);
  return rc;
}

int Fstat(int fd, struct stat* st, const char* path) {
  if (Check(Op::kStat, path) == Verdict::kFail) return -1;
  return ::fstat(fd, st);
}

int Flock(int fd, int operation, const char* /*path*/) { return ::flock(fd, operation); }

int SetStatusFlags(int fd, int flags, const char* /*path*/) { return ::fcntl(fd, F_SETFL, flags); }

int Stat(const char* path, struct stat* st) {
  if (Check(Op::kStat, path) == Verdict::kFail) return -1;
  return ::stat(path, st);
}

int Lstat(const char* path, struct stat* st) {
  if (Check(Op::kStat, path) == Verdict::kFail) return -1;
  return ::lstat(path, st);
}

int FstatAt(int dirFd, const char* name, struct stat* st, int flags, const char* fullPath) {
  if (Check(Op::kStat, fullPath) == Verdict::kFail) return -1;
  return ::fstatat(dirFd, name, st, flags);
}

int Rename(const char* oldPath, const char* newPath) {
  if (Check(Op::kRename, oldPath, newPath) == Verdict::kFail) return -1;
  const int rc = ::rename(oldPath, newPath);
  if (rc == 0) NoteRenamed(oldPath, newPath);
  return rc;
}

int Unlink(const char* path) {
  if (Check(Op::kUnlink, path) == Verdict::kFail) return -1;
  const int rc = ::unlink(path);
  if (rc == 0) NoteRemoved(path);
  return rc;
}

int UnlinkAt(int dirFd, const char* name, int flags, const char* fullPath) {
  const Op op = (flags & AT_REMOVEDIR) ? Op::kRmdir : Op::kUnlink;
  if (Check(op, fullPath) == Verdict::kFail) return -1;
  const int rc = ::unlinkat(dirFd, name, flags);
  if (rc == 0) NoteRemoved(fullPath);
  return rc;
}

int Mkdir(const char* path, mode_t mode) {
  if (Check(Op::kMkdir, path) == Verdict::kFail) return -1;
  return ::mkdir(path, mode);
}

int Rmdir(const char* path) {
  if (Check(Op::kRmdir, path) == Verdict::kFail) return -1;
  return ::rmdir(path);
}

int MkdirAt(int dirFd, const char* name, mode_t mode, const char* fullPath) {
  if (Check(Op::kMkdir, fullPath) == Verdict::kFail) return -1;
  return ::mkdirat(dirFd, name, mode);
}

int RenameAt(int oldDirFd, const char* oldName, int newDirFd, const char* newName,
             const char* oldFullPath, const char* newFullPath) {
  if (Check(Op::kRename, oldFullPath, newFullPath) == Verdict::kFail) return -1;
  const int rc = ::renameat(oldDirFd, oldName, newDirFd, newName);
  if (rc == 0 && oldFullPath != nullptr && newFullPath != nullptr) {
    NoteRenamed(oldFullPath, newFullPath);
  }
  return rc;
}

char* Mkdtemp(char* pathTemplate) {
  if (Check(Op::kMkdir, pathTemplate) == Verdict::kFail) return nullptr;
  return ::mkdtemp(pathTemplate);
}

DIR* FdOpenDir(int fd, const char* path) {
  if (Check(Op::kOpen, path) == Verdict::kFail) {
    const int saved = errno;
    (void)::close(fd);
    errno = saved;
    return nullptr;
  }
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    const int saved = errno;
    (void)::close(fd);
    errno = saved;
  }
  return dir;
}

struct dirent* ReadDir(DIR* dir, const char* path) {
  if (Check(Op::kRead, path) == Verdict::kFail) return nullptr;
  errno = 0;
  return ::readdir(dir);
}

int CloseDir(DIR* dir, const char* path) {
  if (Check(Op::kClose, path) == Verdict::kFail) {
    const int saved = errno;
    (void)::closedir(dir);
    errno = saved;
    return -1;
  }
  return ::closedir(dir);
}

int StatVfs(const char* path, struct statvfs* st) {
  if (Check(Op::kStat, path) == Verdict::kFail) return -1;
  return ::statvfs(path, st);
}

}  // namespace ZoFileSys
