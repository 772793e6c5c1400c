// ZoFileSys: the one seam between the platform layer and the file system.
//
// Every file-system call of platform/ (the file objects, the settings store's
// file handling, the debug log, the text-file reader, the platform root, the
// machine-information getters, the mount table) goes through the
// ZoFileSystem installed process-wide, so that a test can wrap the real calls
// and fail or shorten one of them (tests/support/ZoFileFaults.h does, by path
// pattern) without the production library carrying a fault table. Outside a
// test the extra cost is one atomic load and one virtual call per call.
//
// The calls behave like the POSIX calls of the same name: -1 (or a null
// DIR*) with errno set on failure. Calls on a descriptor take the path the
// descriptor was opened with, for a wrapper's benefit; it may be null. EINTR
// is returned to the caller as the kernel gives it; retrying is the caller's
// business.
//
// Internal to platform/ and not installed: library code uses the file
// objects instead.
//
// Thread contract: the calls are safe for concurrent access. Install() is
// meant for test set-up: the installed object is borrowed and must outlive
// its installation and every call in flight through it.
#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>

#include <atomic>
#include <cstddef>

// The file-system calls of the platform. Each override must keep the POSIX
// contract of the call it replaces.
class ZoFileSystem {
 public:
  ZoFileSystem() = default;
  virtual ~ZoFileSystem() = default;
  ZoFileSystem(const ZoFileSystem&) = delete;
  ZoFileSystem& operator=(const ZoFileSystem&) = delete;

  virtual int Open(const char* path, int flags, mode_t mode) = 0;
  // openat relative to a directory descriptor; `fullPath` names the entry.
  virtual int OpenAt(int dirFd, const char* name, int flags, mode_t mode, const char* fullPath) = 0;
  // Releases the descriptor also when it reports a failure (as Linux does).
  virtual int Close(int fd, const char* path) = 0;
  // dup with close-on-exec.
  virtual int DupCloexec(int fd, const char* path) = 0;

  virtual ssize_t Read(int fd, void* buffer, size_t count, const char* path) = 0;
  virtual ssize_t PRead(int fd, void* buffer, size_t count, off_t offset, const char* path) = 0;
  virtual ssize_t Write(int fd, const void* buffer, size_t count, const char* path) = 0;
  virtual ssize_t PWrite(int fd, const void* buffer, size_t count, off_t offset,
                         const char* path) = 0;
  virtual off_t LSeek(int fd, off_t offset, int whence, const char* path) = 0;

  virtual int Fsync(int fd, const char* path) = 0;
  virtual int Fdatasync(int fd, const char* path) = 0;
  // sync_file_range(SYNC_FILE_RANGE_WRITE): starts writeback, waits for none.
  virtual int StartWriteback(int fd, off_t offset, off_t bytes, const char* path) = 0;
  virtual int Ftruncate(int fd, off_t length, const char* path) = 0;
  virtual int Fstat(int fd, struct stat* st, const char* path) = 0;
  virtual int Flock(int fd, int operation, const char* path) = 0;
  virtual int Fchmod(int fd, mode_t mode, const char* path) = 0;
  virtual int Fchown(int fd, uid_t owner, gid_t group, const char* path) = 0;
  // fcntl(F_SETFL): the file status flags of an open descriptor (the file
  // object opens with O_NONBLOCK, so that no FIFO or device can hold the
  // open, and clears it here once the file is known to be regular).
  virtual int SetStatusFlags(int fd, int flags, const char* path) = 0;

  virtual int Stat(const char* path, struct stat* st) = 0;
  virtual int Lstat(const char* path, struct stat* st) = 0;
  virtual int FstatAt(int dirFd, const char* name, struct stat* st, int flags,
                      const char* fullPath) = 0;
  // realpath into `resolved` (PATH_MAX bytes); null with errno on failure.
  virtual char* RealPath(const char* path, char* resolved) = 0;

