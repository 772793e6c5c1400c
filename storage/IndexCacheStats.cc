#include "storage/IndexCacheStats.h"

#include <cstring>
#include <string>
#include <vector>

#include "comm/IdxStoredProcs.h"
#include "comm/StoredProcIds.h"
#include "platform/base/FXErrorUtil.h"
#include "platform/base/ZoClock.h"
#include "platform/file/CZoDirectory.h"
#include "platform/file/CZoPath.h"
#include "platform/file/CZoUTFOSAPI.h"
#include "platform/log/EvDebug.h"
#include "platform/records/AppRecords.h"
#include "platform/records/CommonRecords.h"
#include "storage/CatalogMigrationUtils.h"
#include "storage/IndexDirConstants.h"

// One literal for the class-level text and for the compiler's format check.
#define IDX_CACHE_STATS_CSV_FORMAT "%llu, %llu, %llu, %llu, %llu, %llu, %llu, %llu, %s"

namespace I2 {
namespace Utils {

const std::string TIndexCacheStats::header =
    "Time, DB, Logs, Reports, V1, Other, DiskSize, DiskFree, Alert";
const std::string TIndexCacheStats::formatString = IDX_CACHE_STATS_CSV_FORMAT;

namespace {

constexpr int kInvalidArgument = 22;
constexpr const char* kLogFunction = "DEBUG CACHE SIZE";
constexpr int kFolderLogLevel = 7;
constexpr int kFileLogLevel = 9;
// Levels of subdirectories walked below each top-level directory.
constexpr int kTopLevelDepth = 100;
constexpr unsigned kBytesToMiBShift = 20;
// Base name of the accumulator of a file that lies directly in the root.
constexpr const char* kTopLevelFileBaseName = "file";
constexpr const char* kLocationTableData = "LocationTable.dat";
constexpr const char* kLocationTableIndex = "LocationTable.idx";

CZoError EmptyParameter() {
  return FXErrorUtil::ErrorErrNo(FXLOC, kInvalidArgument, "Rejecting because of empty parameter");
}

bool IsDotOrDotDot(const char* name) {
  return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0;
}

bool FolderLogDue() { return EvDebug::getDebugLevel() >= kFolderLogLevel; }

// Reads the whole listing of `dir` into `names` and closes it, so that no
// listing stays open while the entries are examined. A failure to open is
// returned; a failure during the listing ends it and goes to
// `listingStatus`.
CZoError ListDirectory(const char* dir, bool flag, std::vector<std::string>& names,
                       CZoError& listingStatus) {
  CZoDirectory listing;
  CZoError error = listing.Open(dir, "*", flag);
  if (error.IsError()) return error;
  for (;;) {
    SZoDirEntry entry;
    bool end = false;
    error = listing.GetEntry(entry, end);
    if (error.IsError()) {
      listingStatus = error;
      break;
    }
    if (end) break;
    names.push_back(entry.name.str());
  }
  (void)listing.Close();  // a listing only read from has nothing to lose
  return CZoError::Success();
}

// Counts a non-directory whose status is known.
void CountFile(const char* directory, const char* name, const struct stat& st,
               TIndexCacheSize& sizes, EvDebug& logger) {
  const uint64_t bytes = static_cast<uint64_t>(st.st_size);
  sizes.addFileSize(name, bytes);
  logger.DebugLvl(kLogFunction, kFileLogLevel, "    Added [%lld] bytes from file %s%c%s",
                  static_cast<long long>(bytes), directory, '/', name);
}

void LogRunningTotals(EvDebug& logger, const char* format, const char* name,
                      const TIndexCacheStats& stats) IDX_PRINTF_FORMAT(2, 0);
void LogRunningTotals(EvDebug& logger, const char* format, const char* name,
                      const TIndexCacheStats& stats) {
  if (!FolderLogDue()) return;  // the CSV line is not worth building for nothing
  const std::string line = stats.getCSVLine();
  logger.DebugLvl(kLogFunction, kFolderLogLevel, format, name, line.c_str());
}

}  // namespace

// ---- TIndexCacheSize

TIndexCacheSize::TIndexCacheSize(const std::string& baseName, bool perFile)
    : baseName(baseName), perFile(perFile) {
  if (!perFile) fileSizes[kAllEntry] = 0;
}

void TIndexCacheSize::addFileSize(const char* fileName, uint64_t bytes) {
  if (!perFile) {
    fileSizes[kAllEntry] += bytes;
    return;
  }
  fileSizes[fileName != nullptr ? fileName : ""] += bytes;
}

uint64_t TIndexCacheSize::getFullSize() const {
  uint64_t total = 0;
  for (const auto& entry : fileSizes) total += entry.second;
  return total;
}

uint64_t TIndexCacheSize::getFileSize(const std::string& fileName) const {
  if (!perFile) return 0;
  const auto found = fileSizes.find(fileName);
  return found == fileSizes.end() ? 0 : found->second;
}

// ---- TIndexCacheStats

void TIndexCacheStats::addStats(const TIndexCacheSize& sizes) {
  const std::string& name = sizes.getBaseName();
  const uint64_t total = sizes.getFullSize();
  for (int i = 0; i < TCacheGuidHelper::getNumberOfKnownLegacyDirs(); ++i) {
    if (name == TCacheGuidHelper::getKnownDirectory(i)) {
      v1_Legacy += total;
      return;
    }
  }
  if (name == LOG_DIR || name == LIVE_LOGS_DIR || name == EX_LIVE_LOGS_DIR) {
    v2_Logs += total;
  } else if (name == DB_DIR) {
    v2_DB += total;
    v2_LocationTable +=
        sizes.getFileSize(kLocationTableData) + sizes.getFileSize(kLocationTableIndex);
  } else if (name == REPORTS_DIR) {
    v2_Reports += total;
  } else if (name == "JxIndexCheckPoint") {
    v2_DB += total;
  } else {
    other += total;
  }
}

void TIndexCacheStats::setDiskStats(uint64_t diskSizeBytes, uint64_t diskFreeBytes, bool isAlert,
                                    uint64_t extra1, uint64_t extra2) {
  diskSize = diskSizeBytes;
  diskFree = diskFreeBytes;
  alert = isAlert;
  extraStat1 = extra1;
  extraStat2 = extra2;
  hasExtraStat1 = extra1 != 0;
}

std::string TIndexCacheStats::getCSVLine() const {
  const unsigned long long now = static_cast<unsigned long long>(ZoClock::WallSeconds());
  return ZoFormat(IDX_CACHE_STATS_CSV_FORMAT, now, static_cast<unsigned long long>(v2_DB),
                  static_cast<unsigned long long>(v2_Logs),
                  static_cast<unsigned long long>(v2_Reports),
                  static_cast<unsigned long long>(v1_Legacy),
                  static_cast<unsigned long long>(other), static_cast<unsigned long long>(diskSize),
                  static_cast<unsigned long long>(diskFree), alert ? "YES" : "NO");
}

// ---- The walk

CZoError folderSizeWalker(const char* directory, const char* name, bool isDirectory,
                          TIndexCacheSize* sizes, EvDebug& logger) {
  if (isDirectory || name == nullptr || *name == '\0' || IsDotOrDotDot(name))
    return CZoError::Success();
  if (directory == nullptr || sizes == nullptr) return EmptyParameter();
  const std::string path = std::string(directory) + "/" + name;
  struct stat st;
  // lstat: a link counts as itself, never as what it points to.
  CZoError error = CZoUTFOSAPI::lstat(path.c_str(), st);
  if (error.IsError()) return error;
  CountFile(directory, name, st, *sizes, logger);
  return CZoError::Success();
}

CZoError TCacheGuidHelper::WalkDirectory_IgnoreErrors(const char* path, TIndexCacheSize* sizes,
                                                      int depth, EvDebug& logger) {
  if (path == nullptr || *path == '\0' || sizes == nullptr) return EmptyParameter();
  if (FolderLogDue()) {
    logger.DebugLvl(kLogFunction, kFolderLogLevel, "    Enterfolder %s. Current size is [%llu]",
                    path, static_cast<unsigned long long>(sizes->getFullSize()));
  }

  std::vector<std::string> names;
  CZoError status;
  CZoError error = ListDirectory(path, true, names, status);
  if (error.IsError()) return error.Push(FXLOC);

  // Below a negative depth there is no limit: it is passed on unchanged.
  const int childDepth = depth < 0 ? depth : depth - 1;
  for (const std::string& name : names) {
    const CZoString child = CZoPath::Append(path, name.c_str());
    struct stat st;
    // One lstat per entry tells a directory from the rest and gives the size;
    // a link to a directory is not a directory here.
    CZoError step = CZoUTFOSAPI::lstat(child.c_str(), st);
    if (!step.IsError()) {
      if (S_ISDIR(st.st_mode)) {
        if (depth != 0) step = WalkDirectory_IgnoreErrors(child.c_str(), sizes, childDepth, logger);
      } else {
        CountFile(path, name.c_str(), st, *sizes, logger);
      }
    }
    if (!step.IsError()) continue;
    if (!CZoPath::Exists(path)) {
      // The directory went away under the walk (a cache being cleaned up):
      // what it held is no longer there to be counted.
      return status.IsError() ? step : CZoError::Success();
    }
    if (!status.IsError()) status = step;
  }

  if (FolderLogDue()) {
    logger.DebugLvl(kLogFunction, kFolderLogLevel, "    Done folder %s. CurrentSize [%llu]", path,
                    static_cast<unsigned long long>(sizes->getFullSize()));
  }
  return status;
}

CZoError TCacheGuidHelper::getIndexCacheDiskUsage(const char* root, TIndexCacheStats& stats) {
  if (root == nullptr || *root == '\0') return EmptyParameter();
  std::vector<std::string> names;
  CZoError listingStatus;
  CZoError error = ListDirectory(root, false, names, listingStatus);
  if (error.IsError()) return error.Push(FXLOC);
  // A listing that broke off still gives the entries read before it.
  (void)listingStatus;

  EvDebug logger;
  for (const std::string& name : names) {
    const CZoString child = CZoPath::Append(root, name.c_str());
    struct stat st;
    if (CZoUTFOSAPI::lstat(child.c_str(), st).IsError())
      continue;  // gone, or not ours to see: nothing to count
    if (S_ISDIR(st.st_mode)) {
      TIndexCacheSize sizes(name, name == DB_DIR);
      // What could be counted before an error is still the best figure.
      (void)WalkDirectory_IgnoreErrors(child.c_str(), &sizes, kTopLevelDepth, logger);
      stats.addStats(sizes);
      LogRunningTotals(logger, " running totals after dir  [%s]: %s", name.c_str(), stats);
    } else {
      TIndexCacheSize sizes(kTopLevelFileBaseName, false);
      CountFile(root, name.c_str(), st, sizes, logger);
      stats.addStats(sizes);
      LogRunningTotals(logger, " running totals after file [%s]: %s", name.c_str(), stats);
    }
  }
  return CZoError::Success();
}

CZoError TCacheGuidHelper::storeStats(uint32_t clientId, const std::string& path,
                                      const TIndexCacheStats& stats) {
  App::IndexCacheStats request;
  Common::Ack reply;
  // Zero-extended: ids of 2^31 and more are ids, not negative numbers.
  request.setClientId(static_cast<int64_t>(static_cast<uint64_t>(clientId)));
  request.setPath(path);
  request.setDbSizeMB(static_cast<int64_t>(stats.v2_DB >> kBytesToMiBShift));
  request.setLogsSizeMB(static_cast<int64_t>(stats.v2_Logs >> kBytesToMiBShift));
  request.setReportsSizeMB(static_cast<int64_t>(stats.v2_Reports >> kBytesToMiBShift));
  request.setV1SizeMB(static_cast<int64_t>(stats.v1_Legacy >> kBytesToMiBShift));
  request.setOtherSizeMB(static_cast<int64_t>(stats.other >> kBytesToMiBShift));
  request.setLocationTableSizeMB(static_cast<int64_t>(stats.v2_LocationTable >> kBytesToMiBShift));
  CZoError error = ExecuteAppMgrSP(StoredProcId::kIndexCacheStats, request, reply);
  if (error.IsError()) return error.Push(FXLOC);
  return error;
}

}  // namespace Utils
}  // namespace I2
