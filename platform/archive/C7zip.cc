#include "platform/archive/C7zip.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <locale.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/base/FXErrorUtil.h"
#include "platform/file/ZoFileSys.h"
#include "platform/file/ZoStaleTemporaries.h"
#include "platform/settings/JXPlatformInfo.h"

namespace {

constexpr size_t kReadBlockBytes = 64 * 1024;
constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
// The temporary name of a file being written: prefix, pid, ".", n, suffix.
const char* const kPartPrefix = ".c7zip.";
const char* const kPartSuffix = ".part";

CZoError CheckFormat(int format) {
  if (format != C7zip::kFormat7z) {
    return FXErrorUtil::ErrorErrNo(FXLOC, EINVAL, "Unknown archive format [%d]", format);
  }
  return CZoError::Success();
}

// Closes a descriptor on every return.
class ScopedFd {
 public:
  ScopedFd(int fd, std::string path) : m_fd(fd), m_path(std::move(path)) {}
  ~ScopedFd() {
    if (m_fd >= 0) (void)ZoFileSys::Close(m_fd, m_path.c_str());  // nothing was written through it
  }
  ScopedFd(const ScopedFd&) = delete;
  ScopedFd& operator=(const ScopedFd&) = delete;
  ScopedFd(ScopedFd&& other) noexcept : m_fd(other.m_fd), m_path(std::move(other.m_path)) {
    other.m_fd = -1;
  }
  ScopedFd& operator=(ScopedFd&& other) noexcept {
    if (this != &other) {
      (void)Close();  // a directory descriptor: nothing to lose
      m_fd = other.m_fd;
      m_path = std::move(other.m_path);
      other.m_fd = -1;
    }
    return *this;
  }
  int get() const { return m_fd; }
  const std::string& path() const { return m_path; }
  // Closes now and reports the result.
  int Close() {
    const int fd = m_fd;
    m_fd = -1;
    return fd >= 0 ? ZoFileSys::Close(fd, m_path.c_str()) : 0;
  }

 private:
  int m_fd;
  std::string m_path;
};

class ArchiveReader {
 public:
  ArchiveReader() : m_archive(archive_read_new()) {}
  ~ArchiveReader() {
    if (m_archive != nullptr) archive_read_free(m_archive);
  }
  ArchiveReader(const ArchiveReader&) = delete;
  ArchiveReader& operator=(const ArchiveReader&) = delete;
  struct archive* get() const {
    return m_archive;
  }

