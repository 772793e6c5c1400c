/*
 * Finds the search-engine cloud of a file-system backup set, frames its shared collection name
 * and, for a case-manager backup set, creates a collection of its own and registers its
 * data-source id. PopulateCollectionInfo always reports create and notExisting as true, so
 * CreateCollectionIfNotExists always goes on to the framing and submit steps. The submit step
 * extends the framed name in place for case-manager sets.
 */
#include "collections/IdxFSSolrCollection.h"

#include <string>

#include "comm/IdxDbInfoCache.h"
#include "comm/IdxStoredProcs.h"
#include "comm/StoredProcIds.h"
#include "platform/base/FXErrorUtil.h"
#include "platform/log/EvDebug.h"
#include "web/IdxJxWebSrvrClient.h"

namespace I2 {

CZoError IdxFSSolrCollection::PopulateCollectionInfo(bool& create, bool& notExisting) {
  CollectionInfo& c = collectionInfo;
  int ownerId = -1;
  create = true;
  notExisting = true;
  std::string cloudName;
  uint64_t cloudId = 0;
  uint64_t indexServerClientId = 0;
  // The cache is looked up with the incoming nameGuid, which is replaced by backupsetGuid only
  // after the look-up. Moving that assignment earlier would change the look-up key.
  CZoError found = Utils::IdxDbInfoCache::Instance()->GetCloudDetails(
      c.nameGuid, c.backupsetGuid, static_cast<uint32_t>(c.appType), cloudName, cloudId,
      indexServerClientId);
  if (found.IsError()) return found.Push(FXLOC);
  // The 64-bit index server id is narrowed to its low 32 bits, both for the owner look-up and for
  // the stored field.
  CZoError owner = getClientOwnerId(static_cast<int32_t>(indexServerClientId), ownerId);
  if (owner.IsError()) return owner.Push(FXLOC);
  c.ownerClientId = ownerId;
  c.cloudId = static_cast<int32_t>(cloudId);
  c.cloudName = cloudName;
  c.indexServerClientId = static_cast<int32_t>(indexServerClientId);
  c.isCloud = true;
  c.nameGuid = c.backupsetGuid;
  return CZoError::Success();
}

CZoError IdxFSSolrCollection::FrameCollectionName() {
  // Example: cloud "c1" gives "fsindex_c1". For a case-manager set with guid "g", the submit step
  // then makes it "fsindex_c1_g".
  collectionInfo.collectionName = "fsindex_" + collectionInfo.cloudName;
  return CZoError::Success();
}

CZoError IdxFSSolrCollection::SubmitDynamicCollectionRequest() {
  CollectionInfo& c = collectionInfo;
  JxWebSrvrClient client(InitFromKorvane, 50);
  DM2ContentIndexing::CloudCollectionBulkReq bulk;
  DM2ContentIndexing::CloudCollectionReq& request = bulk.mutableCollections().appendNew();
  request.setCloudId(c.cloudId);
  request.setDataSourceType(7);
  std::string name = c.collectionName;
  if (c.isCaseManager) {
    name += "_" + c.nameGuid;
    // The stored name is rewritten so that the reply entries below are matched against the
    // extended name.
    c.collectionName = name;
    request.setCollectionType(17);
    request.setProperties(GuidProperty(c.nameGuid));
  } else {
    request.setCollectionType(0);
  }
  request.setCollectionName(name);
  // Unlike the other families, the data-source name here equals the collection name, with no index
  // server client id appended.
  request.setDataSourceName(name);
  request.setFixedFlag(1);
  DM2ContentIndexing::CloudCollectionBulkResp reply;
  CZoError sent = client.SubmitDynamicCollectionReq(c.ownerClientId, bulk, reply);
  if (sent.IsError()) return sent.Push(FXLOC);
  // A non-case-manager collection gets no registration, so its reply is not read.
  if (!c.isCaseManager) return CZoError::Success();

  for (const DM2ContentIndexing::CloudCollectionResp& entry : reply.collectionResults()) {
    if (entry.collectionName() == c.collectionName) {
      c.dataSourceId = static_cast<int32_t>(entry.dataSourceId());
    } else if (entry.collectionName() == c.metaCollectionName) {
      c.metaDataSourceId = static_cast<int32_t>(entry.dataSourceId());
    }
  }
  c.solrKind = 3;
  // Only a missing index id fails, with 1016 and the reply XML; metaDataSourceId is logged below
  // but never required.
  if (c.dataSourceId < 1) {
    std::string xml;
    (void)reply.serialize(xml, false);  // for the message only
    IDX_ERROR_LOG(log, "Failed to fetch the dataSourceId from the bulk collection response[%s]",
                  xml.c_str());
    return FXErrorUtil::ErrorErrNo(
        FXLOC, 1016, "Failed to fetch the dataSourceId from the bulk collection response[%s]",
        xml.c_str());
  }
  Indexing::SetDataSourceInfoReq update;
  update.setType(2);
  if (c.backupSetId > 0) update.backupSet().setBackupsetId(c.backupSetId);
  update.backupSet().setBackupsetGUID(c.nameGuid);
  update.setDataSourceId(c.dataSourceId);
  App::GenericResp updated;
  CZoError asked =
      Utils::ExecuteAppMgrSP(Utils::StoredProcId::kSetDataSourceInfoReq, update, updated);
  if (asked.IsError()) return asked.Push(FXLOC);
  // Only an error code of 1 or more is a refusal. The collection already exists at this point, and
  // the call still fails with 1001.
  if (updated.hasErrorCode() && updated.errorCode() >= 1) {
    g_ptrLogWriter->WriteLog(-1, __PRETTY_FUNCTION__, __LINE__,
                             "Failed to update the dataSourceId/metaDataSourceId with "
                             "errorMessage[%s]",
                             updated.errorMessage().c_str());
    return FXErrorUtil::ErrorErrNo(
        FXLOC, 1001, "Failed to update the dataSourceId/metaDataSourceId with errorMessage[%s]",
        updated.errorMessage().c_str());
  }
  if (g_ptrLogWriter->GetLogLevel() >= 0) {
    g_ptrLogWriter->WriteLog(0, __PRETTY_FUNCTION__, __LINE__,
                             "DataSourceId for IndexCollection[%s:%d] metaCollection[%s:%d]",
                             c.collectionName.c_str(), c.dataSourceId, c.metaCollectionName.c_str(),
                             c.metaDataSourceId);
  }
  return CZoError::Success();
}

}  // namespace I2
