// The fault table behind ZoFileFaults: a ZoFileSystemWrapper installed
// through the file-system seam while a rule or tracking is active.
#include "tests/support/ZoFileFaults.h"

#include <fcntl.h>
#include <fnmatch.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "platform/file/ZoFileSys.h"

namespace {

using ZoFileFaults::Op;

// One registered rule with its counters. seen counts every call of the rule's op whose path
// matches; fired counts the calls inside the nth/times window that the rule acted on. A rule with
// `before` runs that action in its window and then lets the call go through.
struct ActiveRule {
  ZoFileFaults::Rule rule;
  unsigned seen = 0;
  unsigned fired = 0;
  std::function<void(const char*)> before;  // runs instead of a failure
};

// Per-path record for TrackUnsynced. syncedLength is the size last taken as on disk (at first open
// or after a successful fsync); dirty says whether a write or truncate has succeeded since.
struct SyncState {
  off_t syncedLength = 0;
  bool dirty = false;
};

// An empty pattern or "*" matches any call, even one with a null path. Otherwise fnmatch runs with
// no flags, so "*" also crosses "/": "*.idx" matches "/tmp/a/b.idx". A null path matches no other
// pattern.
bool Matches(const std::string& pattern, const char* path) {
  if (pattern.empty() || pattern == "*") return true;
  return path != nullptr && fnmatch(pattern.c_str(), path, 0) == 0;
}

// kPartial is given only for read and write rules marked partial. The call then goes ahead with
// its count cut to one byte.
enum class Verdict { kPass, kFail, kPartial };

// Sits between the platform's file calls and the file system it wraps. Each override asks Check
// for a verdict, then either fails with the rule's errno or forwards to target(), and after a
// success feeds the sync tracking. The table is public so that the ZoFileFaults functions below
// edit it under m_mutex.
class FaultingFileSystem final : public ZoFileSystemWrapper {
 public:
  explicit FaultingFileSystem(ZoFileSystem* target) : ZoFileSystemWrapper(target) {}

  // The table; guarded by m_mutex.
  std::mutex m_mutex;
  // Keyed by rule id. Ids only grow, so iteration visits rules in the order they were added and
  // the earliest rule in its window decides.
  std::map<int, ActiveRule> m_rules;
  int m_nextRuleId = 1;
  bool m_tracking = false;
  bool m_flockLikeNfs = false;
  // Filled only while m_tracking is on; emptied when tracking is switched off or by Clear.
  std::map<std::string, SyncState> m_sync;

  // Counts the call against every rule of its kind; the first rule whose
  // window covers this call decides. Sets errno on kFail.
  Verdict Check(Op op, const char* path, const char* otherPath = nullptr) {
    std::unique_lock<std::mutex> lock(m_mutex);
    std::function<void(const char*)> action;
    Verdict verdict = Verdict::kPass;
    int error = 0;
    // Every rule of this op whose pattern fits either path counts the call, even after an earlier
    // rule has decided, so Seen is exact for all rules. Example: nth 3 and times 2 give first 3,
    // and the window is calls 3 and 4. nth 0 is taken as 1, and times 0 means the window never
    // ends.
    for (auto& entry : m_rules) {
      ActiveRule& active = entry.second;
      if (active.rule.op != op) continue;
      if (!Matches(active.rule.pathPattern, path) && !Matches(active.rule.pathPattern, otherPath)) {
        continue;
      }
      const unsigned call = ++active.seen;
      const unsigned first = active.rule.nth == 0 ? 1 : active.rule.nth;
      const bool inWindow =
          call >= first && (active.rule.times == 0 || call < first + active.rule.times);
      // An action rule in its window counts as fired, but only the first such rule's action runs,
      // and it never fails the call.
      if (inWindow && active.before) {
        ++active.fired;
        if (!action) action = active.before;
      } else if (inWindow && verdict == Verdict::kPass) {
        ++active.fired;
        // A partial rule for any op other than read or write fails the call outright with its
        // error.
        if (active.rule.partial && (op == Op::kRead || op == Op::kWrite)) {
          verdict = Verdict::kPartial;
        } else {
          verdict = Verdict::kFail;
          error = active.rule.error;
        }
      }
    }
    // The lock is dropped before the action runs, so an action may make file calls through this
    // wrapper (which re-enter Check) or add rules without deadlocking on m_mutex. errno is set
    // last, so the action's own calls cannot overwrite it.
    lock.unlock();
    if (action) action(path);
    if (verdict == Verdict::kFail) errno = error;
    return verdict;
  }

