// I2::IndexDirManager: the process-wide index directory manager.
//
// For one client at a time it asks the platform where the client's index
// cache and index-logs cache lie, the product's temporary directory, the
// central server's host name and the indexing user, remembers the answers,
// creates the fixed directories under the caches, and composes every
// database, temporary, lock, log, report and maintenance path from them.
// I2::IndexDirManagerTest is the test double: its whole tree lies under the
// configured TEST_REPO_ROOT_DIR.
//
// Loading: Initialize(client, engineType) loads when the client differs from
// the remembered one (an empty client keeps the remembered one), and also
// when engine type 2 is asked while no analytics directory is known. The
// client is remembered only after a successful load, so a failed load is
// tried again by the next Initialize; a failed load changes none of the
// remembered directories.
//
// Getters: every getter that takes a client initialises the manager for it
// first and composes its result from the remembered roots, with one '/'
// between levels (CZoPath::Append). The result string is written only on
// success. A root that no load has set (a manager that has loaded nothing,
// or a test double without logs cache) is refused with 1001 rather than
// composed into a path at the file-system root or the working directory.
// Every name that comes from a record or a caller (backup-set GUID, database,
// stream, view and component names, file and sub-directory names) is checked
// before it is joined: empty, ".", "..", "/" or NUL is refused with 22.
//
// Thread contract: safe for concurrent access. m_InitLock (re-entrant) is
// held by Instance, Initialize, Load, NewInstance and while a getter
// initialises and copies its root, so a getter never sees a half-done load.
// A process still serves one client at a time: a call for another client
// reloads the manager under every other thread's feet (their later calls
// see the new client), and NewInstance invalidates every pointer handed out
// before it.
//
// Ownership: the manager that m_Instance points to lives until NewInstance
// replaces it; it is never freed at unload. The indexing password is kept
// only for GetImpersonationInfo; it is never logged and is wiped when
// replaced or destroyed.
#pragma once

#include <cstdint>
#include <string>

#include "Utils/DbgLogger.h"
#include "Utils/JxCriticalSection.h"
#include "platform/base/CZoError.h"
#include "platform/base/IdxDbEngineType.h"
#include "storage/IndexDirConstants.h"

namespace Indexing {
class StreamInfo;
}

namespace I2 {

// The log directory of a stream from plain values, without the manager and
// without touching the disk: root/JxIdxLogs/<tessel>/<guid>/J<job><suffixes>/
// <dbId>, then /<stream>, /<view>, /<component> for each name that is not
// empty. The job suffixes are "_snap" (flag 0x1), "_skipCatalog" (0x100) and
// "_catalog" (0x800), in that order. The database level is always there, so
// an empty dbId leaves the path ending in "/".
// The GUID must be a plain name, and every non-empty name too; a refused name
// fails with 22 and leaves `path` untouched.
CZoError MakeLogDirPath(const std::string& root, uint32_t tesselId, const std::string& guid,
                        uint64_t jobId, uint32_t jobFlags, const std::string& dbId,
                        const std::string& stream, const std::string& view,
                        const std::string& component, std::string& path);
// The same as a value; "" when a name is refused.
std::string MakeLogDirPath(const std::string& root, uint32_t tesselId, const std::string& guid,
                           uint64_t jobId, uint32_t jobFlags, const std::string& dbId,
                           const std::string& stream, const std::string& view,
                           const std::string& component);

class IndexDirManager {
 public:
  IndexDirManager();
  // Builds an empty manager: nothing is copied.
  IndexDirManager(const IndexDirManager& other);
  IndexDirManager& operator=(const IndexDirManager&) = delete;
  virtual ~IndexDirManager();

  // --- Singleton ----------------------------------------------------------
  // The one manager, created at the first call (a test double when `test` is
  // true); later calls return it whatever flag they pass. Never null.
  static IndexDirManager* Instance(bool test);
  static IndexDirManager* Instance();
  // Frees the current manager and returns a new one made as Instance(test).
  static IndexDirManager* NewInstance(bool test);
  // Loads the remembered client again, with engine type 1.
  static CZoError ReloadAll();

