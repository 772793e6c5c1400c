// I2::LogsCacheHandler: a client's optional logs cache, a directory of its
// own for the index logs, apart from the index cache.
//
// The platform keeps each client's logs cache directory (this machine's
// setting through JXPI_MediaAgent, the central server's record of any client
// through ClientProperties). The handler tells whether a client has one and
// where, sets or clears it, names, copies and deletes the five standard
// directories in it, and tells the device and the space of its disk.
//
// A logs cache directory that is exactly the index cache directory (plain
// string comparison) counts as no logs cache.
//
// Behaviour worth knowing:
//  - Copies never copy an entry named "IdxProcLocks" (the per-process lock
//    files), at any depth, file or directory.
//  - CopyDir by kind and DeleteDir need a handler that Initialize has filled
//    and one of the five kinds; otherwise they refuse (1001 "Logs cache
//    handler not initialized", or 22 for an unknown kind) and touch nothing,
//    so that an unnamed kind can never make them work on the root itself.
//    DeleteDir also refuses an empty root (22).
//  - The disk name is the device of the mounted file system that holds the
//    logs cache, read from the mount table; no command is run.
//  - GetDiskSpace reports a failed space query as its error.
//  - Disabling fails when the platform's setting cannot be removed.
//
// Thread contract: REQUIRES external synchronization for one object. The
// static operations and the two remote queries keep no state and are safe
// for concurrent access.
//
// Ownership: the handler owns nothing beyond its strings; platform objects
// live within each call.
#pragma once

#include <map>
#include <string>

#include "Utils/DbgLogger.h"
#include "platform/base/CZoError.h"

namespace I2 {

// The standard directories of a logs cache. The values are exported; the
// fixed type lets a caller pass any number, which the handler refuses.
enum LogsPathDir_en : int {
  LPD_LOGS = 0,               // "JxIdxLogs"
  LPD_LIVE_LOGS = 1,          // "JxIdxLiveLogs"
  LPD_REPORTS = 2,            // "JxIdxReports"
  LPD_MAINTENANCE = 3,        // "JxIdxMaintenance"
  LPD_REMOTE_FILE_CACHE = 4,  // "RemoteFileCache"
};

class LogsCacheHandler {
 public:
  typedef unsigned long long ULONGLONG;

  // "ExtIndexCache"; exported for the host processes.
  static const std::string kLogsCacheFolderName;

  LogsCacheHandler() = default;

  // Loads the client's logs cache directory (empty when none), remembers the
  // client and names the five directories. Always success; a client without
  // a logs cache is logged "Logs cache not configured in client [<client>]".
  CZoError Initialize(const std::string& clientName);

  // Whether this handler's client has a logs cache. 1001 "Logs cache handler
  // not initialized" (flag untouched) before Initialize with a client name.
  CZoError IsEnabled(bool& enabled);
  // Whether `clientName` has a logs cache; false comes with the error of
  // GetConfiguredPath.
  static CZoError IsEnabled(const std::string& clientName, bool& enabled);
  // The client's logs cache directory, or an empty path and 1001 "Logs
  // directory not configured".
  static CZoError GetConfiguredPath(const std::string& clientName, std::string& path);

  // What the central server holds for the client: false and "" for a client
  // it does not know. Always success.
  CZoError IsRemoteEnabled(const std::string& clientName, bool& enabled);
  CZoError GetRemotePath(const std::string& clientName, std::string& path);

  // A non-empty path becomes the client's logs cache (created with its
  // parents when missing); an empty path disables it. 1001 "Logs cache
  // handler not initialized" before Initialize; 1001 "Failed to set logs
  // index cache to [<path>]" when the platform refuses the path. On failure
  // the handler keeps its path (a directory created stays).
  CZoError SetLogsCachePath(const std::string& path);

  // The kind's directory name; "" for a kind that is not named (before
  // Initialize, or outside the five).
  const std::string& GetDirName(LogsPathDir_en kind) const {
    const auto found = dirNames.find(kind);
    return found == dirNames.end() ? EmptyName() : found->second;
  }
  // logs cache / the kind's name. 1001 "Logs path not enabled or not
  // initialized" without a logs cache. Existence is not checked.
  CZoError GetDirPath(LogsPathDir_en kind, std::string& path);

  // Copy the kind's directory between the logs cache and the same name under
  // another root. 1001 "Logs cache path not set, copy canceled" without a
  // logs cache.
  CZoError CopyFromLogsCache(LogsPathDir_en kind, const std::string& destinationRoot);
  CZoError CopyToLogsCache(LogsPathDir_en kind, const std::string& sourceRoot);
  // sourceRoot / name to destinationRoot / name.
  CZoError CopyDir(LogsPathDir_en kind, const std::string& sourceRoot,
                   const std::string& destinationRoot);
  // Copies one tree; the destination and its missing directories are made.
  // 3 "Source dir path does not exist [<source>]"; a failed copy is 1001
  // "Failed to move existing directory [<src>] to [<dst>]. Reason: [...]."
  // (files copied before it stay).
  CZoError CopyDir(const std::string& source, const std::string& destination);
  // Removes root / the kind's name with everything under it; success when
  // nothing is there.
  CZoError DeleteDir(LogsPathDir_en kind, const std::string& root);

  // The device name (after its last '/') of the disk that holds the logs
  // cache: /dev/sda1 gives "sda1". 1001 "Logs cache path not set" without a
  // logs cache; 1001 "Failed to get UNIX disk name for logs path at [<path>]"
  // when the path is missing or not on a /dev device.
  CZoError GetCacheDiskName(std::string& diskName);
  // Total and free bytes of the logs cache's file system, asked anew at every
  // call. 1001 "Logs cache path not enabled or not initialized" without a
  // logs cache; a failed query is returned. Outputs untouched on failure.
  CZoError GetDiskSpace(ULONGLONG& totalBytes, ULONGLONG& freeBytes);

 private:
  static const std::string& EmptyName();
  // The kind's name for an operation that builds a path from it; refuses a
  // handler never initialised and a kind not named.
  CZoError NameOf(LogsPathDir_en kind, const FXCodeLocation& location, std::string& name) const;

  std::string clientName;     // empty: not initialised
  std::string logsCachePath;  // empty: no logs cache
  std::map<LogsPathDir_en, std::string> dirNames;
  Utils::DbgLogger logger;
};

}  // namespace I2
