/*
 * Picks the collection class by application type, runs one creation per database group and caches
 * the resulting object by group for the life of the process. A lookup goes through Find under the
 * read lock. A miss is checked again under creationLock before the object's own
 * CreateCollectionIfNotExists runs, and only an object whose creation succeeded is stored, under
 * the write lock. A successful call hands its results back through CopyBack, which copies the name
 * and both data-source ids into the caller's CollectionInfo.
 */
#include "collections/IdxSolrCollectionMgr.h"

#include "collections/IdxCloudAppSolrCollections.h"
#include "collections/IdxExchangeMBSolrCollection.h"
#include "collections/IdxFSSolrCollection.h"
#include "collections/IdxVSACollection.h"
#include "platform/base/FXErrorUtil.h"

namespace I2 {

namespace {

// The time-out handed to every read and write lock call on collectionsLock.
constexpr int kWaitForever = 0x1FFFFFFF;

// Every application type listed here gets IdxFSSolrCollection; GetSolrCollection asks only after
// its own explicit cases miss.
bool IsFileSystemType(int32_t appType) {
  switch (appType) {
    case 1:
    case 11:
    case 17:
    case 18:
    case 19:
    case 20:
    case 21:
    case 29:
    case 33:
    case 34:
    case 36:
    case 38:
    case 42:
    case 43:
    case 63:
    case 64:
    case 74:
      return true;
    default:
      return false;
  }
}

}  // namespace

IdxSolrCollectionMgr IdxSolrCollectionMgr::instance;

// A recovery point is grouped by its database name, anything else by its backup-set GUID: with
// recoveryPointId 5 the key is dbName, with 0 it is backupsetGuid.
std::string IdxSolrCollectionMgr::getDbGroup(CollectionInfo& info) {
  return info.recoveryPointId != 0 ? info.dbName : info.backupsetGuid;
}

IdxSolrCollection* IdxSolrCollectionMgr::GetSolrCollection(CollectionInfo& info) {
  switch (info.appType) {
    case 137:
      return new IdxExchangeMBSolrCollection(info);
    case 78:
      return new IdxSharePointSolrCollection(info);
    case 139:
      return new IdxAzureADSolrCollection(info);
    case 200118:
      return new IdxOneDriveSolrCollection(info);
    case 200127:
      return new IdxDynamic365SolrCollection(info);
    case 200128:
      return new IdxTeamsSolrCollection(info);
    case 200108:
      return new IdxVSACollection(info);
    default:
      // An unlisted type yields null, which createCollectionIfNotExists turns into error 1001.
      return IsFileSystemType(info.appType) ? new IdxFSSolrCollection(info) : nullptr;
  }
}

IdxSolrCollection* IdxSolrCollectionMgr::Find(const std::string& group) {
  if (!collectionsLock.LockRead(kWaitForever))
    return nullptr;  // a miss: the creation path asks again
  auto it = collectionsByDbGroup.find(group);
  IdxSolrCollection* found = it == collectionsByDbGroup.end() ? nullptr : it->second.get();
  collectionsLock.UnlockRead();
  return found;
}

void IdxSolrCollectionMgr::CopyBack(const IdxSolrCollection& object, CollectionInfo& info) {
  // Cached objects never change again, so they are read without a lock.
  const CollectionInfo& cached = object.collectionInfoRef();
  info.collectionName = cached.collectionName;
  info.dataSourceId = cached.dataSourceId;
  info.metaDataSourceId = cached.metaDataSourceId;
}

CZoError IdxSolrCollectionMgr::createCollectionIfNotExists(CollectionInfo& info) {
  const std::string group = getDbGroup(info);
  if (IdxSolrCollection* cached = Find(group)) {
    IDX_DEBUG_LOG(log, 2, "Returing the CollectionName[%s] for dbGroup[%s] from cache.",
                  cached->collectionInfoRef().collectionName.c_str(), group.c_str());
    CopyBack(*cached, info);
    return CZoError::Success();
  }
  // Check again under creationLock: a caller that waited here while another created the same group
  // finds it cached and does not create it twice.
  std::lock_guard<std::mutex> creating(creationLock);
  if (IdxSolrCollection* cached = Find(group)) {
    IDX_DEBUG_LOG(log, 2, "Returing the CollectionName[%s] for dbGroup[%s] from cache.",
                  cached->collectionInfoRef().collectionName.c_str(), group.c_str());
    CopyBack(*cached, info);
    return CZoError::Success();
  }
  // On any early return below, unique_ptr frees the object, so a failed creation is never cached
  // and the next call for the group tries again.
  std::unique_ptr<IdxSolrCollection> object(GetSolrCollection(info));
  if (!object) {
    return FXErrorUtil::ErrorErrNo(
        FXLOC, 1001, "Could not fetch Solr Collection object for app [%d]", info.appType);
  }
  CZoError created = object->CreateCollectionIfNotExists();
  if (created.IsError()) {
    // Copy the object's error text out before the object is freed.
    info.errorText = object->collectionInfoRef().errorText;
    IDX_ERROR_LOG(log, "CreateCollectionIfNotExists failed with error[%s].",
                  FXErrorUtil::GetMessage(created).c_str());
    return created;
  }
  // Taken before the move, which leaves `object` empty.
  IdxSolrCollection* stored = object.get();
  // If the write lock fails, the object is freed uncached, so a later call for the group runs the
  // creation again.
  if (!collectionsLock.LockWrite(kWaitForever)) {
    return FXErrorUtil::TimedOut(FXLOC, "Could not lock the collection cache for dbGroup[%s]",
                                 group.c_str());
  }
  collectionsByDbGroup[group] = std::move(object);
  collectionsLock.UnlockWrite();
  CopyBack(*stored, info);
  return CZoError::Success();
}

CZoError IdxSolrCollectionMgr::getCollectionName(CollectionInfo& info, std::string& name) {
  CZoError created = createCollectionIfNotExists(info);
  if (created.IsError()) return created.Push(FXLOC);
  name = info.collectionName;
  IDX_DEBUG_LOG(log, 2, "CollectionName[%s] for dbName[%s]", name.c_str(), info.nameGuid.c_str());
  return CZoError::Success();
}

CZoError IdxSolrCollectionMgr::getCollectionName(const std::string& dbName,
                                                 const std::string& backupsetGuid, uint32_t appType,
                                                 std::string& name, bool caseManager,
                                                 int appClientId) {
  // recoveryPointId stays 0 here, so the group key is backupsetGuid.
  CollectionInfo info;
  info.dbName = dbName;
  info.nameGuid = dbName;
  info.backupsetGuid = backupsetGuid;
  info.appType = static_cast<int32_t>(appType);
  info.isCaseManager = caseManager;
  info.appClientId = appClientId;
  return getCollectionName(info, name);
}

void IdxSolrCollectionMgr::ResetForTesting() {
  // Takes creationLock before collectionsLock, the order the creation path uses, so no creation is
  // in flight while the map is cleared.
  std::lock_guard<std::mutex> creating(creationLock);
  if (!collectionsLock.LockWrite(kWaitForever)) return;
  collectionsByDbGroup.clear();
  collectionsLock.UnlockWrite();
}

}  // namespace I2
