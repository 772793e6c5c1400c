// I2::Utils::BackupsetGUIDToNameCache: the process-wide translation between
// backup-set GUIDs (the directory names of index databases) and the names
// people use (client, data agent, backup-set name), for one client's index
// cache.
//
// The names come from the central server: one stored procedure answers, for
// a client, every backup set that has an index database. The answer is kept
// in "BackupsetGUIDToNameCache.xml" in the client's reports directory, one
// App::BackupsetsInIndexDBListResp in the record layer's XML form, so that
// later processes need not ask again. The file is trusted while the GUIDs it
// lists, sorted, equal the backup-set directories below the database
// directory of the index cache (a GUID listed twice must be there twice);
// any difference, or no file at all (even with no backup set on disk), makes
// the next initialisation ask the central server again and replace the file.
//
// Behaviour worth knowing:
//  - The file is replaced atomically and only with a successful answer: a
//    failed stored procedure keeps the old file and in-memory state and
//    returns its error, so that the next Initialize for the client asks
//    again. The file is written owner-only (0600).
//  - The client is remembered only when its Initialize succeeded; a failed
//    Initialize changes nothing that the lookups or the public rebuild use.
//  - Loads add to what is held (entries of several clients may be held at
//    once), but a name or GUID already held is not listed again, so going
//    back to an earlier client does not duplicate its entries.
//  - Keys are the tuples of the names, so names holding "_" never share an
//    entry. Lookups of keys not held answer empty and insert nothing.
//  - doesInMemoryCacheExist answers true when NO backup set is held (when the
//    in-memory cache is empty), the reverse of what its name suggests; callers
//    rely on that answer, so it stays.
//
// Thread contract: safe for concurrent access. One mutex guards the whole
// cache and is held across a rebuild, the stored procedure included, so a
// lookup waits for a rebuild in progress. getInstance and deleteInstance are
// serialised with each other, but deleteInstance REQUIRES that no other thread
// still uses the instance it frees.
//
// Ownership: the instance is owned by the class (getInstance creates it,
// deleteInstance frees it); it is never freed at unload. Every list and
// string returned is the caller's copy. The cache file is never deleted here.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/base/CZoError.h"
#include "platform/base/IdxDbEngineType.h"

namespace App {
class BackupsetsInIndexDBListResp;
}

namespace I2 {
namespace Utils {

extern const char* const BSGUID2NAME_CACHE_FNAME;  // "BackupsetGUIDToNameCache.xml"

class BackupsetGUIDToNameCache {
 public:
  // The one instance, created empty at the first call.
  static BackupsetGUIDToNameCache* getInstance();
  // Frees the instance, if any; the next getInstance makes a new, empty one.
  static void deleteInstance();

  BackupsetGUIDToNameCache(const BackupsetGUIDToNameCache&) = delete;
  BackupsetGUIDToNameCache& operator=(const BackupsetGUIDToNameCache&) = delete;

  // Prepares the cache for `client` and loads it (from the file when it
  // matches the disk, else from the central server). The client already
  // remembered: success at once. Errors of the directory manager, of the
  // directory listing and of the stored procedure are returned with this
  // location pushed; the cache is then as it was.
  CZoError Initialize(const std::string& client, App::IdxDbEngineType engine);
  // The rebuild rule for the remembered client. Before a successful
  // Initialize: 22 "Backupset name cache is not initialized".
  CZoError RebuildBackupsetGUIDToNameCache();
  // Whether the cache file can be opened for reading and writing.
  bool DoesBSGUID2BSNameCacheExist();
  // Asks the central server for the remembered client, replaces the file
  // with the answer and loads it. A failed stored procedure is returned and
  // changes nothing; a file that cannot be written is logged and left as it
  // was, and the answer is loaded all the same.
  CZoError BuildBSGUID2BSNameCache();
  // Adds the reply's entries to what is held; always true.
  bool buildInMemoryCache(App::BackupsetsInIndexDBListResp& reply);
  // True when no backup set is held (see the file comment).
  bool doesInMemoryCacheExist();

  std::vector<std::string> getAllClients();
  std::vector<std::string> getDataAgentsInClient(std::string client);
  std::vector<std::string> getBackupsetsInDataAgent(std::string client, std::string agent);
  // "" when not held.
  std::string getBackupsetGUIDForBackupsetName(std::string client, std::string agent,
                                               std::string backupset);
  std::vector<std::string> getAllBackupsetGUIDS();
  bool isValidClientName(std::string client);
  // 22 "Backupset GUID [<guid>] not found in cache." when not held; `client`
  // is then untouched.
  CZoError GetClientNameFromBsGUID(const std::string& guid, std::string& client);

 private:
  // Where one client's cache lives; committed to the members only when an
  // Initialize for that client succeeded.
  struct Target {
    std::string clientName;
    std::string indexCacheLocation;
    std::string reportsDir;
    std::string cacheFilePath;
  };

  BackupsetGUIDToNameCache() = default;
  ~BackupsetGUIDToNameCache() = default;

  // The *Locked operations REQUIRE m_mutex.
  CZoError RebuildLocked(const Target& target);
  CZoError BuildLocked(const Target& target);
  void LoadLocked(const App::BackupsetsInIndexDBListResp& reply);
  CZoError CheckInitializedLocked(const FXCodeLocation& location) const;
  static bool CacheFileOpens(const std::string& path);

  static std::mutex s_instanceMutex;
  static BackupsetGUIDToNameCache* _cacheInstance;

  std::mutex m_mutex;
  // The remembered client and its paths; empty until an Initialize succeeds.
  std::string indexCacheLocation;
  std::string clientName;
  std::string reportsDir;
  std::string cacheFilePath;

  // Client names in order of first appearance.
  std::vector<std::string> clients;
  // Client -> its agents in order of first appearance.
  std::map<std::string, std::vector<std::string>> agentsByClient;
  // (client, agent) -> its backup-set names in order of first appearance.
  std::map<std::pair<std::string, std::string>, std::vector<std::string>> backupsetsByClientAgent;
  // (client, agent, backup set) -> GUID; a later entry replaces the GUID.
  std::map<std::tuple<std::string, std::string, std::string>, std::string>
      guidByClientAgentBackupset;
  // GUID -> client; a later entry replaces the client.
  std::map<std::string, std::string> clientByGuid;
  // GUIDs in order of first appearance.
  std::vector<std::string> backupsetGUIDs;
};

}  // namespace Utils
}  // namespace I2
