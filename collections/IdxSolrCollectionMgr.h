// I2::IdxSolrCollectionMgr: the process-wide manager of search-engine
// collections. It picks the collection class by application type, runs the
// creation once per database group (the database name of a recovery point,
// else the backup-set GUID), keeps the object for the life of the process
// and copies the collection name and data-source ids back to its callers.
//
// Locking: cache hits are served under the read side of `collectionsLock`.
// A miss takes `creationLock`, looks the group up again (another caller may
// have just created it) and runs the creation with no reader/writer lock
// held; the write side is taken only to store the new object. So creations
// still run one at a time in a process, two callers missing one group make
// one creation, and a creation in flight (central-server and web-server
// calls, bounded by their transports' time-outs) never holds up callers of
// groups already cached.
//
// Thread contract: safe for concurrent access.
// Ownership: the manager owns the collection objects in its map; objects
// whose creation failed are freed at once. No pointer to an object leaves it.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "Utils/DbgLogger.h"
#include "Utils/RWLock.h"
#include "collections/IdxSolrCollection.h"
#include "platform/base/CZoError.h"

namespace I2 {

class IdxSolrCollectionMgr {
 public:
  IdxSolrCollectionMgr() = default;
  IdxSolrCollectionMgr(const IdxSolrCollectionMgr&) = delete;
  IdxSolrCollectionMgr& operator=(const IdxSolrCollectionMgr&) = delete;

  static IdxSolrCollectionMgr* Instance() { return &instance; }

  CZoError createCollectionIfNotExists(CollectionInfo& info);
  CZoError getCollectionName(CollectionInfo& info, std::string& name);
  CZoError getCollectionName(const std::string& dbName, const std::string& backupsetGuid,
                             uint32_t appType, std::string& name, bool caseManager,
                             int appClientId);
  // A new object of the application type's class, or null; the caller owns it.
  static IdxSolrCollection* GetSolrCollection(CollectionInfo& info);
  static std::string getDbGroup(CollectionInfo& info);

  // Forgets every cached collection. Tests and benchmarks only.
  void ResetForTesting();

 private:
  // The cached object of `group`, or null; under the read lock.
  IdxSolrCollection* Find(const std::string& group);
  static void CopyBack(const IdxSolrCollection& object, CollectionInfo& info);

  static IdxSolrCollectionMgr instance;

  std::map<std::string, std::unique_ptr<IdxSolrCollection>> collectionsByDbGroup;
  Utils::RWLock collectionsLock;
  std::mutex creationLock;  // one creation at a time; never held under collectionsLock
  Utils::DbgLogger log;
};

}  // namespace I2
