// ZoStaleTemporaries: the temporary files of writers that died.
//
// A writer that replaces a file through a temporary one (CZoAtomicReplace,
// the archive extractor) names that file "<prefix><pid>.<n><suffix>", the
// pid and n in decimal. A writer that dies between creating it and renaming
// it leaves it behind; the next writer in that directory removes every such
// file whose process no longer runs (kill(pid, 0) answers ESRCH), so crashes
// do not pile them up. Files of this process, of a process that runs or
// whose state cannot be told (EPERM), directories and every other name stay.
// A pid namespace that another writer of the same directory does not share
// could make a live writer's file look stale; that writer's rename then
// fails and its target stays as it was.
//
// Work files held under a lock. A writer that streams a large file beside
// the one it replaces (a download) holds a flock on its work file for the
// file's life; such a file is removed only when proven abandoned: the pid
// its name gives no longer runs (ESRCH) and no one holds that lock. The lock
// covers what the pid alone cannot tell: a writer of another pid namespace,
// or a pid that was reused. Only a regular file is removed, never through a
// link, and only while its name still holds the file that was locked.
//
// Between a work file's creation and its lock, a clean-up that cannot see
// the writer's pid (another pid namespace sharing the folder) may prove it
// abandoned and remove it, and a writer of a third namespace may create the
// same name. So a writer takes the lock with LockCreated, which also checks
// that the name still holds the very file the writer created; when it does
// not, the writer closes that file, leaves the name alone and creates
// another: it never writes into, renames or removes a file it did not make.
//
// Where the file system keeps no locks (flock answers ENOLCK, as an NFS
// mount whose lock service does not answer, EOPNOTSUPP, ENOSYS or EINVAL),
// a writer goes on without the lock. Such a file is never proven abandoned:
// every clean-up's own flock fails the same way, so the file stays while its
// writer lives, and stays after a killed writer too (the clean-up keeps
// what it cannot prove). On NFS a killed writer's file stays also where
// locks work: a clean-up locks through a read-only descriptor (it never
// writes), and NFS takes an exclusive flock as a write lock, refused there.
// Each later clean-up of the folder tries each such file again (an open, a
// flock and a close).
//
// Internal to platform/ and not installed.
//
// Thread contract: stateless; safe for concurrent access.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/base/CZoError.h"

class CZoFile;

namespace ZoStaleTemporaries {

// A number for a temporary name, drawn at random. A process starts its
// names' numbers there, not at 0: a process always of the same pid (pid 1 of
// a container) would otherwise meet, at its first names, the files an
// earlier process of that pid left when killed, which no sweep removes
// (from inside they are this process's own, from outside their pid runs).
// Within the 10 digits Owner reads. Drawn without blocking (getrandom);
// where the kernel has no random bytes to give yet, or no getrandom, it is
// mixed from the clock, the pid and an address.
uint32_t RandomNameNumber();

// Creates a temporary file "<target>.tmp.<pid>.<n>" beside `target`,
// exclusively, for writing, with `mode`, and opens `file` on it. n is the
// next number of a process-wide counter that starts at RandomNameNumber; a
// name found taken (EEXIST) is followed by numbers drawn at random, 16 names
// in all, `onTaken` (when set) called once at the first one taken. A name
// the file system refuses as too long (ENAMETOOLONG) is tried again with
// n's leading digit dropped, down to one digit: a target whose name leaves
// room for a small number only gets its temporary as when every process
// counted from 0. Answers the last open's outcome; `path` holds the name it
// was given.
CZoError CreateTemporary(const std::string& target, CZoFile& file, int mode,
                         const std::function<void()>& onTaken, std::string& path);

// The process id in `name` when it is "<prefix><pid>.<n><suffix>" (at most
// 10 digits each, pid above 0), else 0.
pid_t Owner(const std::string& name, const std::string& prefix, const std::string& suffix);

// Removes the stale files of that form from the directory open at `dirFd`
// (`dirPath` names it in the file seam's calls and errors). Best effort:
// nothing found, or nothing removable, is no failure. Returns how many were
// removed.
size_t RemoveIn(int dirFd, const std::string& dirPath, const std::string& prefix,
                const std::string& suffix);
// The same for the directory at `dirPath`, opened as named.
size_t RemoveIn(const std::string& dirPath, const std::string& prefix, const std::string& suffix);

// Removes `name` in the directory open at `dirFd` when it is an abandoned
// work file of `owner` (above); with `emptyOnly`, only when it holds no
// bytes. A file of this process, of a process that runs or whose state
// cannot be told, one that is locked, and anything but a regular file stay.
// True when removed.
bool RemoveIfAbandoned(int dirFd, const std::string& dirPath, const std::string& name, pid_t owner,
                       bool emptyOnly = false);

// What LockCreated found.
enum class WorkFileLock {
  kLocked,   // locked, and the name still holds that regular file
  kNoLocks,  // the file system keeps no locks; the name still holds the file
  kNotOwn,   // the name holds another file or nothing, or a clean-up holds
             // the lock: the file is not the writer's any more
  kFailed,   // the lock or a look failed otherwise (errno set)
};

// Locks (flock LOCK_EX|LOCK_NB) the work file open at `fd` that the writer
// has just created at `name` in the directory open at `dirFd` (AT_FDCWD with
// `name` a path; `path` names it for the seam's calls), then checks that the
// name itself (a link is not followed) is still that regular file: same
// device and inode. On kNotOwn the writer closes `fd` and tries another name;
// on kFailed it fails as it would have without the check. `created`, when
// not null, receives the status of the file open at `fd`. With `readOnly`
// (`fd` is open for reading only) an exclusive flock refused with EBADF
// (NFS takes it as a write lock) counts as no locks (kNoLocks): a clean-up
// locks through such a descriptor too and is refused alike, so it can
// never prove the file abandoned.
WorkFileLock LockCreated(int fd, int dirFd, const char* name, const char* path,
                         struct stat* created = nullptr, bool readOnly = false);

// Removes `name` in the directory open at `dirFd` (AT_FDCWD with `name` a
// path) only while it still holds the file `created` describes, as
// LockCreated filled it; a link is not followed. For a writer whose lock
// failed (kFailed) before it wrote anything. errno is kept.
void RemoveIfStillCreated(int dirFd, const char* name, const char* path,
                          const struct stat& created);

// Whether a flock that failed with `error` failed because the file system
// keeps no locks.
bool NoLocksHere(int error);

// The writer's pid that a work file's name gives; 0 for any other name.
using OwnerOf = pid_t (*)(const std::string& name);

// Removes the abandoned work files in the directory at `dirPath` (opened as
// named; "" is the current directory) whose names `ownerOf` gives a writer
// for. Best effort, like RemoveIn. Returns how many were removed.
size_t RemoveAbandonedIn(const std::string& dirPath, OwnerOf ownerOf, bool emptyOnly = false);

}  // namespace ZoStaleTemporaries