 private:
  struct archive* m_archive;
};

CZoError ErrnoError(const FXCodeLocation& location, int code, const char* what,
                    const std::string& path) {
  return FXErrorUtil::ErrorErrNo(location, code, "%s [%s] failed: %s", what, path.c_str(),
                                 std::strerror(code));
}

CZoError ArchiverError(const FXCodeLocation& location, struct archive* reader, int status,
                       const char* archivePath) {
  int code = archive_errno(reader);
  if (code <= 0) code = EIO;
  const char* text = archive_error_string(reader);
  return FXErrorUtil::ErrorErrNo(location, code,
                                 "Archive [%s] could not be read: %s (archiver status %d)",
                                 archivePath, text != nullptr ? text : "unknown error", status);
}

// A stored name as messages show it: at most 512 bytes, so that a name of
// thousands of levels does not flood the log.
std::string Clip(const std::string& name) {
  constexpr size_t kShown = 512;
  return name.size() <= kShown ? name : name.substr(0, kShown) + "...";
}

CZoError Refuse(const FXCodeLocation& location, const std::string& entry, const char* archivePath,
                const char* why) {
  return FXErrorUtil::ErrorErrNo(location, EINVAL, "Refused archive entry [%s] of [%s]: %s",
                                 Clip(entry).c_str(), archivePath, why);
}

// The parts of a stored path, or false when it is empty, absolute or holds
// "..". Empty and "." parts are dropped.
bool SplitStoredPath(const std::string& stored, std::vector<std::string>& parts) {
  parts.clear();
  if (stored.empty() || stored[0] == '/') return false;
  size_t start = 0;
  while (start <= stored.size()) {
    size_t slash = stored.find('/', start);
    if (slash == std::string::npos) slash = stored.size();
    const std::string part = stored.substr(start, slash - start);
    if (part == "..") return false;
    if (!part.empty() && part != ".") parts.push_back(part);
    start = slash + 1;
  }
  return !parts.empty();
}

// Opens (making it when missing) the directory `name` below `parent`,
// refusing to pass through a link or anything that is not a directory.
CZoError OpenChildDirectory(const ScopedFd& parent, const std::string& name, ScopedFd& child) {
  const std::string full = parent.path() + "/" + name;
  if (ZoFileSys::MkdirAt(parent.get(), name.c_str(), 0700, full.c_str()) != 0 && errno != EEXIST) {
    return ErrnoError(FXLOC, errno, "Creation of directory", full);
  }
  const int fd = ZoFileSys::OpenAt(parent.get(), name.c_str(), kDirFlags, 0, full.c_str());
  if (fd < 0) {
    const int code = errno;
    if (code == ELOOP || code == ENOTDIR) {
      return FXErrorUtil::ErrorErrNo(
          FXLOC, EINVAL, "[%s] is not a directory of the extraction target", full.c_str());
    }
    return ErrnoError(FXLOC, code, "Opening of directory", full);
  }
  child = ScopedFd(fd, full);
  return CZoError::Success();
}

// Opens the directory made of the first `count` parts below the target,
// making what is missing.
CZoError OpenDirectories(const ScopedFd& root, const std::vector<std::string>& parts, size_t count,
                         ScopedFd& out) {
  const int fd = ZoFileSys::DupCloexec(root.get(), root.path().c_str());
  if (fd < 0) return ErrnoError(FXLOC, errno, "Duplication of descriptor of", root.path());
  ScopedFd current(fd, root.path());
  for (size_t i = 0; i < count; ++i) {
    ScopedFd child(-1, "");
    CZoError error = OpenChildDirectory(current, parts[i], child);
    if (error.IsError()) return error.Push(FXLOC);
    current = std::move(child);
  }
  out = std::move(current);
  return CZoError::Success();
}

// The limits of one extraction and what it has spent of them.
struct Spending {
  struct archive* reader;
  const char* archivePath;
  uint64_t bytesLeft;    // of the size cap and the totals
  uint64_t entriesLeft;  // of the entry cap and the totals
  uint64_t maxRatio;     // 0: none
  uint64_t ratioFreeBytes;
  uint64_t written = 0;  // data bytes
  uint64_t entries = 0;  // entries taken
  uint64_t cost = 0;     // written + entries * kEntryCostBytes
  dev_t rootDevice = 0;  // the target's file system
  // Directories below the target already cleaned of dead writers' parts by
  // this extraction (device, inode).
  std::set<std::pair<dev_t, ino_t>> cleaned;
  // The top folder refused a part: parts are written beside their files.
  bool topRefusesParts = false;

  void TookEntry() {
    --entriesLeft;
    ++entries;
  }

