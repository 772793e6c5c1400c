// The collections of cloud application backup sets: SharePoint (78), Azure
// AD (139), OneDrive (200118), Dynamics 365 (200127) and Teams (200128).
// The five classes share one shape, IdxCloudAppSolrCollection, and differ
// only in their row of the family table (names, data-source and collection
// types, shards, web-client mode, whether an existing collection's
// data-source id is taken from the leader). None stores the data-source id
// of a collection it has just created.
//
// Thread contract and ownership: those of IdxSolrCollection.
#pragma once

#include <cstdint>

#include "collections/IdxSolrCollection.h"
#include "web/IdxJxWebSrvrClient.h"

namespace I2 {

// One row of the family table.
struct CloudAppFamily {
  int32_t appType;
  const char* indexPrefix;
  const char* metaPrefix;  // null: no meta collection is framed or sent
  int32_t dataSourceType;
  int32_t indexCollectionType;
  int32_t indexShards;  // 0: not set
  JxWebSrvrClientInitMode mode;
  bool leaderDataSourceId;  // the populate step copies the leader's data-source id
};

extern const CloudAppFamily kSharePointFamily;
extern const CloudAppFamily kAzureADFamily;
extern const CloudAppFamily kOneDriveFamily;
extern const CloudAppFamily kDynamic365Family;
extern const CloudAppFamily kTeamsFamily;

class IdxCloudAppSolrCollection : public IdxSolrCollection {
 public:
  IdxCloudAppSolrCollection(CollectionInfo& info, const CloudAppFamily& family)
      : IdxSolrCollection(info), family(family) {}

  CZoError FrameCollectionName() override;
  CZoError SubmitDynamicCollectionRequest() override;
  CZoError PopulateCollectionInfo(bool& create, bool& notExisting) override;

 private:
  const CloudAppFamily& family;
};

class IdxSharePointSolrCollection : public IdxCloudAppSolrCollection {
 public:
  explicit IdxSharePointSolrCollection(CollectionInfo& info)
      : IdxCloudAppSolrCollection(info, kSharePointFamily) {}
};

class IdxAzureADSolrCollection : public IdxCloudAppSolrCollection {
 public:
  explicit IdxAzureADSolrCollection(CollectionInfo& info)
      : IdxCloudAppSolrCollection(info, kAzureADFamily) {}
  int32_t dataSourceType = 13;
  int32_t collectionType = 12;
};

class IdxOneDriveSolrCollection : public IdxCloudAppSolrCollection {
 public:
  explicit IdxOneDriveSolrCollection(CollectionInfo& info)
      : IdxCloudAppSolrCollection(info, kOneDriveFamily) {}
};

class IdxDynamic365SolrCollection : public IdxCloudAppSolrCollection {
 public:
  explicit IdxDynamic365SolrCollection(CollectionInfo& info)
      : IdxCloudAppSolrCollection(info, kDynamic365Family) {}
};

class IdxTeamsSolrCollection : public IdxCloudAppSolrCollection {
 public:
  explicit IdxTeamsSolrCollection(CollectionInfo& info)
      : IdxCloudAppSolrCollection(info, kTeamsFamily) {}
};

}  // namespace I2
