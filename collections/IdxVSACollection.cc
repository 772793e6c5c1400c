/*
 * Gives a virtual-machine backup set the collection of its parent backup set. The creation path
 * calls PopulateCollectionInfo first; when a collection must be made, it calls FrameCollectionName
 * and then SubmitDynamicCollectionRequest. FrameCollectionName leaves the parent GUID in
 * parentBackupsetGuid for the submit step. Both populate and submit end in
 * SetDatasourceIdPropForBkpSet, which writes the resulting data-source id onto the virtual-machine
 * backup set.
 */
#include "collections/IdxVSACollection.h"

#include <string>

#include "Utils/Helpers.h"
#include "comm/IdxStoredProcs.h"
#include "comm/StoredProcIds.h"
#include "platform/base/FXErrorUtil.h"
#include "platform/entity/BackupSet.h"
#include "platform/log/EvDebug.h"
#include "web/IdxJxWebSrvrClient.h"

namespace I2 {

CZoError IdxVSACollection::PopulateCollectionInfo(bool& create, bool& notExisting) {
  CZoError populated = PopulateCloudCollectionInfo(create, notExisting);
  if (populated.IsError()) return populated.Push(FXLOC);
  // Runs after every successful populate; it does nothing while dataSourceId is below 1.
  return SetDatasourceIdPropForBkpSet();
}

CZoError IdxVSACollection::SetDatasourceIdPropForBkpSet() {
  const CollectionInfo& c = collectionInfo;
  if (c.dataSourceId < 1) return CZoError::Success();
  BackupSet backupSet(c.backupSetId);
  int stored = 0;
  (void)backupSet.getSOLRDataSourceID(stored, nullptr);  // none stored reads as 0
  // Skipping an equal value keeps repeated runs from rewriting the property.
  if (stored == c.dataSourceId) return CZoError::Success();
  const int rc = backupSet.setSOLRDataSourceID(c.dataSourceId, nullptr);
  if (rc != 0) {
    return FXErrorUtil::ErrorErrNo(
        FXLOC, 1001,
        "Failed to set DatasourceId property for VM backupset guid [%s] id [%d] datasourceId [%d]",
        c.nameGuid.c_str(), c.backupSetId, c.dataSourceId);
  }
  if (g_ptrLogWriter->GetLogLevel() >= 0) {
    g_ptrLogWriter->WriteLog(0, __PRETTY_FUNCTION__, __LINE__,
                             "Indexing DatasourceId [%d] property set for vm backupset [%d]",
                             c.dataSourceId, c.backupSetId);
  }
  return CZoError::Success();
}

CZoError IdxVSACollection::FrameCollectionName() {
  CollectionInfo& c = collectionInfo;
  App::GetVMParentInstanceIdReq request;
  request.subClient().setBackupsetGUID(c.nameGuid);
  App::GetVMParentInstanceIdResp reply;
  CZoError asked =
      Utils::ExecuteAppMgrSP(Utils::StoredProcId::kGetVMParentInstanceIdReq, request, reply);
  if (asked.IsError()) return asked.Push(FXLOC);
  const JxEntities::SubClientEntity* parent = reply.findParentSubClient();
  // A missing parent gives id 0 and an empty GUID, and the empty GUID is refused below.
  const int32_t parentId = parent == nullptr ? 0 : static_cast<int32_t>(parent->backupsetId());
  const std::string parentGuid = parent == nullptr ? std::string() : parent->backupsetGUID();
  if (parentGuid.empty()) {
    return FXErrorUtil::ErrorErrNo(FXLOC, 1001, "Failed to get parent backupset guid");
  }
  // With parent backup set 7 and GUID G the name is "vmindex_7_G".
  c.collectionName = "vmindex_" + Utils::IntToString(parentId) + "_" + parentGuid;
  c.parentBackupsetGuid = parentGuid;
  return CZoError::Success();
}

CZoError IdxVSACollection::SubmitDynamicCollectionRequest() {
  CollectionInfo& c = collectionInfo;
  JxWebSrvrClient client(InitFromKorvane, 50);
  DM2ContentIndexing::CloudCollectionBulkReq bulk;
  DM2ContentIndexing::CloudCollectionReq& request = bulk.mutableCollections().appendNew();
  request.setCloudId(c.cloudId);
  request.setDataSourceType(9);
  request.setCollectionType(3);
  request.setCollectionName(c.collectionName);
  // getDataSourceName appends "_" and indexServerClientId, giving "vmindex_7_G_12" for index
  // server 12.
  request.setDataSourceName(getDataSourceName(c.collectionName));
  request.setFixedFlag(1);
  // The properties carry the parent's GUID, not this backup set's nameGuid.
  request.setProperties(GuidProperty(c.parentBackupsetGuid));
  DM2ContentIndexing::CloudCollectionBulkResp reply;
  CZoError sent = client.SubmitDynamicCollectionReq(c.ownerClientId, bulk, reply);
  if (sent.IsError()) return sent.Push(FXLOC);
  // Each result overwrites dataSourceId, so the last entry wins. With no entries the earlier value
  // stays, and the property step may then skip.
  for (const DM2ContentIndexing::CloudCollectionResp& entry : reply.collectionResults()) {
    c.dataSourceId = static_cast<int32_t>(entry.dataSourceId());
  }
  return SetDatasourceIdPropForBkpSet();
}

}  // namespace I2