  // Refuses `more` bytes of cost when they would take the output past the
  // ratio allowed for the archive bytes read so far.
  CZoError CheckRatio(uint64_t more, const std::string& entryName) const {
    if (maxRatio == 0) return CZoError::Success();
    const la_int64_t position = archive_filter_bytes(reader, -1);
    const uint64_t read = position > 0 ? uint64_t(position) : 0;
    const uint64_t allowed = read > (UINT64_MAX - ratioFreeBytes) / maxRatio
                                 ? UINT64_MAX
                                 : ratioFreeBytes + read * maxRatio;
    if (more <= allowed && cost <= allowed - more) return CZoError::Success();
    return FXErrorUtil::ErrorErrNo(
        FXLOC, EFBIG,
        "Archive [%s] expands beyond %llu times its size: entry [%s] would take it to %llu bytes "
        "from %llu archive bytes",
        archivePath, static_cast<unsigned long long>(maxRatio), entryName.c_str(),
        static_cast<unsigned long long>(cost + more), static_cast<unsigned long long>(read));
  }
};

// Creates a new part in `dir` and locks it: the lock is held until the part
// has its final name or is removed, so a clean-up never takes a part whose
// writer still runs, whatever its pid looks like from there.
CZoError CreatePart(const ScopedFd& dir, ScopedFd& file, std::string& name) {
  for (unsigned attempt = 0;; ++attempt) {
    name = kPartPrefix + std::to_string(ZoFileSys::ProcessId()) + "." + std::to_string(attempt) +
           kPartSuffix;
    const std::string full = dir.path() + "/" + name;
    const int fd =
        ZoFileSys::OpenAt(dir.get(), name.c_str(),
                          O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600, full.c_str());
    if (fd < 0) {
      if (errno != EEXIST || attempt > 1000)
        return ErrnoError(FXLOC, errno, "Creation of file", full);
      continue;
    }
    file = ScopedFd(fd, full);
    // Locked, and the name still holds the file made here: a clean-up of
    // another pid namespace may have removed it in between, and someone
    // made that name again. Where the file system keeps no locks the part
    // goes on without one (no clean-up can then prove it abandoned).
    struct stat created {};
    switch (ZoStaleTemporaries::LockCreated(file.get(), dir.get(), name.c_str(), full.c_str(),
                                            &created)) {
      case ZoStaleTemporaries::WorkFileLock::kLocked:
      case ZoStaleTemporaries::WorkFileLock::kNoLocks:
        return CZoError::Success();
      case ZoStaleTemporaries::WorkFileLock::kNotOwn:
        (void)file.Close();  // nothing was written; the name is not this extraction's
        if (attempt > 1000) return ErrnoError(FXLOC, EEXIST, "Creation of file", full);
        continue;
      case ZoStaleTemporaries::WorkFileLock::kFailed:
        break;
    }
    CZoError error = ErrnoError(FXLOC, errno, "Locking of file", full);
    // Nothing was written. The name goes only while it holds this file.
    ZoStaleTemporaries::RemoveIfStillCreated(dir.get(), name.c_str(), full.c_str(), created);
    (void)file.Close();
    return error;
  }
}

// Renames the part `temporary` in `partDir` (open and locked at `file`) over
// `name` in `dir`, then closes it. Where the rename cannot cross from the
// top folder to `dir` (EXDEV: a mount below the target, also a bind mount
// of the same file system, whose device numbers match), the part's `size`
// bytes are copied to a part in `dir` and that one is renamed. The part in
// `partDir` is gone either way.
CZoError PutPartInPlace(const ScopedFd& partDir, ScopedFd& file, const std::string& temporary,
                        uint64_t size, const ScopedFd& dir, const std::string& name) {
  const std::string target = dir.path() + "/" + name;
  if (ZoFileSys::RenameAt(partDir.get(), temporary.c_str(), dir.get(), name.c_str(),
                          file.path().c_str(), target.c_str()) == 0) {
    if (file.Close() != 0) return ErrnoError(FXLOC, errno, "Closing of file", target);
    return CZoError::Success();
  }
  const int code = errno;
  auto removePart = [&]() {
    (void)file.Close();  // the part is removed here; its bytes are in place or not wanted
    (void)ZoFileSys::UnlinkAt(partDir.get(), temporary.c_str(), 0, file.path().c_str());
  };
  if (code != EXDEV || partDir.get() == dir.get()) {
    CZoError error = ErrnoError(FXLOC, code, "Renaming into", target);
    removePart();
    return error;
  }
  ScopedFd copy(-1, "");
  std::string copyName;
  CZoError error = CreatePart(dir, copy, copyName);
  if (error.IsError()) {
    removePart();
    return error;
  }
  std::vector<char> buffer(64 << 10);
  for (uint64_t at = 0; at < size && !error.IsError();) {
    const ssize_t got = ZoFileSys::PRead(file.get(), buffer.data(),
                                         size_t(std::min<uint64_t>(buffer.size(), size - at)),
                                         off_t(at), file.path().c_str());
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      error = ErrnoError(FXLOC, got < 0 ? errno : EIO, "Reading of file", file.path());
      break;
    }
    for (ssize_t done = 0; done < got;) {
      const ssize_t written =
          ZoFileSys::PWrite(copy.get(), buffer.data() + done, size_t(got - done),
                            off_t(at) + off_t(done), copy.path().c_str());
      if (written < 0 && errno == EINTR) continue;
      if (written < 0) {
        error = ErrnoError(FXLOC, errno, "Writing of file", copy.path());
        break;
      }
      done += written;
    }
    at += uint64_t(got);
  }
  if (!error.IsError() && ZoFileSys::RenameAt(dir.get(), copyName.c_str(), dir.get(), name.c_str(),
                                              copy.path().c_str(), target.c_str()) != 0) {
    error = ErrnoError(FXLOC, errno, "Renaming into", target);
  }
  removePart();
  if (error.IsError()) {
    (void)copy.Close();  // the copy is removed below
    (void)ZoFileSys::UnlinkAt(dir.get(), copyName.c_str(), 0, copy.path().c_str());
    return error;
  }
  if (copy.Close() != 0) return ErrnoError(FXLOC, errno, "Closing of file", target);
  return CZoError::Success();
}

