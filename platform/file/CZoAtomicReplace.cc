#include "platform/file/CZoAtomicReplace.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <limits>
#include <vector>

#include "platform/base/FXErrorUtil.h"
#include "platform/file/CZoDirectory.h"
#include "platform/file/CZoPath.h"
#include "platform/file/ZoFileSys.h"

namespace {

std::atomic<unsigned> g_tempCounter{0};

// A collision with a stale temporary file of an earlier process of the same
// id is possible; a few fresh names get past it.
constexpr int kTempAttempts = 16;

// Reads `text` from `pos` as a decimal number of at most `maxDigits` digits
// followed by `end` (or the end of the text when `end` is '\0'); false for
// anything else.
bool ReadNumber(const std::string& text, size_t& pos, size_t maxDigits, char end,
                unsigned long long& value) {
  value = 0;
  size_t digits = 0;
  while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
    if (++digits > maxDigits) return false;
    value = value * 10 + static_cast<unsigned>(text[pos] - '0');
    ++pos;
  }
  if (digits == 0) return false;
  if (end == '\0') return pos == text.size();
  if (pos >= text.size() || text[pos] != end) return false;
  ++pos;
  return true;
}

// The process id of a temporary file name "<base>.tmp.<pid>.<n>", or 0 when
// `name` is not one.
pid_t TempOwner(const std::string& name, const std::string& prefix) {
  if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) return 0;
  size_t pos = prefix.size();
  unsigned long long pid = 0;
  unsigned long long counter = 0;
  if (!ReadNumber(name, pos, 10, '.', pid) || !ReadNumber(name, pos, 10, '\0', counter)) return 0;
  if (pid == 0 || pid > static_cast<unsigned long long>(std::numeric_limits<pid_t>::max()))
    return 0;
  return static_cast<pid_t>(pid);
}

// Removes the temporary files that writers of `target` left behind when they
// died before their rename. Only names of exactly our form whose process no
// longer runs are touched: a live writer's file (of this process, or of one
// that runs, or whose state cannot be told) stays. Best effort: the write
// goes on whatever this finds.
void RemoveStaleTemporaries(const std::string& target) {
  const size_t slash = target.rfind('/');
  const std::string dir =
      slash == std::string::npos ? std::string(".") : target.substr(0, slash == 0 ? 1 : slash);
  const std::string prefix = target.substr(slash == std::string::npos ? 0 : slash + 1) + ".tmp.";
  const pid_t self = ZoFileSys::ProcessId();
  std::vector<std::string> stale;
  CZoDirectory listing;
  if (listing.Open(dir.c_str(), "*").IsError()) return;  // the write reports what is wrong
  for (;;) {
    SZoDirEntry entry;
    bool end = false;
    if (listing.GetEntry(entry, end).IsError() || end) break;
    if (entry.isDirectory) continue;
    const pid_t owner = TempOwner(entry.name.str(), prefix);
    if (owner == 0 || owner == self) continue;
    if (::kill(owner, 0) == 0 || errno != ESRCH) continue;  // it runs, or cannot be told
    stale.push_back(entry.name.str());
  }
  (void)listing.Close();  // only read from
  for (const std::string& name : stale) {
    // Another writer may have removed it first; either way it is gone.
    (void)ZoFileSys::Unlink(CZoPath::Append(dir, name).c_str());
  }
}

}  // namespace

CZoAtomicReplace::CZoAtomicReplace(const char* targetPath, int mode)
    : m_target(targetPath ? targetPath : ""), m_mode(mode) {}

CZoAtomicReplace::~CZoAtomicReplace() { Abort(); }

CZoError CZoAtomicReplace::Begin() {
  if (m_target.empty()) {
    return FXErrorUtil::InvalidArgument(FXLOC, "Atomic replace without a target");
  }
  Abort();
  RemoveStaleTemporaries(m_target);
  CZoError error;
  for (int attempt = 0; attempt < kTempAttempts; ++attempt) {
    m_tempPath = m_target + ".tmp." + std::to_string(ZoFileSys::ProcessId()) + "." +
                 std::to_string(g_tempCounter.fetch_add(1));
    error = m_file.Open(m_tempPath.c_str(),
                        CZoFile::kWriteOnly | CZoFile::kCreate | CZoFile::kExclusive, m_mode);
    if (!error.IsError()) return CZoError::Success();
    if (FXErrorUtil::GetErrNo(error) != EEXIST) break;
  }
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