  // --- Loading ------------------------------------------------------------
  CZoError Initialize(const std::string& clientName, App::IdxDbEngineType engineType);
  // Asks the platform and replaces the remembered directories. Errors: 1001
  // "Unable to determine ... for client name[<client>]" when the platform
  // names no temporary directory, central server, index cache or logs cache;
  // 22 when the indexing user or password cannot be read.
  virtual CZoError Load(const std::string& clientName, App::IdxDbEngineType engineType);
  // The indexing user and password of the last load; does not initialise.
  CZoError GetImpersonationInfo(std::string clientName, std::string& user, std::string& password);

  // --- Names of the cache trees --------------------------------------------
  // "JxIdxLuceneDB" for engine type 2, "JxIdxDB" for every other value.
  static std::string GetDbDirName(App::IdxDbEngineType engineType);
  // The analytics directory for engine type 2, else the index cache
  // directory, as remembered; "" when not loaded. Does not initialise.
  std::string GetIndexCacheLocation(App::IdxDbEngineType engineType);

  // GetIndexCacheLocation / GetDbDirName.
  CZoError GetIndexDir(const std::string& clientName, App::IdxDbEngineType engineType,
                       std::string& dir);
  // GetIndexDir / "Temp", then / "<pid>_pid" when perProcess is true.
  CZoError GetIndexTempDir(const std::string& clientName, App::IdxDbEngineType engineType,
                           std::string& dir, bool perProcess);
  // logs cache / "JxIdxLogs".
  CZoError GetLogDir(const std::string& clientName, std::string& dir);
  // logs cache / "JxIdxLiveLogs".
  CZoError GetLiveLogsDir(const std::string& clientName, std::string& dir);
  // logs cache / "JxIdxExLiveLogs".
  CZoError GetExLiveLogsDir(const std::string& clientName, std::string& dir);
  // logs cache / "JxIdxReports".
  CZoError GetReportsDir(const std::string& clientName, std::string& dir);
  // logs cache / "JxIdxReports" / <number> / <guid> / <jobId>.
  CZoError GetSynthFullReportsDir(const std::string& clientName, const uint32_t& number,
                                  const std::string& guid, uint64_t jobId, std::string& dir);
  // logs cache / "JxIdxMaintenance".
  CZoError GetMaintenanceDir(const std::string& clientName, std::string& dir);
  // The index cache directory.
  CZoError GetRootDir(const std::string& clientName, std::string& dir);
  // The product's temporary directory.
  CZoError GetOrvexTemp(const std::string& clientName, std::string& dir);
  // The central server's host name.
  CZoError GetKorvaneName(const std::string& clientName, std::string& name);
  // index cache / "JxIdxDBForCheckPoint"; the engine type is not used.
  CZoError GetIndexCheckPointDirectory(std::string clientName, App::IdxDbEngineType engineType,
                                       std::string& dir);

