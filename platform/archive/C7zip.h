// C7zip: extraction of 7z archives, in two forms:
//  - ExtractFilesFromArchive: flattened; every regular file lands directly in
//    the target directory under the last part of its stored path;
//  - ExtractFilesWithFullPathsFromArchive: a directory tree; entries keep
//    their stored relative paths below the target directory.
//
// The archive comes from outside, so extraction refuses what could reach
// beyond the target or hurt the machine:
//  - a stored path that is absolute, holds a ".." part, or is empty; one of
//    more parts than the depth limit (default kDefaultMaxDepth, setting
//    "archiveMaxDepth");
//  - a name that has no UTF-8 form (the message names the entry by its
//    number and the entry before it);
//  - symbolic links, hard links, device nodes, FIFOs and sockets; in the
//    flattened form every entry that is not a regular file (directory entries
//    are skipped, they carry no data);
//  - more than the size cap of data (default kDefaultMaxBytes, setting
//    "archiveMaxBytes") or more entries than kDefaultMaxEntries (setting
//    "archiveMaxEntries"), per extraction; and past totals the caller may set
//    for all extractions of one object together (SetTotalLimits);
//  - an archive that expands beyond its ratio: once past the first
//    kDefaultRatioFreeBytes (setting "archiveRatioFreeBytes"), what has been
//    written may not exceed kDefaultMaxRatio (setting "archiveMaxRatio"; 0:
//    no ratio limit) times the archive bytes read so far, every entry
//    counting kEntryCostBytes (one file-system block) besides its data. The
//    check runs before each block is written, so a small archive that would
//    unpack to gigabytes, or to a folder of thousands of empty files, ends
//    after a few megabytes.
// Initialize reads the settings from section "~Platform" of the settings
// store (a value absent, unreadable or 0 keeps the default; "archiveMaxRatio"
// 0 lifts the ratio limit); the setters override them afterwards.
//
// A refused entry ends the extraction with an error naming it; files written
// before it stay. Nothing is written outside the target: every directory on
// the way is opened without following links, and a file is written to a new
// temporary name ".c7zip.<pid>.<n>.part" (a part) in the target's top folder
// and, once whole, renamed over its destination, so an existing link at the
// destination is replaced, never written through. (A destination folder on
// another file system than the top folder, a mount below the target, gets
// its parts beside the file instead, as a rename cannot cross file systems;
// a bind mount of the same file system, which rename refuses as well, gets
// the whole part copied to a part beside the file, renamed in turn. A top
// folder that refuses the caller a new file, EACCES, EROFS or EPERM, while a
// folder below it takes one, gets no parts either: from the first refusal
// on, the extraction writes each part beside its file.)
// The writer holds a lock (flock) on its part until the part has its final
// name, and writes a part only while its name still holds the file it
// created (a clean-up of another pid namespace may remove it between its
// creation and its lock, and another writer make the name again: the
// extraction then makes another part). Where the file system keeps no
// locks (ENOLCK, EOPNOTSUPP, ENOSYS, EINVAL) it goes on without the lock;
// no clean-up can then prove such a part abandoned, so it stays, as a
// killed extraction's part does on NFS also where locks work (the clean-up
// locks through a read-only descriptor, which NFS refuses an exclusive
// lock); each later extraction tries each of them again. A killed
// extraction can leave a part behind; every extraction, in either form,
// first removes such parts from the top folder, each only when proven
// abandoned: a regular file whose pid no longer runs and whose lock is free.
// A live writer's part stays, even one whose pid cannot be seen from here.
// Only the top folder is listed, so an extraction into a target of
// thousands of folders costs what one into an empty target does. Parts
// deeper down (left by builds that wrote each part beside its file, or by
// the cases above that write parts beside their files) are removed, by the same proof, from
// each folder an extraction writes a file into, once per extraction; folders
// it does not write into are not looked at. Links are never followed; the
// clean-up is best effort.
// Created files are 0600 and directories 0700. Names are written as UTF-8,
// whatever the process's locale.
//
// Result: success, or a negative CZoError (status -1) whose code is
//  - the archiver's error number (libarchive's archive_errno; 5, EIO, when it
//    gives none), the message carrying its text and its status word, when
//    reading the archive fails;
//  - 22 for a refused entry, 27 (EFBIG) past a size, entry or ratio limit,
//    and errno for a failure to write the target (2 when the archive or
//    target is missing).
//
// The compression-format value 2 is the 7z format, the only one accepted; the
// home directory is kept for callers that name it and is not used.
//
// Thread contract: an object is used by one thread at a time; objects on
// different threads are independent.
#pragma once

#include <cstdint>
#include <string>

#include "platform/base/CZoError.h"

class C7zip {
 public:
  static constexpr int kFormat7z = 2;
  static constexpr uint64_t kDefaultMaxBytes = uint64_t(16) << 30;  // 16 GiB
  static constexpr uint64_t kDefaultMaxEntries = 1000000;
  static constexpr uint64_t kDefaultMaxRatio = 1000;
  static constexpr uint64_t kDefaultRatioFreeBytes = uint64_t(4) << 20;  // 4 MiB
  static constexpr uint64_t kEntryCostBytes = 4096;
  static constexpr unsigned kDefaultMaxDepth = 32;

  C7zip(const std::string& homeDirectory, int compressionFormat);
  ~C7zip() = default;
  C7zip(const C7zip&) = delete;
  C7zip& operator=(const C7zip&) = delete;

  // Checks the format value (22 for any but kFormat7z) and reads the limits'
  // settings.
  CZoError Initialize();

  CZoError ExtractFilesFromArchive(const char* archivePath, const char* targetDirectory);
  CZoError ExtractFilesWithFullPathsFromArchive(const char* archivePath,
                                                const char* targetDirectory);

  // The most data (bytes, all entries together) one extraction may write.
  void SetMaxBytes(uint64_t maxBytes) { m_maxBytes = maxBytes; }
  uint64_t GetMaxBytes() const { return m_maxBytes; }
  void SetMaxEntries(uint64_t maxEntries) { m_maxEntries = maxEntries; }
  // Output allowed per archive byte past the free bytes; 0: no ratio limit.
  void SetMaxRatio(uint64_t ratio) { m_maxRatio = ratio; }
  void SetRatioFreeBytes(uint64_t bytes) { m_ratioFreeBytes = bytes; }
  // The most parts a stored path may have.
  void SetMaxDepth(unsigned depth) { m_maxDepth = depth; }
  // Data bytes and entries that all later extractions of this object may
  // write together: each extraction spends from them, nothing restarts them.
  void SetTotalLimits(uint64_t bytes, uint64_t entries) {
    m_totalBytesLeft = bytes;
    m_totalEntriesLeft = entries;
  }
  uint64_t TotalBytesLeft() const { return m_totalBytesLeft; }
  uint64_t TotalEntriesLeft() const { return m_totalEntriesLeft; }

 private:
  CZoError Extract(const char* archivePath, const char* targetDirectory, bool flatten);

  std::string m_homeDirectory;
  int m_format;
  uint64_t m_maxBytes = kDefaultMaxBytes;
  uint64_t m_maxEntries = kDefaultMaxEntries;
  uint64_t m_maxRatio = kDefaultMaxRatio;
  uint64_t m_ratioFreeBytes = kDefaultRatioFreeBytes;
  unsigned m_maxDepth = kDefaultMaxDepth;
  uint64_t m_totalBytesLeft = UINT64_MAX;
  uint64_t m_totalEntriesLeft = UINT64_MAX;
};
