// Locks across the processes of one machine.
//
// IdxNamedMutex owns one platform JxNamedMutex: every process that opens a
// mutex of the same name shares one lock, taken with a time-out in the
// platform's unit (seconds). lock(0) waits one second and lock(-1) about 68
// years; any other negative value is taken as unsigned, an even longer wait.
// Destroying a held mutex releases it through the platform mutex.
// IdxNamedMutexLock takes the mutex in its constructor (callers ask
// isLocked) and releases it in its destructor.
//
// IdxFileLock is a lock file "<directory>/<name>" that a process holds open,
// with an exclusive flock, for as long as its work must be seen as running.
// Another process's lock() fails while it is held; the hold ends at unlock,
// at destruction, and when the process dies. Within one process a set of
// identifiers keeps two objects from holding lock files of one name; the
// identifier is "/" followed by the name, so lock files of one name in two
// directories exclude each other inside a process (but not across
// processes). unlock deletes the file while it still holds the flock, then
// closes it, and frees the identifier last. lock() never blocks.
//
// A lock file made without a directory lies in "Locks" under the index
// temporary directory of the directory manager; when that directory cannot
// be determined, lock() fails rather than use a path elsewhere.
//
// Names from outside. The lock file's name must be one plain path component
// (CZoPath::CheckComponent: not empty, ".", "..", no "/" or NUL) and the
// directory must hold no NUL; otherwise nothing is created and lock() fails,
// so that no lock file lands outside its directory. A mutex name holding a
// NUL is refused the same way (lock() fails). The lock file is opened without
// following a link and only as a regular file: a link, FIFO or device in its
// place makes lock() fail at once (it counts as held by someone else), and
// nothing it points to is created or truncated.
//
// Thread contract: one object is used by one thread at a time (REQUIRES
// external synchronization); distinct objects may be used on distinct
// threads. The process-wide identifier set is safe for concurrent access.
// Ownership: each object owns its platform mutex or file; copying is deleted.
#pragma once

#include <string>

class CZoFile;
class JxNamedMutex;

namespace I2 {
namespace Utils {

class IdxNamedMutex {
 public:
  explicit IdxNamedMutex(const std::string& name);
  // Deletes the platform mutex, which releases a held lock.
  ~IdxNamedMutex();
  IdxNamedMutex(const IdxNamedMutex&) = delete;
  IdxNamedMutex& operator=(const IdxNamedMutex&) = delete;

  // Waits up to `timeoutSeconds` (0 means 1, -1 means 0x7FFFFFFF); the result
  // is also kept for isLocked.
  bool lock(int timeoutSeconds);
  void unlock();
  bool isLocked() const;
  std::string getMutexIdentifier() const;

 private:
  bool locked;          // result of the last lock; false after unlock
  std::string name;     // as given to the constructor
  JxNamedMutex* mutex;  // owned; null only when it could not be allocated
};

class IdxNamedMutexLock : public IdxNamedMutex {
 public:
  IdxNamedMutexLock(const std::string& name, int timeoutSeconds);
  ~IdxNamedMutexLock();

  bool isLocked() const { return IdxNamedMutex::isLocked(); }
};

class IdxFileLock {
 public:
  // An empty directory means "Locks" under the index temporary directory
  // (not created here); any other directory is created with its parents
  // (a failure shows at lock()).
  IdxFileLock(const std::string& name, std::string directory);
  // Unlocks a held lock: closes and deletes the file and frees the name.
  ~IdxFileLock();
  IdxFileLock(const IdxFileLock&) = delete;
  IdxFileLock& operator=(const IdxFileLock&) = delete;

  // True when this object now holds the lock (also when it already did).
  bool lock();
  void unlock();
  bool isLocked() const;
  std::string getMutexIdentifier() const;
  // The directory, "/" and the name.
  const std::string& getPath() const { return path; }

 private:
  CZoFile* file;     // owned; the lock file is open in it while held
  std::string path;  // directory + "/" + name
  bool locked;
  bool usable;  // false when the directory was unknown or the name or directory refused
};

}  // namespace Utils
}  // namespace I2