  // Read under the lock because TrackUnsynced may change it from another thread.
  bool Tracking() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_tracking;
  }

  // First sight of a path: what is on disk now counts as synced.
  void NoteSeen(const char* path, int fd) {
    // Fstat goes straight to target(), so tracking never counts against or trips a kStat rule.
    // Only regular files are recorded, and emplace keeps an existing entry. A file seen at 100
    // bytes, written to 150 and reopened therefore keeps 100 as its synced length.
    if (path == nullptr || !Tracking()) return;
    struct stat st;
    if (target()->Fstat(fd, &st, path) != 0 || !S_ISREG(st.st_mode)) return;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_sync.emplace(path, SyncState{st.st_size, false});
  }

  void NoteWritten(const char* path) {
    if (path == nullptr || !Tracking()) return;
    std::lock_guard<std::mutex> lock(m_mutex);
    // A path never seen before (one opened through OpenAt, for instance) gets an entry here with
    // syncedLength 0. DropUnsyncedData would then cut that file to empty.
    m_sync[path].dirty = true;
  }

  void NoteSynced(const char* path, int fd) {
    if (path == nullptr || !Tracking()) return;
    struct stat st;
    if (target()->Fstat(fd, &st, path) != 0) return;
    std::lock_guard<std::mutex> lock(m_mutex);
    // After a successful fsync the current size becomes the synced length and the entry is clean,
    // whether or not the path was seen before.
    m_sync[path] = SyncState{st.st_size, false};
  }

  void NoteRenamed(const char* oldPath, const char* newPath) {
    if (!Tracking()) return;
    std::lock_guard<std::mutex> lock(m_mutex);
    auto found = m_sync.find(oldPath);
    // An untracked file renamed over a tracked path replaces what was there, so that path's record
    // is dropped.
    if (found == m_sync.end()) {
      m_sync.erase(newPath);
      return;
    }
    const SyncState state = found->second;
    m_sync.erase(found);
    // The record follows the file to its new name and overwrites any record the replaced target
    // had.
    m_sync[newPath] = state;
  }

  void NoteRemoved(const char* path) {
    if (path == nullptr || !Tracking()) return;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_sync.erase(path);
  }

  // Closes a descriptor that a failed call took over, keeping the injected errno.
  void Release(int fd, const char* path) {
    // Closing the real descriptor may set its own errno, but the caller must see the injected one.
    const int saved = errno;
    (void)target()->Close(fd, path);  // the failure reported is the injected one
    errno = saved;
  }

