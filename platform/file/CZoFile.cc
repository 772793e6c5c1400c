/*
 * Implements a handle for regular files over a descriptor, plus static operations on paths. Each
 * open maps caller bits or fopen-style text to host flags, opens without blocking, refuses
 * anything that fstat shows is not a regular file, and then restores ordinary status flags. The
 * object keeps its own position, m_pos: reads and non-append writes are positioned at it, Seek
 * only moves it, and append writes read it back from the kernel. Every failure becomes a CZoError
 * that carries the errno and the path. Copy writes into a temporary from ZoStaleTemporaries and
 * renames it into place.
 */
#include "platform/file/CZoFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <vector>

#include "platform/base/FXErrorUtil.h"
#include "platform/file/ZoFileSys.h"
#include "platform/file/ZoStaleTemporaries.h"

namespace {

struct FlagMapping {
  int callerBit;
  int hostFlag;
};

// The caller's Linux flag bits and what they mean on this host. The access
// mode (the low two bits) is handled apart.
constexpr FlagMapping kFlagBits[] = {
    {CZoFile::kCreate, O_CREAT},        {CZoFile::kExclusive, O_EXCL},
    {CZoFile::kNoCtty, O_NOCTTY},       {CZoFile::kTruncate, O_TRUNC},
    {CZoFile::kAppend, O_APPEND},       {CZoFile::kLargeFile, 0},
    {CZoFile::kCloseOnExec, O_CLOEXEC}, {CZoFile::kNoFollow, O_NOFOLLOW},
};

// Bits 0x3 are counted as known from the start, because the switch consumes the access mode. The
// one value of those bits that matches none of the three modes is refused. For example,
// kWriteOnly|kCreate|kTruncate yields O_WRONLY|O_CREAT|O_TRUNC. Any bit outside kFlagBits leaves
// (flags & ~known) nonzero, so the call fails. kLargeFile is accepted but adds nothing.
bool MapFlags(int flags, int& hostFlags) {
  int known = 0x3;
  switch (flags & 0x3) {
    case CZoFile::kReadOnly:
      hostFlags = O_RDONLY;
      break;
    case CZoFile::kWriteOnly:
      hostFlags = O_WRONLY;
      break;
    case CZoFile::kReadWrite:
      hostFlags = O_RDWR;
      break;
    default:
      return false;
  }
  for (const FlagMapping& mapping : kFlagBits) {
    known |= mapping.callerBit;
    if (flags & mapping.callerBit) hostFlags |= mapping.hostFlag;
  }
  return (flags & ~known) == 0;
}

// fopen-style text. The first character picks the base: "w" and "a" add O_CREAT with O_TRUNC or
// O_APPEND. "+" anywhere after it switches to O_RDWR. "b" and "t" are ignored, and "x" is allowed
// only after "w". For example, "wx" gives O_WRONLY|O_CREAT|O_TRUNC|O_EXCL, while "ax", "rz" and ""
// are refused, leaving hostFlags untouched.
bool ParseModeText(const char* text, int& hostFlags) {
  if (text == nullptr) return false;
  int access = 0;
  int extra = 0;
  switch (text[0]) {
    case 'r':
      access = O_RDONLY;
      break;
    case 'w':
      access = O_WRONLY;
      extra = O_CREAT | O_TRUNC;
      break;
    case 'a':
      access = O_WRONLY;
      extra = O_CREAT | O_APPEND;
      break;
    default:
      return false;
  }
  for (const char* c = text + 1; *c != '\0'; ++c) {
    switch (*c) {
      case '+':
        access = O_RDWR;
        break;
      case 'b':
      case 't':
        break;
      case 'x':
        if (text[0] != 'w') return false;
        extra |= O_EXCL;
        break;
      default:
        return false;
    }
  }
  hostFlags = access | extra;
  return true;
}

// Produces messages such as "Open of [path] failed"; a null path prints as empty brackets.
CZoError ErrnoError(const FXCodeLocation& location, int code, const char* what, const char* path) {
  return FXErrorUtil::FromErrno(location, code, "%s [%s] failed", what, path ? path : "");
}

const char* KindOf(mode_t mode) {
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISLNK(mode)) return "a symbolic link";
  if (S_ISDIR(mode)) return "a directory";
  return "not a regular file";
}

