// I2::Utils::SolrServerHelper: where a backup set's search-engine collection
// lives, asked from the central server: the collection's server nodes and
// their leader, the collection name and data-source id, whether the index
// server is a cloud or multi-node server, the search-engine clouds of an
// Exchange index server; and the clean-up of a backup set's collections
// through the web server. I2::Utils::GetRecoveryPointXml fetches one
// recovery point record by id.
//
// A central server answer whose node list is empty is a failure (1001
// "Failed to get the leader node info. [%s]") even when the caller's leader
// record already had a client id, so no caller goes on with a stale leader.
//
// Thread contract: an object is used by one thread at a time; it holds only
// the recovery point it addresses. Separate objects are independent.
// Ownership: records passed by reference are the caller's.
#pragma once

#include <cstdint>
#include <string>

#include "platform/base/CZoError.h"
#include "platform/records/CollectionRecords.h"

namespace I2 {
namespace Utils {

class SolrServerHelper {
 public:
  SolrServerHelper() = default;

  void setRecoveryPointId(int id) { recoveryPointId = id; }

  CZoError getLeaderNode(std::string backupsetGuid, DM2ContentIndexing::CIServer& leader);
  CZoError getLeaderNode(std::string backupsetGuid, std::string suffix,
                         DM2ContentIndexing::CIServer& leader);
  CZoError getLeaderNode(DM2ContentIndexing::CIServers& servers,
                         DM2ContentIndexing::CIServer& leader);
  CZoError getCloudServerInfo(std::string backupsetGuid, std::string suffix,
                              DM2ContentIndexing::GetCloudServerResp& reply,
                              uint64_t indexServerClientId);
  CZoError getExchangeClouds(std::string backupsetGuid, DM2ContentIndexing::CIServers& clouds,
                             int indexServerClientId);
  CZoError getExchangeLeaderNode(std::string backupsetGuid, DM2ContentIndexing::CIServer& leader,
                                 int indexServerClientId);
  CZoError getSolrCloudInfo(int backupSetId, bool& isCloudOrMultiNode);
  CZoError getSolrCloudInfo(int backupSetId, bool& isCloud, uint64_t& backupsetType);

  // The text after the first "/solr/" of the node's url; empty without one.
  std::string getCollectionName(const DM2ContentIndexing::CIServer& node);
  CZoError getCollectionName(std::string backupsetGuid, std::string suffix,
                             DM2ContentIndexing::CIServer& leader, std::string& collectionName);
  CZoError getCollectionName(std::string backupsetGuid, DM2ContentIndexing::CIServer& leader,
                             std::string& collectionName);

  // Deletes the backup set's collection and, for an Exchange mailbox backup
  // set on a cloud server, its meta collection. `unused` is handed on as is.
  CZoError cleanupCollection(int indexServerClientId, int appType, int unused,
                             std::string backupsetGuid, std::string suffix);
  CZoError deleteCollection(int userId, DM2ContentIndexing::DeleteCollectionRequest& request);

 private:
  int recoveryPointId = 0;
};

CZoError GetRecoveryPointXml(uint32_t recoveryPointId, Ket::GetLiveBrowseRecoveryPointsResp& reply);

}  // namespace Utils
}  // namespace I2
