/*
 * Backs each named cross-process lock with an exclusive flock on a file under the platform root's
 * locks folder. FileNameFor turns a name into a file name that fits one directory entry, and the
 * constructor fixes the path once. lock() opens the file on first use through OpenFile, then polls
 * a non-blocking flock with growing sleeps until it wins or the time-out passes, keeping the
 * outcome in m_lastError. unlock() and the destructor give the flock back, and the file is never
 * removed.
 */
#include "platform/sync/JxNamedMutex.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "platform/base/FXErrorUtil.h"
#include "platform/base/PlatformRoot.h"
#include "platform/base/ZoClock.h"
#include "platform/file/CZoDirectory.h"
#include "platform/file/CZoPath.h"

namespace {

// With "h_", "_" and 16 hex digits, a hashed file name is at most 59 bytes.
constexpr size_t kHashedPrefixBytes = 40;

// '/' and every byte outside ASCII letters, digits, '.', '_' and '-' fail here.
bool IsSafeByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '_' || c == '-';
}

// Hashes every byte of the name, NULs included, so names that share their first 40 safe bytes
// usually get different suffixes.
uint64_t Fnv1a64(const std::string& text) {
  uint64_t hash = 0xcbf29ce484222325ull;
  for (unsigned char c : text) {
    hash ^= c;
    hash *= 0x100000001b3ull;
  }
  return hash;
}

}  // namespace

// Example: "a/b" is not plain because of '/', so it becomes "h_ab_" followed by 16 hex digits,
// while "db-lock" becomes "n_db-lock".
std::string JxNamedMutex::FileNameFor(const std::string& name) {
  const bool plain = !name.empty() && name.size() <= kMaxPlainNameBytes && name[0] != '.' &&
                     std::all_of(name.begin(), name.end(), IsSafeByte);
  if (plain) return "n_" + name;
  std::string prefix;
  for (char c : name) {
    if (prefix.size() == kHashedPrefixBytes) break;
    if (IsSafeByte(c)) prefix.push_back(c);
  }
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(Fnv1a64(name)));
  return "h_" + prefix + "_" + hex;
}

JxNamedMutex::JxNamedMutex(const char* name)
    : JxNamedMutex(std::string(name != nullptr ? name : "")) {}

JxNamedMutex::JxNamedMutex(const std::string& name)
    : m_name(name),
      m_path(CZoPath::Append(PlatformRoot::PathOf("locks"), FileNameFor(m_name)).c_str()) {}

JxNamedMutex::~JxNamedMutex() {
  // Closing the descriptor ends the flock, held or not.
  (void)m_file.Close();  // best effort: nothing can be reported from here
}

CZoError JxNamedMutex::OpenFile() {
  // Later locks reuse this descriptor, so the flock always sits on the same open file description.
  if (m_file.IsValid()) return CZoError::Success();
  CZoError refused = CZoPath::CheckPath(m_name, "named mutex name");
  if (refused.IsError()) return refused.Push(FXLOC);
  // Opened without truncation: its content is nothing, only its flock
  // matters. The folder is made only when the first open finds it missing,
  // so the usual lock costs one open.
  constexpr int kFlags = CZoFile::kReadWrite | CZoFile::kCreate | CZoFile::kNoFollow;
  CZoError error = m_file.Open(m_path.c_str(), kFlags, 0600);
  if (!error.IsError()) return error;
  // Only a missing folder or root is repaired; any other open error is returned unchanged.
  if (FXErrorUtil::GetErrNo(error) != ENOENT) return error.Push(FXLOC);
  error = PlatformRoot::Ensure();
  if (error.IsError()) return error.Push(FXLOC);
  const std::string folder = PlatformRoot::PathOf("locks");
  error = CZoDirectory::Create(folder.c_str(), false, 0700);
  if (error.IsError()) return error.Push(FXLOC);
  error = m_file.Open(m_path.c_str(), kFlags, 0600);
  if (error.IsError()) return error.Push(FXLOC);
  return CZoError::Success();
}

bool JxNamedMutex::lock(unsigned long timeoutSeconds) {
  if (m_held) return true;
  m_lastError = OpenFile();
  if (m_lastError.IsError()) return false;

  // The clamp keeps seconds times 1000 within 64 bits. A budget of 0 makes the first EAGAIN end
  // the call.
  const uint64_t timeoutMs =
      static_cast<uint64_t>(std::min(timeoutSeconds, kMaxTimeoutSeconds)) * 1000u;
  const uint64_t startMs = ZoClock::MonotonicMs();
  uint64_t sleptMs = 0;
  unsigned long backoffMs = 1;
  for (;;) {
    CZoError error = m_file.TryLockExclusive();
    if (!error.IsError()) {
      m_held = true;
      m_lastError = CZoError::Success();
      return true;
    }
    // EAGAIN means another description holds the flock; any other error stops the wait at once.
    if (FXErrorUtil::GetErrNo(error) != EAGAIN) {
      m_lastError = error.Push(FXLOC);
      return false;
    }
    const uint64_t nowMs = ZoClock::MonotonicMs();
    // Taking the larger of clock time and summed sleeps ends the wait even when the clock never
    // moves.
    const uint64_t elapsedMs = std::max(nowMs > startMs ? nowMs - startMs : 0, sleptMs);
    if (elapsedMs >= timeoutMs) {
      m_lastError = FXErrorUtil::ErrorErrNo(FXLOC, EAGAIN,
                                            "Named mutex [%s] still held elsewhere after %lu s",
                                            m_name.c_str(), timeoutSeconds);
      return false;
    }
    // Sleeps grow 1, 2, 4, 8, 16, then 20 ms each. The last sleep is cut to what is left, for
    // example 3 ms when 997 of 1000 ms have passed.
    const uint64_t pauseMs = std::min<uint64_t>(backoffMs, timeoutMs - elapsedMs);
    ZOSLEEP(static_cast<unsigned long>(pauseMs));
    sleptMs += pauseMs;
    backoffMs = std::min(backoffMs * 2, kMaxBackoffMs);
  }
}

void JxNamedMutex::unlock() {
  if (!m_held) return;
  // Cleared before unlocking, so a failed Unlock never leaves the object reporting a lock it has
  // given up.
  m_held = false;
  if (m_file.Unlock().IsError()) {
    // Closing the descriptor releases the flock all the same; the next lock()
    // opens the file again.
    (void)m_file.Close();
  }
}
