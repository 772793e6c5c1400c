/*
 * Keeps an in-process index from backup-set GUIDs to client, agent and backup-set names, loaded
 * either from an XML file in the client's reports directory or from the central server's stored
 * procedure. One shared instance is made under s_instanceMutex, and every member call takes
 * m_mutex for its whole work. Initialize finds the client's index cache and reports directory,
 * then rebuilds. The file is used only when its GUIDs are exactly the backup-set directories on
 * disk; otherwise the server is asked, and its answer replaces the file. LoadLocked fills the
 * lookup maps, which only gain or overwrite entries and are never cleared here.
 */
#include "storage/BackupsetGUIDToNameCache.h"

#include <algorithm>

#include "Utils/DbgLogger.h"
#include "comm/IdxStoredProcs.h"
#include "comm/StoredProcIds.h"
#include "platform/base/FXErrorUtil.h"
#include "platform/file/CZoAtomicReplace.h"
#include "platform/file/CZoFile.h"
#include "platform/records/AppRecords.h"
#include "storage/DirectoryWalkers.h"
#include "storage/IdxPathParser.h"
#include "storage/IndexDirManager.h"

namespace I2 {
namespace Utils {

const char* const BSGUID2NAME_CACHE_FNAME = "BackupsetGUIDToNameCache.xml";

namespace {

// The names in the file come back as trusted lookups, so nobody else may
// write it.
constexpr int kCacheFileMode = 0600;

// A linear scan keeps insertion order and holds each value once; the cost grows with the list's
// length.
void AppendOnce(std::vector<std::string>& list, const std::string& value) {
  if (std::find(list.begin(), list.end(), value) == list.end()) list.push_back(value);
}

}  // namespace

std::mutex BackupsetGUIDToNameCache::s_instanceMutex;
BackupsetGUIDToNameCache* BackupsetGUIDToNameCache::_cacheInstance = nullptr;

// The instance is created on the first call. After deleteInstance, the next call creates a fresh
// one that is not initialised.
BackupsetGUIDToNameCache* BackupsetGUIDToNameCache::getInstance() {
  std::lock_guard<std::mutex> lock(s_instanceMutex);
  if (_cacheInstance == nullptr) _cacheInstance = new BackupsetGUIDToNameCache();
  return _cacheInstance;
}

void BackupsetGUIDToNameCache::deleteInstance() {
  std::lock_guard<std::mutex> lock(s_instanceMutex);
  delete _cacheInstance;
  _cacheInstance = nullptr;
}

// A repeat call for the current client returns at once, whatever the engine, and rebuilds nothing.
// Another client's paths go into a local Target, so if any step fails the members keep the
// previous client's values.
CZoError BackupsetGUIDToNameCache::Initialize(const std::string& client,
                                              App::IdxDbEngineType engine) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (client == clientName) return CZoError::Success();

  Target target;
  target.clientName = client;
  IndexDirManager* manager = IndexDirManager::Instance();
  CZoError error = manager->Initialize(client, engine);
  if (error.IsError()) return error.Push(FXLOC);
  target.indexCacheLocation = manager->GetIndexCacheLocation(engine);
  error = manager->GetReportsDir(client, target.reportsDir);
  if (error.IsError()) return error.Push(FXLOC);
  target.cacheFilePath = target.reportsDir + "/" + BSGUID2NAME_CACHE_FNAME;

  error = RebuildLocked(target);
  if (error.IsError()) return error.Push(FXLOC);