// Whether a failure to create a part in a folder is the folder refusing
// new files to this caller (its permissions, a read-only mount), which
// another folder may not do.
bool RefusesNewFiles(const CZoError& error) {
  const int code = FXErrorUtil::GetErrNo(error);
  return code == EACCES || code == EROFS || code == EPERM;
}

// Writes the current entry's data to a new file (a part) in `topPartDir`,
// then puts it over `name` in `dir` (PutPartInPlace), within what `spending`
// allows. `topPartDir` is the target's top folder, or `dir` itself where
// `dir` lies on another file system (a rename cannot cross one). Where the
// top folder refuses the part (a folder the caller cannot write, or a
// read-only mount, above a folder it can), the part is written in `dir`, as
// for another file system, and so is every later one of the extraction.
CZoError WriteEntry(Spending& spending, const ScopedFd& topPartDir, const ScopedFd& dir,
                    const std::string& name, const std::string& entryName) {
  struct archive* reader = spending.reader;
  const char* archivePath = spending.archivePath;
  ScopedFd file(-1, "");
  std::string temporary;
  CZoError created = CreatePart(topPartDir, file, temporary);
  const ScopedFd* home = &topPartDir;
  if (created.IsError() && topPartDir.get() != dir.get() && RefusesNewFiles(created)) {
    spending.topRefusesParts = true;
    home = &dir;
    created = CreatePart(dir, file, temporary);
  }
  if (created.IsError()) return created;
  const ScopedFd& partDir = *home;
  const std::string temporaryFull = file.path();
  auto discard = [&]() {
    (void)file.Close();  // the file is removed below
    (void)ZoFileSys::UnlinkAt(partDir.get(), temporary.c_str(), 0, temporaryFull.c_str());
  };

  uint64_t end = 0;
  for (;;) {
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    const int status = archive_read_data_block(reader, &block, &size, &offset);
    if (status == ARCHIVE_EOF) break;
    if (status < ARCHIVE_WARN) {
      CZoError error = ArchiverError(FXLOC, reader, status, archivePath);
      discard();
      return error;
    }
    const uint64_t budget = spending.bytesLeft;
    if (offset < 0 || uint64_t(offset) > budget || size > budget - uint64_t(offset)) {
      discard();
      return FXErrorUtil::ErrorErrNo(FXLOC, EFBIG,
                                     "Archive entry [%s] of [%s] is beyond the size limit",
                                     entryName.c_str(), archivePath);
    }
    // What this block adds to the file (a sparse entry may seek ahead).
    const uint64_t blockEnd = uint64_t(offset) + size;
    const uint64_t growth = blockEnd > end ? blockEnd - end : 0;
    CZoError error = spending.CheckRatio(growth, entryName);
    if (error.IsError()) {
      discard();
      return error;
    }
    const char* bytes = static_cast<const char*>(block);
    size_t done = 0;
    while (done < size) {
      const ssize_t written = ZoFileSys::PWrite(file.get(), bytes + done, size - done,
                                                off_t(offset) + off_t(done), temporaryFull.c_str());
      if (written < 0) {
        if (errno == EINTR) continue;
        error = ErrnoError(FXLOC, errno, "Writing of file", temporaryFull);
        discard();
        return error;
      }
      done += size_t(written);
    }
    if (blockEnd > end) {
      spending.cost += growth;
      end = blockEnd;
    }
  }
  if (ZoFileSys::Ftruncate(file.get(), off_t(end), temporaryFull.c_str()) != 0) {
    CZoError error = ErrnoError(FXLOC, errno, "Sizing of file", temporaryFull);
    discard();
    return error;
  }
  CZoError placed = PutPartInPlace(partDir, file, temporary, end, dir, name);
  if (placed.IsError()) return placed;
  spending.bytesLeft -= end;
  spending.written += end;
  return CZoError::Success();
}

