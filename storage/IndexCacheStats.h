// Disk usage of an index cache, class by class: TIndexCacheSize (the bytes
// under one top-level entry), TIndexCacheStats (the totals of one cache and
// their CSV line) and folderSizeWalker (one file). The walk itself and the
// report to the central server are the class-level members
// WalkDirectory_IgnoreErrors, getIndexCacheDiskUsage and storeStats of
// TCacheGuidHelper (CatalogMigrationUtils.h), defined in IndexCacheStats.cc.
//
// Sizes are bytes (st_size of each file), except in the report, which
// carries MiB (bytes >> 20, rounded down). Classes of a top-level entry, by
// exact, case-sensitive name:
//   v1_Legacy   the 8 legacy known directories ("JX_FcsIndex" ...
//   "RunningJobs") v2_Logs     "JxIdxLogs", "JxIdxLiveLogs", "JxIdxExLiveLogs"
//   v2_DB       "JxIdxDB" and "JxIndexCheckPoint"
//   v2_Reports  "JxIdxReports"
//   other       everything else, top-level files included
// v2_LocationTable is the part of v2_DB held by files named
// "LocationTable.dat" or "LocationTable.idx" anywhere under "JxIdxDB".
//
// Symbolic links are never followed: a link, wherever it lies, counts as the
// link itself (its own st_size, the length of the text it holds), never
// what it points to, and a link to a directory is not entered. So a cache
// never counts data outside itself twice over, and a link cycle cannot
// multiply the walk.
//
// Walk. Each directory is listed completely and its listing closed before
// its entries are examined (one lstat each), so no listing stays open during
// the recursion. From the cache root every top-level directory is walked
// with depth 100: a directory 100 levels below it has its own files counted,
// one 101 levels below is not entered. The walk goes on past entries that
// vanish or cannot be examined and returns the first such error; a directory
// that itself vanishes ends its walk quietly. Log lines (level 7 per
// directory and per top-level entry, 9 per file) carry "DEBUG CACHE SIZE" as
// their function text.
//
// CSV line: "<time>, <DB>, <Logs>, <Reports>, <V1>, <Other>, <DiskSize>,
// <DiskFree>, <YES|NO>", time in seconds since the epoch (the platform
// clock), figures in decimal bytes, no line feed; the header is
// "Time, DB, Logs, Reports, V1, Other, DiskSize, DiskFree, Alert".
//
// Report: App::IndexCacheStats through the stored procedure of the same id,
// answered by Common::Ack. The client id is sent zero-extended, so ids of
// 2^31 and more arrive as the same positive number.
//
// Thread contract: REQUIRES external synchronization for one object; the
// free and class-level functions keep no state of their own. Ownership: the
// accumulators and statistics belong to their caller.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "platform/base/CZoError.h"

class EvDebug;

namespace I2 {
namespace Utils {

class TIndexCacheSize {
 public:
  // Name of the single entry that sums every file when not per file.
  static constexpr const char* kAllEntry = "all";

  TIndexCacheSize(const std::string& baseName, bool perFile);

  // Adds `bytes` under the bare file name when per file, else to "all".
  void addFileSize(const char* fileName, uint64_t bytes);
  // The sum of all entries.
  uint64_t getFullSize() const;
  // The entry of that name when per file, else 0 ("all" included).
  uint64_t getFileSize(const std::string& fileName) const;
  const std::string& getBaseName() const { return baseName; }

 private:
  std::string baseName;  // the top-level entry measured
  bool perFile;          // sizes kept per bare file name
  std::map<std::string, uint64_t> fileSizes;
};

class TIndexCacheStats {
 public:
  static const std::string header;
  static const std::string formatString;

  void addStats(const TIndexCacheSize& sizes);
  void setDiskStats(uint64_t diskSizeBytes, uint64_t diskFreeBytes, bool isAlert, uint64_t extra1,
                    uint64_t extra2);

  uint64_t getTotalSize() const { return v2_DB + v1_Legacy; }
  uint64_t getTotalPayloadSize() const { return v2_Logs + v2_Reports + other; }
  uint64_t getV2_DB() const { return v2_DB; }
  uint64_t getV2_Logs() const { return v2_Logs; }
  uint64_t getV2_Reports() const { return v2_Reports; }
  uint64_t getV1() const { return v1_Legacy; }
  uint64_t getOther() const { return other; }
  uint64_t getV2_LocationTable() const { return v2_LocationTable; }

  std::string getCSVHeader() const { return header; }
  std::string getCSVLine() const;

  // Byte counts; all start at zero and are only ever added to.
  uint64_t v2_DB = 0;
  uint64_t v2_Logs = 0;
  uint64_t v2_Reports = 0;
  uint64_t v1_Legacy = 0;
  uint64_t other = 0;
  uint64_t v2_LocationTable = 0;  // a part of v2_DB, not an addition to it
  uint64_t diskSize = 0;
  uint64_t diskFree = 0;
  uint64_t extraStat1 = 0;
  uint64_t extraStat2 = 0;
  bool alert = false;
  bool hasExtraStat1 = false;
};

// Counts one file of `directory` into `sizes` under its bare name: nothing
// for a directory, an empty name, "." or "..". The entry's status is taken
// without following a link; a failure (the file vanished) is returned and
// nothing is counted. A null directory or accumulator is 22.
CZoError folderSizeWalker(const char* directory, const char* name, bool isDirectory,
                          TIndexCacheSize* sizes, EvDebug& logger);

}  // namespace Utils
}  // namespace I2