  // Only a client whose cache was loaded is remembered, so that a failed
  // Initialize is tried again by the next one.
  clientName = target.clientName;
  indexCacheLocation = target.indexCacheLocation;
  reportsDir = target.reportsDir;
  cacheFilePath = target.cacheFilePath;
  return CZoError::Success();
}

// Only a successful Initialize sets cacheFilePath, so an empty path marks a cache that is not
// initialised.
CZoError BackupsetGUIDToNameCache::CheckInitializedLocked(const FXCodeLocation& location) const {
  if (cacheFilePath.empty()) {
    return FXErrorUtil::InvalidArgument(location, "Backupset name cache is not initialized");
  }
  return CZoError::Success();
}

CZoError BackupsetGUIDToNameCache::RebuildBackupsetGUIDToNameCache() {
  std::lock_guard<std::mutex> lock(m_mutex);
  CZoError error = CheckInitializedLocked(FXLOC);
  if (error.IsError()) return error;
  // A copy of the members is taken while the mutex is held, so RebuildLocked works on one
  // consistent target.
  const Target target{clientName, indexCacheLocation, reportsDir, cacheFilePath};
  error = RebuildLocked(target);
  if (error.IsError()) return error.Push(FXLOC);
  return CZoError::Success();
}

// Decides between the file and the server. For example, a file listing {B,A} with disk directories
// {A,B} sorts to equal lists and is loaded. If the disk also holds C, or the file lists A twice,
// the lists differ and the server is asked.
CZoError BackupsetGUIDToNameCache::RebuildLocked(const Target& target) {
  // Without a file there is nothing to trust, even when the disk holds no
  // backup set either: the central server may know some all the same.
  if (!CacheFileOpens(target.cacheFilePath)) {
    CZoError error = BuildLocked(target);
    if (error.IsError()) return error.Push(FXLOC);
    return CZoError::Success();
  }
  // An unreadable or invalid file simply lists fewer GUIDs than the disk and
  // is rebuilt below.
  App::BackupsetsInIndexDBListResp fromFile;
  {
    CZoFile file;
    if (!file.Open(target.cacheFilePath.c_str(), CZoFile::kReadOnly, 0).IsError()) {
      (void)fromFile.readXmlFromFile(file);  // a failed read leaves the list empty
      (void)file.Close();                    // read-only: nothing to lose
    }
  }
  std::vector<std::string> fileGuids;
  for (const App::BackupsetsInIndexDB& entry : fromFile.backupsets()) {
    fileGuids.push_back(entry.backupsetGUID());
  }

  // The index cache location is walked one level deep. A walk that fails fails the whole rebuild,
  // even when the file exists.
  DirectoryWalkerContext dirs;
  CZoError error =
      GetDirectoryList(target.indexCacheLocation, "", &dirs, 1, IdxDbDirWalker, false, false);
  if (error.IsError()) return error.Push(FXLOC);
  std::vector<std::string> diskGuids;
  for (const std::string& dir : dirs) {
    DbIdentifier ids;
    // Directories that are not backup sets below the database directory
    // (the database directory itself, other trees) do not parse.
    if (!GetIdsFromPath(dir, ids, DB_PATH_LEVEL1).IsError()) diskGuids.push_back(ids.id2);
  }

  // Sorting makes the comparison ignore order but not duplicates.
  std::sort(fileGuids.begin(), fileGuids.end());
  std::sort(diskGuids.begin(), diskGuids.end());
  if (fileGuids == diskGuids) {
    LoadLocked(fromFile);
    return CZoError::Success();
  }
  error = BuildLocked(target);
  if (error.IsError()) return error.Push(FXLOC);
  return CZoError::Success();
}

// The path is copied under the mutex, and the file is opened outside it, so a slow file system
// does not block lookups.
bool BackupsetGUIDToNameCache::DoesBSGUID2BSNameCacheExist() {
  std::string path;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    path = cacheFilePath;
  }
  return CacheFileOpens(path);
}

// The file counts as present only if it opens with kReadWrite. Any open failure, including an
// empty path, reads as absent and leads to a rebuild from the server.
bool BackupsetGUIDToNameCache::CacheFileOpens(const std::string& path) {
  if (path.empty()) return false;
  CZoFile file;
  if (file.Open(path.c_str(), CZoFile::kReadWrite, 0).IsError()) return false;
  (void)file.Close();  // nothing was written
  return true;
}

CZoError BackupsetGUIDToNameCache::BuildBSGUID2BSNameCache() {
  std::lock_guard<std::mutex> lock(m_mutex);
  CZoError error = CheckInitializedLocked(FXLOC);
  if (error.IsError()) return error;
  const Target target{clientName, indexCacheLocation, reportsDir, cacheFilePath};
  error = BuildLocked(target);
  if (error.IsError()) return error.Push(FXLOC);
  return CZoError::Success();
}

// Only a failed server call fails the build. The steps run in order: Begin, dump the reply as XML,
// then Commit. A failure at any step aborts the replacement and is logged at level 1. The server's
// answer is loaded into memory either way.
CZoError BackupsetGUIDToNameCache::BuildLocked(const Target& target) {
  App::GetBackupsetsInIndexDBReq request;
  request.setClientName(target.clientName);
  App::BackupsetsInIndexDBListResp reply;
  CZoError error = ExecuteAppMgrSP(StoredProcId::kGetBackupsetsInIndexDBReq, request, reply);
  if (error.IsError()) return error.Push(FXLOC);

  CZoAtomicReplace file(target.cacheFilePath.c_str(), kCacheFileMode);
  error = file.Begin();
  if (!error.IsError() && reply.dumpXmlToFile(file.File()) != 0) {
    error = FXErrorUtil::IoError(FXLOC, "Failed to write [%s]", target.cacheFilePath.c_str());
  }
  if (!error.IsError()) error = file.Commit();
  if (error.IsError()) {
    // The answer is good; only the next process loses the saved question.
    // The old file stays whole, and since it does not match the disk that
    // process asks the central server again.
    file.Abort();
    DbgLogger logger;
    IDX_DEBUG_LOG(logger, 1, "Failed to save the backup-set name cache [%s]: %s",
                  target.cacheFilePath.c_str(), error.AsString().c_str());
  }
  LoadLocked(reply);
  return CZoError::Success();
}

