// JxNamedMutex: a lock shared by every process and thread of the machine that
// opens a mutex of the same name.
//
// Each name is one file under the platform root's locks/ folder; an object
// holds the lock while it holds an exclusive flock(2) on its own open file
// description of that file. So:
//  - two objects of one name exclude each other, in one process or in two
//    (each object opens the file itself; the lock is not re-entrant);
//  - the lock ends when the holder unlocks, when the object is destroyed (the
//    file is closed), and when the holding process dies, however it dies.
// The files are created 0600 and never deleted: deleting a lock file while
// another process has it open would let two processes hold "one" lock.
//
// File names. A name made only of letters, digits, '.', '_' and '-', not
// starting with '.', and at most kMaxPlainNameBytes long is used as it is:
// "n_<name>". Any other name (empty, too long, or with other bytes, such as a
// directory path) becomes "h_<first 40 safe bytes>_<16 hex digits of its
// 64-bit FNV-1a hash>", so every name fits NAME_MAX and the two forms never
// meet. Names are compared byte for byte: "a" and "A" are two mutexes.
// A name is its whole text: one that holds a NUL is refused (lock() fails
// with 22), since the same text cut at the NUL would be another mutex's name
// to every caller that passes it on as a C string.
//
// Time-outs are in SECONDS. lock(t) tries at once, then polls with LOCK_NB,
// sleeping through ZOSLEEP with a back-off from 1 ms to kMaxBackoffMs, until
// t seconds have passed on ZoClock::MonotonicMs. lock(0) makes one attempt.
// With a manual clock (tests) the sleeps advance the clock, so a time-out of
// minutes expires at once; the wait also ends once the requested sleeps add
// up to the time-out, so a hook whose clock never moves cannot make it spin
// forever. Time-outs above kMaxTimeoutSeconds (about 136 years) are cut to it.
//
// A forked child shares the open files of its parent's objects, and so their
// locks: it must not unlock (or lock) objects it inherited; it makes its own.
//
// The file is opened at the first lock() and stays open until destruction;
// a failure to create locks/ or the file makes lock() return false, and
// lastError() says why. It is opened without following a link and only as a
// regular file, so nothing put in its place under locks/ can redirect the
// creation or hold the open.
//
// Thread contract: REQUIRES external synchronization (one object is used by
// one thread at a time); distinct objects, of one name or not, may be used on
// distinct threads.
// Ownership: the object owns its descriptor; copying is deleted.
#pragma once

#include <cstdint>
#include <string>

#include "platform/base/CZoError.h"
#include "platform/file/CZoFile.h"

class JxNamedMutex {
 public:
  static constexpr unsigned long kMaxTimeoutSeconds = 0xFFFFFFFFul;
  static constexpr unsigned long kMaxBackoffMs = 20;
  static constexpr size_t kMaxPlainNameBytes = 120;

  explicit JxNamedMutex(const char* name);
  explicit JxNamedMutex(const std::string& name);
  // Releases the lock when held (closing the file does).
  ~JxNamedMutex();
  JxNamedMutex(const JxNamedMutex&) = delete;
  JxNamedMutex& operator=(const JxNamedMutex&) = delete;

  // Waits up to `timeoutSeconds` for the lock; true when this object now
  // holds it. An object that already holds it returns true at once.
  bool lock(unsigned long timeoutSeconds);
  // Releases the lock; nothing when not held.
  void unlock();
  bool isHeld() const { return m_held; }

  const std::string& name() const { return m_name; }
  // The file behind the name under the current platform root.
  const std::string& filePath() const { return m_path; }
  // Why the last lock() failed: 11 when the time-out passed while another
  // held the lock; otherwise the error of creating or locking the file.
  // Success after a lock() that succeeded.
  CZoError lastError() const { return m_lastError; }

  // The file name (without folder) that stands for `name`, see above.
  static std::string FileNameFor(const std::string& name);

 private:
  CZoError OpenFile();

  std::string m_name;
  std::string m_path;  // locks/ under the platform root at construction
  CZoFile m_file;      // open from the first lock() on
  bool m_held = false;
  CZoError m_lastError;
};
