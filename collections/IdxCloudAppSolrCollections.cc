/*
 * Supplies the family table rows and the three steps that IdxCloudAppSolrCollection runs for every
 * cloud application family. The populate step picks its leader copy by the row's flag. The framing
 * step builds names from the row's prefixes and the backup-set guid. The submit step sends one
 * bulk request holding an index entry and, when wanted, a meta entry.
 */
#include "collections/IdxCloudAppSolrCollections.h"

namespace I2 {

const CloudAppFamily kSharePointFamily = {
    78, "sharepointindex_", "metainfoidx_", 12, 3, 0, InitFromKorvane, true};
const CloudAppFamily kAzureADFamily = {
    139, "ADIndex_", "ADMetaInfo_", 13, 12, 0, InitIndexGatewayIfEnabled, false};
// OneDrive is the only row with a non-zero shard count, so only its index entry carries a shard
// number (2).
const CloudAppFamily kOneDriveFamily = {200118, "onedriveindex_", "metainfoidx_", 14, 3,
                                        2,      InitFromKorvane,  false};
const CloudAppFamily kDynamic365Family = {
    200127, "D365Index_", nullptr, 15, 3, 0, InitIndexGatewayIfEnabled, true};
const CloudAppFamily kTeamsFamily = {
    200128, "TeamsIndex_", nullptr, 16, 3, 0, InitIndexGatewayIfEnabled, true};

CZoError IdxCloudAppSolrCollection::PopulateCollectionInfo(bool& create, bool& notExisting) {
  if (family.leaderDataSourceId) return PopulateCloudCollectionInfo(create, notExisting);
  CZoError populated = PopulateFromLeader(create, notExisting, false);
  if (populated.IsError()) return populated.Push(FXLOC);
  return CZoError::Success();
}

CZoError IdxCloudAppSolrCollection::FrameCollectionName() {
  // Example: OneDrive with nameGuid "abc" gives "onedriveindex_abc" and meta "metainfoidx_abc".
  // The Dynamics 365 and Teams rows have no meta prefix, so metaCollectionName keeps whatever
  // value it already had.
  collectionInfo.collectionName = family.indexPrefix + collectionInfo.nameGuid;
  if (family.metaPrefix != nullptr) {
    collectionInfo.metaCollectionName = family.metaPrefix + collectionInfo.nameGuid;
  }
  return CZoError::Success();
}

CZoError IdxCloudAppSolrCollection::SubmitDynamicCollectionRequest() {
  const CollectionInfo& c = collectionInfo;
  // A meta entry is sent only when populate set solrKind to 1 (a single-node leader of server type
  // 4 or 5) and the row has a meta prefix.
  const bool wantMeta = c.solrKind == 1 && family.metaPrefix != nullptr;
  JxWebSrvrClient client(family.mode, 50);
  const DM2ContentIndexing::NameValueMapList properties = GuidProperty(c.nameGuid);

  DM2ContentIndexing::CloudCollectionBulkReq bulk;
  DM2ContentIndexing::CloudCollectionReq& index = bulk.mutableCollections().appendNew();
  index.setCloudId(c.cloudId);
  if (family.indexShards != 0) index.setNumberOfShards(family.indexShards);
  index.setDataSourceType(family.dataSourceType);
  index.setCollectionType(family.indexCollectionType);
  index.setCollectionName(c.collectionName);
  // The data-source name appends the index server client id; for example, client 5 gives
  // "onedriveindex_abc_5".
  index.setDataSourceName(getDataSourceName(c.collectionName));
  index.setFixedFlag(1);
  index.setProperties(properties);
  if (wantMeta) {
    DM2ContentIndexing::CloudCollectionReq& meta = bulk.mutableCollections().appendNew();
    meta.setCloudId(c.cloudId);
    meta.setDataSourceType(family.dataSourceType);
    meta.setCollectionType(7);
    meta.setCollectionName(c.metaCollectionName);
    meta.setDataSourceName(getDataSourceName(c.metaCollectionName));
    meta.setProperties(properties);
  }
  return client.SubmitDynamicCollectionReq(c.ownerClientId, bulk);
}

}  // namespace I2