// Names are converted to UTF-8 whatever the process's locale: libarchive
// converts them to the calling thread's character set, so the thread takes
// a UTF-8 locale for the extraction and gets its own back afterwards.
class Utf8Names {
 public:
  Utf8Names() : m_utf8(::newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(nullptr))) {
    if (m_utf8 != locale_t(nullptr)) m_previous = ::uselocale(m_utf8);
  }
  ~Utf8Names() {
    if (m_utf8 == locale_t(nullptr)) return;
    (void)::uselocale(m_previous);
    ::freelocale(m_utf8);
  }
  Utf8Names(const Utf8Names&) = delete;
  Utf8Names& operator=(const Utf8Names&) = delete;

 private:
  locale_t m_utf8;
  locale_t m_previous = locale_t(nullptr);
};

// The limit settings of section "~Platform"; absent or 0 keeps `value`.
void ReadSetting(const char* name, uint64_t& value, bool zeroMeansNone = false) {
  JXPlatformInfo store;
  unsigned long stored = 0;
  if (store.getNumber("~Platform", name, &stored) == 0) return;
  if (stored > 0 || zeroMeansNone) value = stored;
}

// Removes the part `name` in `dir` when its writer is proven gone: the pid
// in its name no longer runs, and no one holds the lock every writer holds
// on its part until it renames it. A part of this process, of a process
// that runs or cannot be told, one that is locked, and anything that is not
// a regular file stay.
void RemoveDeadPart(const ScopedFd& dir, const std::string& name, pid_t owner) {
  if (owner == ZoFileSys::ProcessId()) return;
  if (::kill(owner, 0) == 0 || errno != ESRCH) return;  // it runs, or cannot be told
  const std::string full = dir.path() + "/" + name;
  const int fd = ZoFileSys::OpenAt(dir.get(), name.c_str(),
                                   O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0, full.c_str());
  if (fd < 0) return;
  ScopedFd part(fd, full);
  struct stat opened {};
  struct stat named {};
  if (ZoFileSys::Fstat(part.get(), &opened, full.c_str()) != 0 || !S_ISREG(opened.st_mode)) return;
  if (ZoFileSys::Flock(part.get(), LOCK_EX | LOCK_NB, full.c_str()) != 0)
    return;  // a live writer's
  // Still the file locked: the name was not replaced in the meantime.
  if (ZoFileSys::FstatAt(dir.get(), name.c_str(), &named, AT_SYMLINK_NOFOLLOW, full.c_str()) != 0 ||
      named.st_dev != opened.st_dev || named.st_ino != opened.st_ino) {
    return;
  }
  (void)ZoFileSys::UnlinkAt(dir.get(), name.c_str(), 0, full.c_str());  // best effort
}

// Removes the dead writers' parts in the directory open at `dir` (its own
// entries only; links and directories are passed over). Best effort: a
// directory that cannot be listed is left as it is.
void CleanDirectory(const ScopedFd& dir) {
  std::vector<std::pair<std::string, pid_t>> parts;
  const int listFd = ZoFileSys::DupCloexec(dir.get(), dir.path().c_str());
  if (listFd < 0) return;
  DIR* listing = ZoFileSys::FdOpenDir(listFd, dir.path().c_str());
  if (listing == nullptr) return;
  for (;;) {
    struct dirent* entry = ZoFileSys::ReadDir(listing, dir.path().c_str());
    if (entry == nullptr) break;
    const std::string name = entry->d_name;
    if (entry->d_type == DT_DIR || entry->d_type == DT_LNK) continue;
    const pid_t owner = ZoStaleTemporaries::Owner(name, kPartPrefix, kPartSuffix);
    if (owner != 0) parts.emplace_back(name, owner);  // checked for what it is below
  }
  (void)ZoFileSys::CloseDir(listing, dir.path().c_str());  // only read from
  for (const auto& part : parts) RemoveDeadPart(dir, part.first, part.second);
}