  // --- Job work directories and disk queries --------------------------------
  // GetIndexTempDir / "<jobId>_restore" [/ subDir when not empty].
  CZoError GetRstVecDir(std::string clientName, App::IdxDbEngineType engineType, uint64_t jobId,
                        std::string& dir);
  CZoError GetRstVecDir(std::string clientName, App::IdxDbEngineType engineType, uint64_t jobId,
                        std::string subDir, std::string& dir);
  // GetIndexTempDir / "<number>_SystemScan".
  CZoError GetSystemScanTableDir(std::string clientName, App::IdxDbEngineType engineType,
                                 uint64_t number, std::string& dir);
  // GetMaintenanceDir / <number> / <name>; the engine type is not used.
  CZoError GetTrueUpStubScanOutputDir(std::string clientName, App::IdxDbEngineType engineType,
                                      std::string name, uint32_t number, std::string& dir);
  // base + "/Runtime_temp/<first>/<second>/" + name when its status can be
  // read (CZoFile::Stat, links followed: a dangling link does not count),
  // else the same prefix and the platform's object GUID text of the name.
  // Does not initialise.
  CZoError GetNASInodeStore(std::string baseDir, uint32_t first, uint64_t second, std::string name,
                            std::string& path);
  // Total and free bytes of the file system that holds `path` (the index
  // cache directory when `path` is empty). Each path's answer is kept for
  // 1800 seconds unless `force` asks for a new measurement. A measurement
  // that fails is neither kept nor reported as success: the error is
  // returned and the outputs are untouched.
  CZoError CalculateDiskSpace(unsigned long long& totalBytes, unsigned long long& freeBytes,
                              bool force, const std::string& path);
  // The device name (after its last '/') of the file system that holds the
  // index cache directory, when that device lies under /dev. 1001 "Failed to
  // get UNIX disk name for IndexCache at [<dir>]" otherwise, and when nothing
  // is loaded.
  CZoError GetIndexCacheDiskName(std::string& name);

  // --- Job and stream log directories ------------------------------------------
  // log root / <tesselId> / <guid> / J<jobId><suffixes>. An empty log root
  // calls the platform's crash hook and fails with 22 "Failed to get Log
  // Directory for client [<client>]".
  CZoError GetJobLogDir(const std::string& clientName, uint32_t tesselId, const std::string& guid,
                        uint64_t jobId, std::string& path, uint32_t jobFlags);
  // The job directory of the stream's client, Tessel, backup set, job and
  // backup type, then / dbId and / stream name when present.
  CZoError GetStreamLogDir(const Indexing::StreamInfo* stream, std::string& path);
  // GetStreamLogDir, then / view and / component when present.
  CZoError GetStreamComponentLogDir(const Indexing::StreamInfo* stream, std::string& path);
  // GetStreamComponentLogDir + "/" + fileName.
  CZoError GetLogFilePath(const Indexing::StreamInfo* stream, const std::string& fileName,
                          std::string& path);
  // Creates the stream directory of GetStreamLogDir with its parents (0700)
  // and returns the result of the creation; `path` then holds the directory.
  // The user and password are not used.
  CZoError CreateLogDirectory(const Indexing::StreamInfo* stream, std::string user,
                              std::string password, std::string& path);
  CZoError CreateLogDirectory(const Indexing::StreamInfo* stream, std::string& path);

 protected:
  // Initialize, then a copy of one remembered root, all under m_InitLock. A
  // root that is empty is refused with 1001 naming `what`.
  CZoError ReadRoot(const std::string& clientName, App::IdxDbEngineType engineType,
                    const std::string IndexDirManager::*field, const char* what, std::string& root);

  std::string indexCacheDir;
  std::string logsCacheDir;
  std::string logDir;
  Utils::DbgLogger m_logger;
  std::string clientName;
  std::string orvexTempDir;
  std::string korvaneHostName;
  std::string indexingUser;
  std::string indexingPassword;  // never logged; wiped when replaced
  std::string analyticsDir;
  bool m_flag = false;  // kept for the object's shape; nothing reads it

  static IndexDirManager* m_Instance;
  static JxCriticalSection m_InitLock;
};

// The test double: every load takes its root from the indexing property
// TEST_REPO_ROOT_DIR. The index cache and the logs cache are that root,
// the log root is root/JxIdxLogs (not created), and root/JxIdxDB with its
// Temp/Locks levels is created whatever the engine type; engine type 2 gets
// the root as its analytics directory, which from then on follows the root
// at every load. Nothing else is asked of the
// platform. An unset (empty) root is refused with 1001 and nothing is
// created.
class IndexDirManagerTest : public IndexDirManager {
 public:
  IndexDirManagerTest();
  ~IndexDirManagerTest() override;

  CZoError Load(const std::string& clientName, App::IdxDbEngineType engineType) override;
};

}  // namespace I2
