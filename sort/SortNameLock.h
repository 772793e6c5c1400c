// SortNameLock: the lock that makes a sort the owner of its name in its
// directory, "<dir>/<name>_lock" (SortFileFormat::kLockSuffix), held with an
// exclusive flock for the sort's whole life.
//
// Only the holder may remove files of the name (partition and merged files
// an earlier sort left behind), so no sort ever removes a live sort's files:
// a second sort of the name, in another thread or another process, finds the
// lock held and does not start. The kernel drops the lock when its holder
// dies, however it dies (kill -9 included), so the files of a dead sort are
// removed by the next sort of its name.
//
// Take opens the lock file (created owner-only if missing, never through a
// link and without blocking: CZoFile refuses anything but a regular file, so
// a link, a directory or a FIFO at the path is kNotTaken and stays as it
// is) and takes flock(LOCK_EX|LOCK_NB) on it; two descriptors exclude each
// other also within one process. The file is opened for writing, though
// nothing is written, as NFS grants an exclusive flock only through such a
// descriptor; one this process may not open so (EACCES, EPERM, EROFS,
// ETXTBSY: a lock file made under a umask that took the owner's write bit,
// another user's, a read-only mount) is opened read-only as before, and on
// NFS then cannot be locked (kNotTaken). Where the lock file cannot be made or
// locked at all (a read-only or full file system, no permission, a directory
// that is missing or not a directory, no lock support) Take answers
// kUnavailable: a sort may then run in memory without the lock, and takes
// it before it writes any file. A failed flock never removes the lock
// file, whoever made it: a failure of this descriptor says nothing of a
// lock another sort may hold on the same file. Anything found at the path that is not a
// lock, and running out of descriptors, stays kNotTaken. A held lock
// costs one descriptor. A holder deletes the file while
// it still holds it, then closes it; a newcomer that locked the file just deleted (its path no
// longer names the file it holds) drops it and tries again, a bounded number of times.
//
// Thread contract: REQUIRES external synchronization (one object per thread);
// distinct objects may be used on distinct threads.
// Ownership: the object owns its descriptor; copying is deleted.
#pragma once

#include <string>

#include "platform/base/CZoError.h"
#include "platform/file/CZoFile.h"

namespace I2 {

class SortNameLock {
 public:
  enum class Outcome {
    kTaken,          // this object holds the name
    kHeldByAnother,  // a live sort holds it: its files must not be touched
    kNotTaken,       // the lock file could not be opened or locked (error set)
    kUnavailable,    // no lock file can be made or locked there (error set)
  };

  SortNameLock() = default;
  // Releases a held lock.
  ~SortNameLock();
  SortNameLock(const SortNameLock&) = delete;
  SortNameLock& operator=(const SortNameLock&) = delete;

  // Takes the lock of `name` in `dir`; the name is one plain component,
  // already checked. Nothing but the lock file is created, and nothing is
  // removed: a lock file that could not be locked stays (where the file
  // system gives no locks, an empty "<name>_lock" is what a sort that ran
  // in memory leaves behind), since another sort may hold it.
  Outcome Take(const std::string& dir, const std::string& name, CZoError& error);
  // Deletes the lock file while still holding it (only when the path still
  // names it), then closes it.
  void Release();
  bool IsHeld() const { return m_file.IsValid(); }
  const std::string& Path() const { return m_path; }

 private:
  CZoFile m_file;
  std::string m_path;
};

}  // namespace I2