// The directory a file of this extraction is written from: the top folder,
// or `dir` where `dir` lies on another file system or the top folder has
// refused a part. A directory below the top that this extraction writes
// into is cleaned of dead writers' parts once (parts there are left by
// extractions that wrote their parts beside their files, or from these
// same fallbacks).
CZoError PartDirectory(Spending& spending, const ScopedFd& root, const ScopedFd& dir,
                       const ScopedFd*& partDir) {
  partDir = &root;
  if (&dir == &root) return CZoError::Success();
  struct stat st {};
  if (ZoFileSys::Fstat(dir.get(), &st, dir.path().c_str()) != 0) {
    return ErrnoError(FXLOC, errno, "Status of directory", dir.path());
  }
  if (spending.cleaned.insert({st.st_dev, st.st_ino}).second) CleanDirectory(dir);
  if (st.st_dev != spending.rootDevice || spending.topRefusesParts) partDir = &dir;
  return CZoError::Success();
}

// Takes the entries one by one, within `spending` and `maxDepth`.
CZoError ExtractEntries(Spending& spending, const ScopedFd& root, bool flatten, unsigned maxDepth) {
  struct archive* reader = spending.reader;
  const char* archivePath = spending.archivePath;
  std::vector<std::string> parts;
  std::string previous;
  for (uint64_t number = 1;; ++number) {
    struct archive_entry* entry = nullptr;
    const int status = archive_read_next_header(reader, &entry);
    if (status == ARCHIVE_EOF) break;
    if (status < ARCHIVE_WARN) return ArchiverError(FXLOC, reader, status, archivePath);
    const char* storedPath = archive_entry_pathname_utf8(entry);
    if (storedPath == nullptr) {
      const char* why = archive_error_string(reader);
      const std::string place =
          previous.empty() ? std::string("the first") : "the one after [" + Clip(previous) + "]";
      return FXErrorUtil::ErrorErrNo(
          FXLOC, EINVAL,
          "Refused archive entry #%llu (%s) of [%s]: its name cannot be converted to UTF-8 (%s)",
          static_cast<unsigned long long>(number), place.c_str(), archivePath,
          why != nullptr ? why : "no name");
    }
    const std::string name = storedPath;
    previous = name;
    if (spending.entriesLeft == 0) {
      return FXErrorUtil::ErrorErrNo(FXLOC, EFBIG,
                                     "Archive [%s] holds more entries than the limit allows, "
                                     "entry [%s] is one too many",
                                     archivePath, name.c_str());
    }
    if (!SplitStoredPath(name, parts)) {
      return Refuse(FXLOC, name, archivePath, "the path is empty, absolute or holds \"..\"");
    }
    if (parts.size() > maxDepth) {
      const std::string why = "it is " + std::to_string(parts.size()) +
                              " levels deep, beyond the limit of " + std::to_string(maxDepth);
      return Refuse(FXLOC, name, archivePath, why.c_str());
    }
    if (archive_entry_hardlink(entry) != nullptr) {
      return Refuse(FXLOC, name, archivePath, "hard links are not extracted");
    }
    const mode_t type = archive_entry_filetype(entry);
    if (type != AE_IFDIR && (type != AE_IFREG || archive_entry_symlink(entry) != nullptr)) {
      return Refuse(FXLOC, name, archivePath, "only regular files and directories are extracted");
    }
    CZoError error = spending.CheckRatio(C7zip::kEntryCostBytes, name);
    if (error.IsError()) return error.Push(FXLOC);
    spending.cost += C7zip::kEntryCostBytes;
    if (type == AE_IFDIR) {
      if (flatten) continue;
      ScopedFd dir(-1, "");
      error = OpenDirectories(root, parts, parts.size(), dir);
      if (error.IsError()) return error.Push(FXLOC);
      spending.TookEntry();
      continue;
    }
    if (archive_entry_size_is_set(entry) &&
        uint64_t(archive_entry_size(entry)) > spending.bytesLeft) {
      return FXErrorUtil::ErrorErrNo(FXLOC, EFBIG,
                                     "Archive entry [%s] of [%s] is beyond the size limit",
                                     name.c_str(), archivePath);
    }
    if (flatten) {
      error = WriteEntry(spending, root, root, parts.back(), name);
      if (error.IsError()) return error.Push(FXLOC);
      spending.TookEntry();
      continue;
    }
    ScopedFd parent(-1, "");
    error = OpenDirectories(root, parts, parts.size() - 1, parent);
    const ScopedFd* partDir = &root;
    if (!error.IsError()) error = PartDirectory(spending, root, parent, partDir);
    if (error.IsError()) return error.Push(FXLOC);
    error = WriteEntry(spending, *partDir, parent, parts.back(), name);
    if (error.IsError()) return error.Push(FXLOC);
    spending.TookEntry();
  }
  return CZoError::Success();
}

}  // namespace

