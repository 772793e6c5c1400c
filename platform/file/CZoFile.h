// CZoFile: the platform's file object, a thin wrapper over one file
// descriptor.
//
// No stdio and no user-space buffer: every Write has reached the kernel when
// it returns. The position is kept in this object (reads and writes use
// pread/pwrite at it), so Tell costs no system call. Write loops over
// partial writes and EINTR; a successful Write has written the whole range.
//
// Open flags. Callers pass the Linux numeric open flags; they are mapped bit
// by bit to the host's O_ constants, and any other bit is refused with 22:
//   0x0 read-only, 0x1 write-only, 0x2 read-write, 0x40 create,
//   0x80 exclusive, 0x100 no controlling tty (ignored), 0x200 truncate,
//   0x400 append, 0x8000 large file (ignored), 0x20000 no-follow (a
//   symbolic link at the path is refused with 40), 0x80000 close-on-exec.
// Every descriptor is opened close-on-exec. So 0x41 opens write-only and
// creates without truncating: the bytes of an existing file beyond those
// written stay; 0x241 truncates; 0 reads.
//
// Mode strings: "r" read, "w" write (create, truncate), "a" append (create),
// each optionally followed by "+" (read and write), "b" or "t" (ignored) and
// "x" (exclusive create): "rb", "wb", "ab", "r+", "w+", "a+b", ...
//
// Regular files only. Whatever the flags, a path that names a FIFO, a
// device, a socket (22) or a directory (21) is refused at once and never
// waited on: the open itself is non-blocking (then made blocking again once
// the file is known to be regular), so neither a FIFO without its other end
// nor a device can hold the caller, even while it holds a lock. Every file
// the library reads or rewrites is a regular file.
//
// Permission bits of a created file: the mode given (the process umask
// applies); a mode of 0 means the layer's default 0600 (owner only).
//
// Reads. Read(buffer, n, &got) is the counted read: it returns success with
// got < n only at the end of the file (it loops until n bytes or the end).
// A null count pointer is allowed and means "a short read is fine". Read
// without a count pointer (two arguments) and ReadExact are strict: fewer
// than n bytes is error 61 and leaves the position where it was.
//
// Durability. Flush checks the object is open and returns: written bytes are
// already in the kernel, and the bulk writers that call Flush (the sort's
// temporary files) need no sync. Sync (fdatasync) makes the data durable;
// writers whose content must survive a crash call it (CZoAtomicReplace does).
//
// Lock files. TryLockExclusive takes flock(LOCK_EX|LOCK_NB) on the open
// file: held until Unlock, Close or the death of the process, and exclusive
// also between two descriptors of one process. Error 11 when another holds it.
//
// Errors are FXErrorUtil::ErrorErrNo with errno as the code (a missing file
// is 2), the message naming the path.
//
// Derivable (the cached reader derives from it); the operations are not
// virtual. Copying is deleted: the object owns its descriptor. The
// destructor closes a file still open, best effort; a caller that cares
// calls Close and checks it.
//
// Thread contract: REQUIRES external synchronization; the static operations
// are safe for concurrent access.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <type_traits>

#include "platform/base/CZoError.h"

class CZoFile {
 public:
  typedef int64_t offset;

  // The open flags callers pass (Linux values), see above.
  static constexpr int kReadOnly = 0x0;
  static constexpr int kWriteOnly = 0x1;
  static constexpr int kReadWrite = 0x2;
  static constexpr int kCreate = 0x40;
  static constexpr int kExclusive = 0x80;
  static constexpr int kNoCtty = 0x100;
  static constexpr int kTruncate = 0x200;
  static constexpr int kAppend = 0x400;
  static constexpr int kLargeFile = 0x8000;
  static constexpr int kCloseOnExec = 0x80000;
  static constexpr int kNoFollow = 0x20000;

  // Seek origins.
  static constexpr int kFromStart = 0;
  static constexpr int kFromCurrent = 1;
  static constexpr int kFromEnd = 2;

  // Permission bits of a file created with mode 0.
  static constexpr int kDefaultFileMode = 0600;

  CZoFile() = default;
  virtual ~CZoFile();
  CZoFile(const CZoFile&) = delete;
  CZoFile& operator=(const CZoFile&) = delete;

  // Opens by flags and permission bits. An object that is already open
  // refuses with 22 (close it first).
  CZoError Open(const char* path, int flags, int mode);
  // The further argument is accepted and ignored.
  CZoError Open(const char* path, int flags, int mode, int reserved);
  // Opens by mode string, see above.
  CZoError Open(const char* path, const char* modeText);

  // Closes the descriptor. Closing an object that is not open is a success.
  // After a failed close the descriptor is released all the same.
  CZoError Close();

  bool IsValid() const { return m_fd >= 0; }
  // The path given to Open ("" before the first Open); kept after Close.
  const char* GetName() const { return m_name.c_str(); }
  int GetFD() const { return m_fd; }

