/*
 * Manages one client's optional logs cache, a directory kept apart from the index cache, and the
 * fixed sub-directories within it. Initialize must run first: it records the client, reads the
 * configured path into logsCachePath and fills dirNames, which maps each directory kind to its
 * sub-directory name. An empty logsCachePath means the cache is disabled, and GetDirPath, the copy
 * calls, GetCacheDiskName and GetDiskSpace then refuse with 1001. SetLogsCachePath changes both
 * the platform setting and logsCachePath. The overloads that take a client name, and
 * IsRemoteEnabled and GetRemotePath, read only the platform and leave the handler's fields alone.
 */
#include "storage/LogsCacheHandler.h"

#include <set>

#include "Utils/FileOperations.h"
#include "platform/base/FXErrorUtil.h"
#include "platform/entity/ClientProperties.h"
#include "platform/entity/JXClient.h"
#include "platform/file/CZoDirectory.h"
#include "platform/file/CZoPath.h"
#include "platform/file/ZoMountTable.h"
#include "platform/settings/JXPI.h"
#include "platform/settings/JXPlatformInfo.h"
#include "storage/IndexDirConstants.h"

namespace I2 {

const std::string LogsCacheHandler::kLogsCacheFolderName = "ExtIndexCache";

namespace {

// Error number for every "not configured" or "not initialised" refusal, and also for failed
// copies, failed settings and an unknown disk name.
constexpr int kNotConfigured = 1001;
// The per-process lock files belong to the processes of one machine and
// must never travel with a copy.
const char* const kProcLocksDir = "IdxProcLocks";
// Sub-directory name for LPD_REMOTE_FILE_CACHE.
const char* const kRemoteFileCacheDir = "RemoteFileCache";
// JXClient name type: the name is a client name.
constexpr int kClientNameType = 1;

}  // namespace

// A function-local static is built once, even when several threads make the first call together,
// so the returned reference stays valid for the life of the process.
const std::string& LogsCacheHandler::EmptyName() {
  static const std::string empty;
  return empty;
}

// A logs cache counts as configured only when the platform returns a non-empty path that differs
// from the index cache. With index cache "/idx" and logs cache "/idx" the result is 1001 and an
// empty path; with "/logs" the path is "/logs". The comparison is on exact strings, so "/idx/" and
// "/idx" count as different.
CZoError LogsCacheHandler::GetConfiguredPath(const std::string& client, std::string& path) {
  JXPI_MediaAgent mediaAgent;
  // Copied at once: the platform reuses the buffer at its next lookup.
  const char* indexCache = mediaAgent.getIndexCacheDirectory(client.c_str());
  const bool haveIndexCache = indexCache != nullptr;
  const std::string indexCacheDir = haveIndexCache ? indexCache : "";
  std::string logsCache;
  const bool haveLogsCache = mediaAgent.getIndexLogsCacheDirectory(client.c_str(), logsCache);
  // Without an index cache directory there is nothing to compare with: the
  // logs cache directory stands as configured.
  if (!haveLogsCache || logsCache.empty() || (haveIndexCache && logsCache == indexCacheDir)) {
    path.clear();
    return FXErrorUtil::ErrorErrNo(FXLOC, kNotConfigured, "Logs directory not configured");
  }
  path = logsCache;
  return CZoError::Success();
}

// Always succeeds. When nothing is configured, GetConfiguredPath has already cleared
// logsCachePath, so the handler is left disabled. A second call reads the path again and rewrites
// the names.
CZoError LogsCacheHandler::Initialize(const std::string& client) {
  CZoError error = GetConfiguredPath(client, logsCachePath);
  if (error.IsError() || logsCachePath.empty()) {
    // No logs cache is a normal set-up, not a failure of Initialize.
    IDX_DEBUG_LOG(logger, 0, "Logs cache not configured in client [%s]", client.c_str());
  }
  // Set even when no cache is configured, so IsEnabled answers false rather than "not
  // initialized".
  clientName = client;
  dirNames[LPD_LOGS] = LOG_DIR;
  dirNames[LPD_LIVE_LOGS] = LIVE_LOGS_DIR;
  dirNames[LPD_MAINTENANCE] = MAINTENANCE_DIR;
  dirNames[LPD_REPORTS] = REPORTS_DIR;
  dirNames[LPD_REMOTE_FILE_CACHE] = kRemoteFileCacheDir;
  return CZoError::Success();
}

// Reports the remembered path, so a change made by SetLogsCachePath shows here without asking the
// platform again.
CZoError LogsCacheHandler::IsEnabled(bool& enabled) {
  if (clientName.empty()) {
    return FXErrorUtil::ErrorErrNo(FXLOC, kNotConfigured, "Logs cache handler not initialized");
  }
  enabled = !logsCachePath.empty();
  return CZoError::Success();
}

// The error from GetConfiguredPath is returned as it is, so an unconfigured client yields 1001
// together with enabled == false.
CZoError LogsCacheHandler::IsEnabled(const std::string& client, bool& enabled) {
  enabled = false;
  std::string path;
  CZoError error = GetConfiguredPath(client, path);
  if (!error.IsError() && !path.empty()) enabled = true;
  return error;
}

// A failed lookup, or a client id of 0, gives false with success; lookup errors are never reported
// to the caller.
CZoError LogsCacheHandler::IsRemoteEnabled(const std::string& client, bool& enabled) {
  JXClient entity(client, false, kClientNameType);
  enabled = false;
  unsigned long clientId = 0;
  if (entity.getClientId(&clientId, nullptr) == 0 && clientId != 0) {
    ClientProperties properties(clientId);
    // A client without a record keeps the answer false.
    (void)properties.getIdxLogsCacheStatus(enabled);
  }
  return CZoError::Success();
}

// Follows the same rule as IsRemoteEnabled: any failed lookup gives an empty path and success.
CZoError LogsCacheHandler::GetRemotePath(const std::string& client, std::string& path) {
  JXClient entity(client, false, kClientNameType);
  path.clear();
  unsigned long clientId = 0;
  if (entity.getClientId(&clientId, nullptr) == 0 && clientId != 0) {
    ClientProperties properties(clientId);
    // A client without a record keeps the answer empty.
    (void)properties.getIdxLogsCachePath(path);
  }
  return CZoError::Success();
}

// A non-empty path is created if it is missing, then registered with the platform. An empty path
// removes the INDEXLOGSCACHE field. logsCachePath changes only after those steps succeed, so on
// failure the old value stays; a directory created before a failed registration is left on disk.
CZoError LogsCacheHandler::SetLogsCachePath(const std::string& path) {
  if (clientName.empty()) {
    return FXErrorUtil::ErrorErrNo(FXLOC, kNotConfigured, "Logs cache handler not initialized");
  }
  if (!path.empty()) {
    if (!CZoPath::Exists(path.c_str())) {
      IDX_DEBUG_LOG(logger, 0, "Logs index cache path [%s] does not exist, creating it",
                    path.c_str());
      CZoError error = CZoDirectory::Create(path.c_str(), true);
      if (error.IsError()) return error.Push(FXLOC);
    } else {
      IDX_DEBUG_LOG(logger, 0, "Using existing path at [%s]", path.c_str());
    }
    JXPI_MediaAgent mediaAgent;
    if (mediaAgent.setIndexLogsCacheDirectory(clientName.c_str(), path.c_str()) != 0) {
      return FXErrorUtil::ErrorErrNo(FXLOC, kNotConfigured,
                                     "Failed to set logs index cache to [%s]", path.c_str());
    }
  } else {
    IDX_DEBUG_LOG(logger, 0, "Disabling logs cache");
    JXPlatformInfo store;
    // Success also when nothing was set; zero only when the store could not
    // be written, and then the logs cache would come back at the next load.
    if (store.delRegField(JXPI::MachineSection(clientName.c_str()).c_str(), "INDEXLOGSCACHE") ==
        0) {
      return FXErrorUtil::ErrorErrNo(FXLOC, kNotConfigured,
                                     "Failed to disable logs cache for client [%s]",
                                     clientName.c_str())
          .Push(FXLOC, "%s", store.GetLastError().AsString().c_str());
    }
  }
  logsCachePath = path;
  return CZoError::Success();
}

// Takes the caller's location so the error points at the caller. An empty dirNames means
// Initialize has not run; a kind missing from the map is reported as an invalid argument.
CZoError LogsCacheHandler::NameOf(LogsPathDir_en kind, const FXCodeLocation& location,
                                  std::string& name) const {
  if (dirNames.empty()) {
    return FXErrorUtil::ErrorErrNo(location, kNotConfigured, "Logs cache handler not initialized");
  }
  const auto found = dirNames.find(kind);
  if (found == dirNames.end()) {
    return FXErrorUtil::InvalidArgument(location, "Unknown logs cache directory kind [%d]",
                                        static_cast<int>(kind));
  }
  name = found->second;
  return CZoError::Success();
}

// Composes the path without touching the disk. For example, logsCachePath "/logs" and LPD_LOGS
// give "/logs/" followed by the LOG_DIR name.
CZoError LogsCacheHandler::GetDirPath(LogsPathDir_en kind, std::string& path) {
  if (logsCachePath.empty()) {
    return FXErrorUtil::ErrorErrNo(FXLOC, kNotConfigured,
                                   "Logs path not enabled or not initialized");
  }
  std::string name;
  CZoError error = NameOf(kind, FXLOC, name);
  if (error.IsError()) return error;
  path = CZoPath::Append(logsCachePath, name).c_str();
  return CZoError::Success();
}

// Copies logsCachePath/<name> to destinationRoot/<name>. CopyToLogsCache copies in the other
// direction.
CZoError LogsCacheHandler::CopyFromLogsCache(LogsPathDir_en kind,
                                             const std::string& destinationRoot) {
  if (logsCachePath.empty()) {
    return FXErrorUtil::ErrorErrNo(FXLOC, kNotConfigured, "Logs cache path not set, copy canceled");
  }
  CZoError error = CopyDir(kind, logsCachePath, destinationRoot);
  if (error.IsError()) return error.Push(FXLOC);
  return CZoError::Success();
}

CZoError LogsCacheHandler::CopyToLogsCache(LogsPathDir_en kind, const std::string& sourceRoot) {
  if (logsCachePath.empty()) {
    return FXErrorUtil::ErrorErrNo(FXLOC, kNotConfigured, "Logs cache path not set, copy canceled");
  }
  CZoError error = CopyDir(kind, sourceRoot, logsCachePath);
  if (error.IsError()) return error.Push(FXLOC);
  return CZoError::Success();
}

// Appends the same sub-directory name to both roots, so the tree keeps its name at the
// destination.
CZoError LogsCacheHandler::CopyDir(LogsPathDir_en kind, const std::string& sourceRoot,
                                   const std::string& destinationRoot) {
  std::string name;
  CZoError error = NameOf(kind, FXLOC, name);
  if (error.IsError()) return error;
  const std::string source = CZoPath::Append(sourceRoot, name).c_str();
  const std::string destination = CZoPath::Append(destinationRoot, name).c_str();
  error = CopyDir(source, destination);
  if (error.IsError()) return error.Push(FXLOC);
  return CZoError::Success();
}

// A missing source fails with 3. Sub-directories named IdxProcLocks are skipped. Any other failure
// is returned as 1001 with the reason text, and the source is not removed here.
CZoError LogsCacheHandler::CopyDir(const std::string& source, const std::string& destination) {
  if (!CZoPath::Exists(source.c_str())) {
    return FXErrorUtil::ErrorErrNo(FXLOC, 3, "Source dir path does not exist [%s]", source.c_str());
  }
  const std::set<std::string> excluded{kProcLocksDir};
  CZoError error = Utils::CopyDir(source, destination, &excluded, false);
  if (error.IsError()) {
    return FXErrorUtil::ErrorErrNo(FXLOC, kNotConfigured,
                                   "Failed to move existing directory [%s] to [%s]. Reason: [%s].",
                                   source.c_str(), destination.c_str(), error.AsString().c_str());
  }
  IDX_DEBUG_LOG(logger, 0, "Copied directory from [%s] to [%s]", source.c_str(),
                destination.c_str());
  return CZoError::Success();
}

// The name is resolved first, so an uninitialised handler reports 1001 before the root is checked.
// A directory that does not exist counts as success, so the call can be repeated.
CZoError LogsCacheHandler::DeleteDir(LogsPathDir_en kind, const std::string& root) {
  std::string name;
  CZoError error = NameOf(kind, FXLOC, name);
  if (error.IsError()) return error;
  if (root.empty()) {
    // A relative path would remove the directory of that name wherever the
    // process happens to run.
    return FXErrorUtil::InvalidArgument(FXLOC, "No root directory given to delete [%s]",
                                        name.c_str());
  }
  const std::string path = CZoPath::Append(root, name).c_str();
  if (CZoPath::Exists(path.c_str())) {
    IDX_DEBUG_LOG(logger, 0, "Deleting directory [%s]", path.c_str());
    error = CZoDirectory::Remove(path.c_str(), true, false);
    if (error.IsError()) return error.Push(FXLOC);
  } else {
    IDX_DEBUG_LOG(logger, 0, "Directory not found [%s], ignoring request.", path.c_str());
  }
  return CZoError::Success();
}

// Gives the text after the device's last '/', for example "/dev/sdb1" gives "sdb1". A mount whose
// device does not begin with "/dev" fails with 1001; only those first four characters are
// compared.
CZoError LogsCacheHandler::GetCacheDiskName(std::string& diskName) {
  if (logsCachePath.empty()) {
    return FXErrorUtil::ErrorErrNo(FXLOC, kNotConfigured, "Logs cache path not set");
  }
  ZoMountEntry mount;
  if (ZoFindMount(logsCachePath.c_str(), mount).IsError() ||
      mount.device.compare(0, 4, "/dev") != 0) {
    return FXErrorUtil::ErrorErrNo(FXLOC, kNotConfigured,
                                   "Failed to get UNIX disk name for logs path at [%s]",
                                   logsCachePath.c_str());
  }
  std::string device = mount.device;
  const size_t slash = device.rfind('/');
  if (slash != std::string::npos) device.erase(0, slash + 1);
  diskName = device;
  return CZoError::Success();
}

// Measures again at every call, with no caching.
CZoError LogsCacheHandler::GetDiskSpace(ULONGLONG& totalBytes, ULONGLONG& freeBytes) {
  if (logsCachePath.empty()) {
    return FXErrorUtil::ErrorErrNo(FXLOC, kNotConfigured,
                                   "Logs cache path not enabled or not initialized");
  }
  // Locals are used so that a failed query leaves the caller's outputs untouched.
  ULONGLONG total = 0;
  ULONGLONG free = 0;
  CZoError error = CZoDirectory::GetSpaceUsage(logsCachePath.c_str(), total, free);
  if (error.IsError()) return error.Push(FXLOC);
  totalBytes = total;
  freeBytes = free;
  return CZoError::Success();
}

}  // namespace I2
