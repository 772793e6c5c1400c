// ZoFileFaults: fault injection into the platform's file-system calls, for
// tests. While a rule or tracking is active, a wrapper around the real calls
// is installed through the file-system seam (platform/file/ZoFileSys.h), so
// every file the platform touches (file objects, settings store, debug log,
// text files) can be failed; Clear() puts the previous file system back.
//
// A rule makes the k-th call of one kind whose path matches a pattern fail
// with a chosen errno (or, for writes and reads, transfer a single byte, to
// exercise the loops over partial transfers), or run an action of the
// test's just before it (another process's move at that moment). Patterns
// are fnmatch(3) patterns without FNM_PATHNAME, so "*" also matches "/":
// "*/Stream.cmt*" matches every path that contains "/Stream.cmt". A rename
// matches when either of its two paths matches.
//
// Unsynced data: with TrackUnsynced(true) the layer remembers, per path, the
// length of the file at its last fsync/fdatasync (or when it was first seen).
// DropUnsyncedData() then cuts every file written since back to that length,
// as a crash of the machine would lose the bytes still in the page cache.
// It models appends (what our writers do); bytes overwritten inside the
// synced length are not restored, and renames count as durable at once.
//
// Rules and tracking are process-wide. Tests hold a ZoFileFaults::Scope so
// that nothing leaks into the next test.
//
// Thread contract: safe for concurrent access.
#pragma once

#include <cerrno>
#include <functional>
#include <string>

namespace ZoFileFaults {

enum class Op {
  kOpen,   // open, openat, opendir, copy's opens
  kRead,   // read, pread, readdir
  kWrite,  // write, pwrite, ftruncate
  kFsync,  // fsync, fdatasync
  kClose,  // close, closedir
  kRename,
  kUnlink,  // unlink, unlinkat
  kMkdir,
  kRmdir,
  kStat,  // stat, lstat, fstat, fstatat, statvfs
  kFlock,
};

struct Rule {
  Op op = Op::kOpen;
  std::string pathPattern = "*";
  unsigned nth = 1;      // the first matching call that fails (1 = the first)
  unsigned times = 1;    // how many calls in a row fail; 0 = every one from nth on
  int error = EIO;       // errno of the failed call
  bool partial = false;  // kRead/kWrite only: transfer one byte instead of failing
};

// Adds a rule; returns its id. Counting starts at the Add.
int Add(const Rule& rule);
// Adds a rule that runs `action` (with the call's path, outside the table's
// lock; what it does goes to the real file system, unseen by the rules)
// just before the `nth` matching call of `op`, which then goes on; returns
// its id.
int RunBefore(Op op, const std::string& pathPattern, unsigned nth,
              std::function<void(const char* path)> action);
// Adds a rule that fails the first matching call of `op` with `error`, and
// the `times` - 1 after it (0: every one); returns its id.
int FailCalls(Op op, const std::string& pathPattern, int error = EIO, unsigned times = 1);
// How many calls this rule has failed (or shortened) so far.
unsigned Fired(int ruleId);
// How many calls of this kind matched the rule's pattern so far.
unsigned Seen(int ruleId);
// While on, an exclusive flock through a descriptor not open for writing
// fails with EBADF, as on NFS, whose clients take a flock as a byte-range
// lock of the whole file (an exclusive one is a write lock).
void FlockLikeNfs(bool on);

// Removes every rule and stops tracking.
void Clear();

void TrackUnsynced(bool on);
// Cuts every file written since its last sync back to its synced length.
// Returns how many files were cut.
unsigned DropUnsyncedData();

// Clears all rules and tracking when it goes out of scope (and on entry).
class Scope {
 public:
  Scope() { Clear(); }
  ~Scope() { Clear(); }
  Scope(const Scope&) = delete;
  Scope& operator=(const Scope&) = delete;
};

}  // namespace ZoFileFaults
