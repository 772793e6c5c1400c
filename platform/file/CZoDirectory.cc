#include "platform/file/CZoDirectory.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/base/FXErrorUtil.h"
#include "platform/file/CZoPath.h"
#include "platform/file/ZoFileSys.h"

namespace {

CZoError ErrnoError(const FXCodeLocation& location, int code, const char* what,
                    const std::string& path) {
  return FXErrorUtil::FromErrno(location, code, "%s [%s] failed", what, path.c_str());
}

bool IsDotOrDotDot(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

struct Entry {
  std::string name;
  bool isDirectory;
};

// Whether the entry is a real directory, links not followed. `error` gets the
// errno when the answer could not be had (ENOENT: the entry vanished).
bool EntryIsDirectory(int dirFd, const struct dirent* entry, const std::string& fullPath,
                      int& error) {
  error = 0;
  if (entry->d_type == DT_DIR) return true;
  if (entry->d_type != DT_UNKNOWN) return false;
  struct stat st;
  if (ZoFileSys::FstatAt(dirFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW, fullPath.c_str()) != 0) {
    error = errno;
    return false;
  }
  return S_ISDIR(st.st_mode);
}

// Reads every entry of the directory open at `dirFd` (which stays open),
// sorted by name. `path` names the directory in errors.
CZoError ReadAll(int dirFd, const std::string& path, std::vector<Entry>& entries) {
  const int listFd = ZoFileSys::DupCloexec(dirFd, path.c_str());
  if (listFd < 0) return ErrnoError(FXLOC, errno, "Listing of", path);
  DIR* dir = ZoFileSys::FdOpenDir(listFd, path.c_str());
  if (dir == nullptr) return ErrnoError(FXLOC, errno, "Listing of", path);
  CZoError error;
  for (;;) {
    struct dirent* entry = ZoFileSys::ReadDir(dir, path.c_str());
    if (entry == nullptr) {
      if (errno != 0) error = ErrnoError(FXLOC, errno, "Listing of", path);
      break;
    }
    if (IsDotOrDotDot(entry->d_name)) continue;
    int statError = 0;
    const std::string full = CZoPath::Append(path.c_str(), entry->d_name).str();
    const bool isDirectory = EntryIsDirectory(dirFd, entry, full, statError);
    if (statError == ENOENT) continue;  // vanished since the listing
    if (statError != 0) {
      error = ErrnoError(FXLOC, statError, "Status of", full);
      break;
    }
    entries.push_back({entry->d_name, isDirectory});
  }
  // The listing has been read; a close failure changes nothing we report.
  (void)ZoFileSys::CloseDir(dir, path.c_str());
  std::sort(entries.begin(), entries.end(),
            [](const Entry& a, const Entry& b) { return a.name < b.name; });
  return error;
}

// Opens a directory below `parentFd` without following a link; with no
// parent, opens `fullPath` itself, following a link only when `followRoot`.
int OpenDirNoFollow(int parentFd, const char* name, const std::string& fullPath,
                    bool followRoot = false) {
  const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (followRoot ? 0 : O_NOFOLLOW);
  int fd;
  do {
    fd = parentFd >= 0 ? ZoFileSys::OpenAt(parentFd, name, flags, 0, fullPath.c_str())
                       : ZoFileSys::Open(fullPath.c_str(), flags, 0);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Removes everything inside the directory open at `rootFd` (named `rootPath`)
// without recursion, so a tree of any depth is removed in bounded
// descriptors and in memory that grows with the depth alone (a small record
// per level and the one current path). The shallowest kOpenLevels levels keep
// their listing open while their subdirectories are removed; a deeper level
// is closed when the walk goes down and opened again through ".." on the way
// back, which must be the very directory (device and inode) the walk left,
// else the removal stops: the tree was moved under it. Links are never
// followed. A failure does not stop the rest; its entry is skipped from then
// on and the first failure is returned.
constexpr size_t kOpenLevels = 16;

struct RemovalLevel {
  dev_t device = 0;
  ino_t inode = 0;
  size_t pathLength = 0;         // the current path's length at this level
  int fd = -1;                   // kept while a shallow level's child is removed
  DIR* listing = nullptr;        // the level's listing, while it is open
  std::set<std::string> failed;  // entries that could not be removed
};

RemovalLevel NewLevel(const struct stat& st, size_t pathLength) {
  RemovalLevel level;
  level.device = st.st_dev;
  level.inode = st.st_ino;
  level.pathLength = pathLength;
  return level;
}

CZoError RemoveContents(int rootFd, const std::string& rootPath) {
  std::vector<RemovalLevel> levels;
  std::string path = rootPath;
  CZoError first;
  auto keep = [&first](const CZoError& error) {
    if (!first.IsError()) first = error;
  };
  int fd = ZoFileSys::DupCloexec(rootFd, rootPath.c_str());
  if (fd < 0) return ErrnoError(FXLOC, errno, "Open of directory", rootPath);
  struct stat st;
  if (ZoFileSys::Fstat(fd, &st, rootPath.c_str()) != 0) {
    const int code = errno;
    (void)ZoFileSys::Close(fd, rootPath.c_str());  // only read from
    return ErrnoError(FXLOC, code, "Status of", rootPath);
  }
  levels.push_back(NewLevel(st, path.size()));
  // Closes everything still open when the walk stops early.
  auto closeAll = [&]() {
    for (RemovalLevel& level : levels) {
      if (level.listing != nullptr) (void)ZoFileSys::CloseDir(level.listing, path.c_str());
      if (level.fd >= 0) (void)ZoFileSys::Close(level.fd, path.c_str());
    }
    if (fd >= 0) (void)ZoFileSys::Close(fd, path.c_str());  // only read from
  };

  while (!levels.empty()) {
    RemovalLevel& level = levels.back();
    if (level.listing == nullptr) {
      const int listFd = ZoFileSys::DupCloexec(fd, path.c_str());
      level.listing = listFd < 0 ? nullptr : ZoFileSys::FdOpenDir(listFd, path.c_str());
      if (level.listing == nullptr) {
        keep(ErrnoError(FXLOC, errno, "Listing of", path));
        level.failed.insert(std::string());  // unlistable: it cannot be emptied
      }
    }
    std::string child;
    while (level.listing != nullptr) {
      struct dirent* entry = ZoFileSys::ReadDir(level.listing, path.c_str());
      if (entry == nullptr) {
        if (errno != 0) {
          keep(ErrnoError(FXLOC, errno, "Listing of", path));
          level.failed.insert(std::string());
        }
        break;
      }
      if (IsDotOrDotDot(entry->d_name) || level.failed.count(entry->d_name) != 0) continue;
      const std::string full = path + "/" + entry->d_name;
      int statError = 0;
      const bool isDirectory = EntryIsDirectory(fd, entry, full, statError);
      if (statError == ENOENT) continue;  // vanished since the listing
      if (statError != 0) {
        keep(ErrnoError(FXLOC, statError, "Status of", full));
        level.failed.insert(entry->d_name);
        continue;
      }
      if (isDirectory) {
        child = entry->d_name;
        break;
      }
      if (ZoFileSys::UnlinkAt(fd, entry->d_name, 0, full.c_str()) != 0 && errno != ENOENT) {
        keep(ErrnoError(FXLOC, errno, "Removal of", full));
        level.failed.insert(entry->d_name);
      }
    }

    if (!child.empty()) {
      // Down into the child.
      const std::string full = path + "/" + child;
      const int childFd = OpenDirNoFollow(fd, child.c_str(), full);
      if (childFd < 0) {
        if (errno != ENOENT) {
          keep(ErrnoError(FXLOC, errno, "Open of directory", full));
          level.failed.insert(child);
        }
        continue;
      }
      if (ZoFileSys::Fstat(childFd, &st, full.c_str()) != 0) {
        keep(ErrnoError(FXLOC, errno, "Status of", full));
        level.failed.insert(child);
        (void)ZoFileSys::Close(childFd, full.c_str());  // only read from
        continue;
      }
      if (levels.size() < kOpenLevels) {
        level.fd = fd;  // kept with its listing for the way back
      } else {
        (void)ZoFileSys::CloseDir(level.listing, path.c_str());  // listed again later
        level.listing = nullptr;
        (void)ZoFileSys::Close(fd, path.c_str());  // only read from
      }
      fd = childFd;
      path = full;
      levels.push_back(NewLevel(st, path.size()));
      continue;
    }

    // The level is done: up to its parent, then remove it there.
    if (level.listing != nullptr) (void)ZoFileSys::CloseDir(level.listing, path.c_str());
    level.listing = nullptr;
    const bool emptied = level.failed.empty();
    if (levels.size() == 1) {
      (void)ZoFileSys::Close(fd, path.c_str());  // only read from
      fd = -1;
      levels.pop_back();
      break;
    }
    RemovalLevel& parent = levels[levels.size() - 2];
    const std::string name = path.substr(parent.pathLength + 1);
    int parentFd = parent.fd;
    parent.fd = -1;
    if (parentFd < 0) {
      const std::string parentPath = path.substr(0, parent.pathLength);
      parentFd = ZoFileSys::OpenAt(fd, "..", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0,
                                   parentPath.c_str());
      const bool same = parentFd >= 0 && ZoFileSys::Fstat(parentFd, &st, parentPath.c_str()) == 0 &&
                        st.st_dev == parent.device && st.st_ino == parent.inode;
      if (!same) {
        const int code = parentFd < 0 ? errno : ESTALE;
        if (parentFd >= 0) (void)ZoFileSys::Close(parentFd, parentPath.c_str());
        closeAll();
        keep(FXErrorUtil::ErrorErrNo(FXLOC, code,
                                     "Removal of [%s] stopped: [%s] was moved during the removal",
                                     rootPath.c_str(), parentPath.c_str()));
        return first;
      }
    }
    (void)ZoFileSys::Close(fd, path.c_str());  // only read from
    fd = parentFd;
    levels.pop_back();
    path.resize(levels.back().pathLength);
    const std::string full = path + "/" + name;
    if (!emptied) {
      levels.back().failed.insert(name);
    } else if (ZoFileSys::UnlinkAt(fd, name.c_str(), AT_REMOVEDIR, full.c_str()) != 0 &&
               errno != ENOENT) {
      keep(ErrnoError(FXLOC, errno, "Removal of directory", full));
      levels.back().failed.insert(name);
    }
  }
  return first;
}

CZoError WalkLevel(int dirFd, const std::string& path, int level, int depth, void* context,
                   WalkerFunc walker) {
  std::vector<Entry> entries;
  CZoError error = ReadAll(dirFd, path, entries);
  if (error.IsError()) return error.Push(FXLOC);
  for (const Entry& entry : entries) {
    error = walker(path.c_str(), entry.name.c_str(), entry.isDirectory, context);
    if (error.IsError())
      return error.Push(FXLOC, "walker at [%s] [%s]", path.c_str(), entry.name.c_str());
    if (!entry.isDirectory || (depth >= 0 && level >= depth)) continue;
    const std::string full = CZoPath::Append(path.c_str(), entry.name.c_str()).str();
    const int childFd = OpenDirNoFollow(dirFd, entry.name.c_str(), full);
    if (childFd < 0) {
      if (errno == ENOENT) continue;  // vanished since the listing
      return ErrnoError(FXLOC, errno, "Open of directory", full);
    }
    error = WalkLevel(childFd, full, level + 1, depth, context, walker);
    // Only read from; its close cannot lose anything.
    (void)ZoFileSys::Close(childFd, full.c_str());
    if (error.IsError()) return error;
  }
  return CZoError::Success();
}

}  // namespace

CZoDirectory::~CZoDirectory() {
  // Only read from; nothing can be lost by a failed close.
  (void)Close();
}

CZoError CZoDirectory::Open(const char* dir, const char* pattern, bool /*flag*/) {
  if (dir == nullptr) return FXErrorUtil::InvalidArgument(FXLOC, "Listing without a directory");
  // A listing still open is only read from; its close loses nothing.
  (void)Close();
  const int fd = OpenDirNoFollow(-1, nullptr, dir, true);
  if (fd < 0) return ErrnoError(FXLOC, errno, "Listing of", dir);
  DIR* handle = ZoFileSys::FdOpenDir(fd, dir);
  if (handle == nullptr) return ErrnoError(FXLOC, errno, "Listing of", dir);
  m_dir = handle;
  m_path = dir;
  m_pattern = (pattern == nullptr || *pattern == '\0') ? "*" : pattern;
  m_ended = false;
  return CZoError::Success();
}

CZoError CZoDirectory::GetEntry(SZoDirEntry& entry, bool& end) {
  end = true;
  if (m_dir == nullptr) {
    return FXErrorUtil::ErrorErrNo(FXLOC, EBADF, "Entry asked of a directory that is not open [%s]",
                                   m_path.c_str());
  }
  if (m_ended) return CZoError::Success();
  for (;;) {
    DIR* dir = static_cast<DIR*>(m_dir);
    struct dirent* found = ZoFileSys::ReadDir(dir, m_path.c_str());
    if (found == nullptr) {
      m_ended = true;
      if (errno != 0) return ErrnoError(FXLOC, errno, "Listing of", m_path);
      return CZoError::Success();
    }
    if (IsDotOrDotDot(found->d_name)) continue;
    if (m_pattern != "*" && fnmatch(m_pattern.c_str(), found->d_name, 0) != 0) continue;
    int statError = 0;
    const std::string full = CZoPath::Append(m_path.c_str(), found->d_name).str();
    const bool isDirectory = EntryIsDirectory(::dirfd(dir), found, full, statError);
    if (statError == ENOENT) continue;  // vanished since the listing
    if (statError != 0) {
      m_ended = true;
      return ErrnoError(FXLOC, statError, "Status of", full);
    }
    entry.name = found->d_name;
    entry.isDirectory = isDirectory;
    end = false;
    return CZoError::Success();
  }
}

CZoError CZoDirectory::Close() {
  if (m_dir == nullptr) return CZoError::Success();
  DIR* handle = static_cast<DIR*>(m_dir);
  m_dir = nullptr;
  m_ended = true;
  if (ZoFileSys::CloseDir(handle, m_path.c_str()) != 0) {
    return ErrnoError(FXLOC, errno, "Close of listing", m_path);
  }
  return CZoError::Success();
}

CZoError CZoDirectory::CreateUnique(const char* parent, const std::string& prefix,
                                    std::string& path) {
  if (parent == nullptr || *parent == '\0' || prefix.find('/') != std::string::npos) {
    return FXErrorUtil::ErrorErrNo(FXLOC, EINVAL, "Unique directory under [%s] with prefix [%s]",
                                   parent == nullptr ? "" : parent, prefix.c_str());
  }
  std::string pattern = std::string(CZoPath::Append(parent, (prefix + "XXXXXX").c_str()).c_str());
  if (ZoFileSys::Mkdtemp(&pattern[0]) == nullptr) {
    const int code = errno;
    return FXErrorUtil::ErrorErrNo(FXLOC, code, "Creation of a directory [%s] failed: %s",
                                   pattern.c_str(), std::strerror(code));
  }
  path = pattern;
  return CZoError::Success();
}

CZoError CZoDirectory::Create(const char* path, bool withParents, int mode) {
  if (path == nullptr || *path == '\0') {
    return FXErrorUtil::InvalidArgument(FXLOC, "Directory creation without a path");
  }
  const mode_t perms = mode == 0 ? kDefaultDirMode : static_cast<mode_t>(mode & 07777);
  const std::string full(path);
  // The prefixes to make, shortest first: every one up to each '/' when
  // parents are wanted, else the path alone.
  std::vector<std::string> steps;
  if (withParents) {
    for (size_t slash = full.find('/', 1); slash != std::string::npos;
         slash = full.find('/', slash + 1)) {
      if (full[slash - 1] != '/') steps.push_back(full.substr(0, slash));
    }
  }
  steps.push_back(full);
  for (const std::string& step : steps) {
    if (ZoFileSys::Mkdir(step.c_str(), perms) == 0) continue;
    const int code = errno;
    if (code != EEXIST) return ErrnoError(FXLOC, code, "Creation of directory", step);
    struct stat st;
    // stat follows links: a link to a directory on the way is fine.
    if (ZoFileSys::Stat(step.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      return FXErrorUtil::ErrorErrNo(FXLOC, EEXIST,
                                     "Creation of directory [%s] failed: [%s] is not a directory",
                                     path, step.c_str());
    }
  }
  return CZoError::Success();
}

CZoError CZoDirectory::Remove(const char* path, bool recursive, bool /*flag*/) {
  if (path == nullptr || *path == '\0') {
    return FXErrorUtil::InvalidArgument(FXLOC, "Directory removal without a path");
  }
  struct stat st;
  if (ZoFileSys::Lstat(path, &st) != 0) return ErrnoError(FXLOC, errno, "Removal of", path);
  if (S_ISLNK(st.st_mode)) {
    if (ZoFileSys::Unlink(path) != 0) return ErrnoError(FXLOC, errno, "Removal of link", path);
    return CZoError::Success();
  }
  if (!S_ISDIR(st.st_mode)) {
    return FXErrorUtil::ErrorErrNo(FXLOC, ENOTDIR, "Removal of [%s] failed: not a directory", path);
  }
  if (recursive) {
    const int fd = OpenDirNoFollow(-1, nullptr, path);
    if (fd < 0) return ErrnoError(FXLOC, errno, "Open of directory", path);
    CZoError error = RemoveContents(fd, path);
    // Only read from; its close cannot lose anything.
    (void)ZoFileSys::Close(fd, path);
    if (error.IsError()) return error.Push(FXLOC);
  }
  if (ZoFileSys::Rmdir(path) != 0) return ErrnoError(FXLOC, errno, "Removal of directory", path);
  return CZoError::Success();
}

CZoError CZoDirectory::IsEmpty(const char* path, bool& empty) {
  CZoDirectory listing;
  CZoError error = listing.Open(path, "*", true);
  if (error.IsError()) return error.Push(FXLOC);
  SZoDirEntry entry;
  bool end = false;
  error = listing.GetEntry(entry, end);
  if (error.IsError()) return error.Push(FXLOC);
  empty = end;
  return CZoError::Success();
}

CZoError CZoDirectory::Walk(const char* dir, void* context, int depth, bool /*flag*/,
                            WalkerFunc walker) {
  if (dir == nullptr || walker == nullptr) {
    return FXErrorUtil::InvalidArgument(FXLOC, "Walk without a directory or a walker");
  }
  const int fd = OpenDirNoFollow(-1, nullptr, dir, true);
  if (fd < 0) return ErrnoError(FXLOC, errno, "Walk of", dir);
  CZoError error = WalkLevel(fd, dir, 0, depth, context, walker);
  // Only read from; its close cannot lose anything.
  (void)ZoFileSys::Close(fd, dir);
  if (error.IsError()) return error.Push(FXLOC);
  return CZoError::Success();
}

CZoError CZoDirectory::GetSpaceUsage(const char* path, uint64_t& totalBytes, uint64_t& freeBytes) {
  if (path == nullptr) return FXErrorUtil::InvalidArgument(FXLOC, "Space query without a path");
  struct statvfs st;
  if (ZoFileSys::StatVfs(path, &st) != 0) return ErrnoError(FXLOC, errno, "Space query of", path);
  totalBytes = static_cast<uint64_t>(st.f_blocks) * st.f_frsize;
  freeBytes = static_cast<uint64_t>(st.f_bavail) * st.f_frsize;
  return CZoError::Success();
}
