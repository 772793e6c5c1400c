// I2::IdxExchangeMBSolrCollection: the collections of an Exchange mailbox
// backup set (application type 137): an index collection named after the
// backup-set type (user mailbox, journal, case manager) and a companion
// meta collection, made in one web-server call whose data-source ids are
// then stored on the central server. Recovery points get collections of
// their own; case-manager backup sets can share one per cloud; user-mailbox
// collections on a multi-node search engine get a shard count that follows
// the number of discovered mailboxes.
//
// The browse request of a recovery point must parse, else the creation fails
// with 1001 (it never goes on for owner 0). A refused data-source update is
// logged as an error with both collection names, since the collections then
// exist unregistered.
//
// Thread contract and ownership: those of IdxSolrCollection.
#pragma once

#include <cstdint>

#include "collections/IdxSolrCollection.h"

namespace I2 {

class IdxExchangeMBSolrCollection : public IdxSolrCollection {
 public:
  explicit IdxExchangeMBSolrCollection(CollectionInfo& info) : IdxSolrCollection(info) {}

  CZoError FrameCollectionName() override;
  CZoError SubmitDynamicCollectionRequest() override;
  CZoError PopulateCollectionInfo(bool& create, bool& notExisting) override;
  CZoError getNumberOfShardsForUserMailbox(uint64_t& shards);
};

// The shard count of a user-mailbox collection with this many discovered
// mailboxes: 1 up to 200, 2 up to 1000, 4 up to 5000, else 8.
uint64_t ShardsForUserMailboxCount(uint64_t mailboxes);

}  // namespace I2
