/*
 * Holds a directory lock as an open descriptor carrying flock, so the descriptor's lifetime is the
 * lock's: TryLock opens and locks it, while Unlock and the destructor close it.
 */
#include "platform/file/CZoDirLock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

#include "platform/base/FXErrorUtil.h"
#include "platform/file/ZoFileSys.h"

CZoDirLock::~CZoDirLock() { Unlock(); }

CZoError CZoDirLock::TryLock(const char* directory) {
  Unlock();
  if (directory == nullptr) return FXErrorUtil::InvalidArgument(FXLOC, "Lock without a directory");
  int fd;
  do {
    fd = ZoFileSys::Open(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY, 0);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    return FXErrorUtil::FromErrno(FXLOC, errno, "Open of directory [%s] to lock it failed",
                                  directory);
  }
  int rc;
  do {
    rc = ZoFileSys::Flock(fd, LOCK_EX | LOCK_NB, directory);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    // EWOULDBLOCK is mapped to EAGAIN so that a lock held elsewhere reports one code.
    const int code = errno == EWOULDBLOCK ? EAGAIN : errno;
    (void)ZoFileSys::Close(fd, directory);  // nothing held; the lock failure is the result
    return FXErrorUtil::FromErrno(FXLOC, code, "Lock of directory [%s] failed", directory);
  }
  // The descriptor and name are stored only after both steps succeed, so a failed TryLock leaves
  // IsHeld false.
  m_fd = fd;
  m_directory = directory;
  return CZoError::Success();
}

void CZoDirLock::Unlock() {
  if (m_fd < 0) return;
  // Closing the descriptor ends the flock; a failed close releases it all the same.
  (void)ZoFileSys::Close(m_fd, m_directory.c_str());
  m_fd = -1;
}
