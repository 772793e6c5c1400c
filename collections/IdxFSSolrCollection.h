// I2::IdxFSSolrCollection: the collection of file-system backup sets. All of
// them in one search-engine cloud share one collection named after the
// cloud; a backup set indexed for the case manager gets its own, whose
// data-source id is then registered with the central server.
//
// The populate step passes the description's nameGuid as the backup-set
// argument of the location cache and backupsetGuid as its database
// argument, as the cache's callers in the indexing processes expect.
//
// Thread contract and ownership: those of IdxSolrCollection.
#pragma once

#include "collections/IdxSolrCollection.h"

namespace I2 {

class IdxFSSolrCollection : public IdxSolrCollection {
 public:
  explicit IdxFSSolrCollection(CollectionInfo& info) : IdxSolrCollection(info) {}

  CZoError FrameCollectionName() override;
  CZoError SubmitDynamicCollectionRequest() override;
  CZoError PopulateCollectionInfo(bool& create, bool& notExisting) override;
};

}  // namespace I2
