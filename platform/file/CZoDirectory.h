// CZoDirectory: the platform's directory object: listings by pattern, and
// static operations to create, remove, test, walk and measure directories.
//
// Listings (Open, GetEntry, Close) give every entry whose name matches the
// fnmatch(3) pattern ("*" or an empty pattern: every entry, names beginning
// with "." included), never "." or "..", one bare name at a time in an
// SZoDirEntry. The flag of Open is accepted and ignored. A failed step ends
// the listing: GetEntry then returns the error and sets the end flag.
//
// Symbolic links are never followed below the path a caller names:
//  - Remove deletes a link, never what it points to; a root that is itself a
//    link is removed as a link.
//  - Walk reports a link as a non-directory and never descends through it, so
//    a link cycle cannot make it loop. The root path itself is opened as
//    named (a root that is a link to a directory is walked).
//
// Walk depth: the root's own entries are at depth 0, their children at depth
// 1, and so on; every entry at a depth up to `depth` is reported, so depth 0
// gives the root's entries only and depth 1 also their children. A negative
// depth has no limit. Entries are reported in name order, a directory before
// its contents, each with its parent path (the root as given, joined below
// it with CZoPath::Append), its name, whether it is a directory, and the
// context. The flag is accepted and ignored. The first error of a walker, or
// of a listing (an entry that vanished during the walk excepted), ends the
// walk and is returned.
//
// Create makes directories owner-only (0700) unless a mode is given (the
// umask applies); an existing directory is a success, with or without
// parents; a non-directory in the way is error 17.
//
// GetSpaceUsage reports bytes: the size of the file system that holds the
// path, and the bytes an unprivileged user may still write there (statvfs
// f_blocks and f_bavail times f_frsize). The outputs are untouched on
// failure.
//
// Thread contract: the static operations are safe for concurrent access; a
// listing object REQUIRES external synchronization.
#pragma once

#include <cstdint>
#include <string>
#include <type_traits>

#include "platform/base/CZoError.h"
#include "platform/base/CZoString.h"

// One entry of a listing. The name comes first.
struct SZoDirEntry {
  CZoString name;            // the bare name
  bool isDirectory = false;  // a real directory; a link to one is not

  SZoDirEntry() = default;
  ~SZoDirEntry() = default;
};

// Called by Walk for each entry: the directory that holds it, its name,
// whether it is a directory, the caller's context.
typedef CZoError (*WalkerFunc)(const char* parent, const char* name, bool isDirectory,
                               void* context);

class CZoDirectory {
 public:
  static constexpr int kDefaultDirMode = 0700;

  CZoDirectory() = default;
  ~CZoDirectory();
  CZoDirectory(const CZoDirectory&) = delete;
  CZoDirectory& operator=(const CZoDirectory&) = delete;

  // Starts a listing; an object already listing closes its listing first.
  CZoError Open(const char* dir, const char* pattern = "*", bool flag = true);
  // The next matching entry, or end = true when there is none.
  CZoError GetEntry(SZoDirEntry& entry, bool& end);
  // Ends the listing; closing an object that lists nothing is a success.
  CZoError Close();
  bool IsOpen() const { return m_dir != nullptr; }

  static CZoError Create(const char* path, bool withParents, int mode = 0);
  // A new directory (0700) under `parent` whose name is `prefix` followed by
  // six characters chosen to make it unique (mkdtemp); `path` receives it.
  // `prefix` must be one plain name part (no "/").
  static CZoError CreateUnique(const char* parent, const std::string& prefix, std::string& path);
  // Removes the directory at path, with everything under it when recursive
  // is true (a non-empty directory is error 39 otherwise). A failure inside
  // the tree does not stop the removal of the rest; the first one is
  // returned. The third argument is accepted and ignored. A regular file at
  // path is error 20.
  static CZoError Remove(const char* path, bool recursive, bool flag = false);
  static CZoError IsEmpty(const char* path, bool& empty);
  static CZoError Walk(const char* dir, void* context, int depth, bool flag, WalkerFunc walker);

  static CZoError GetSpaceUsage(const char* path, uint64_t& totalBytes, uint64_t& freeBytes);
  template <typename T>
  static CZoError GetSpaceUsage(const char* path, T& totalBytes, T& freeBytes) {
    static_assert(std::is_integral<T>::value && sizeof(T) == 8, "space needs 64-bit integers");
    uint64_t total = 0;
    uint64_t free = 0;
    CZoError error = GetSpaceUsage(path, total, free);
    if (!error.IsError()) {
      totalBytes = static_cast<T>(total);
      freeBytes = static_cast<T>(free);
    }
    return error;
  }

 private:
  void* m_dir = nullptr;  // the DIR* of the listing; opaque so that no system header leaks
  std::string m_path;
  std::string m_pattern;
  bool m_ended = false;
};
