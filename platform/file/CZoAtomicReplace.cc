#include "platform/file/CZoAtomicReplace.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <vector>

#include "platform/base/FXErrorUtil.h"
#include "platform/file/CZoDirectory.h"
#include "platform/file/CZoPath.h"
#include "platform/file/ZoFileSys.h"
#include "platform/file/ZoStaleTemporaries.h"

// Only names of exactly our form whose process no longer runs
// (ZoStaleTemporaries). Best effort: the write goes on whatever this finds.
void CZoAtomicReplace::RemoveStaleTemporaries(const char* targetPath) {
  const std::string target(targetPath ? targetPath : "");
  if (target.empty()) return;
  const size_t slash = target.rfind('/');
  const std::string dir =
      slash == std::string::npos ? std::string(".") : target.substr(0, slash == 0 ? 1 : slash);
  const std::string prefix = target.substr(slash == std::string::npos ? 0 : slash + 1) + ".tmp.";
  (void)ZoStaleTemporaries::RemoveIn(dir, prefix, "");
}

CZoAtomicReplace::CZoAtomicReplace(const char* targetPath, int mode)
    : m_target(targetPath ? targetPath : ""), m_mode(mode) {}

CZoAtomicReplace::~CZoAtomicReplace() { Abort(); }

CZoError CZoAtomicReplace::Begin() {
  if (m_target.empty()) {
    return FXErrorUtil::InvalidArgument(FXLOC, "Atomic replace without a target");
  }
  Abort();
  m_renameTried = false;
  const bool swept = m_sweepEveryBegin;
  if (swept) RemoveStaleTemporaries(m_target.c_str());
  CZoError error = ZoStaleTemporaries::CreateTemporary(
      m_target, m_file, m_mode,
      [&] {
        // A dead writer of our pid left this name: the folder holds leftovers.
        if (!swept) RemoveStaleTemporaries(m_target.c_str());
      },
      m_tempPath);
  if (!error.IsError()) return CZoError::Success();
  m_tempPath.clear();
  return error.Push(FXLOC, "temporary file for [%s]", m_target.c_str());
}

void CZoAtomicReplace::Abort() {
  if (m_file.IsValid()) {
    // The content is being dropped; how its close went does not matter.
    (void)m_file.Close();
  }
  if (!m_tempPath.empty()) {
    // Best effort: a temporary file left behind never replaces the target.
    (void)ZoFileSys::Unlink(m_tempPath.c_str());
    m_tempPath.clear();
  }
}

CZoError CZoAtomicReplace::Commit() {
  if (!m_file.IsValid() || m_tempPath.empty()) {
    return FXErrorUtil::InvalidArgument(FXLOC, "Commit of [%s] without Begin", m_target.c_str());
  }
  CZoError error = m_file.Sync();
  if (!error.IsError()) error = m_file.Close();
  // From here a failure may leave the new content in place.
  if (!error.IsError()) m_renameTried = true;
  if (!error.IsError() && ZoFileSys::Rename(m_tempPath.c_str(), m_target.c_str()) != 0) {
    const int code = errno;
    error = FXErrorUtil::FromErrno(FXLOC, code, "Rename of [%s] to [%s] failed", m_tempPath.c_str(),
                                   m_target.c_str());
  }
  if (error.IsError()) {
    Abort();
    return error.Push(FXLOC, "replacing [%s]", m_target.c_str());
  }
  m_tempPath.clear();  // it is the target now
  error = SyncParentDirectory(m_target.c_str());
  if (error.IsError()) {
    // The new content is in place but its rename may not survive a crash.
    return error.Push(FXLOC, "replacing [%s]", m_target.c_str());
  }
  return CZoError::Success();
}

CZoError CZoAtomicReplace::WriteWhole(const char* targetPath, const void* data, size_t size,
                                      int mode) {
  if (size > std::numeric_limits<uint32_t>::max()) {
    return FXErrorUtil::ErrorErrNo(FXLOC, EFBIG, "Atomic replace of [%s] with [%zu] bytes",
                                   targetPath ? targetPath : "", size);
  }
  CZoAtomicReplace replace(targetPath, mode);
  CZoError error = replace.Begin();
  if (!error.IsError()) error = replace.File().Write(data, static_cast<uint32_t>(size));
  if (!error.IsError()) return replace.Commit();
  return error.Push(FXLOC);
}

CZoError CZoAtomicReplace::SyncParentDirectory(const char* path) {
  std::string dir(path ? path : "");
  const size_t slash = dir.find_last_of('/');
  if (slash == std::string::npos) {
    dir = ".";
  } else {
    dir.erase(slash == 0 ? 1 : slash);
  }
  int fd;
  do {
    fd = ZoFileSys::Open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    const int code = errno;
    return FXErrorUtil::FromErrno(FXLOC, code, "Open of directory [%s] failed", dir.c_str());
  }
  int rc;
  do {
    rc = ZoFileSys::Fsync(fd, dir.c_str());
  } while (rc != 0 && errno == EINTR);
  const int code = errno;
  // Only read from; its close cannot lose anything.
  (void)ZoFileSys::Close(fd, dir.c_str());
  if (rc != 0) {
    return FXErrorUtil::FromErrno(FXLOC, code, "Sync of directory [%s] failed", dir.c_str());
  }
  return CZoError::Success();
}
