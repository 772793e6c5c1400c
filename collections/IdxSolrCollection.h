// I2::CollectionInfo and I2::IdxSolrCollection: the description of one
// search-engine collection to provision, and the base class of the
// collection classes (one per kind of application).
//
// The template method CreateCollectionIfNotExists asks the object's populate
// step whether a collection exists; when none does and the kind creates its
// own, it has the object frame the names and submit the creation. The base
// also holds the populate step the cloud application kinds share, the owner
// look-up, the data-source name rule and the index-logs collection.
//
// The base has a virtual destructor: the collection manager owns its objects
// and frees those whose creation failed.
//
// Thread contract: an object takes no lock and serves one thread at a time
// (the manager runs its creation once and only reads it afterwards).
// Ownership: an object owns its copy of the description.
#pragma once

#include <cstdint>
#include <string>

#include "Utils/DbgLogger.h"
#include "platform/base/CZoError.h"
#include "platform/records/CollectionRecords.h"

namespace I2 {

class CollectionInfo {
 public:
  CollectionInfo() = default;
  CollectionInfo(const CollectionInfo&) = default;
  CollectionInfo& operator=(const CollectionInfo&) = default;
  ~CollectionInfo() = default;

  bool isRecoverPoint() const { return recoveryPointId != 0; }

  std::string dbName;
  std::string backupsetGuid;
  std::string nameGuid;
  int32_t backupsetType = 0;  // set by the Exchange populate step before any read
  std::string collectionName;
  std::string metaCollectionName;
  int32_t ownerClientId = 0;
  int32_t cloudId = 0;
  std::string cloudName;
  int32_t indexServerClientId = 0;
  bool isCloud = false;
  bool isCaseManager = false;
  bool useSharedCaseManagerCollection = false;
  int32_t appType = 0;
  int32_t appClientId = 0;
  int32_t backupSetId = -1;
  int32_t dataSourceId = -1;
  int32_t metaDataSourceId = -1;
  int32_t recoveryPointId = 0;
  std::string parentBackupsetGuid;
  int32_t solrKind = 0;
  std::string errorText;
};

class IdxSolrCollection {
 public:
  explicit IdxSolrCollection(CollectionInfo& info);
  virtual ~IdxSolrCollection() = default;
  IdxSolrCollection(const IdxSolrCollection&) = delete;
  IdxSolrCollection& operator=(const IdxSolrCollection&) = delete;

  virtual CZoError FrameCollectionName() { return CZoError::Success(); }
  virtual CZoError SubmitDynamicCollectionRequest() { return CZoError::Success(); }
  virtual CZoError PopulateCollectionInfo(bool& /*create*/, bool& /*notExisting*/) {
    return CZoError::Success();
  }

  CZoError CreateCollectionIfNotExists();
  CZoError PopulateCloudCollectionInfo(bool& create, bool& notExisting);
  CZoError getClientOwnerId(int clientId, int& ownerId);
  CollectionInfo getCollectionInfo() const { return collectionInfo; }
  const CollectionInfo& collectionInfoRef() const { return collectionInfo; }
  // The name, "_" and indexServerClientId in decimal.
  std::string getDataSourceName(const std::string& name) const;
  CZoError CreateIdxLogsCollection();
  CZoError SubmitIdxLogsCollectionRequest();

 protected:
  // The leader step shared by the cloud kinds; `copyDataSourceId` tells
  // whether an existing collection's data-source id is taken from the leader.
  CZoError PopulateFromLeader(bool& create, bool& notExisting, bool copyDataSourceId);
  // A "backupsetguid" property list holding `guid`.
  static DM2ContentIndexing::NameValueMapList GuidProperty(const std::string& guid);

  CollectionInfo collectionInfo;
  Utils::DbgLogger log;
};

}  // namespace I2
