/*
 * Copies, merges and moves directory trees through platform directory listings, and wraps rename,
 * remove, directory removal and file open in short retries. CopyDir and CopyMissingFiles share
 * StartCopy to open the listing and create the destination, then step the listing with NextEntry.
 * KeepFirst holds the first error so a failing subdirectory lets the walk go on, while a failing
 * file copy ends it. ReplaceFilesOnDestinationFromSource moves entries with safeRename, and
 * ReplaceOneFile keeps each replaced file as ".bkp" until its replacement is in place. Nothing is
 * shared between calls; each call makes its own listing and logger.
 */
#include "Utils/FileOperations.h"

#include <cerrno>

#include "Utils/DbgLogger.h"
#include "platform/base/FXErrorUtil.h"
#include "platform/base/ZoClock.h"
#include "platform/file/CZoDirectory.h"
#include "platform/file/CZoPath.h"
#include "platform/file/CZoUTFOSAPI.h"

namespace I2 {
namespace Utils {

namespace {

// The single wait before each retry here; ZOSLEEP blocks the calling thread for it.
constexpr unsigned long kRetryWaitMs = 200;

// The function text of CopyDir's skip lines, which log readers match on.
const char* const kCopyDirFunction = "I2::Utils::CopyDir";

// Open flags of TryToOpenFile: write-only, create, truncate.
constexpr int kCreateTruncateWrite = CZoFile::kWriteOnly | CZoFile::kCreate | CZoFile::kTruncate;
// Mode given when TryToOpenFile creates a file for writing; reads pass 0400.
constexpr int kOwnerOnlyFileMode = 0600;
constexpr int kReadOnlyFileMode = 0400;

// Keeps the first of several errors.
void KeepFirst(CZoError& first, const CZoError& error) {
  // Later errors are dropped: a subdirectory failure followed by a file copy failure returns the
  // subdirectory's error.
  if (error.IsError() && !first.IsError()) first = error;
}

// One file of the replace walk: keep the old file as "<dst>.bkp" until the
// new one is in place.
CZoError ReplaceOneFile(const CZoString& source, const CZoString& destination) {
  if (!CZoPath::Exists(destination.c_str())) {
    // Nothing to keep: the new file moves straight in.
    CZoError error = safeRename(source.c_str(), destination.c_str());
    if (error.IsError()) return error.Push(FXLOC);
    return CZoError::Success();
  }
  // The old file is renamed aside rather than deleted, so it can be put back if the move fails.
  const std::string backup = destination.str() + ".bkp";
  CZoError error = safeRename(destination.c_str(), backup.c_str());
  if (error.IsError()) return error.Push(FXLOC);
  CZoError moved = safeRename(source.c_str(), destination.c_str());
  if (moved.IsError()) {
    // Puts the old file back so the destination keeps its former content; if this also fails, the
    // backup path and the move's error travel in the returned error.
    CZoError restored = safeRename(backup.c_str(), destination.c_str());
    if (restored.IsError()) {
      return restored.Push(FXLOC, "the old file stays as [%s] after the failed move: %s",
                           backup.c_str(), moved.AsString().c_str());
    }
    return moved.Push(FXLOC);
  }
  // Runs only after the new file is in place; a failure here reports an error even though the
  // replacement is done.
  error = safeRemove(backup.c_str());
  if (error.IsError()) return error.Push(FXLOC);
  return CZoError::Success();
}

// Lists `source` and makes sure `destination` exists.
CZoError StartCopy(const std::string& source, const std::string& destination,
                   CZoDirectory& listing) {
  CZoError error = listing.Open(source.c_str(), "*", true);
  if (error.IsError()) return error.Push(FXLOC);
  // A failed stat means the destination is created with its parents; that creation's own error is
  // ignored.
  if (CZoUTFOSAPI::stat(destination.c_str()).IsError()) {
    // A destination that cannot be made shows in the copies into it.
    (void)CZoDirectory::Create(destination.c_str(), true);
  }
  return CZoError::Success();
}

// The next entry of a copy's listing; false at the end, and when the listing
// fails (its error kept in `first` unless an earlier one is there).
bool NextEntry(CZoDirectory& listing, SZoDirEntry& entry, CZoError& first) {
  bool end = false;
  CZoError error = listing.GetEntry(entry, end);
  if (error.IsError()) {
    KeepFirst(first, error.Push(FXLOC));
    return false;
  }
  return !end;
}

}  // namespace

CZoError CopyDir(std::string source, std::string destination, const std::set<std::string>* names,
                 bool include) {
  DbgLogger logger;
  CZoDirectory listing;
  CZoError error = StartCopy(source, destination, listing);
  if (error.IsError()) return error.Push(FXLOC);
  CZoError first;
  for (;;) {
    SZoDirEntry entry;
    if (!NextEntry(listing, entry, first)) break;
    const CZoString sourcePath = CZoPath::Append(source.c_str(), entry.name.c_str());
    const CZoString destinationPath = CZoPath::Append(destination.c_str(), entry.name.c_str());
    // With include false and a name in the set, (true) == false skips the entry; a null set copies
    // everything.
    const bool copy = names == nullptr || (names->count(entry.name.str()) != 0) == include;
    if (!copy) {
      // This line names the function by its plain name at every level.
      logger.DebugLvl(kCopyDirFunction, 9, "skip copying path [%s]", sourcePath.c_str());
      continue;
    }
    if (entry.isDirectory) {
      if (!CZoPath::Exists(destinationPath.c_str())) {
        // The copy below creates it when this fails, or reports why it cannot.
        (void)CZoUTFOSAPI::mkdir(destinationPath.c_str(), 0);
      }
      // The recursive call's StartCopy creates the subdirectory again if the mkdir above failed.
      error = CopyDir(sourcePath.str(), destinationPath.str(), names, include);
      // A subdirectory failure is kept and the walk moves on to the next entry.
      if (error.IsError()) KeepFirst(first, error.Push(FXLOC));
      continue;
    }
    error = CZoFile::Copy(sourcePath.c_str(), destinationPath.c_str());
    if (error.IsError()) {
      KeepFirst(first, error.Push(FXLOC));
      // Returns the first error kept, which may be an earlier subdirectory's rather than this
      // copy's.
      return first;
    }
  }
  return first;
}

CZoError ReplaceFilesOnDestinationFromSource(const std::string& source,
                                             const std::string& destination, bool recursive) {
  CZoDirectory listing;
  CZoError error = listing.Open(source.c_str(), "*", true);
  if (error.IsError()) return error.Push(FXLOC);
  // The listing is opened first, so an unreadable source fails before the whole-directory rename
  // below.
  if (!CZoPath::Exists(destination.c_str())) {
    return safeRename(source.c_str(), destination.c_str());
  }
  for (;;) {
    SZoDirEntry entry;
    bool end = false;
    error = listing.GetEntry(entry, end);
    // Unlike the copy walks, a listing error here stops at once and returns.
    if (error.IsError()) return error.Push(FXLOC);
    if (end) return CZoError::Success();
    const CZoString sourcePath = CZoPath::Append(source.c_str(), entry.name.c_str());
    const CZoString destinationPath = CZoPath::Append(destination.c_str(), entry.name.c_str());
    if (entry.isDirectory) {
      if (!recursive) continue;
      if (!CZoPath::Exists(destinationPath.c_str())) {
        // A subdirectory absent at the destination moves across in one rename instead of being
        // merged.
        error = safeRename(sourcePath.c_str(), destinationPath.c_str());
      } else {
        error = ReplaceFilesOnDestinationFromSource(sourcePath.str(), destinationPath.str(), true);
      }
      if (error.IsError()) return error.Push(FXLOC);
      continue;
    }
    error = ReplaceOneFile(sourcePath, destinationPath);
    if (error.IsError()) return error.Push(FXLOC);
  }
}

CZoError CopyMissingFiles(const std::string& source, const std::string& destination,
                          bool recursive) {
  CZoDirectory listing;
  CZoError error = StartCopy(source, destination, listing);
  if (error.IsError()) return error.Push(FXLOC);
  CZoError first;
  for (;;) {
    SZoDirEntry entry;
    if (!NextEntry(listing, entry, first)) break;
    // Paths are joined with a plain "/" rather than CZoPath::Append.
    const std::string sourcePath = source + "/" + entry.name.str();
    const std::string destinationPath = destination + "/" + entry.name.str();
    if (entry.isDirectory) {
      if (!recursive) continue;
      error = CopyMissingFiles(sourcePath, destinationPath, true);
      if (error.IsError()) KeepFirst(first, error.Push(FXLOC));
      continue;
    }
    // Existing destination files are skipped, so nothing is ever overwritten.
    if (CZoPath::Exists(destinationPath.c_str())) continue;
    error = CZoFile::Copy(sourcePath.c_str(), destinationPath.c_str());
    if (error.IsError()) {
      KeepFirst(first, error.Push(FXLOC));
      return first;
    }
  }
  return first;
}

CZoError safeRmDir(const char* path, bool recursive, bool retry) {
  if (path == nullptr) return FXErrorUtil::InvalidArgument(FXLOC, "safeRmDir without a path");
  // A missing directory counts as already removed.
  if (!CZoPath::Exists(path)) return CZoError::Success();
  CZoError error = CZoDirectory::Remove(path, recursive, false);
  // The second attempt's error, not the first, is what returns.
  if (error.IsError() && retry) {
    ZOSLEEP(kRetryWaitMs);
    error = CZoDirectory::Remove(path, recursive, false);
  }
  return error;
}

CZoError safeRename(const char* oldPath, const char* newPath) {
  if (oldPath == nullptr || newPath == nullptr) {
    return FXErrorUtil::InvalidArgument(FXLOC, "safeRename without a path");
  }
  CZoError error = CZoUTFOSAPI::rename(oldPath, newPath);
  if (!error.IsError()) return CZoError::Success();
  ZOSLEEP(kRetryWaitMs);
  error = CZoUTFOSAPI::rename(oldPath, newPath);
  if (!error.IsError()) return CZoError::Success();
  // The platform error is replaced by a new one carrying the errno of the second attempt.
  return FXErrorUtil::InvalidArgument(FXLOC, "Failed to rename file name [%s] to [%s], errno [%d]",
                                      oldPath, newPath, FXErrorUtil::GetErrNo(error));
}

CZoError safeRemove(const char* path) {
  if (path == nullptr) return FXErrorUtil::InvalidArgument(FXLOC, "safeRemove without a path");
  // The error of the file removal is replaced by that of the second try.
  const bool removed = !CZoUTFOSAPI::remove(path).IsError();
  if (removed) return CZoError::Success();
  ZOSLEEP(kRetryWaitMs);
  // Whatever made the file removal fail, the path is then tried as an empty directory.
  return CZoUTFOSAPI::rmdir(path);
}

CZoError TryToOpenFile(CZoFile& file, const std::string& path, bool forWrite, int retries) {
  DbgLogger logger;
  // One lambda so every attempt uses the same flags and mode.
  auto open = [&]() -> CZoError {
    if (forWrite) return file.Open(path.c_str(), kCreateTruncateWrite, kOwnerOnlyFileMode, 0);
    return file.Open(path.c_str(), CZoFile::kReadOnly, kReadOnlyFileMode);
  };
  CZoError error = open();
  if (!error.IsError()) return CZoError::Success();
  // A missing file will not appear by waiting.
  if (FXErrorUtil::GetErrNo(error) == ENOENT) return error.Push(FXLOC);
  // With retries 3 there are up to four opens and 600 ms of waiting; zero or less means one
  // attempt.
  for (int attempt = 0; attempt < retries; ++attempt) {
    IDX_DEBUG_LOG(logger, 1, "Opening the file [%s] failed with error [%s], retrying again",
                  path.c_str(), error.AsString().c_str());
    ZOSLEEP(kRetryWaitMs);
    error = open();
    if (!error.IsError()) return CZoError::Success();
  }
  // The last attempt's error returns without this function's location pushed.
  return error;
}

}  // namespace Utils
}  // namespace I2
