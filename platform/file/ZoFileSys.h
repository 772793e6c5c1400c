// ZoFileSys: the one seam between the file layer and the operating system.
//
// Every system call that CZoFile, CZoDirectory, CZoPath, CZoUTFOSAPI and the
// atomic-replace helper make goes through these functions, so that a test can
// fail the k-th open, read, write, rename, fsync or close under a path
// pattern (ZoFileFaults.h) and drop bytes that were never synced. Outside a
// test the extra cost is one relaxed atomic load per call.
//
// The functions behave like the POSIX calls of the same name: -1 (or a null
// DIR*) with errno set on failure. Calls on a descriptor take the path the
// descriptor was opened with, for matching fault rules; it may be null.
// EINTR is returned to the caller as the kernel gives it; retrying is the
// caller's business.
//
// Internal to platform/: library code uses the file objects instead.
//
// Thread contract: safe for concurrent access.
#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>

#include <cstddef>

namespace ZoFileSys {

int Open(const char* path, int flags, mode_t mode);
// openat relative to a directory descriptor; `fullPath` names the entry for
// fault rules.
int OpenAt(int dirFd, const char* name, int flags, mode_t mode, const char* fullPath);
int Close(int fd, const char* path);
// dup with close-on-exec.
int DupCloexec(int fd, const char* path);

ssize_t Read(int fd, void* buffer, size_t count, const char* path);
ssize_t PRead(int fd, void* buffer, size_t count, off_t offset, const char* path);
ssize_t Write(int fd, const void* buffer, size_t count, const char* path);
ssize_t PWrite(int fd, const void* buffer, size_t count, off_t offset, const char* path);
off_t LSeek(int fd, off_t offset, int whence, const char* path);

int Fsync(int fd, const char* path);
int Fdatasync(int fd, const char* path);
int Ftruncate(int fd, off_t length, const char* path);
int Fstat(int fd, struct stat* st, const char* path);
int Flock(int fd, int operation, const char* path);
// fcntl(F_SETFL): the file status flags of an open descriptor (the file
// object opens with O_NONBLOCK, so that no FIFO or device can hold the open,
// and clears it here once the file is known to be regular).
int SetStatusFlags(int fd, int flags, const char* path);

int Stat(const char* path, struct stat* st);
int Lstat(const char* path, struct stat* st);
int FstatAt(int dirFd, const char* name, struct stat* st, int flags, const char* fullPath);

int Rename(const char* oldPath, const char* newPath);
int Unlink(const char* path);
int UnlinkAt(int dirFd, const char* name, int flags, const char* fullPath);
int Mkdir(const char* path, mode_t mode);
int Rmdir(const char* path);
// mkdirat and renameat relative to directory descriptors; the full paths
// name the entries for fault rules.
int MkdirAt(int dirFd, const char* name, mode_t mode, const char* fullPath);
int RenameAt(int oldDirFd, const char* oldName, int newDirFd, const char* newName,
             const char* oldFullPath, const char* newFullPath);
// mkdtemp: a new directory (0700) whose name ends in the six characters that
// replace the template's trailing "XXXXXX"; null with errno on failure.
char* Mkdtemp(char* pathTemplate);

// Directory listing over an open descriptor (fdopendir takes ownership of
// `fd`, also on failure, where it is closed).
DIR* FdOpenDir(int fd, const char* path);
// readdir: null with errno unchanged (0) at the end, null with errno set on
// a failure.
struct dirent* ReadDir(DIR* dir, const char* path);
int CloseDir(DIR* dir, const char* path);

int StatVfs(const char* path, struct statvfs* st);

}  // namespace ZoFileSys
