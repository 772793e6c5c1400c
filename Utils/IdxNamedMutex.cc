#include "Utils/IdxNamedMutex.h"

#include <new>
#include <unordered_set>

#include "Utils/JxCriticalSection.h"
#include "platform/file/CZoDirectory.h"
#include "platform/file/CZoFile.h"
#include "platform/file/CZoPath.h"
#include "platform/sync/JxNamedMutex.h"
#include "storage/IndexDirConstants.h"
#include "storage/IndexDirManager.h"

namespace I2 {
namespace Utils {

namespace {

// Lock files are opened read-only, created and truncated (the Linux flag
// values), owner read and write; their content is never written.
// No link is followed: a link in the lock file's place would make the
// truncation hit whatever it points to.
constexpr int kLockFileFlags =
    CZoFile::kReadOnly | CZoFile::kCreate | CZoFile::kTruncate | CZoFile::kNoFollow;
constexpr int kLockFileMode = 0600;

// The identifiers of the lock files held by objects of this process, and the
// section that guards them. Built at first use and never destroyed, so that a
// lock object destroyed by an exit handler still finds them.
std::unordered_set<std::string>& MutexSet() {
  static auto* set = new std::unordered_set<std::string>();
  return *set;
}

JxCriticalSection& MutexSetCriticalSection() {
  static auto* section = new JxCriticalSection();
  return *section;
}

// "Locks" under the index temporary directory that the directory manager
// names for its current client (engine type 0, no process level). False when
// that directory cannot be determined: a lock file must not land in "/Locks"
// or in the working directory instead.
bool DefaultLockDirectory(std::string& directory) {
  IndexDirManager* manager = IndexDirManager::Instance();
  if (manager == nullptr) return false;
  std::string tempDir;
  CZoError error =
      manager->GetIndexTempDir("", static_cast<App::IdxDbEngineType>(0), tempDir, false);
  if (error.IsError() || tempDir.empty()) return false;
  directory = tempDir + "/" + LOCK_DIR;
  return true;
}

}  // namespace

// ---- IdxNamedMutex

IdxNamedMutex::IdxNamedMutex(const std::string& mutexName)
    : locked(false), name(mutexName), mutex(new (std::nothrow) JxNamedMutex(mutexName)) {}

IdxNamedMutex::~IdxNamedMutex() {
  delete mutex;  // releases the lock when held
  mutex = nullptr;
}

bool IdxNamedMutex::lock(int timeoutSeconds) {
  if (mutex == nullptr) return false;
  unsigned long platformTimeout;
  if (timeoutSeconds == 0) {
    platformTimeout = 1;
  } else if (timeoutSeconds == -1) {
    platformTimeout = 0x7FFFFFFF;
  } else {
    // Other negative values become very long waits, as the platform's
    // unsigned count makes them.
    platformTimeout = static_cast<unsigned long>(static_cast<long>(timeoutSeconds));
  }
  locked = mutex->lock(platformTimeout);
  return locked;
}

void IdxNamedMutex::unlock() {
  if (!isLocked()) return;
  mutex->unlock();
  locked = false;
}

bool IdxNamedMutex::isLocked() const { return mutex != nullptr && locked; }

std::string IdxNamedMutex::getMutexIdentifier() const { return name; }

// ---- IdxNamedMutexLock

IdxNamedMutexLock::IdxNamedMutexLock(const std::string& mutexName, int timeoutSeconds)
    : IdxNamedMutex(mutexName) {
  (void)lock(timeoutSeconds);  // callers ask isLocked
}

IdxNamedMutexLock::~IdxNamedMutexLock() { unlock(); }

// ---- IdxFileLock

IdxFileLock::IdxFileLock(const std::string& name, std::string directory)
    : file(nullptr), locked(false), usable(true) {
  if (CZoPath::CheckComponent(name).IsError() ||
      CZoPath::CheckPath(directory, "lock directory").IsError()) {
    // Refused: nothing is made, and lock() fails.
    usable = false;
  } else if (directory.empty()) {
    usable = DefaultLockDirectory(directory);
  } else {
    // A directory that cannot be made shows as a failed open in lock().
    (void)CZoDirectory::Create(directory.c_str(), true);
  }
  path = directory + "/" + name;
  file = new (std::nothrow) CZoFile();
}

IdxFileLock::~IdxFileLock() {
  unlock();
  delete file;
  file = nullptr;
}

bool IdxFileLock::lock() {
  if (file == nullptr || !usable) return false;
  if (locked) return true;
  if (file->Open(path.c_str(), kLockFileFlags, kLockFileMode).IsError()) return locked;
  // Held by another process (code 11) or not lockable: not ours.
  if (file->TryLockExclusive().IsError()) {
    (void)file->Close();  // nothing to report: the lock is simply not taken
    return false;
  }
  // The previous holder deletes the file while it holds it. If that happened
  // between our open and our lock, we hold a file that no longer has the
  // name, while a newcomer may create and lock a new one: give it up.
  bool same = false;
  if (file->IsSameFile(path.c_str(), same).IsError() || !same) {
    (void)file->Close();  // the lock we took is worthless; dropping it is the point
    return false;
  }
  {
    JxCriticalSectionLock guard(&MutexSetCriticalSection());
    if (MutexSet().insert(getMutexIdentifier()).second) locked = true;
  }
  if (!locked) {
    // Another object of this process holds a lock file of this name.
    (void)file->Close();  // releases our flock; nothing else to undo
  }
  return locked;
}

void IdxFileLock::unlock() {
  if (!isLocked()) return;
  // Delete the file while still holding it, so that no other process can take
  // the old file between our close and the deletion.
  (void)CZoFile::Delete(path.c_str());  // a file left behind is free and harmless
  (void)file->Close();                  // the descriptor is released even when close fails
  {
    JxCriticalSectionLock guard(&MutexSetCriticalSection());
    MutexSet().erase(getMutexIdentifier());
  }
  locked = false;
}

bool IdxFileLock::isLocked() const { return file != nullptr && locked; }

std::string IdxFileLock::getMutexIdentifier() const {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash);
}

}  // namespace Utils
}  // namespace I2