  virtual int Rename(const char* oldPath, const char* newPath) = 0;
  virtual int Unlink(const char* path) = 0;
  virtual int UnlinkAt(int dirFd, const char* name, int flags, const char* fullPath) = 0;
  virtual int Mkdir(const char* path, mode_t mode) = 0;
  virtual int Rmdir(const char* path) = 0;
  // mkdirat and renameat relative to directory descriptors; the full paths
  // name the entries.
  virtual int MkdirAt(int dirFd, const char* name, mode_t mode, const char* fullPath) = 0;
  virtual int RenameAt(int oldDirFd, const char* oldName, int newDirFd, const char* newName,
                       const char* oldFullPath, const char* newFullPath) = 0;
  // rename within the directory open at `dirFd` (AT_FDCWD: names are paths)
  // that never replaces: -1 with EEXIST when something (a link included) is
  // at `newName`. renameat2(RENAME_NOREPLACE), or where the file system
  // lacks it, link then unlink (a link is moved, never followed).
  virtual int RenameNoReplaceAt(int dirFd, const char* oldName, const char* newName,
                                const char* oldFullPath, const char* newFullPath) = 0;
  // mkdtemp: a new directory (0700) whose name ends in the six characters
  // that replace the template's trailing "XXXXXX"; null with errno on failure.
  virtual char* Mkdtemp(char* pathTemplate) = 0;

  // Directory listing over an open descriptor (takes ownership of `fd`, also
  // on failure, where it is closed).
  virtual DIR* FdOpenDir(int fd, const char* path) = 0;
  // readdir: null with errno 0 at the end, null with errno set on a failure.
  virtual struct dirent* ReadDir(DIR* dir, const char* path) = 0;
  virtual int CloseDir(DIR* dir, const char* path) = 0;

  virtual int StatVfs(const char* path, struct statvfs* st) = 0;

  // Who we are: the owner checks and the log lines use them. They cannot fail.
  virtual pid_t ProcessId() = 0;
  virtual pid_t ThreadId() = 0;
  virtual uid_t EffectiveUserId() = 0;
};

// Forwards every call to another file system (borrowed; it must outlive the
// wrapper). A test derives from it and overrides the calls it changes.
class ZoFileSystemWrapper : public ZoFileSystem {
 public:
  explicit ZoFileSystemWrapper(ZoFileSystem* target) : m_target(target) {}
  ZoFileSystem* target() const { return m_target; }