  int Open(const char* path, int flags, mode_t mode) override {
    // On an injected failure the real open never happens, so there is no descriptor to release.
    if (Check(Op::kOpen, path) == Verdict::kFail) return -1;
    const int fd = target()->Open(path, flags, mode);
    if (fd >= 0) NoteSeen(path, fd);
    return fd;
  }
  int OpenAt(int dirFd, const char* name, int flags, mode_t mode, const char* fullPath) override {
    // Checked against fullPath. A file opened this way is not recorded by NoteSeen.
    if (Check(Op::kOpen, fullPath) == Verdict::kFail) return -1;
    return target()->OpenAt(dirFd, name, flags, mode, fullPath);
  }
  int Close(int fd, const char* path) override {
    if (Check(Op::kClose, path) == Verdict::kFail) {
      // A failed close still releases the descriptor on Linux; do the same so
      // that an injected failure does not leak it.
      Release(fd, path);
      return -1;
    }
    return target()->Close(fd, path);
  }
  ssize_t Read(int fd, void* buffer, size_t count, const char* path) override {
    const Verdict verdict = Check(Op::kRead, path);
    if (verdict == Verdict::kFail) return -1;
    // Example: a 4096-byte read under a partial rule asks the target for 1 byte, so the caller
    // sees a short read and must loop.
    if (verdict == Verdict::kPartial && count > 1) count = 1;
    return target()->Read(fd, buffer, count, path);
  }
  ssize_t PRead(int fd, void* buffer, size_t count, off_t offset, const char* path) override {
    const Verdict verdict = Check(Op::kRead, path);
    if (verdict == Verdict::kFail) return -1;
    if (verdict == Verdict::kPartial && count > 1) count = 1;
    return target()->PRead(fd, buffer, count, offset, path);
  }
  ssize_t Write(int fd, const void* buffer, size_t count, const char* path) override {
    const Verdict verdict = Check(Op::kWrite, path);
    if (verdict == Verdict::kFail) return -1;
    if (verdict == Verdict::kPartial && count > 1) count = 1;
    const ssize_t written = target()->Write(fd, buffer, count, path);
    // Only a write that stored at least one byte marks the path dirty.
    if (written > 0) NoteWritten(path);
    return written;
  }
  ssize_t PWrite(int fd, const void* buffer, size_t count, off_t offset,
                 const char* path) override {
    const Verdict verdict = Check(Op::kWrite, path);
    if (verdict == Verdict::kFail) return -1;
    if (verdict == Verdict::kPartial && count > 1) count = 1;
    const ssize_t written = target()->PWrite(fd, buffer, count, offset, path);
    if (written > 0) NoteWritten(path);
    return written;
  }
  int Fsync(int fd, const char* path) override {
    if (Check(Op::kFsync, path) == Verdict::kFail) return -1;
    const int rc = target()->Fsync(fd, path);
    // Fsync and Fdatasync both count as kFsync, and only a successful one marks the path synced.
    if (rc == 0) NoteSynced(path, fd);
    return rc;
  }
  int Fdatasync(int fd, const char* path) override {
    if (Check(Op::kFsync, path) == Verdict::kFail) return -1;
    const int rc = target()->Fdatasync(fd, path);
    if (rc == 0) NoteSynced(path, fd);
    return rc;
  }
  int Ftruncate(int fd, off_t length, const char* path) override {
    // Truncation counts as kWrite, but only kFail stops it. A partial rule therefore fires here
    // and the truncate still runs whole.
    if (Check(Op::kWrite, path) == Verdict::kFail) return -1;
    const int rc = target()->Ftruncate(fd, length, path);
    if (rc == 0) NoteWritten(path);
    return rc;
  }
  int Flock(int fd, int operation, const char* path) override {
    if (Check(Op::kFlock, path) == Verdict::kFail) return -1;
    // The access mode is read with fcntl on the descriptor itself, outside the wrapped file
    // system. A read-only descriptor asking for LOCK_EX gets EBADF; every other request goes
    // through.
    bool likeNfs;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      likeNfs = m_flockLikeNfs;
    }
    // NFS takes an exclusive flock as a write lock of the whole file.
    if (likeNfs && (operation & LOCK_EX) != 0 && (::fcntl(fd, F_GETFL) & O_ACCMODE) == O_RDONLY) {
      errno = EBADF;
      return -1;
    }
    return target()->Flock(fd, operation, path);
  }
  int Fstat(int fd, struct stat* st, const char* path) override {
    if (Check(Op::kStat, path) == Verdict::kFail) return -1;
    return target()->Fstat(fd, st, path);
  }
  int Stat(const char* path, struct stat* st) override {
    if (Check(Op::kStat, path) == Verdict::kFail) return -1;
    return target()->Stat(path, st);
  }
  int Lstat(const char* path, struct stat* st) override {
    if (Check(Op::kStat, path) == Verdict::kFail) return -1;
    return target()->Lstat(path, st);
  }
  int FstatAt(int dirFd, const char* name, struct stat* st, int flags,
              const char* fullPath) override {
    if (Check(Op::kStat, fullPath) == Verdict::kFail) return -1;
    return target()->FstatAt(dirFd, name, st, flags, fullPath);
  }
  char* RealPath(const char* path, char* resolved) override {
    // RealPath counts as a kStat call and reports failure as nullptr.
    if (Check(Op::kStat, path) == Verdict::kFail) return nullptr;
    return target()->RealPath(path, resolved);
  }
  int Rename(const char* oldPath, const char* newPath) override {
    // A rename rule matches when either the old or the new path fits its pattern.
    if (Check(Op::kRename, oldPath, newPath) == Verdict::kFail) return -1;
    const int rc = target()->Rename(oldPath, newPath);
    if (rc == 0) NoteRenamed(oldPath, newPath);
    return rc;
  }
  int RenameNoReplaceAt(int dirFd, const char* oldName, const char* newName, const char* oldPath,
                        const char* newPath) override {
    if (Check(Op::kRename, oldPath, newPath) == Verdict::kFail) return -1;
    const int rc = target()->RenameNoReplaceAt(dirFd, oldName, newName, oldPath, newPath);
    if (rc == 0) NoteRenamed(oldPath, newPath);
    return rc;
  }
  int Unlink(const char* path) override {
    if (Check(Op::kUnlink, path) == Verdict::kFail) return -1;
    const int rc = target()->Unlink(path);
    if (rc == 0) NoteRemoved(path);
    return rc;
  }
  int UnlinkAt(int dirFd, const char* name, int flags, const char* fullPath) override {
    // Removing a directory through UnlinkAt counts as kRmdir, so one rmdir rule covers both Rmdir
    // and this form.
    const Op op = (flags & AT_REMOVEDIR) ? Op::kRmdir : Op::kUnlink;
    if (Check(op, fullPath) == Verdict::kFail) return -1;
    const int rc = target()->UnlinkAt(dirFd, name, flags, fullPath);
    if (rc == 0) NoteRemoved(fullPath);
    return rc;
  }
  int Mkdir(const char* path, mode_t mode) override {
    if (Check(Op::kMkdir, path) == Verdict::kFail) return -1;
    return target()->Mkdir(path, mode);
  }
  int Rmdir(const char* path) override {
    if (Check(Op::kRmdir, path) == Verdict::kFail) return -1;
    return target()->Rmdir(path);
  }
  int MkdirAt(int dirFd, const char* name, mode_t mode, const char* fullPath) override {
    if (Check(Op::kMkdir, fullPath) == Verdict::kFail) return -1;
    return target()->MkdirAt(dirFd, name, mode, fullPath);
  }
  int RenameAt(int oldDirFd, const char* oldName, int newDirFd, const char* newName,
               const char* oldFullPath, const char* newFullPath) override {
    if (Check(Op::kRename, oldFullPath, newFullPath) == Verdict::kFail) return -1;
    const int rc =
        target()->RenameAt(oldDirFd, oldName, newDirFd, newName, oldFullPath, newFullPath);
    // The record moves only when both full paths are known.
    if (rc == 0 && oldFullPath != nullptr && newFullPath != nullptr) {
      NoteRenamed(oldFullPath, newFullPath);
    }
    return rc;
  }
  char* Mkdtemp(char* pathTemplate) override {
    // The pattern is matched against the template while it still ends in its XXXXXX placeholder.
    if (Check(Op::kMkdir, pathTemplate) == Verdict::kFail) return nullptr;
    return target()->Mkdtemp(pathTemplate);
  }
  DIR* FdOpenDir(int fd, const char* path) override {
    // On an injected failure, the descriptor handed in is closed here, with the injected errno
    // kept.
    if (Check(Op::kOpen, path) == Verdict::kFail) {
      Release(fd, path);
      return nullptr;
    }
    return target()->FdOpenDir(fd, path);
  }
  struct dirent* ReadDir(DIR* dir, const char* path) override {
    // The injected failure returns nullptr with errno set, which a caller tells apart from the
    // directory's end only by errno.
    if (Check(Op::kRead, path) == Verdict::kFail) return nullptr;
    return target()->ReadDir(dir, path);
  }
  int CloseDir(DIR* dir, const char* path) override {
    if (Check(Op::kClose, path) == Verdict::kFail) {
      const int saved = errno;
      (void)target()->CloseDir(dir, path);  // released as a failed close would be
      errno = saved;
      return -1;
    }
    return target()->CloseDir(dir, path);
  }
  int StatVfs(const char* path, struct statvfs* st) override {
    if (Check(Op::kStat, path) == Verdict::kFail) return -1;
    return target()->StatVfs(path, st);
  }
};

