// I2::IdxVSACollection: the collection of a virtual-machine backup set
// (application type 200108). It uses the collection of its parent backup
// set, named after the parent, and stores the collection's data-source id as
// a property of the virtual-machine backup set itself.
//
// Thread contract and ownership: those of IdxSolrCollection.
#pragma once

#include "collections/IdxSolrCollection.h"

namespace I2 {

class IdxVSACollection : public IdxSolrCollection {
 public:
  explicit IdxVSACollection(CollectionInfo& info) : IdxSolrCollection(info) {}

  CZoError FrameCollectionName() override;
  CZoError SubmitDynamicCollectionRequest() override;
  CZoError PopulateCollectionInfo(bool& create, bool& notExisting) override;
  CZoError SetDatasourceIdPropForBkpSet();
};

}  // namespace I2