  int Open(const char* p, int f, mode_t m) override { return m_target->Open(p, f, m); }
  int OpenAt(int d, const char* n, int f, mode_t m, const char* p) override {
    return m_target->OpenAt(d, n, f, m, p);
  }
  int Close(int fd, const char* p) override { return m_target->Close(fd, p); }
  int DupCloexec(int fd, const char* p) override { return m_target->DupCloexec(fd, p); }
  ssize_t Read(int fd, void* b, size_t c, const char* p) override {
    return m_target->Read(fd, b, c, p);
  }
  ssize_t PRead(int fd, void* b, size_t c, off_t o, const char* p) override {
    return m_target->PRead(fd, b, c, o, p);
  }
  ssize_t Write(int fd, const void* b, size_t c, const char* p) override {
    return m_target->Write(fd, b, c, p);
  }
  ssize_t PWrite(int fd, const void* b, size_t c, off_t o, const char* p) override {
    return m_target->PWrite(fd, b, c, o, p);
  }
  off_t LSeek(int fd, off_t o, int w, const char* p) override {
    return m_target->LSeek(fd, o, w, p);
  }
  int Fsync(int fd, const char* p) override { return m_target->Fsync(fd, p); }
  int Fdatasync(int fd, const char* p) override { return m_target->Fdatasync(fd, p); }
  int StartWriteback(int fd, off_t o, off_t n, const char* p) override {
    return m_target->StartWriteback(fd, o, n, p);
  }
  int Ftruncate(int fd, off_t l, const char* p) override { return m_target->Ftruncate(fd, l, p); }
  int Fstat(int fd, struct stat* st, const char* p) override { return m_target->Fstat(fd, st, p); }
  int Flock(int fd, int o, const char* p) override { return m_target->Flock(fd, o, p); }
  int Fchmod(int fd, mode_t m, const char* p) override { return m_target->Fchmod(fd, m, p); }
  int Fchown(int fd, uid_t o, gid_t g, const char* p) override {
    return m_target->Fchown(fd, o, g, p);
  }
  int SetStatusFlags(int fd, int f, const char* p) override {
    return m_target->SetStatusFlags(fd, f, p);
  }
  int Stat(const char* p, struct stat* st) override { return m_target->Stat(p, st); }
  int Lstat(const char* p, struct stat* st) override { return m_target->Lstat(p, st); }
  int FstatAt(int d, const char* n, struct stat* st, int f, const char* p) override {
    return m_target->FstatAt(d, n, st, f, p);
  }
  char* RealPath(const char* p, char* r) override { return m_target->RealPath(p, r); }
  int Rename(const char* o, const char* n) override { return m_target->Rename(o, n); }
  int Unlink(const char* p) override { return m_target->Unlink(p); }
  int UnlinkAt(int d, const char* n, int f, const char* p) override {
    return m_target->UnlinkAt(d, n, f, p);
  }
  int Mkdir(const char* p, mode_t m) override { return m_target->Mkdir(p, m); }
  int Rmdir(const char* p) override { return m_target->Rmdir(p); }
  int MkdirAt(int d, const char* n, mode_t m, const char* p) override {
    return m_target->MkdirAt(d, n, m, p);
  }
  int RenameAt(int od, const char* on, int nd, const char* nn, const char* op,
               const char* np) override {
    return m_target->RenameAt(od, on, nd, nn, op, np);
  }
  int RenameNoReplaceAt(int d, const char* o, const char* n, const char* op,
                        const char* np) override {
    return m_target->RenameNoReplaceAt(d, o, n, op, np);
  }
  char* Mkdtemp(char* t) override { return m_target->Mkdtemp(t); }
  DIR* FdOpenDir(int fd, const char* p) override { return m_target->FdOpenDir(fd, p); }
  struct dirent* ReadDir(DIR* d, const char* p) override {
    return m_target->ReadDir(d, p);
  }
  int CloseDir(DIR* d, const char* p) override { return m_target->CloseDir(d, p); }
  int StatVfs(const char* p, struct statvfs* st) override { return m_target->StatVfs(p, st); }
  pid_t ProcessId() override { return m_target->ProcessId(); }
  pid_t ThreadId() override { return m_target->ThreadId(); }
  uid_t EffectiveUserId() override { return m_target->EffectiveUserId(); }

 private:
  ZoFileSystem* m_target;
};