// A directory is reported as EISDIR. Every other non-regular type is reported as EINVAL, with the
// kind of file named.
CZoError NotRegular(const FXCodeLocation& location, const char* path, mode_t mode) {
  if (S_ISDIR(mode)) {
    return FXErrorUtil::ErrorErrNo(location, EISDIR, "Open of [%s] failed: it is a directory",
                                   path);
  }
  return FXErrorUtil::ErrorErrNo(
      location, EINVAL, "Open of [%s] failed: it is %s, not a regular file", path, KindOf(mode));
}

// An open that failed: a FIFO opened for writing without a reader, or a
// socket, fails with ENXIO under O_NONBLOCK, and a link under O_NOFOLLOW
// with ELOOP; both are told as what they are.
CZoError OpenFailure(const FXCodeLocation& location, int code, const char* path, int hostFlags) {
  struct stat st;
  // Stat follows the path at the time of the failure. When it shows a non-regular file, the same
  // refusal is given as for one found after a successful open.
  if (code == ENXIO && ZoFileSys::Stat(path, &st) == 0 && !S_ISREG(st.st_mode)) {
    return NotRegular(location, path, st.st_mode);
  }
  // ELOOP alone can also mean too many link levels in the path, so lstat confirms that the last
  // component itself is a link.
  if (code == ELOOP && (hostFlags & O_NOFOLLOW) && ZoFileSys::Lstat(path, &st) == 0 &&
      S_ISLNK(st.st_mode)) {
    return FXErrorUtil::ErrorErrNo(location, ELOOP, "Open of [%s] failed: it is a symbolic link",
                                   path);
  }
  return ErrnoError(location, code, "Open of", path);
}

}  // namespace

CZoFile::~CZoFile() {
  if (IsValid()) {
    // Best effort: a caller that cares about the close calls Close itself.
    (void)Close();
  }
}

// m_name is not cleared by Close, so the message names the last file this object held.
CZoError CZoFile::NotOpen(const char* operation) const {
  return FXErrorUtil::ErrorErrNo(FXLOC, EBADF, "%s on a file that is not open [%s]", operation,
                                 m_name.c_str());
}

CZoError CZoFile::Open(const char* path, int flags, int mode) {
  int hostFlags = 0;
  // The flags are checked before anything touches the file system, so unsupported bits never reach
  // open.
  if (!MapFlags(flags, hostFlags)) {
    return FXErrorUtil::InvalidArgument(FXLOC, "Unsupported open flags [0x%x] for [%s]", flags,
                                        path ? path : "");
  }
  return OpenInternal(path, hostFlags, mode);
}

// The fourth argument is accepted and ignored.
CZoError CZoFile::Open(const char* path, int flags, int mode, int /*reserved*/) {
  return Open(path, flags, mode);
}

CZoError CZoFile::Open(const char* path, const char* modeText) {
  int hostFlags = 0;
  if (!ParseModeText(modeText, hostFlags)) {
    return FXErrorUtil::InvalidArgument(FXLOC, "Unsupported open mode [%s] for [%s]",
                                        modeText ? modeText : "", path ? path : "");
  }
  // Text modes carry no permissions, so OpenInternal falls back to kDefaultFileMode when a file is
  // created.
  return OpenInternal(path, hostFlags, 0);
}

