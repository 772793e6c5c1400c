// CZoDirLock: an exclusive lock on a directory, shared by every process and
// thread of the machine.
//
// TryLock opens the directory (read-only, close-on-exec) and takes
// flock(LOCK_EX|LOCK_NB) on that open directory. The lock belongs to the
// directory itself, not to a name or a file beside it: nothing is created,
// two spellings of one directory (links, "..") meet the same lock, and it
// ends at Unlock, at destruction, and when the holding process dies,
// however it dies (kill -9 included). Two objects exclude each other also
// within one process (each opens the directory itself). TryLock never
// waits: error 11 when another holds the lock, the open error when the
// directory cannot be opened (2 when it is missing, 20 when the path names
// something else).
//
// A forked child shares its parent's open directory and so its lock; it
// must not unlock objects it inherited. The descriptor is close-on-exec, so
// a program the holder starts does not keep the lock.
//
// Thread contract: REQUIRES external synchronization (one object is used by
// one thread at a time); distinct objects may be used on distinct threads.
// Ownership: the object owns its descriptor; copying is deleted.
#pragma once

#include <string>

#include "platform/base/CZoError.h"

class CZoDirLock {
 public:
  CZoDirLock() = default;
  ~CZoDirLock();
  CZoDirLock(const CZoDirLock&) = delete;
  CZoDirLock& operator=(const CZoDirLock&) = delete;

  // Takes the lock of `directory`; an object that holds a lock releases it
  // first (also when the new one cannot be taken).
  CZoError TryLock(const char* directory);
  // Releases the lock; nothing when none is held.
  void Unlock();
  bool IsHeld() const { return m_fd >= 0; }
  // The directory given to the last TryLock that succeeded.
  const std::string& directory() const { return m_directory; }

 private:
  int m_fd = -1;
  std::string m_directory;
};