namespace ZoFileSys {

// The real system calls.
ZoFileSystem* Default();

namespace internal {
extern std::atomic<ZoFileSystem*> g_current;
}  // namespace internal

// The installed file system (the default unless a test installed one).
inline ZoFileSystem* Current() { return internal::g_current.load(std::memory_order_acquire); }

// Installs `fileSystem` process-wide (null restores the default) and returns
// the one it replaces, for the caller to put back.
ZoFileSystem* Install(ZoFileSystem* fileSystem);

inline int Open(const char* path, int flags, mode_t mode) {
  return Current()->Open(path, flags, mode);
}
inline int OpenAt(int dirFd, const char* name, int flags, mode_t mode, const char* fullPath) {
  return Current()->OpenAt(dirFd, name, flags, mode, fullPath);
}
inline int Close(int fd, const char* path) { return Current()->Close(fd, path); }
inline int DupCloexec(int fd, const char* path) { return Current()->DupCloexec(fd, path); }
inline ssize_t Read(int fd, void* buffer, size_t count, const char* path) {
  return Current()->Read(fd, buffer, count, path);
}
inline ssize_t PRead(int fd, void* buffer, size_t count, off_t offset, const char* path) {
  return Current()->PRead(fd, buffer, count, offset, path);
}
inline ssize_t Write(int fd, const void* buffer, size_t count, const char* path) {
  return Current()->Write(fd, buffer, count, path);
}
inline ssize_t PWrite(int fd, const void* buffer, size_t count, off_t offset, const char* path) {
  return Current()->PWrite(fd, buffer, count, offset, path);
}
inline off_t LSeek(int fd, off_t offset, int whence, const char* path) {
  return Current()->LSeek(fd, offset, whence, path);
}
inline int Fsync(int fd, const char* path) { return Current()->Fsync(fd, path); }
inline int Fdatasync(int fd, const char* path) { return Current()->Fdatasync(fd, path); }
inline int StartWriteback(int fd, off_t offset, off_t bytes, const char* path) {
  return Current()->StartWriteback(fd, offset, bytes, path);
}
inline int Ftruncate(int fd, off_t length, const char* path) {
  return Current()->Ftruncate(fd, length, path);
}
inline int Fstat(int fd, struct stat* st, const char* path) {
  return Current()->Fstat(fd, st, path);
}
inline int Flock(int fd, int operation, const char* path) {
  return Current()->Flock(fd, operation, path);
}
inline int Fchmod(int fd, mode_t mode, const char* path) {
  return Current()->Fchmod(fd, mode, path);
}
inline int Fchown(int fd, uid_t owner, gid_t group, const char* path) {
  return Current()->Fchown(fd, owner, group, path);
}
inline int SetStatusFlags(int fd, int flags, const char* path) {
  return Current()->SetStatusFlags(fd, flags, path);
}
inline int Stat(const char* path, struct stat* st) { return Current()->Stat(path, st); }
inline int Lstat(const char* path, struct stat* st) { return Current()->Lstat(path, st); }
inline int FstatAt(int dirFd, const char* name, struct stat* st, int flags, const char* fullPath) {
  return Current()->FstatAt(dirFd, name, st, flags, fullPath);
}
inline char* RealPath(const char* path, char* resolved) {
  return Current()->RealPath(path, resolved);
}
inline int Rename(const char* oldPath, const char* newPath) {
  return Current()->Rename(oldPath, newPath);
}
inline int Unlink(const char* path) { return Current()->Unlink(path); }
inline int UnlinkAt(int dirFd, const char* name, int flags, const char* fullPath) {
  return Current()->UnlinkAt(dirFd, name, flags, fullPath);
}
inline int Mkdir(const char* path, mode_t mode) { return Current()->Mkdir(path, mode); }
inline int Rmdir(const char* path) { return Current()->Rmdir(path); }
inline int MkdirAt(int dirFd, const char* name, mode_t mode, const char* fullPath) {
  return Current()->MkdirAt(dirFd, name, mode, fullPath);
}
inline int RenameAt(int oldDirFd, const char* oldName, int newDirFd, const char* newName,
                    const char* oldFullPath, const char* newFullPath) {
  return Current()->RenameAt(oldDirFd, oldName, newDirFd, newName, oldFullPath, newFullPath);
}
inline int RenameNoReplaceAt(int dirFd, const char* oldName, const char* newName,
                             const char* oldFullPath, const char* newFullPath) {
  return Current()->RenameNoReplaceAt(dirFd, oldName, newName, oldFullPath, newFullPath);
}
inline char* Mkdtemp(char* pathTemplate) { return Current()->Mkdtemp(pathTemplate); }
inline DIR* FdOpenDir(int fd, const char* path) { return Current()->FdOpenDir(fd, path); }
inline struct dirent* ReadDir(DIR* dir, const char* path) { return Current()->ReadDir(dir, path); }
inline int CloseDir(DIR* dir, const char* path) { return Current()->CloseDir(dir, path); }
inline int StatVfs(const char* path, struct statvfs* st) { return Current()->StatVfs(path, st); }
inline pid_t ProcessId() { return Current()->ProcessId(); }
inline pid_t ThreadId() { return Current()->ThreadId(); }
inline uid_t EffectiveUserId() { return Current()->EffectiveUserId(); }

}  // namespace ZoFileSys