CZoError CZoFile::OpenInternal(const char* path, int hostFlags, int mode) {
  if (path == nullptr) return FXErrorUtil::InvalidArgument(FXLOC, "Open without a path");
  // A second open is refused, so the descriptor already held is neither lost nor replaced.
  if (IsValid()) {
    return FXErrorUtil::InvalidArgument(FXLOC, "Open of [%s] on a file object that holds [%s]",
                                        path, m_name.c_str());
  }
  // Only permission and special bits are kept, so 0100644 becomes 0644. A mode of 0 selects
  // kDefaultFileMode.
  const mode_t perms = mode == 0 ? kDefaultFileMode : static_cast<mode_t>(mode & 07777);
  // Non-blocking open: a FIFO or a device in the file's place must be
  // refused, not waited on (a FIFO's open blocks until its other end opens).
  int fd;
  do {
    // O_CLOEXEC and O_NOCTTY are always added, whatever the caller asked for. The open is retried
    // while a signal interrupts it.
    fd = ZoFileSys::Open(path, hostFlags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, perms);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return OpenFailure(FXLOC, errno, path, hostFlags);

  struct stat st;
  // fstat on the descriptor checks the file that was actually opened, not whatever the path names
  // by now.
  if (ZoFileSys::Fstat(fd, &st, path) != 0) {
    const int code = errno;
    (void)ZoFileSys::Close(fd, path);  // the fstat failure is what we report
    return ErrnoError(FXLOC, code, "Status of", path);
  }
  if (!S_ISREG(st.st_mode)) {
    (void)ZoFileSys::Close(fd, path);  // nothing was read or written; the refusal is the result
    return NotRegular(FXLOC, path, st.st_mode);
  }
  // A regular file: back to ordinary blocking reads and writes.
  if (ZoFileSys::SetStatusFlags(fd, hostFlags & O_APPEND, path) != 0) {
    const int code = errno;
    (void)ZoFileSys::Close(fd, path);  // the flag change is what we report
    return ErrnoError(FXLOC, code, "Status flags of", path);
  }
  // State is stored only after every step has succeeded, so a failed open leaves the object
  // closed.
  m_fd = fd;
  m_name = path;
  m_append = (hostFlags & O_APPEND) != 0;
  // An append handle starts at the size seen by fstat. Any other handle starts at offset 0, even
  // when the file was not truncated.
  m_pos = m_append ? static_cast<offset>(st.st_size) : 0;
  return CZoError::Success();
}

CZoError CZoFile::Close() {
  if (!IsValid()) return CZoError::Success();
  // The fields are reset before close is called, so the object counts as closed even when close
  // fails. EINTR is treated as success.
  const int fd = m_fd;
  m_fd = -1;
  m_pos = 0;
  m_append = false;
  // No retry on EINTR: the descriptor is released whatever close returns.
  if (ZoFileSys::Close(fd, m_name.c_str()) != 0 && errno != EINTR) {
    return ErrnoError(FXLOC, errno, "Close of", m_name.c_str());
  }
  return CZoError::Success();
}

// Reads are positioned at m_pos + got, so the descriptor's own offset is neither used nor moved. A
// file holding 30 bytes past m_pos, read with count 100, gives got = 30 and success. On an error,
// got keeps the bytes read before it.
CZoError CZoFile::ReadLoop(void* buffer, uint32_t count, uint32_t& got) {
  got = 0;
  char* out = static_cast<char*>(buffer);
  while (got < count) {
    const ssize_t n = ZoFileSys::PRead(m_fd, out + got, count - got,
                                       static_cast<off_t>(m_pos + got), m_name.c_str());
    if (n < 0) {
      if (errno == EINTR) continue;
      return ErrnoError(FXLOC, errno, "Read of", m_name.c_str());
    }
    if (n == 0) break;  // end of file
    got += static_cast<uint32_t>(n);
  }
  return CZoError::Success();
}

CZoError CZoFile::Read(void* buffer, uint32_t count, uint32_t* got) {
  if (got) *got = 0;
  if (!IsValid()) return NotOpen("Read");
  if (count > 0 && buffer == nullptr) {
    return FXErrorUtil::InvalidArgument(FXLOC, "Read into a null buffer from [%s]", m_name.c_str());
  }
  uint32_t done = 0;
  CZoError error = ReadLoop(buffer, count, done);
  // The position advances by whatever was read, even when an error ended the loop, so it stays in
  // step with the bytes delivered.
  m_pos += done;
  if (got) *got = done;
  return error;
}

CZoError CZoFile::ReadExact(void* buffer, uint32_t count) {
  if (!IsValid()) return NotOpen("Read");
  if (count > 0 && buffer == nullptr) {
    return FXErrorUtil::InvalidArgument(FXLOC, "Read into a null buffer from [%s]", m_name.c_str());
  }
  uint32_t done = 0;
  CZoError error = ReadLoop(buffer, count, done);
  if (error.IsError()) return error;
  // A short read is ENODATA. The position stays where it was, though the buffer may already hold
  // the partial bytes.
  if (done < count) {
    return FXErrorUtil::ErrorErrNo(FXLOC, ENODATA,
                                   "Read of [%u] bytes at [%lld] from [%s] found only [%u]", count,
                                   static_cast<long long>(m_pos), m_name.c_str(), done);
  }
  m_pos += done;
  return CZoError::Success();
}

CZoError CZoFile::Write(const void* buffer, uint32_t count, uint32_t* written) {
  if (written) *written = 0;
  if (!IsValid()) return NotOpen("Write");
  if (count > 0 && buffer == nullptr) {
    return FXErrorUtil::InvalidArgument(FXLOC, "Write of a null buffer to [%s]", m_name.c_str());
  }
  const char* in = static_cast<const char*>(buffer);
  uint32_t done = 0;
  CZoError error;
  while (done < count) {
    // In append mode, plain write lets O_APPEND place the bytes at the current end. Otherwise each
    // write is positioned at m_pos + done.
    const ssize_t n = m_append
                          ? ZoFileSys::Write(m_fd, in + done, count - done, m_name.c_str())
                          : ZoFileSys::PWrite(m_fd, in + done, count - done,
                                              static_cast<off_t>(m_pos + done), m_name.c_str());
    if (n < 0) {
      if (errno == EINTR) continue;
      error = ErrnoError(FXLOC, errno, "Write of", m_name.c_str());
      break;
    }
    if (n == 0) {
      // A write that moves nothing would loop for ever; the disk is full or
      // the file system refuses.
      error = FXErrorUtil::IoError(FXLOC, "Write to [%s] made no progress", m_name.c_str());
      break;
    }
    done += static_cast<uint32_t>(n);
  }
  // The count reports partial progress even when the loop ended on an error.
  if (written) *written = done;
  if (m_append) {
    // In append mode the kernel chose where the bytes went.
    const off_t end = ZoFileSys::LSeek(m_fd, 0, SEEK_CUR, m_name.c_str());
    if (end >= 0) {
      m_pos = end;
    } else if (!error.IsError()) {
      error = ErrnoError(FXLOC, errno, "Position of", m_name.c_str());
    }
  } else {
    m_pos += done;
  }
  return error;
}

// Seek makes no system call except the size query for kFromEnd, and positions past the end are
// allowed. For example, with size 100 and kFromEnd, an offset of -30 gives 70, while -130 gives
// -30 and is refused.
CZoError CZoFile::Seek(offset off, int origin, offset* result) {
  if (!IsValid()) return NotOpen("Seek");
  offset base = 0;
  switch (origin) {
    case kFromStart:
      base = 0;
      break;
    case kFromCurrent:
      base = m_pos;
      break;
    case kFromEnd: {
      uint64_t size = 0;
      CZoError error = Size(size);
      if (error.IsError()) return error.Push(FXLOC);
      base = static_cast<offset>(size);
      break;
    }
    default:
      return FXErrorUtil::InvalidArgument(FXLOC, "Seek with unknown origin [%d] in [%s]", origin,
                                          m_name.c_str());
  }
  offset target = 0;
  if (__builtin_add_overflow(base, off, &target) || target < 0) {
    return FXErrorUtil::InvalidArgument(FXLOC,
                                        "Seek to [%lld] from origin [%d] in [%s] leaves the file",
                                        static_cast<long long>(off), origin, m_name.c_str());
  }
  m_pos = target;
  if (result) *result = m_pos;
  return CZoError::Success();
}

// fstat runs on each call, so the size includes changes made through other descriptors.
CZoError CZoFile::Size(uint64_t& size) const {
  if (!IsValid()) return NotOpen("Size");
  struct stat st;
  if (ZoFileSys::Fstat(m_fd, &st, m_name.c_str()) != 0) {
    return ErrnoError(FXLOC, errno, "Status of", m_name.c_str());
  }
  size = static_cast<uint64_t>(st.st_size);
  return CZoError::Success();
}

CZoError CZoFile::IsEOF(bool& atEnd) const {
  uint64_t size = 0;
  CZoError error = Size(size);
  if (error.IsError()) return error.Push(FXLOC);
  // A position sought past the end also counts as at end.
  atEnd = static_cast<uint64_t>(m_pos) >= size;
  return CZoError::Success();
}

CZoError CZoFile::Truncate(int64_t length) {
  if (!IsValid()) return NotOpen("Truncate");
  // A negative length cuts the file at the current position. The position itself is never moved,
  // even when it ends up past the new end.
  const int64_t target = length < 0 ? m_pos : length;
  int rc;
  do {
    rc = ZoFileSys::Ftruncate(m_fd, static_cast<off_t>(target), m_name.c_str());
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return ErrnoError(FXLOC, errno, "Truncate of", m_name.c_str());
  return CZoError::Success();
}

// Writes go straight to the descriptor, with no buffer kept in this object, so Flush only checks
// that the file is open.
CZoError CZoFile::Flush() {
  if (!IsValid()) return NotOpen("Flush");
  return CZoError::Success();
}

CZoError CZoFile::Sync() {
  if (!IsValid()) return NotOpen("Sync");
  int rc;
  do {
    // fdatasync flushes the data, and only the metadata needed to read it back, not every
    // attribute.
    rc = ZoFileSys::Fdatasync(m_fd, m_name.c_str());
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return ErrnoError(FXLOC, errno, "Sync of", m_name.c_str());
  return CZoError::Success();
}

CZoError CZoFile::StartWriteback(uint64_t offset, uint64_t bytes) {
  if (!IsValid()) return NotOpen("StartWriteback");
  int rc;
  do {
    rc = ZoFileSys::StartWriteback(m_fd, static_cast<off_t>(offset), static_cast<off_t>(bytes),
                                   m_name.c_str());
  } while (rc != 0 && errno == EINTR);
  // A kernel or sandbox without the call: nothing starts early, and the
  // sync does all the writing, as it would without this call.
  if (rc != 0 && errno == ENOSYS) return CZoError::Success();
  if (rc != 0) return ErrnoError(FXLOC, errno, "Writeback of", m_name.c_str());
  return CZoError::Success();
}

// Times are whole seconds. Each output is optional and skipped when null.
CZoError CZoFile::GetTimes(long* accessTime, long* modifyTime, long* changeTime) const {
  if (!IsValid()) return NotOpen("GetTimes");
  struct stat st;
  if (ZoFileSys::Fstat(m_fd, &st, m_name.c_str()) != 0) {
    return ErrnoError(FXLOC, errno, "Status of", m_name.c_str());
  }
  if (accessTime) *accessTime = static_cast<long>(st.st_atime);
  if (modifyTime) *modifyTime = static_cast<long>(st.st_mtime);
  if (changeTime) *changeTime = static_cast<long>(st.st_ctime);
  return CZoError::Success();
}

CZoError CZoFile::TryLockExclusive() {
  if (!IsValid()) return NotOpen("Lock");
  int rc;
  do {
    // flock is non-blocking, so a lock held elsewhere fails at once instead of waiting.
    rc = ZoFileSys::Flock(m_fd, LOCK_EX | LOCK_NB, m_name.c_str());
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    // A busy lock is always reported as EAGAIN, so callers test a single code.
    const int code = errno == EWOULDBLOCK ? EAGAIN : errno;
    return ErrnoError(FXLOC, code, "Lock of", m_name.c_str());
  }
  return CZoError::Success();
}

CZoError CZoFile::Unlock() {
  if (!IsValid()) return NotOpen("Unlock");
  if (ZoFileSys::Flock(m_fd, LOCK_UN, m_name.c_str()) != 0) {
    return ErrnoError(FXLOC, errno, "Unlock of", m_name.c_str());
  }
  return CZoError::Success();
}

// The device and inode of the held descriptor are compared with those of the path as named now.
// This detects a file that was replaced or renamed after the open. A path that no longer exists
// gives same = false and success.
CZoError CZoFile::IsSameFile(const char* path, bool& same) const {
  if (!IsValid()) return NotOpen("Identity test");
  if (path == nullptr) return FXErrorUtil::InvalidArgument(FXLOC, "Identity test without a path");
  struct stat held;
  if (ZoFileSys::Fstat(m_fd, &held, m_name.c_str()) != 0) {
    return ErrnoError(FXLOC, errno, "Status of", m_name.c_str());
  }
  struct stat named;
  if (ZoFileSys::Stat(path, &named) != 0) {
    if (errno != ENOENT) return ErrnoError(FXLOC, errno, "Status of", path);
    same = false;
    return CZoError::Success();
  }
  same = held.st_dev == named.st_dev && held.st_ino == named.st_ino;
  return CZoError::Success();
}

// The path is unlinked; the flag is ignored.
CZoError CZoFile::Delete(const char* path, bool /*flag*/) {
  if (path == nullptr) return FXErrorUtil::InvalidArgument(FXLOC, "Delete without a path");
  if (ZoFileSys::Unlink(path) != 0) return ErrnoError(FXLOC, errno, "Delete of", path);
  return CZoError::Success();
}

CZoError CZoFile::RenameNoReplace(const char* from, const char* to) {
  if (from == nullptr || to == nullptr) {
    return FXErrorUtil::InvalidArgument(FXLOC, "Rename without a path");
  }
  // AT_FDCWD resolves relative names against the current working directory.
  if (ZoFileSys::RenameNoReplaceAt(AT_FDCWD, from, to, from, to) != 0) {
    return ErrnoError(FXLOC, errno, "Rename without replacing of", from);
  }
  return CZoError::Success();
}

CZoError CZoFile::RenameNoReplaceIn(const char* dir, const char* from, const char* to) {
  // Both names must be single, non-empty components, with no "/", so the rename stays inside dir.
  if (dir == nullptr || from == nullptr || to == nullptr || std::strchr(from, '/') != nullptr ||
      std::strchr(to, '/') != nullptr || *from == '\0' || *to == '\0') {
    return FXErrorUtil::InvalidArgument(FXLOC, "Rename in a folder without a folder or a name");
  }
  const std::string base(dir);
  const std::string fromPath = base + "/" + from;
  const std::string toPath = base + "/" + to;
  int fd;
  do {
    // The rename is done relative to this descriptor, and the directory is then fsynced so that
    // the changed entries reach the disk. The rename is not durable until that sync succeeds.
    fd = ZoFileSys::Open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return ErrnoError(FXLOC, errno, "Open of directory", dir);
  CZoError error;
  if (ZoFileSys::RenameNoReplaceAt(fd, from, to, fromPath.c_str(), toPath.c_str()) != 0) {
    error = ErrnoError(FXLOC, errno, "Rename without replacing of", fromPath.c_str());
  } else {
    int rc;
    do {
      rc = ZoFileSys::Fsync(fd, dir);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) error = ErrnoError(FXLOC, errno, "Sync of directory", dir);
  }
  (void)ZoFileSys::Close(fd, dir);  // a directory read from only
  return error;
}

CZoError CZoFile::Stat(const char* path, struct stat& st) {
  if (path == nullptr) return FXErrorUtil::InvalidArgument(FXLOC, "Status without a path");
  if (ZoFileSys::Stat(path, &st) != 0) return ErrnoError(FXLOC, errno, "Status of", path);
  return CZoError::Success();
}

CZoError CZoFile::Copy(const char* from, const char* to) {
  if (from == nullptr || to == nullptr) {
    return FXErrorUtil::InvalidArgument(FXLOC, "Copy without a source or a destination");
  }
  CZoFile source;
  // Opening through Open refuses a source that is not a regular file. On every early return, the
  // source is closed by its destructor.
  CZoError error = source.Open(from, kReadOnly, 0);
  if (error.IsError()) return error.Push(FXLOC);
  struct stat st;
  if (ZoFileSys::Fstat(source.GetFD(), &st, from) != 0) {
    return ErrnoError(FXLOC, errno, "Status of", from);
  }
  // The owner bits of the source are kept, with owner read and write added, and the group and
  // other bits are dropped. For example, 0755 gives 0700, and 0444 gives 0400|0600 = 0600.
  const int mode = static_cast<int>((st.st_mode & 0700) | 0600);

  // A name found taken (a leftover of a killed process of this pid that
  // counted from the same number: a child forked after its parent's first
  // copy, as its killed sibling of that pid in another pid namespace was)
  // is followed by a few drawn at random.
  std::string temp;
  CZoFile target;
  // temp receives the name of the temporary. The bytes go there first and are renamed to `to` only
  // after a complete write and a successful close, so a failed copy never appears at `to`.
  error = ZoStaleTemporaries::CreateTemporary(to, target, mode, nullptr, temp);
  if (error.IsError()) return error.Push(FXLOC, "copy of [%s] to [%s]", from, to);

  // The copy moves 1 MiB at a time, and the loop ends at the first read that returns no bytes.
  constexpr uint32_t kChunkBytes = 1u << 20;
  std::vector<char> chunk(kChunkBytes);
  for (;;) {
    uint32_t got = 0;
    error = source.Read(chunk.data(), kChunkBytes, &got);
    if (error.IsError() || got == 0) break;
    error = target.Write(chunk.data(), got);
    if (error.IsError()) break;
  }
  // The close is checked before the rename, so a failing close does not put the file in place.
  if (!error.IsError()) error = target.Close();
  if (!error.IsError() && ZoFileSys::Rename(temp.c_str(), to) != 0) {
    error = ErrnoError(FXLOC, errno, "Rename into place of", to);
  }
  if (error.IsError()) {
    (void)target.Close();                   // already failed; the first error is reported
    (void)ZoFileSys::Unlink(temp.c_str());  // leave no partial copy behind
    return error.Push(FXLOC, "copy of [%s] to [%s]", from, to);
  }
  return CZoError::Success();
}