// Loads a reply the caller already holds. Nothing is written to the file, and the result is always
// true.
bool BackupsetGUIDToNameCache::buildInMemoryCache(App::BackupsetsInIndexDBListResp& reply) {
  std::lock_guard<std::mutex> lock(m_mutex);
  LoadLocked(reply);
  return true;
}

// For example, entries (c1,a1,x), (c1,a1,y), (c1,a2,z) list c1 once, give c1 the agents {a1,a2},
// and give (c1,a1) the backup sets {x,y}. When a (client, agent, backup set) appears again, the
// later GUID wins in guidByClientAgentBackupset, and clientByGuid keeps the last client seen for
// each GUID.
void BackupsetGUIDToNameCache::LoadLocked(const App::BackupsetsInIndexDBListResp& reply) {
  // Entries arrive grouped by client and, within a client, by agent; a new
  // run starts a new client or agent, which is listed unless already held.
  std::string previousClient;
  std::string previousAgent;
  for (const App::BackupsetsInIndexDB& entry : reply.backupsets()) {
    const std::string& client = entry.clientName();
    const std::string& agent = entry.agentName();
    const std::string& backupset = entry.backupsetName();
    const std::string& guid = entry.backupsetGUID();
    if (client != previousClient) {
      previousClient = client;
      previousAgent.clear();
      AppendOnce(clients, client);
    }
    if (agent != previousAgent) {
      previousAgent = agent;
      AppendOnce(agentsByClient[client], agent);
    }
    AppendOnce(backupsetsByClientAgent[std::make_pair(client, agent)], backupset);
    guidByClientAgentBackupset[std::make_tuple(client, agent, backupset)] = guid;
    AppendOnce(backupsetGUIDs, guid);
    clientByGuid[guid] = client;
  }
}

// Answers true when backupsetsByClientAgent holds no entry.
bool BackupsetGUIDToNameCache::doesInMemoryCacheExist() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return backupsetsByClientAgent.empty();
}

std::vector<std::string> BackupsetGUIDToNameCache::getAllClients() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return clients;
}

// An unknown client yields an empty list.
std::vector<std::string> BackupsetGUIDToNameCache::getDataAgentsInClient(std::string client) {
  std::lock_guard<std::mutex> lock(m_mutex);
  const auto found = agentsByClient.find(client);
  return found == agentsByClient.end() ? std::vector<std::string>() : found->second;
}

std::vector<std::string> BackupsetGUIDToNameCache::getBackupsetsInDataAgent(std::string client,
                                                                            std::string agent) {
  std::lock_guard<std::mutex> lock(m_mutex);
  const auto found = backupsetsByClientAgent.find(std::make_pair(client, agent));
  return found == backupsetsByClientAgent.end() ? std::vector<std::string>() : found->second;
}

// An unknown combination yields an empty string.
std::string BackupsetGUIDToNameCache::getBackupsetGUIDForBackupsetName(std::string client,
                                                                       std::string agent,
                                                                       std::string backupset) {
  std::lock_guard<std::mutex> lock(m_mutex);
  const auto found = guidByClientAgentBackupset.find(std::make_tuple(client, agent, backupset));
  return found == guidByClientAgentBackupset.end() ? std::string() : found->second;
}

std::vector<std::string> BackupsetGUIDToNameCache::getAllBackupsetGUIDS() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return backupsetGUIDs;
}

bool BackupsetGUIDToNameCache::isValidClientName(std::string client) {
  std::lock_guard<std::mutex> lock(m_mutex);
  return std::find(clients.begin(), clients.end(), client) != clients.end();
}

// An unknown GUID returns an InvalidArgument error and leaves client unchanged.
CZoError BackupsetGUIDToNameCache::GetClientNameFromBsGUID(const std::string& guid,
                                                           std::string& client) {
  std::lock_guard<std::mutex> lock(m_mutex);
  const auto found = clientByGuid.find(guid);
  if (found == clientByGuid.end()) {
    return FXErrorUtil::InvalidArgument(FXLOC, "Backupset GUID [%s] not found in cache.",
                                        guid.c_str());
  }
  client = found->second;
  return CZoError::Success();
}

}  // namespace Utils
}  // namespace I2
