/*
 * Runs the creation sequence shared by every collection family, plus the helpers they reuse.
 * CreateCollectionIfNotExists calls the family's populate, framing and submit steps in that order.
 * It stops at the first error and creates nothing unless populate left both flags true.
 * PopulateFromLeader is the leader-based populate step of the cloud families. The logs collection
 * goes out on its own path, skipping the populate and framing steps.
 */
#include "collections/IdxSolrCollection.h"

#include "Utils/Helpers.h"
#include "collections/SolrServerHelper.h"
#include "comm/KorvaneCallHelper.h"
#include "web/IdxJxWebSrvrClient.h"

namespace I2 {

IdxSolrCollection::IdxSolrCollection(CollectionInfo& info) { collectionInfo = info; }

CZoError IdxSolrCollection::CreateCollectionIfNotExists() {
  bool create = false;
  bool notExisting = false;
  CZoError populated = PopulateCollectionInfo(create, notExisting);
  if (populated.IsError()) return populated.Push(FXLOC);
  // Both flags must be true: an existing collection clears notExisting, and a populate step that
  // returns early may leave create false.
  if (!create || !notExisting) return CZoError::Success();
  CZoError framed = FrameCollectionName();
  if (framed.IsError()) return framed.Push(FXLOC);
  CZoError submitted = SubmitDynamicCollectionRequest();
  if (submitted.IsError()) return submitted.Push(FXLOC);
  return CZoError::Success();
}

CZoError IdxSolrCollection::PopulateFromLeader(bool& create, bool& notExisting,
                                               bool copyDataSourceId) {
  int ownerId = -1;
  // indexServerClientId is reset to -1 first. When the collection already exists it stays -1, so
  // getDataSourceName would then end in "_-1".
  collectionInfo.indexServerClientId = -1;
  collectionInfo.isCloud = true;
  create = true;
  notExisting = true;
  DM2ContentIndexing::CIServer leader;
  Utils::SolrServerHelper helper;
  std::string name;
  CZoError found = helper.getCollectionName(collectionInfo.backupsetGuid, leader, name);
  if (found.IsError()) return found.Push(FXLOC);
  if (!name.empty()) {
    collectionInfo.collectionName = name;
    // Only the existing-name path copies the leader's data-source id, and only when asked.
    // PopulateCloudCollectionInfo asks; the direct call from the cloud families without the flag
    // does not.
    if (copyDataSourceId) collectionInfo.dataSourceId = static_cast<int32_t>(leader.dataSourceId());
    notExisting = false;
    IDX_DEBUG_LOG(log, 2, "CollectionName[%s] for dbName[%s] already exists", name.c_str(),
                  collectionInfo.backupsetGuid.c_str());
    return CZoError::Success();
  }
  // solrKind is 2 for a multi-node leader, 1 for a single-node leader of server type 4 or 5, and
  // otherwise 3.
  if (leader.hasIsMultiNode() && leader.isMultiNode() != 0) {
    collectionInfo.solrKind = 2;
  } else {
    const int32_t serverType = static_cast<int32_t>(leader.serverType());
    collectionInfo.solrKind = serverType == 4 || serverType == 5 ? 1 : 3;
  }
  collectionInfo.indexServerClientId = static_cast<int32_t>(leader.indexServerClientId());
  CZoError owner = getClientOwnerId(collectionInfo.indexServerClientId, ownerId);
  if (owner.IsError()) return owner.Push(FXLOC);
  collectionInfo.cloudName = leader.cloudName();
  collectionInfo.ownerClientId = ownerId;
  collectionInfo.cloudId = static_cast<int32_t>(leader.cloudId());
  collectionInfo.nameGuid = collectionInfo.backupsetGuid;
  create = true;
  return CZoError::Success();
}

CZoError IdxSolrCollection::PopulateCloudCollectionInfo(bool& create, bool& notExisting) {
  CZoError populated = PopulateFromLeader(create, notExisting, true);
  if (populated.IsError()) return populated.Push(FXLOC);
  return CZoError::Success();
}

CZoError IdxSolrCollection::getClientOwnerId(int clientId, int& ownerId) {
  return Utils::KorvaneCallHelper::Instance(false)->getClientOwnerId(clientId, ownerId);
}

std::string IdxSolrCollection::getDataSourceName(const std::string& name) const {
  // Example: name "TeamsIndex_g" with index server client 7 gives "TeamsIndex_g_7".
  return name + "_" + Utils::IntToString(collectionInfo.indexServerClientId);
}

DM2ContentIndexing::NameValueMapList IdxSolrCollection::GuidProperty(const std::string& guid) {
  DM2ContentIndexing::NameValueMap property;
  property.setName("backupsetguid");
  property.setValue(guid);
  DM2ContentIndexing::NameValueMapList list;
  list.mutableNameValueMaps().append(property);
  return list;
}

CZoError IdxSolrCollection::CreateIdxLogsCollection() { return SubmitIdxLogsCollectionRequest(); }

CZoError IdxSolrCollection::SubmitIdxLogsCollectionRequest() {
  int ownerId = -1;
  // The request goes out without an owner when the look-up fails.
  (void)getClientOwnerId(collectionInfo.indexServerClientId, ownerId);
  JxWebSrvrClient client(InitFromKorvane, 50);
  DM2ContentIndexing::CloudCollectionReq request;
  request.setCloudId(collectionInfo.cloudId);
  // The logs collection uses type 10 for both data source and collection, and the collection name
  // as its data-source name. cloudId and collectionName are sent as the description already holds
  // them.
  request.setDataSourceType(10);
  request.setCollectionType(10);
  request.setCollectionName(collectionInfo.collectionName);
  request.setDataSourceName(collectionInfo.collectionName);
  request.setFixedFlag(1);
  DM2ContentIndexing::CloudCollectionBulkReq bulk;
  bulk.mutableCollections().append(request);
  return client.SubmitDynamicCollectionReq(ownerId, bulk);
}

}  // namespace I2
