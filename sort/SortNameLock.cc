#include "sort/SortNameLock.h"

#include <cerrno>

#include "platform/base/FXErrorUtil.h"
#include "sort/SortFileFormat.h"

namespace I2 {

namespace {

// Created if missing, never through a link (40) and never truncated: only
// its flock means anything. Opened for writing where the file allows it,
// though nothing is written: NFS takes an exclusive flock as a write lock,
// refused (EBADF) through a read-only descriptor. A lock file this process
// may not open so (made under a umask that took the owner's write bit,
// another user's, on a file system mounted read-only) is opened read-only,
// and locks as ever on every file system but NFS.
constexpr int kLockFlags = CZoFile::kCreate | CZoFile::kNoFollow;
constexpr int kErrHeld = 11;
// A holder that ends deletes the file: a newcomer that locked the deleted
// file tries again with the new one, a few times at most.
constexpr int kAttempts = 4;

// Failures of the open that say no lock file can be made or opened in that
// directory (read-only or full, no permission, no such directory): a sort
// may run in memory without it, and takes it before its first file. A
// link, a directory or a FIFO at the path (ELOOP, EISDIR, EINVAL) and a
// want of descriptors (EMFILE, ENFILE) are not among them.
bool CannotBeMade(int code) {
  switch (code) {
    case EROFS:
    case ENOSPC:
    case EDQUOT:
    case EACCES:
    case EPERM:
    case ENOTDIR:
    case ENOENT:
    case ENAMETOOLONG:
      return true;
    default:
      return false;
  }
}

// Failures of the open for writing that a read-only open may not meet.
bool MayNotWrite(int code) {
  return code == EACCES || code == EPERM || code == EROFS || code == ETXTBSY;
}

// Failures of flock that say the file system has no locks to give.
bool NoLocksThere(int code) { return code == ENOLCK || code == EOPNOTSUPP; }

}  // namespace

SortNameLock::~SortNameLock() { Release(); }

SortNameLock::Outcome SortNameLock::Take(const std::string& dir, const std::string& name,
                                         CZoError& error) {
  Release();
  m_path = dir + "/" + name + SortFileFormat::kLockSuffix;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    error =
        m_file.Open(m_path.c_str(), CZoFile::kReadWrite | kLockFlags, SortFileFormat::kFileMode);
    if (error.IsError() && MayNotWrite(FXErrorUtil::GetErrNo(error))) {
      error =
          m_file.Open(m_path.c_str(), CZoFile::kReadOnly | kLockFlags, SortFileFormat::kFileMode);
    }
    if (error.IsError()) {
      return CannotBeMade(FXErrorUtil::GetErrNo(error)) ? Outcome::kUnavailable
                                                        : Outcome::kNotTaken;
    }
    error = m_file.TryLockExclusive();
    if (error.IsError()) {
      // The lock file stays whoever made it: a failed flock proves nothing
      // about the file's other users. Where one client of a file system
      // gets no locks while another does (an NFS lock service short for a
      // moment), a sort elsewhere may have opened this very file and hold
      // its lock by now; removing the name would let a third sort take it
      // and remove that live sort's files. An empty lock file left where no
      // locks are given is harmless, and the next sort opens it again.
      const int code = FXErrorUtil::GetErrNo(error);
      (void)m_file.Close();  // nothing was locked; the descriptor simply goes
      if (code == kErrHeld) return Outcome::kHeldByAnother;
      return NoLocksThere(code) ? Outcome::kUnavailable : Outcome::kNotTaken;
    }
    bool same = false;
    error = m_file.IsSameFile(m_path.c_str(), same);
    if (!error.IsError() && same) return Outcome::kTaken;
    // Either way the lock taken is worthless: dropping it is the point.
    (void)m_file.Close();
    if (error.IsError()) return Outcome::kNotTaken;
  }
  error = FXErrorUtil::ErrorErrNo(FXLOC, kErrHeld, "Lock file [%s] keeps being replaced",
                                  m_path.c_str());
  return Outcome::kHeldByAnother;
}

void SortNameLock::Release() {
  if (!m_file.IsValid()) return;
  // Deleted while held, so that no newcomer can take the old file between
  // the close and the deletion. A file that cannot be deleted stays behind
  // free, and the next sort of the name takes it. Whatever else has come to
  // stand at the path meanwhile is not this lock's and stays.
  bool same = false;
  if (!m_file.IsSameFile(m_path.c_str(), same).IsError() && same) {
    (void)CZoFile::Delete(m_path.c_str());
  }
  (void)m_file.Close();  // the descriptor and its flock go even when close fails
}

}  // namespace I2