C7zip::C7zip(const std::string& homeDirectory, int compressionFormat)
    : m_homeDirectory(homeDirectory), m_format(compressionFormat) {}

CZoError C7zip::Initialize() {
  CZoError error = CheckFormat(m_format);
  if (error.IsError()) return error;
  ReadSetting("archiveMaxBytes", m_maxBytes);
  ReadSetting("archiveMaxEntries", m_maxEntries);
  ReadSetting("archiveMaxRatio", m_maxRatio, true);
  ReadSetting("archiveRatioFreeBytes", m_ratioFreeBytes);
  uint64_t depth = m_maxDepth;
  ReadSetting("archiveMaxDepth", depth);
  m_maxDepth = static_cast<unsigned>(std::min<uint64_t>(depth, 4096));
  return CZoError::Success();
}

CZoError C7zip::ExtractFilesFromArchive(const char* archivePath, const char* targetDirectory) {
  CZoError error = Extract(archivePath, targetDirectory, true);
  return error.Push(FXLOC);
}

CZoError C7zip::ExtractFilesWithFullPathsFromArchive(const char* archivePath,
                                                     const char* targetDirectory) {
  CZoError error = Extract(archivePath, targetDirectory, false);
  return error.Push(FXLOC);
}

CZoError C7zip::Extract(const char* archivePath, const char* targetDirectory, bool flatten) {
  CZoError error = CheckFormat(m_format);
  if (error.IsError()) return error.Push(FXLOC);
  if (archivePath == nullptr || targetDirectory == nullptr || *targetDirectory == '\0') {
    return FXErrorUtil::ErrorErrNo(FXLOC, EINVAL, "Extraction without an archive or a target");
  }
  // The target itself is the caller's: it is opened as named.
  const int rootFd = ZoFileSys::Open(targetDirectory, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (rootFd < 0) return ErrnoError(FXLOC, errno, "Opening of directory", targetDirectory);
  ScopedFd root(rootFd, targetDirectory);
  struct stat rootStatus {};
  if (ZoFileSys::Fstat(root.get(), &rootStatus, targetDirectory) != 0) {
    return ErrnoError(FXLOC, errno, "Status of directory", targetDirectory);
  }
  // Every part is written here: dead writers' parts are found in this one
  // folder, whatever the size of the tree below it.
  CleanDirectory(root);

  const Utf8Names utf8;  // outlives the reader
  ArchiveReader reader;
  if (reader.get() == nullptr) return FXErrorUtil::ErrorErrNo(FXLOC, ENOMEM, "No archive reader");
  archive_read_support_format_7zip(reader.get());
  int status = archive_read_open_filename(reader.get(), archivePath, kReadBlockBytes);
  if (status != ARCHIVE_OK) return ArchiverError(FXLOC, reader.get(), status, archivePath);

  Spending spending{reader.get(),
                    archivePath,
                    std::min(m_maxBytes, m_totalBytesLeft),
                    std::min(m_maxEntries, m_totalEntriesLeft),
                    m_maxRatio,
                    m_ratioFreeBytes,
                    0,
                    0,
                    0,
                    rootStatus.st_dev,
                    {{rootStatus.st_dev, rootStatus.st_ino}}};
  error = ExtractEntries(spending, root, flatten, m_maxDepth);
  // What was written stays written: the totals are spent either way.
  m_totalBytesLeft -= std::min(m_totalBytesLeft, spending.written);
  m_totalEntriesLeft -= std::min(m_totalEntriesLeft, spending.entries);
  if (error.IsError()) return error.Push(FXLOC);
  return CZoError::Success();
}