// The installed wrapper, or null while no rule and no tracking is active.
// Guarded by g_installMutex; a wrapper once made is kept for the process, so
// that a call still in flight through it when Clear() runs stays valid.
std::mutex g_installMutex;
FaultingFileSystem* g_faults = nullptr;
ZoFileSystem* g_previous = nullptr;

// On first use, creates the wrapper around the file system ZoFileSys::Default() gives at that
// moment. After Clear, the same object is installed again with that first target. Install returns
// the file system it replaced, which is kept in g_previous for Clear.
FaultingFileSystem& Installed() {
  std::lock_guard<std::mutex> lock(g_installMutex);
  if (g_faults == nullptr) {
    static FaultingFileSystem* kept = nullptr;
    if (kept == nullptr) kept = new FaultingFileSystem(ZoFileSys::Default());
    g_faults = kept;
    g_previous = ZoFileSys::Install(g_faults);
  }
  return *g_faults;
}

}  // namespace

namespace ZoFileFaults {

// Rules get ids 1, 2, 3 and so on. Clear empties the table but leaves m_nextRuleId alone, so an id
// is never reused within the process.
int Add(const Rule& rule) {
  FaultingFileSystem& faults = Installed();
  std::lock_guard<std::mutex> lock(faults.m_mutex);
  const int id = faults.m_nextRuleId++;
  faults.m_rules[id] = ActiveRule{rule, 0, 0, nullptr};
  return id;
}

// An action rule: within its window, starting at the nth matching call, `action` runs with the
// call's path before the call proceeds. The window's length is Rule's default times.
int RunBefore(Op op, const std::string& pathPattern, unsigned nth,
              std::function<void(const char* path)> action) {
  Rule rule;
  rule.op = op;
  rule.pathPattern = pathPattern;
  rule.nth = nth;
  FaultingFileSystem& faults = Installed();
  std::lock_guard<std::mutex> lock(faults.m_mutex);
  const int id = faults.m_nextRuleId++;
  faults.m_rules[id] = ActiveRule{rule, 0, 0, std::move(action)};
  return id;
}

// nth keeps Rule's default. With times 0, every matching call from the first on fails with
// `error`.
int FailCalls(Op op, const std::string& pathPattern, int error, unsigned times) {
  Rule rule;
  rule.op = op;
  rule.pathPattern = pathPattern;
  rule.error = error;
  rule.times = times;
  return Add(rule);
}

// After Clear the counters are gone, and this answers 0, as it does for an unknown id.
unsigned Fired(int ruleId) {
  std::lock_guard<std::mutex> install(g_installMutex);
  if (g_faults == nullptr) return 0;
  std::lock_guard<std::mutex> lock(g_faults->m_mutex);
  auto found = g_faults->m_rules.find(ruleId);
  return found == g_faults->m_rules.end() ? 0 : found->second.fired;
}

unsigned Seen(int ruleId) {
  std::lock_guard<std::mutex> install(g_installMutex);
  if (g_faults == nullptr) return 0;
  std::lock_guard<std::mutex> lock(g_faults->m_mutex);
  auto found = g_faults->m_rules.find(ruleId);
  return found == g_faults->m_rules.end() ? 0 : found->second.seen;
}

void Clear() {
  // Takes g_installMutex before the table's mutex, the same order Fired, Seen and DropUnsyncedData
  // use, so these cannot deadlock one another. The wrapper object itself stays alive for calls
  // still running through it.
  std::lock_guard<std::mutex> install(g_installMutex);
  if (g_faults == nullptr) return;
  {
    std::lock_guard<std::mutex> lock(g_faults->m_mutex);
    g_faults->m_rules.clear();
    g_faults->m_tracking = false;
    g_faults->m_flockLikeNfs = false;
    g_faults->m_sync.clear();
  }
  (void)ZoFileSys::Install(g_previous);  // the wrapper replaced is ours
  g_faults = nullptr;
  g_previous = nullptr;
}

// Installs the wrapper if needed, so even FlockLikeNfs(false) leaves it in place until Clear.
void FlockLikeNfs(bool on) {
  FaultingFileSystem& faults = Installed();
  std::lock_guard<std::mutex> lock(faults.m_mutex);
  faults.m_flockLikeNfs = on;
}

// Switching off forgets every record. Switching on starts empty, so only files opened, written or
// synced from then on are tracked.
void TrackUnsynced(bool on) {
  FaultingFileSystem& faults = Installed();
  std::lock_guard<std::mutex> lock(faults.m_mutex);
  faults.m_tracking = on;
  if (!on) faults.m_sync.clear();
}

// Acts out a crash for unsynced data. Each dirty file is cut back to its synced length with
// ::truncate directly, outside every rule. Only the length is restored: bytes overwritten inside
// it stay as written. Example: synced at 100 bytes and written to 150, the file is truncated to
// 100, and the count is 1.
unsigned DropUnsyncedData() {
  std::lock_guard<std::mutex> install(g_installMutex);
  if (g_faults == nullptr) return 0;
  std::lock_guard<std::mutex> lock(g_faults->m_mutex);
  unsigned cut = 0;
  for (auto& entry : g_faults->m_sync) {
    if (!entry.second.dirty) continue;
    // Best effort: a file removed since is simply gone.
    if (::truncate(entry.first.c_str(), entry.second.syncedLength) == 0) ++cut;
    // Marked clean even when truncate failed, so a second call does not try that file again.
    entry.second.dirty = false;
  }
  return cut;
}

}  // namespace ZoFileFaults
