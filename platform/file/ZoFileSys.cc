// The real file-system calls behind ZoFileSys, and the process-wide hook.
#include "platform/file/ZoFileSys.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace {

// Passes each call straight to the POSIX function of the same name, returning its result and
// leaving errno as that call set it; the trailing path arguments only name the file and are unused
// here.
class PosixFileSystem final : public ZoFileSystem {
 public:
  int Open(const char* path, int flags, mode_t mode) override { return ::open(path, flags, mode); }
  int OpenAt(int dirFd, const char* name, int flags, mode_t mode, const char*) override {
    return ::openat(dirFd, name, flags, mode);
  }
  int Close(int fd, const char*) override { return ::close(fd); }
  // The copy is the lowest free descriptor at or above 0, and it carries close-on-exec from the
  // moment it exists.
  int DupCloexec(int fd, const char*) override { return ::fcntl(fd, F_DUPFD_CLOEXEC, 0); }
  ssize_t Read(int fd, void* buffer, size_t count, const char*) override {
    return ::read(fd, buffer, count);
  }
  ssize_t PRead(int fd, void* buffer, size_t count, off_t offset, const char*) override {
    return ::pread(fd, buffer, count, offset);
  }
  ssize_t Write(int fd, const void* buffer, size_t count, const char*) override {
    return ::write(fd, buffer, count);
  }
  ssize_t PWrite(int fd, const void* buffer, size_t count, off_t offset, const char*) override {
    return ::pwrite(fd, buffer, count, offset);
  }
  off_t LSeek(int fd, off_t offset, int whence, const char*) override {
    return ::lseek(fd, offset, whence);
  }
  int Fsync(int fd, const char*) override { return ::fsync(fd); }
  int Fdatasync(int fd, const char*) override { return ::fdatasync(fd); }
  int StartWriteback(int fd, off_t offset, off_t bytes, const char*) override {
#ifdef SYNC_FILE_RANGE_WRITE
    // This only starts writeback of the range; a byte count of 0 reaches to the end of the file.
    return ::sync_file_range(fd, offset, bytes, SYNC_FILE_RANGE_WRITE);
#else
    // No such call on this host: nothing is started early, the sync does it all.
    (void)fd;
    (void)offset;
    (void)bytes;
    // Reports success, so callers go on to their sync as usual.
    return 0;
#endif
  }
  int Ftruncate(int fd, off_t length, const char*) override { return ::ftruncate(fd, length); }
  int Fstat(int fd, struct stat* st, const char*) override { return ::fstat(fd, st); }
  int Flock(int fd, int operation, const char*) override { return ::flock(fd, operation); }
  int Fchmod(int fd, mode_t mode, const char*) override { return ::fchmod(fd, mode); }
  int Fchown(int fd, uid_t owner, gid_t group, const char*) override {
    return ::fchown(fd, owner, group);
  }
  int SetStatusFlags(int fd, int flags, const char*) override {
    return ::fcntl(fd, F_SETFL, flags);
  }
  int Stat(const char* path, struct stat* st) override { return ::stat(path, st); }
  int Lstat(const char* path, struct stat* st) override { return ::lstat(path, st); }
  int FstatAt(int dirFd, const char* name, struct stat* st, int flags, const char*) override {
    return ::fstatat(dirFd, name, st, flags);
  }
  char* RealPath(const char* path, char* resolved) override { return ::realpath(path, resolved); }
  int Rename(const char* oldPath, const char* newPath) override {
    return ::rename(oldPath, newPath);
  }
  int Unlink(const char* path) override { return ::unlink(path); }
  int UnlinkAt(int dirFd, const char* name, int flags, const char*) override {
    return ::unlinkat(dirFd, name, flags);
  }
  int Mkdir(const char* path, mode_t mode) override { return ::mkdir(path, mode); }
  int Rmdir(const char* path) override { return ::rmdir(path); }
  int MkdirAt(int dirFd, const char* name, mode_t mode, const char*) override {
    return ::mkdirat(dirFd, name, mode);
  }
  int RenameAt(int oldDirFd, const char* oldName, int newDirFd, const char* newName, const char*,
               const char*) override {
    return ::renameat(oldDirFd, oldName, newDirFd, newName);
  }
  int RenameNoReplaceAt(int dirFd, const char* oldName, const char* newName, const char*,
                        const char*) override {
    // Both names live in the one folder dirFd, and the flag makes the call fail with EEXIST when
    // newName is taken.
    if (::renameat2(dirFd, oldName, dirFd, newName, RENAME_NOREPLACE) == 0) return 0;
    // Only these codes mean that the flag or the call is unsupported; any other failure, EEXIST
    // among them, is returned as it is.
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return -1;
    // A file system without the flag: a second name first (linkat follows
    // no link), then the old one goes.
    if (::linkat(dirFd, oldName, dirFd, newName, 0) != 0) return -1;
    if (::unlinkat(dirFd, oldName, 0) != 0) {
      const int saved = errno;
      (void)::unlinkat(dirFd, newName, 0);  // the file keeps its old name
      // The caller sees the error of the failed unlink, not the error of the clean-up.
      errno = saved;
      return -1;
    }
    return 0;
  }
  char* Mkdtemp(char* pathTemplate) override { return ::mkdtemp(pathTemplate); }
  DIR* FdOpenDir(int fd, const char*) override {
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
      const int saved = errno;
      (void)::close(fd);  // the descriptor was handed over; nothing was written through it
      errno = saved;
    }
    return dir;
  }
  struct dirent* ReadDir(DIR* dir, const char*) override {
    // errno is cleared so that a null return with errno still 0 means the end of the folder, while
    // a null return with errno set means a failure.
    errno = 0;
    return ::readdir(dir);
  }
  int CloseDir(DIR* dir, const char*) override { return ::closedir(dir); }
  int StatVfs(const char* path, struct statvfs* st) override { return ::statvfs(path, st); }
  pid_t ProcessId() override { return ::getpid(); }
  // Returns the kernel's thread id, obtained through the raw system call.
  pid_t ThreadId() override { return static_cast<pid_t>(::syscall(SYS_gettid)); }
  uid_t EffectiveUserId() override { return ::geteuid(); }
};

PosixFileSystem g_posix;

}  // namespace

namespace ZoFileSys {

namespace internal {
// The pointer starts at the POSIX object, so calls work before any Install and without one.
std::atomic<ZoFileSystem*> g_current{&g_posix};
}  // namespace internal

// Always returns the POSIX object, whatever is installed, so a replacement can forward to the real
// calls.
ZoFileSystem* Default() { return &g_posix; }

ZoFileSystem* Install(ZoFileSystem* fileSystem) {
  // A null argument restores the POSIX object, and the object replaced is returned so that a
  // caller can reinstall it later.
  return internal::g_current.exchange(fileSystem != nullptr ? fileSystem : &g_posix,
                                      std::memory_order_acq_rel);
}

}  // namespace ZoFileSys
