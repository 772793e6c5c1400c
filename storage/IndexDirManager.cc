/*
 * Resolves the directory roots, central server host name and indexing credentials of one client,
 * and builds the paths the indexing code uses under them. A process-wide singleton holds the
 * loaded values, guarded by m_InitLock, which nested calls take again on the same thread. Load
 * gathers every answer from the platform agent before assigning any field. Initialize decides
 * whether a request needs a load at all, and ReadRoot sends each getter through Initialize before
 * copying one field. Names that come from records or callers are checked as single path components
 * before they are joined. Disk-space answers are cached per path. A test double loads a single
 * configured root instead.
 */
#include "storage/IndexDirManager.h"

#include <map>
#include <mutex>
#include <new>
#include <string>

#include "Utils/ConfigLoader.h"
#include "platform/base/FXErrorUtil.h"
#include "platform/base/ZoClock.h"
#include "platform/base/ZoObjectGuid.h"
#include "platform/file/CZoDirectory.h"
#include "platform/file/CZoPath.h"
#include "platform/file/ZoMountTable.h"
#include "platform/records/ActionLogRecords.h"
#include "platform/settings/JXPI.h"
#include "platform/settings/JXPlatformInfo.h"

namespace I2 {

// The manager that Instance returns. It is made on first demand and replaced only by NewInstance.
IndexDirManager* IndexDirManager::m_Instance = nullptr;
// Guards both the singleton pointer and every loaded field. The same thread takes it again in
// nested calls: ReloadAll to Instance, Initialize to Load, ReadRoot to Initialize, NewInstance to
// Instance.
JxCriticalSection IndexDirManager::m_InitLock;

namespace {

// In this file only a comparison with kEngineLucene matters, so this value selects the DB_DIR
// layout and the non-analytics roots.
constexpr App::IdxDbEngineType kEngineDefault = static_cast<App::IdxDbEngineType>(1);
constexpr App::IdxDbEngineType kEngineLucene = App::IDX_DB_ENGINE_LUCENE;

// The size of the buffers the platform writes the indexing user and password
// into.
constexpr int kCredentialBufferBytes = 1024;

// How long a disk-space answer is served without measuring again.
constexpr time_t kDiskSpaceCacheSeconds = 1800;
// Disk-space answers kept at most; a process measures a handful of paths.
constexpr size_t kMaxDiskSpaceEntries = 1024;

// A number plus this names a system scan table directory under the shared index temp directory; 7
// gives "7_SystemScan".
const char* const kSystemScanSuffix = "_SystemScan";
const char* const kRuntimeTempDir = "Runtime_temp";

// Overwrites a secret before its memory is given back.
void Wipe(char* buffer, size_t bytes) {
  // Writing through a volatile pointer keeps the compiler from dropping stores to memory that is
  // about to be released.
  volatile char* p = buffer;
  for (size_t i = 0; i < bytes; ++i) p[i] = 0;
}

void Wipe(std::string& secret) {
  // &secret[0] is only taken when the string is non-empty. clear() then sets the length to zero
  // over bytes that are already zeroed.
  if (!secret.empty()) Wipe(&secret[0], secret.size());
  secret.clear();
}

std::string Join(const std::string& dir, const std::string& name) {
  return CZoPath::Append(dir, name).str();
}

// Joins a name that comes from a record or a caller, after checking that it
// is one plain name; `path` is untouched on a refusal.
CZoError JoinName(std::string& path, const std::string& name) {
  CZoError error = CZoPath::CheckComponent(name);
  if (error.IsError()) return error.Push(FXLOC);
  path = Join(path, name);
  return CZoError::Success();
}

// Joins an optional level: an empty name adds no level, as an absent one.
CZoError JoinOptionalName(std::string& path, const std::string& name) {
  if (name.empty()) return CZoError::Success();
  CZoError error = JoinName(path, name);
  if (error.IsError()) return error.Push(FXLOC);
  return CZoError::Success();
}

// "J", the job id in decimal, then the suffixes of the backup-type bits.
std::string JobLevelName(uint64_t jobId, uint32_t jobFlags) {
  // The bits are tested in a fixed order whatever their values. For example, job 42 with flags
  // 0x101 becomes "J42_snap_skipCatalog", and flags 0 give plain "J42".
  std::string name = "J" + std::to_string(jobId);
  if (jobFlags & 0x1) name += SNAP_JOB_SUFFIX;
  if (jobFlags & 0x100) name += SKIP_CATALOG_SUFFIX;
  if (jobFlags & 0x800) name += CATALOG_JOB_SUFFIX;
  return name;
}

// The stream's directory (job directory, then database and stream levels)
// into `path`; errors come back without a location of this helper, so each
// caller adds its own.
CZoError ComposeStreamLogDir(IndexDirManager& manager, const Indexing::StreamInfo* stream,
                             std::string& path) {
  // Refused here, before any dereference, so ComposeComponentLogDir can rely on a non-null stream
  // after this returns success.
  if (stream == nullptr) {
    return FXErrorUtil::InvalidArgument(FXLOC, "No stream description given");
  }
  std::string dir;
  // The stream's tessel id, job id and backup type are cast to the parameter types of
  // GetJobLogDir. The backup type becomes the jobFlags that choose the suffixes.
  CZoError error = manager.GetJobLogDir(
      stream->clientName(), static_cast<uint32_t>(stream->tesselId()), stream->backupSetGUID(),
      static_cast<uint64_t>(stream->jobId()), dir, static_cast<uint32_t>(stream->backupType()));
  if (error.IsError()) return error;
  const IdxMetadata::IdxDbInfo* dbInfo = stream->findDbInfo();
  // The database level appears only when the stream has database info carrying an id. An empty id
  // adds no level.
  if (dbInfo != nullptr && dbInfo->hasDbId()) {
    error = JoinOptionalName(dir, dbInfo->dbId());
    if (error.IsError()) return error;
  }
  if (stream->hasStreamName()) {
    error = JoinOptionalName(dir, stream->streamName());
    if (error.IsError()) return error;
  }
  // The caller's path is assigned only on success, so every error leaves it as it was.
  path = std::move(dir);
  return CZoError::Success();
}

// GetStreamLogDir, then the view and component levels.
CZoError ComposeComponentLogDir(IndexDirManager& manager, const Indexing::StreamInfo* stream,
                                std::string& path) {
  std::string dir;
  CZoError error = ComposeStreamLogDir(manager, stream, dir);
  if (error.IsError()) return error;
  // stream is known to be non-null here, because ComposeStreamLogDir refuses a null one before
  // this line is reached.
  const IdxMetadata::IdxDbInfo* dbInfo = stream->findDbInfo();
  if (dbInfo != nullptr) {
    if (dbInfo->hasViewName()) {
      error = JoinOptionalName(dir, dbInfo->viewName());
      if (error.IsError()) return error;
    }
    if (dbInfo->hasComponentName()) {
      error = JoinOptionalName(dir, dbInfo->componentName());
      if (error.IsError()) return error;
    }
  }
  path = std::move(dir);
  return CZoError::Success();
}

}  // namespace

// --- Log directories from plain values -----------------------------------------

CZoError MakeLogDirPath(const std::string& root, uint32_t tesselId, const std::string& guid,
                        uint64_t jobId, uint32_t jobFlags, const std::string& dbId,
                        const std::string& stream, const std::string& view,
                        const std::string& component, std::string& path) {
  // The GUID is always checked, while the four optional names are checked only when non-empty,
  // since an empty one adds no level.
  CZoError error = CZoPath::CheckComponent(guid);
  if (error.IsError()) return error.Push(FXLOC);
  for (const std::string* name : {&dbId, &stream, &view, &component}) {
    if (name->empty()) continue;
    error = CZoPath::CheckComponent(*name);
    if (error.IsError()) return error.Push(FXLOC);
  }
  // Example: root "/c", tessel 3, GUID "g", job 42, flags 0, dbId "d" and stream "s" give
  // "/c/JxIdxLogs/3/g/J42/d/s". Unlike the later levels, dbId is always appended, so an empty one
  // ends the path with "/".
  std::string result = root + "/" + LOG_DIR + "/" + std::to_string(tesselId) + "/" + guid + "/" +
                       JobLevelName(jobId, jobFlags) + "/" + dbId;
  for (const std::string* name : {&stream, &view, &component}) {
    if (!name->empty()) result += "/" + *name;
  }
  path = std::move(result);
  return CZoError::Success();
}

// path starts empty and the checked form touches it only on success, so a refused name comes back
// as "".
std::string MakeLogDirPath(const std::string& root, uint32_t tesselId, const std::string& guid,
                           uint64_t jobId, uint32_t jobFlags, const std::string& dbId,
                           const std::string& stream, const std::string& view,
                           const std::string& component) {
  std::string path;
  CZoError error =
      MakeLogDirPath(root, tesselId, guid, jobId, jobFlags, dbId, stream, view, component, path);
  (void)error;  // this form reports a refused name as the empty path
  return path;
}

// --- Object and singleton --------------------------------------------------------

IndexDirManager::IndexDirManager() = default;

// The copy gets a fresh, unloaded manager. No roots, client or credentials are carried over, so
// the password is never duplicated by copying.
IndexDirManager::IndexDirManager(const IndexDirManager& /*other*/) : IndexDirManager() {}

// The password's bytes are overwritten before the string's memory is released.
IndexDirManager::~IndexDirManager() { Wipe(indexingPassword); }

// test matters only when no manager exists yet; later calls return the existing one of whichever
// kind. A failed nothrow allocation returns null, and the next call tries again.
IndexDirManager* IndexDirManager::Instance(bool test) {
  JxCriticalSectionLock lock(&m_InitLock);
  if (m_Instance == nullptr) {
    if (test) {
      m_Instance = new (std::nothrow) IndexDirManagerTest();
    } else {
      m_Instance = new (std::nothrow) IndexDirManager();
    }
  }
  return m_Instance;
}

IndexDirManager* IndexDirManager::Instance() { return Instance(false); }

// Deletes the current manager under the lock and makes a new, unloaded one. Callers must not keep
// pointers from earlier Instance calls across this.
IndexDirManager* IndexDirManager::NewInstance(bool test) {
  JxCriticalSectionLock lock(&m_InitLock);
  delete m_Instance;
  m_Instance = nullptr;
  return Instance(test);
}

// Reloads the remembered client with the default engine type. Because the client is unchanged,
// Load keeps any analytics directory a Lucene load set. An unloaded manager calls Load with an
// empty client name.
CZoError IndexDirManager::ReloadAll() {
  JxCriticalSectionLock lock(&m_InitLock);
  IndexDirManager* manager = Instance();
  if (manager == nullptr) {
    return FXErrorUtil::InvalidArgument(FXLOC, "Unable to obtain instance of IndexDirManager");
  }
  const std::string client = manager->clientName;
  return manager->Load(client, kEngineDefault);
}

CZoError IndexDirManager::Initialize(const std::string& client, App::IdxDbEngineType engineType) {
  JxCriticalSectionLock lock(&m_InitLock);
  // A new manager asked about no client in particular has nothing to load.
  if (client.empty() && clientName.empty()) return CZoError::Success();
  // An empty request means the client already loaded. A named one may switch the manager to
  // another client.
  const std::string target = client.empty() ? clientName : client;
  // The engine type of the load that served this client stays in force,
  // except that the Lucene layout needs the analytics directory.
  if (target == clientName && !(engineType == kEngineLucene && analyticsDir.empty())) {
    // Returns without loading in two cases: the same client with a non-Lucene request, and the
    // same client with a Lucene request when analyticsDir is already set. For example, after "A"
    // was loaded with the default engine, a Lucene request for "A" reloads once, and a second one
    // returns here.
    return CZoError::Success();
  }
  CZoError error = Load(target, engineType);
  if (error.IsError()) return error;
  // The client name changes only after a successful load, so a failure keeps the previous client
  // and all of its values together.
  clientName = target;
  return CZoError::Success();
}

// Load never sets clientName; Initialize records it after success. ReloadAll relies on this to
// reload the same name.
CZoError IndexDirManager::Load(const std::string& client, App::IdxDbEngineType engineType) {
  JxCriticalSectionLock lock(&m_InitLock);
  const char* name = client.c_str();
  JXPI_MediaAgent agent;

  // Every answer is gathered first: a failed load leaves the manager as it
  // was, so no path ever mixes two clients' answers.
  const char* temp = agent.getOrvexTempDirectory();
  if (temp == nullptr) {
    return FXErrorUtil::LibraryError(
        FXLOC, "Unable to determine base home directory for client name[%s]", name);
  }
  const std::string newTemp = temp;
  const char* host = agent.getKorvanerHostName();
  if (host == nullptr) {
    return FXErrorUtil::LibraryError(
        FXLOC, "Unable to determine korvaner host name for client name[%s]", name);
  }
  const std::string newHost = host;
  const char* indexCache = agent.getIndexCacheDirectory(name);
  if (indexCache == nullptr) {
    return FXErrorUtil::LibraryError(
        FXLOC, "Unable to determine log/index directory for client name[%s]", name);
  }
  const std::string newIndexCache = indexCache;
  std::string newLogsCache;
  if (!agent.getIndexLogsCacheDirectory(name, newLogsCache)) {
    return FXErrorUtil::LibraryError(
        FXLOC, "Unable to determine log cache directory for client name[%s]", name);
  }
  // The log tree lies under the logs cache, not under the index cache.
  const std::string newLogDir = Join(newLogsCache, LOG_DIR);

  // The fixed directories. A directory that cannot be made shows up as a
  // failure of whoever writes into it, with that path in its message.
  const std::string dbTree = Join(newIndexCache, GetDbDirName(engineType));
  const std::string fixed[] = {
      newLogDir,
      dbTree,
      dbTree + "/" + TEMP_DIR + "/" + LOCK_DIR,
      Join(newLogsCache, REPORTS_DIR),
      Join(newLogsCache, MAINTENANCE_DIR),
  };
  for (const std::string& dir : fixed) {
    // The results are dropped. Directories made here stay even if a later step of this load fails,
    // because the fields are assigned only afterwards.
    CZoError created = CZoDirectory::Create(dir.c_str(), true);
    (void)created;  // reported by the first use of the directory instead
  }

  // The buffers start zeroed, so an answer shorter than the buffer is already terminated.
  char user[kCredentialBufferBytes] = {};
  char password[kCredentialBufferBytes] = {};
  // A non-zero return is failure. Every early return wipes the buffers it filled, so no credential
  // bytes stay on the stack.
  if (agent.getIndexingUserName(name, user, kCredentialBufferBytes) != 0) {
    Wipe(user, sizeof(user));
    return FXErrorUtil::InvalidArgument(FXLOC, "Failed to get User Name for client [%s]", name);
  }
  // Forcing the last byte to zero bounds the name to 1023 characters even if the platform fills
  // the whole buffer.
  user[kCredentialBufferBytes - 1] = '\0';
  // A password is fetched only for a non-empty user name. An empty user leaves the password empty.
  if (user[0] != '\0' && agent.getIndexingUserPwd(name, password, kCredentialBufferBytes) != 0) {
    Wipe(user, sizeof(user));
    Wipe(password, sizeof(password));
    return FXErrorUtil::InvalidArgument(FXLOC, "Failed to get Password for client [%s]", name);
  }
  password[kCredentialBufferBytes - 1] = '\0';

  std::string newAnalytics;
  if (engineType == kEngineLucene) {
    // Read into a fresh string: the store leaves it untouched when the value
    // is absent, and another client's directory must not survive that.
    JXPlatformInfo store;
    (void)store.getString("Analytics", "analyticsDataDir", &newAnalytics);  // absent: fallback
    // With no analytics directory configured, or an empty one, the Lucene layout falls back to the
    // index cache root.
    if (newAnalytics.empty()) newAnalytics = newIndexCache;
  }

  // All platform queries have succeeded by this point, so the fields below change together from
  // one client's answers.
  orvexTempDir = newTemp;
  korvaneHostName = newHost;
  logsCacheDir = newLogsCache;
  logDir = newLogDir;
  indexCacheDir = newIndexCache;
  indexingUser = user;
  // The old password is wiped before its string is reused for the new one.
  Wipe(indexingPassword);
  indexingPassword = password;
  Wipe(user, sizeof(user));
  Wipe(password, sizeof(password));
  // A Lucene load sets the analytics root. A default load of the same client keeps it, and a
  // default load of another client clears it.
  if (engineType == kEngineLucene) {
    analyticsDir = newAnalytics;
  } else if (client != clientName) {
    analyticsDir.clear();  // another client's; a Lucene request loads its own
  }
  return CZoError::Success();
}

// The client argument is ignored and Initialize is not called. The answer is whatever credentials
// the last successful load stored, or empty strings if none.
CZoError IndexDirManager::GetImpersonationInfo(std::string /*client*/, std::string& user,
                                               std::string& password) {
  JxCriticalSectionLock lock(&m_InitLock);
  user = indexingUser;
  password = indexingPassword;
  return CZoError::Success();
}

// --- Names of the cache trees ------------------------------------------------------

std::string IndexDirManager::GetDbDirName(App::IdxDbEngineType engineType) {
  // Reads no field, so it needs no lock and works on an unloaded manager.
  return engineType == kEngineLucene ? LUCENE_DB_DIR : DB_DIR;
}

std::string IndexDirManager::GetIndexCacheLocation(App::IdxDbEngineType engineType) {
  JxCriticalSectionLock lock(&m_InitLock);
  // Unlike the getters below, this does not call Initialize. It returns an empty string when
  // nothing, or no Lucene load, has set the root.
  return engineType == kEngineLucene ? analyticsDir : indexCacheDir;
}

// field is a pointer to the member to read. The lock is held across Initialize and the read, so
// the value comes from the load that the call itself checked. An empty field is refused with what
// in the message.
CZoError IndexDirManager::ReadRoot(const std::string& client, App::IdxDbEngineType engineType,
                                   const std::string IndexDirManager::*field, const char* what,
                                   std::string& root) {
  JxCriticalSectionLock lock(&m_InitLock);
  CZoError error = Initialize(client, engineType);
  if (error.IsError()) return error;
  const std::string& value = this->*field;
  if (value.empty()) {
    return FXErrorUtil::LibraryError(
        FXLOC, "The %s of client [%s] is not known: no directories are loaded", what,
        client.c_str());
  }
  root = value;
  return CZoError::Success();
}

// The Lucene root is the analytics directory and every other engine uses the index cache. For
// example, index cache "/ic" with the default engine gives "/ic/JxIdxDB".
CZoError IndexDirManager::GetIndexDir(const std::string& client, App::IdxDbEngineType engineType,
                                      std::string& dir) {
  std::string root;
  CZoError error = engineType == kEngineLucene
                       ? ReadRoot(client, engineType, &IndexDirManager::analyticsDir,
                                  "analytics directory", root)
                       : ReadRoot(client, engineType, &IndexDirManager::indexCacheDir,
                                  "index cache directory", root);
  if (error.IsError()) return error.Push(FXLOC);
  dir = Join(root, GetDbDirName(engineType));
  return CZoError::Success();
}

CZoError IndexDirManager::GetIndexTempDir(const std::string& client,
                                          App::IdxDbEngineType engineType, std::string& dir,
                                          bool perProcess) {
  std::string indexDir;
  CZoError error = GetIndexDir(client, engineType, indexDir);
  if (error.IsError()) return error.Push(FXLOC);
  std::string result = Join(indexDir, TEMP_DIR);
  // A per-process directory adds the process id, so pid 1234 gives ".../Temp/1234_pid". The shared
  // form omits it.
  if (perProcess) {
    result = Join(result, std::to_string(EvDebug::getProcessId()) + PID_SUFFIX);
  }
  dir = std::move(result);
  return CZoError::Success();
}

CZoError IndexDirManager::GetLogDir(const std::string& client, std::string& dir) {
  std::string root;
  CZoError error =
      ReadRoot(client, kEngineDefault, &IndexDirManager::logDir, "log directory", root);
  if (error.IsError()) return error.Push(FXLOC);
  dir = std::move(root);
  return CZoError::Success();
}

// Live logs sit directly under the logs cache, beside JxIdxLogs rather than inside it.
CZoError IndexDirManager::GetLiveLogsDir(const std::string& client, std::string& dir) {
  std::string root;
  CZoError error = ReadRoot(client, kEngineDefault, &IndexDirManager::logsCacheDir,
                            "logs cache directory", root);
  if (error.IsError()) return error.Push(FXLOC);
  dir = Join(root, LIVE_LOGS_DIR);
  return CZoError::Success();
}

CZoError IndexDirManager::GetExLiveLogsDir(const std::string& client, std::string& dir) {
  std::string root;
  CZoError error = ReadRoot(client, kEngineDefault, &IndexDirManager::logsCacheDir,
                            "logs cache directory", root);
  if (error.IsError()) return error.Push(FXLOC);
  dir = Join(root, EX_LIVE_LOGS_DIR);
  return CZoError::Success();
}

CZoError IndexDirManager::GetReportsDir(const std::string& client, std::string& dir) {
  std::string root;
  CZoError error = ReadRoot(client, kEngineDefault, &IndexDirManager::logsCacheDir,
                            "logs cache directory", root);
  if (error.IsError()) return error.Push(FXLOC);
  dir = Join(root, REPORTS_DIR);
  return CZoError::Success();
}

// Example: logs cache "/lc", number 5, GUID "g", job 9 give "/lc/JxIdxReports/5/g/9". Only the
// GUID needs checking, because the numbers are written in decimal.
CZoError IndexDirManager::GetSynthFullReportsDir(const std::string& client, const uint32_t& number,
                                                 const std::string& guid, uint64_t jobId,
                                                 std::string& dir) {
  std::string root;
  CZoError error = ReadRoot(client, kEngineDefault, &IndexDirManager::logsCacheDir,
                            "logs cache directory", root);
  if (error.IsError()) return error.Push(FXLOC);
  std::string result = Join(Join(root, REPORTS_DIR), std::to_string(number));
  error = JoinName(result, guid);
  if (error.IsError()) return error.Push(FXLOC);
  dir = Join(result, std::to_string(jobId));
  return CZoError::Success();
}

CZoError IndexDirManager::GetMaintenanceDir(const std::string& client, std::string& dir) {
  std::string root;
  CZoError error = ReadRoot(client, kEngineDefault, &IndexDirManager::logsCacheDir,
                            "logs cache directory", root);
  if (error.IsError()) return error.Push(FXLOC);
  dir = Join(root, MAINTENANCE_DIR);
  return CZoError::Success();
}

CZoError IndexDirManager::GetRootDir(const std::string& client, std::string& dir) {
  std::string root;
  CZoError error = ReadRoot(client, kEngineDefault, &IndexDirManager::indexCacheDir,
                            "index cache directory", root);
  if (error.IsError()) return error.Push(FXLOC);
  dir = std::move(root);
  return CZoError::Success();
}

CZoError IndexDirManager::GetOrvexTemp(const std::string& client, std::string& dir) {
  std::string root;
  CZoError error =
      ReadRoot(client, kEngineDefault, &IndexDirManager::orvexTempDir, "temporary directory", root);
  if (error.IsError()) return error.Push(FXLOC);
  dir = std::move(root);
  return CZoError::Success();
}

// The host name goes through the same root reader, so an unloaded or failed manager reports it as
// not known.
CZoError IndexDirManager::GetKorvaneName(const std::string& client, std::string& name) {
  std::string host;
  CZoError error = ReadRoot(client, kEngineDefault, &IndexDirManager::korvaneHostName,
                            "central server host name", host);
  if (error.IsError()) return error.Push(FXLOC);
  name = std::move(host);
  return CZoError::Success();
}

// The engine type is ignored. The checkpoint tree always sits under the index cache root, with
// DB_DIR_FOR_CHECKPOINT as its name.
CZoError IndexDirManager::GetIndexCheckPointDirectory(std::string client,
                                                      App::IdxDbEngineType /*engineType*/,
                                                      std::string& dir) {
  std::string root;
  CZoError error = ReadRoot(client, kEngineDefault, &IndexDirManager::indexCacheDir,
                            "index cache directory", root);
  if (error.IsError()) return error.Push(FXLOC);
  dir = Join(root, DB_DIR_FOR_CHECKPOINT);
  return CZoError::Success();
}

// --- Job work directories and disk queries ---------------------------------------------

CZoError IndexDirManager::GetRstVecDir(std::string client, App::IdxDbEngineType engineType,
                                       uint64_t jobId, std::string& dir) {
  std::string temp;
  CZoError error = GetIndexTempDir(client, engineType, temp, false);
  if (error.IsError()) return error.Push(FXLOC);
  // Job 42 gives ".../Temp/42_restore" in the shared, not per-process, temp directory of the
  // chosen engine.
  dir = Join(temp, std::to_string(jobId) + RESTORE_VECTOR_SUFFIX);
  return CZoError::Success();
}

CZoError IndexDirManager::GetRstVecDir(std::string client, App::IdxDbEngineType engineType,
                                       uint64_t jobId, std::string subDir, std::string& dir) {
  std::string temp;
  CZoError error = GetIndexTempDir(client, engineType, temp, false);
  if (error.IsError()) return error.Push(FXLOC);
  std::string result = Join(temp, std::to_string(jobId) + RESTORE_VECTOR_SUFFIX);
  // An empty subDir returns the job's restore directory itself.
  error = JoinOptionalName(result, subDir);
  if (error.IsError()) return error.Push(FXLOC);
  dir = std::move(result);
  return CZoError::Success();
}

CZoError IndexDirManager::GetSystemScanTableDir(std::string client, App::IdxDbEngineType engineType,
                                                uint64_t number, std::string& dir) {
  std::string temp;
  CZoError error = GetIndexTempDir(client, engineType, temp, false);
  if (error.IsError()) return error.Push(FXLOC);
  dir = Join(temp, std::to_string(number) + kSystemScanSuffix);
  return CZoError::Success();
}

CZoError IndexDirManager::GetTrueUpStubScanOutputDir(std::string client,
                                                     App::IdxDbEngineType /*engineType*/,
                                                     std::string name, uint32_t number,
                                                     std::string& dir) {
  // The name is checked before any lookup. The number and name are joined with "/" into one
  // argument, giving ".../JxIdxMaintenance/3/name" for number 3.
  CZoError error = CZoPath::CheckComponent(name);
  if (error.IsError()) return error.Push(FXLOC);
  std::string maintenance;
  error = GetMaintenanceDir(client, maintenance);
  if (error.IsError()) return error.Push(FXLOC);
  dir = Join(maintenance, std::to_string(number) + "/" + name);
  return CZoError::Success();
}

// Uses no loaded field and takes no lock. The directory under baseDir is fully determined by the
// two numbers.
CZoError IndexDirManager::GetNASInodeStore(std::string baseDir, uint32_t first, uint64_t second,
                                           std::string name, std::string& path) {
  CZoError error = CZoPath::CheckComponent(name);
  if (error.IsError()) return error.Push(FXLOC);
  const std::string prefix = baseDir + "/" + kRuntimeTempDir + "/" + std::to_string(first) + "/" +
                             std::to_string(second) + "/";
  const std::string candidate = prefix + name;
  // A store that already exists under the name as given is preferred. Otherwise the path uses the
  // text produced by GetObjectGuid, whether or not that exists.
  if (CZoPath::Exists(candidate.c_str())) {
    path = candidate;
    return CZoError::Success();
  }
  std::string guid;
  (void)GetObjectGuid(name, false, '_', guid);  // always 0; the GUID is the text
  path = prefix + guid;
  return CZoError::Success();
}

CZoError IndexDirManager::CalculateDiskSpace(unsigned long long& totalBytes,
                                             unsigned long long& freeBytes, bool force,
                                             const std::string& path) {
  struct Measurement {
    unsigned long long totalBytes = 0;
    unsigned long long freeBytes = 0;
    time_t measuredAt = 0;
  };
  // One answer per path: a path on another file system gets its own numbers.
  static std::mutex cacheMutex;
  // Static, so the cached answers are shared by every manager object and survive NewInstance.
  static std::map<std::string, Measurement> cache;

  // The time is taken before the lock is acquired, and a fresh measurement is stamped with it.
  const time_t now = ZoClock::WallSeconds();
  std::string target = path;
  // An empty path means the index cache root, read under m_InitLock without calling Initialize.
  if (target.empty()) {
    JxCriticalSectionLock lock(&m_InitLock);
    target = indexCacheDir;
  }
  if (target.empty()) {
    return FXErrorUtil::LibraryError(FXLOC,
                                     "No path to measure: the index cache directory is not known");
  }

  // The mutex is held through the measurement, so concurrent callers for any path wait for it to
  // finish.
  std::lock_guard<std::mutex> hold(cacheMutex);
  auto found = cache.find(target);
  // Measures when the path is new, when forced, or when the answer is older than 1800 seconds.
  // Measured at 1000, a call at 2800 is still served from the cache and one at 2801 measures
  // again.
  if (found == cache.end() || force || now > found->second.measuredAt + kDiskSpaceCacheSeconds) {
    Measurement fresh;
    CZoError error = CZoDirectory::GetSpaceUsage(target.c_str(), fresh.totalBytes, fresh.freeBytes);
    // A failed measurement leaves any stale entry in place but does not serve it; the error is
    // returned.
    if (error.IsError()) {
      if (EvDebug::getDebugLevel() > 1000) {
        Utils::DbgLogger logger;
        logger.Debug(IDX_FUNCTION_TEXT(),
                     "Unable to retrieve free space availble for path [%s], error [%s] ",
                     target.c_str(), error.AsString().c_str());
      }
      return error.Push(FXLOC);
    }
    fresh.measuredAt = now;
    // At the limit, a new path empties the whole cache rather than evicting one entry. Refreshing
    // a path already cached never clears anything.
    if (found == cache.end() && cache.size() >= kMaxDiskSpaceEntries) cache.clear();
    found = cache.insert_or_assign(target, fresh).first;
  }
  totalBytes = found->second.totalBytes;
  freeBytes = found->second.freeBytes;
  return CZoError::Success();
}

// The lock is held only to copy the root, so the mount lookup runs without it.
CZoError IndexDirManager::GetIndexCacheDiskName(std::string& name) {
  std::string dir;
  {
    JxCriticalSectionLock lock(&m_InitLock);
    dir = indexCacheDir;
  }
  ZoMountEntry mount;
  if (dir.empty() || ZoFindMount(dir.c_str(), mount).IsError() ||
      mount.device.compare(0, 4, "/dev") != 0) {
    return FXErrorUtil::LibraryError(FXLOC, "Failed to get UNIX disk name for IndexCache at [%s]",
                                     dir.c_str());
  }
  std::string device = mount.device;
  // The name after the last slash is kept, then anything from a line feed on is cut, so
  // "/dev/sda1" gives "sda1".
  const size_t slash = device.rfind('/');
  if (slash != std::string::npos) device.erase(0, slash + 1);
  const size_t newline = device.rfind('\n');
  if (newline != std::string::npos) device.erase(newline);
  name = std::move(device);
  return CZoError::Success();
}

// --- Job and stream log directories ----------------------------------------------------

CZoError IndexDirManager::GetJobLogDir(const std::string& client, uint32_t tesselId,
                                       const std::string& guid, uint64_t jobId, std::string& path,
                                       uint32_t jobFlags) {
  std::string root;
  {
    JxCriticalSectionLock lock(&m_InitLock);
    // Always initializes with the default engine type, so this call never triggers the Lucene
    // reload.
    CZoError error = Initialize(client, kEngineDefault);
    if (error.IsError()) return error.Push(FXLOC);
    root = logDir;
  }
  if (root.empty()) {
    // doCrashThisProcess is called first. The error return below follows only if that call comes
    // back.
    JXPI_Focus::doCrashThisProcess(false, "Empty log folder happened");
    return FXErrorUtil::InvalidArgument(FXLOC, "Failed to get Log Directory for client [%s]",
                                        client.c_str());
  }
  // Example: log directory "/lc/JxIdxLogs", tessel 3, GUID "g", job 42 with flags 0x1 give
  // "/lc/JxIdxLogs/3/g/J42_snap".
  std::string result = Join(root, std::to_string(tesselId));
  CZoError error = JoinName(result, guid);
  if (error.IsError()) return error.Push(FXLOC);
  path = Join(result, JobLevelName(jobId, jobFlags));
  return CZoError::Success();
}

CZoError IndexDirManager::GetStreamLogDir(const Indexing::StreamInfo* stream, std::string& path) {
  CZoError error = ComposeStreamLogDir(*this, stream, path);
  if (error.IsError()) return error.Push(FXLOC);
  return CZoError::Success();
}

CZoError IndexDirManager::GetStreamComponentLogDir(const Indexing::StreamInfo* stream,
                                                   std::string& path) {
  CZoError error = ComposeComponentLogDir(*this, stream, path);
  if (error.IsError()) return error.Push(FXLOC);
  return CZoError::Success();
}

CZoError IndexDirManager::GetLogFilePath(const Indexing::StreamInfo* stream,
                                         const std::string& fileName, std::string& path) {
  // The file name is checked before any directory is resolved, so a refused name costs no load.
  CZoError error = CZoPath::CheckComponent(fileName);
  if (error.IsError()) return error.Push(FXLOC);
  std::string dir;
  error = ComposeComponentLogDir(*this, stream, dir);
  if (error.IsError()) return error.Push(FXLOC);
  // The file sits at the component level, below the stream, view and component levels that are
  // present.
  path = dir + "/" + fileName;
  return CZoError::Success();
}

CZoError IndexDirManager::CreateLogDirectory(const Indexing::StreamInfo* stream,
                                             std::string /*user*/, std::string password,
                                             std::string& path) {
  Wipe(password);  // not used; the directory is made as this process's user
  CZoError error = GetStreamLogDir(stream, path);
  if (error.IsError()) return error.Push(FXLOC);
  // The directory is created at the stream level, not at the view or component level.
  return CZoDirectory::Create(path.c_str(), true);
}

CZoError IndexDirManager::CreateLogDirectory(const Indexing::StreamInfo* stream,
                                             std::string& path) {
  if (stream == nullptr) {
    return FXErrorUtil::InvalidArgument(FXLOC, "No stream description given");
  }
  std::string user;
  std::string password;
  // Goes through GetImpersonationInfo, which returns the stored credentials without loading for
  // the stream's client.
  CZoError error = GetImpersonationInfo(stream->clientName(), user, password);
  if (error.IsError()) return error.Push(FXLOC);
  error = CreateLogDirectory(stream, user, password, path);
  // The local copy is wiped before the result is checked, so the password is cleared on both
  // outcomes.
  Wipe(password);
  if (error.IsError()) return error.Push(FXLOC);
  return CZoError::Success();
}

// --- Test double ------------------------------------------------------------------------

IndexDirManagerTest::IndexDirManagerTest() = default;

IndexDirManagerTest::~IndexDirManagerTest() = default;

// Ignores the client. Each load reads the test root from configuration again.
CZoError IndexDirManagerTest::Load(const std::string& /*client*/, App::IdxDbEngineType engineType) {
  JxCriticalSectionLock lock(&m_InitLock);
  std::string root;
  {
    Utils::ConfigLoader loader;
    CZoError read = loader.GetProperty(CONFIGID_TEST_REPO_ROOT_DIR, "", root);
    (void)read;  // an unreadable property leaves the default "", refused below
  }
  if (root.empty()) {
    return FXErrorUtil::LibraryError(
        FXLOC, "The test repository root (TEST_REPO_ROOT_DIR) is not set; no index tree is made");
  }
  // The database tree is always DB_DIR under the test root, whatever the engine type.
  const std::string dbTree = Join(root, DB_DIR);
  CZoError created = CZoDirectory::Create(dbTree.c_str(), true);
  (void)created;  // reported by the first use of the directory instead
  created = CZoDirectory::Create((dbTree + "/" + TEMP_DIR + "/" + LOCK_DIR).c_str(), true);
  (void)created;  // as above

  // The index cache, logs cache and log roots all come from the one test root. The temporary
  // directory, host name and credentials are never set, so their getters report them as not known.
  indexCacheDir = root;
  logsCacheDir = root;
  logDir = Join(root, LOG_DIR);
  // The analytics directory is the root too, set by the first Lucene load;
  // once set it follows the root, so a changed root never leaves the Lucene
  // layout behind under the old one.
  if (engineType == App::IDX_DB_ENGINE_LUCENE || !analyticsDir.empty()) analyticsDir = root;
  return CZoError::Success();
}

}  // namespace I2