  // Counted read: got = bytes read; short only at the end of the file.
  // On a failure got holds the bytes read before it and the position has
  // moved past them.
  CZoError Read(void* buffer, uint32_t count, uint32_t* got);
  // Strict read: all `count` bytes or error 61 (position unchanged).
  CZoError Read(void* buffer, uint32_t count) { return ReadExact(buffer, count); }
  CZoError ReadExact(void* buffer, uint32_t count);

  // Writes the whole range at the position (at the end in append mode) and
  // advances it. On a failure `written` holds the bytes written before it.
  CZoError Write(const void* buffer, uint32_t count, uint32_t* written = nullptr);

  // origin 0 start, 1 current position, 2 end. A resulting position below 0
  // is refused with 22. Seeking past the end is allowed.
  CZoError Seek(offset off, int origin, offset* result = nullptr);

  // The position; no system call.
  offset Position() const { return m_pos; }
  template <typename T>
  CZoError Tell(T& position) const {
    static_assert(std::is_integral<T>::value && sizeof(T) == 8, "Tell needs a 64-bit integer");
    if (!IsValid()) return NotOpen("Tell");
    position = static_cast<T>(m_pos);
    return CZoError::Success();
  }

  // The file's current length (fstat).
  CZoError Size(uint64_t& size) const;
  template <typename T>
  CZoError Size(T& size) const {
    static_assert(std::is_integral<T>::value && sizeof(T) == 8, "Size needs a 64-bit integer");
    uint64_t value = 0;
    CZoError error = Size(value);
    if (!error.IsError()) size = static_cast<T>(value);
    return error;
  }

  // True when the position is at (or past) the end of the file: right after
  // opening an empty file, and after the last byte has been read.
  CZoError IsEOF(bool& atEnd) const;

  // Cuts or extends the file to `length`; a negative length means the
  // current position. The position is not moved.
  CZoError Truncate(int64_t length);

  // See "Durability" above.
  CZoError Flush();
  CZoError Sync();
  // Starts writing the range's dirty pages to the device and returns without
  // waiting (sync_file_range, SYNC_FILE_RANGE_WRITE), so that a writer that
  // syncs later overlaps the device's work with its own; bytes 0 means to
  // the end of the file. Durability still needs Sync.
  CZoError StartWriteback(uint64_t offset, uint64_t bytes);

  // atime, mtime, ctime in seconds; any pointer may be null.
  CZoError GetTimes(long* accessTime, long* modifyTime, long* changeTime) const;

  // See "Lock files" above.
  CZoError TryLockExclusive();
  CZoError Unlock();
  // Whether `path` still names the file open in this object (same device and
  // inode; links followed). False, and success, when nothing is at the path:
  // a lock-file holder checks this after its lock, since the file it opened
  // may have been deleted by the previous holder in the meantime.
  CZoError IsSameFile(const char* path, bool& same) const;

  // Removes the file at `path` (unlink; a symbolic link itself, not its
  // target). The flag is accepted and ignored: the file's own permission
  // bits never stop the removal. A missing file is error 2.
  static CZoError Delete(const char* path, bool flag = true);
  // Copies `from` to `to`, replacing a file at `to`. The copy is written
  // beside `to` and renamed over it, so `to` is never seen half written. The
  // new file gets the owner's permission bits of `from` (at least 0600).
  // The copy's temporary name is made as CZoAtomicReplace makes its own
  // ("<to>.tmp.<pid>.<n>", a random start, random names after a taken one,
  // fewer digits where the name would be too long); nothing is swept.
  static CZoError Copy(const char* from, const char* to);
  // Gives the entry at `from` (a symbolic link itself, never its target)
  // the name `to`, never replacing anything there: error 17 (EEXIST) when
  // `to` is taken, and `from` keeps its name.
  static CZoError RenameNoReplace(const char* from, const char* to);
  // The same for the names `from` and `to` (one component each) in the
  // folder `dir`, through a descriptor of the folder (so the folder's path
  // alone must fit the system's limit), and once renamed, the folder synced
  // so the new name lasts: the rename's error (EEXIST when `to` is taken),
  // or the folder's open or sync error (the rename then may have happened).
  static CZoError RenameNoReplaceIn(const char* dir, const char* from, const char* to);
  // stat(2) of the path (symbolic links followed).
  static CZoError Stat(const char* path, struct stat& st);

 protected:
  CZoError NotOpen(const char* operation) const;

 private:
  CZoError OpenInternal(const char* path, int hostFlags, int mode);
  CZoError ReadLoop(void* buffer, uint32_t count, uint32_t& got);

  int m_fd = -1;
  bool m_append = false;  // writes go to the end whatever the position
  offset m_pos = 0;       // the position of the next read or write
  std::string m_name;     // the path given to Open
};
