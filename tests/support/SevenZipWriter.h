// Makes 7z archives in memory for tests, with libarchive's writer: plain
// files and directories, and the hostile entries an extractor must refuse
// (links, devices, absolute and ".." paths, oversized data).
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace idxtest {

struct ArchiveEntry {
  enum Kind { kFile, kDirectory, kSymlink, kHardlink, kCharDevice, kFifo };

  std::string path;
  Kind kind = kFile;
  std::string data;    // a file's bytes
  std::string target;  // a link's target
  mode_t permissions = 0644;

  static ArchiveEntry File(std::string path, std::string data) {
    ArchiveEntry entry;
    entry.path = std::move(path);
    entry.data = std::move(data);
    return entry;
  }
  static ArchiveEntry Directory(std::string path) {
    ArchiveEntry entry;
    entry.path = std::move(path);
    entry.kind = kDirectory;
    entry.permissions = 0755;
    return entry;
  }
  static ArchiveEntry Link(Kind kind, std::string path, std::string target) {
    ArchiveEntry entry;
    entry.path = std::move(path);
    entry.kind = kind;
    entry.target = std::move(target);
    return entry;
  }
};

// The bytes of a 7z archive holding `entries` in order. Fails the current
// test (and returns "") when libarchive refuses.
std::string Make7z(const std::vector<ArchiveEntry>& entries);

// Writes `bytes` to `path` (created 0600, truncated).
void WriteFileBytes(const std::string& path, const std::string& bytes);
// The bytes of a file; "" when it cannot be read.
std::string ReadFileBytes(const std::string& path);

}  // namespace idxtest
