// C7zip: extraction of 7z archives, in two forms:
//  - ExtractFilesFromArchive: flattened; every regular file lands directly in
//    the target directory under the last part of its stored path;
//  - ExtractFilesWithFullPathsFromArchive: a directory tree; entries keep
//    their stored relative paths below the target directory.
//
// The archive comes from outside, so extraction refuses what could reach
// beyond the target or hurt the machine:
//  - a stored path that is absolute, holds a ".." part, or is empty;
//  - symbolic links, hard links, device nodes, FIFOs and sockets; in the
//    flattened form every entry that is not a regular file (directory entries
//    are skipped, they carry no data);
//  - more than the size cap of data in all (default kDefaultMaxBytes), or
//    more than kMaxEntries entries.
// A refused entry ends the extraction with an error naming it; files written
// before it stay. Nothing is written outside the target: every directory on
// the way is opened without following links, and a file is written to a new
// temporary name beside its destination and renamed over it, so an existing
// link at the destination is replaced, never written through. Created files
// are 0600 and directories 0700.
//
// Result: success, or a negative CZoError (status -1) whose code is
//  - the archiver's error number (libarchive's archive_errno; 5, EIO, when it
//    gives none), the message carrying its text and its status word, when
//    reading the archive fails;
//  - 22 for a refused entry, 27 (EFBIG) past the size cap, and errno for a
//    failure to write the target (2 when the archive or target is missing).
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
  static constexpr uint64_t kMaxEntries = 1000000;

  C7zip(const std::string& homeDirectory, int compressionFormat);
  ~C7zip() = default;
  C7zip(const C7zip&) = delete;
  C7zip& operator=(const C7zip&) = delete;

  // Checks the format value: 22 for any but kFormat7z.
  CZoError Initialize();

  CZoError ExtractFilesFromArchive(const char* archivePath, const char* targetDirectory);
  CZoError ExtractFilesWithFullPathsFromArchive(const char* archivePath,
                                                const char* targetDirectory);

  // The most data (bytes, all entries together) one extraction may write.
  void SetMaxBytes(uint64_t maxBytes) { m_maxBytes = maxBytes; }
  uint64_t GetMaxBytes() const { return m_maxBytes; }

 private:
  CZoError Extract(const char* archivePath, const char* targetDirectory, bool flatten);

  std::string m_homeDirectory;
  int m_format;
  uint64_t m_maxBytes = kDefaultMaxBytes;
};
