#include "platform/file/ZoFileAttributes.h"

#include <cerrno>

#include "platform/file/ZoFileSys.h"

namespace ZoFileAttributes {

bool RegularFileAt(const std::string& path, struct stat* st) {
  return ZoFileSys::Lstat(path.c_str(), st) == 0 && S_ISREG(st->st_mode);
}

int TakeOver(int fd, const char* path, const struct stat& old) {
  struct stat now {};
  if (ZoFileSys::Fstat(fd, &now, path) != 0) return -1;
  // Owner first: a change of owner may clear permission bits.
  if (now.st_uid != old.st_uid || now.st_gid != old.st_gid) {
    if (ZoFileSys::Fchown(fd, old.st_uid, old.st_gid, path) != 0) {
      if (errno != EPERM) return -1;
      // Not allowed to give the file away: the group alone, when this
      // process's user belongs to it.
      if (now.st_gid != old.st_gid &&
          ZoFileSys::Fchown(fd, static_cast<uid_t>(-1), old.st_gid, path) != 0 && errno != EPERM) {
        return -1;
      }
    }
  }
  const mode_t kept = ModeWaitsForRename(old) ? S_IRUSR : 0;
  return ZoFileSys::Fchmod(fd, (old.st_mode & 0777) | kept, path);
}

bool ModeWaitsForRename(const struct stat& old) { return (old.st_mode & S_IRUSR) == 0; }

int FinishAfterRename(int fd, const char* path, const struct stat& old) {
  if (!ModeWaitsForRename(old)) return 0;
  return ZoFileSys::Fchmod(fd, old.st_mode & 0777, path);
}

}  // namespace ZoFileAttributes
