/*
 * Decides whether an Exchange mailbox backup set already has a collection, frames the index and
 * meta names, and creates both through one bulk web-server request. PopulateCollectionInfo asks
 * the leader index server for an existing name; otherwise it fills the owner, cloud, type and
 * data-source fields. FrameCollectionName and SubmitDynamicCollectionRequest both branch on the
 * same fields (backupsetType, recoveryPointId and the two case-manager flags), so the names and
 * the request settings match. The submit step reads data-source ids back from the reply and stores
 * them on the central server.
 */
#include "collections/IdxExchangeMBSolrCollection.h"

#include <string>

#include "Utils/ConfigLoader.h"
#include "Utils/Helpers.h"
#include "collections/SolrServerHelper.h"
#include "comm/IdxStoredProcs.h"
#include "comm/StoredProcIds.h"
#include "platform/base/FXErrorUtil.h"
#include "platform/entity/BackupSet.h"
#include "platform/entity/EntityProperties.h"
#include "platform/log/EvDebug.h"
#include "web/IdxJxWebSrvrClient.h"

namespace I2 {

namespace {

constexpr int kCollectionError = 1001;

std::string Xml(const CNMessageBase& record) {
  std::string text;
  (void)record.serialize(text, false);  // for a message only
  return text;
}

DM2ContentIndexing::NameValueMap Property(const char* name, const std::string& value) {
  DM2ContentIndexing::NameValueMap property;
  property.setName(name);
  property.setValue(value);
  return property;
}

}  // namespace

// Boundaries are inclusive: 0 or 200 mailboxes give 1 shard, 201 and 1000 give 2, 1001 gives 4,
// and 5001 gives 8.
uint64_t ShardsForUserMailboxCount(uint64_t mailboxes) {
  if (mailboxes <= 200) return 1;
  if (mailboxes <= 1000) return 2;
  if (mailboxes <= 5000) return 4;
  return 8;
}

CZoError IdxExchangeMBSolrCollection::PopulateCollectionInfo(bool& create, bool& notExisting) {
  CollectionInfo& c = collectionInfo;
  int ownerId = -1;
  c.isCloud = false;
  // create is set true only on the creation path, so every earlier return, including the solrKind
  // 3 one, leaves it as the caller passed it (false in CreateCollectionIfNotExists).
  notExisting = true;
  DM2ContentIndexing::CIServer leader;
  if (c.indexServerClientId != 0) leader.setIndexServerClientId(c.indexServerClientId);
  Utils::SolrServerHelper helper;
  if (c.recoveryPointId != 0) helper.setRecoveryPointId(c.recoveryPointId);
  std::string name;
  CZoError found = helper.getCollectionName(c.backupsetGuid, leader, name);
  if (found.IsError()) return found.Push(FXLOC);
  // A non-empty name means the collection exists. Only the name is copied and notExisting turns
  // false, so CreateCollectionIfNotExists stops.
  if (!name.empty()) {
    c.collectionName = name;
    notExisting = false;
    IDX_DEBUG_LOG(log, 2, "CollectionName[%s] for dbName[%s] already exists", name.c_str(),
                  c.backupsetGuid.c_str());
    return CZoError::Success();
  }
  c.indexServerClientId = static_cast<int32_t>(leader.indexServerClientId());
  // solrKind is 2 for a multi-node leader, 1 for a single-node leader of server type 4 or 5, and
  // otherwise 3. The submit step sends the meta collection unless it is 2.
  if (leader.hasIsMultiNode() && leader.isMultiNode() != 0) {
    c.solrKind = 2;
  } else {
    const int32_t serverType = static_cast<int32_t>(leader.serverType());
    c.solrKind = serverType == 4 || serverType == 5 ? 1 : 3;
  }
  c.cloudName = leader.cloudName();
  if (c.isCaseManager) {
    int shared = 0;
    Utils::ConfigLoader loader;
    (void)loader.GetProperty(CONFIGID_INDEXSERVER_LUCENE_USE_CASEMANAGER_SHARED_COLLECTION, "",
                             shared);  // a missing value reads as the default 0
    c.useSharedCaseManagerCollection = shared != 0;
  }
  // With solrKind 3, no owner, cloud id, type or data-source id is filled and create stays false,
  // so nothing is created.
  if (c.solrKind == 3) return CZoError::Success();
  if (c.recoveryPointId == 0) {
    // The owner look-up needs a positive index server client id; 0 or a negative id fails with
    // 1001 before the central server is asked.
    if (c.indexServerClientId < 1) {
      return FXErrorUtil::ErrorErrNo(FXLOC, kCollectionError, "Invalid Owner ClientId.");
    }
    CZoError owner = getClientOwnerId(c.indexServerClientId, ownerId);
    if (owner.IsError()) return owner.Push(FXLOC);
  } else {
    Ket::GetLiveBrowseRecoveryPointsResp points;
    CZoError asked = Utils::GetRecoveryPointXml(static_cast<uint32_t>(c.recoveryPointId), points);
    if (asked.IsError()) return asked.Push(FXLOC);
    databrowse::BrowseRequest browse;
    const std::string& xml = points.recoveryPoints()[0].browseRequestXml();
    // A browse request that does not parse names no owner: refuse rather
    // than create the collection for user 0.
    if (browse.unserialize(xml) != 0) {
      return FXErrorUtil::ErrorErrNo(FXLOC, kCollectionError,
                                     "Failed to parse the browse request of recoveryPointId[%d]",
                                     c.recoveryPointId);
    }
    const CNMessageBase* userInfo = browse.findOptions();
    // A parsed browse request without options leaves the owner at 0; the option value is narrowed
    // to int.
    ownerId = userInfo == nullptr ? 0 : static_cast<int>(userInfo->getint64(18, 0x2b2e46));
  }
  c.ownerClientId = ownerId;
  create = true;
  // nameGuid becomes the backup-set guid here; the framing and submit steps build names and the
  // backupsetguid property from it.
  c.nameGuid = c.backupsetGuid;
  c.cloudId = static_cast<int32_t>(leader.cloudId());
  c.backupsetType = static_cast<int32_t>(leader.backupsetType());
  // dataSourceId starts as the leader's value. The submit step overwrites it only when a reply
  // entry carries the index collection name.
  c.dataSourceId = static_cast<int32_t>(leader.dataSourceId());
  return CZoError::Success();
}

CZoError IdxExchangeMBSolrCollection::FrameCollectionName() {
  CollectionInfo& c = collectionInfo;
  // Both names are cleared first, so an unknown backup-set type or a failed shared-collection
  // update leaves them empty.
  c.collectionName.clear();
  c.metaCollectionName.clear();
  const std::string prefix = c.recoveryPointId != 0 ? "RecoveryPoint_" : "";
  std::string type;
  switch (c.backupsetType) {
    case 1:
      type = "UM_";
      break;
    case 2:
      type = "JM_";
      break;
    case 3:
      type = "CM_";
      break;
    default:
      return FXErrorUtil::ErrorErrNo(FXLOC, kCollectionError, "BackupsetType is unknown one[%d].",
                                     c.backupsetType);
  }
  const std::string point = Utils::IntToString(c.recoveryPointId);
  // The branch order sets precedence: shared case manager, then recovery point, then case manager,
  // then plain. Examples with cloud "c" and guid "g": type 1 gives "UM_g" and "metainfoidx_c_g".
  // Recovery point 42 with type 2 gives "RecoveryPoint_JM_42" and
  // "RecoveryPoint_metainfoidx_c_42". A shared type 3 set gives "CM_CaseManager_c_1" and
  // "metainfoidx_CaseManager_c_1".
  if (c.useSharedCaseManagerCollection) {
    // The backup set is marked as using the shared collection before any name is set; a non-zero
    // return aborts with 1001.
    const int rc = BackupSet(c.backupSetId).setUseSharedCollectionForCaseManager(1, nullptr);
    if (rc != 0) {
      IDX_ERROR_LOG(log, "Failed to setUseSharedCollectionForCaseManager[%d]", rc);
      return FXErrorUtil::ErrorErrNo(FXLOC, kCollectionError,
                                     "Failed to setUseSharedCollectionForCaseManager[%d]", rc);
    }
    c.collectionName = prefix + type + "CaseManager" + "_" + c.cloudName + "_" + "1";
    c.metaCollectionName = "metainfoidx_CaseManager_" + c.cloudName + "_" + "1";
    IDX_DEBUG_LOG(log, 0, "Using Shared collection IndexCollection[%s] metaCollection[%s]",
                  c.collectionName.c_str(), c.metaCollectionName.c_str());
  } else if (c.recoveryPointId != 0) {
    c.collectionName = "RecoveryPoint_" + type + point;
    c.metaCollectionName = "RecoveryPoint_metainfoidx_" + c.cloudName + "_" + point;
  } else if (c.isCaseManager) {
    c.collectionName = type + c.nameGuid;
    c.metaCollectionName = "metainfoidx_" + c.nameGuid;
  } else {
    c.collectionName = type + c.nameGuid;
    c.metaCollectionName = "metainfoidx_" + c.cloudName + "_" + c.nameGuid;
  }
  return CZoError::Success();
}

CZoError IdxExchangeMBSolrCollection::getNumberOfShardsForUserMailbox(uint64_t& shards) {
  const CollectionInfo& c = collectionInfo;
  unsigned long configured = 0;
  Utils::ConfigLoader loader;
  (void)loader.GetProperty(CONFIGID_EXCHANGE_NUMBER_OF_SHARDS_FOR_USERMBX, "", configured);
  // A non-zero configured value is used as it is, with no upper bound; only 0 falls through to the
  // discovered mailbox count.
  shards = configured;
  if (shards != 0) {
    if (g_ptrLogWriter->GetLogLevel() >= 0) {
      g_ptrLogWriter->WriteLog(0, __PRETTY_FUNCTION__, __LINE__,
                               "Number of shards: [%lu] from the reg key.",
                               static_cast<unsigned long>(shards));
    }
    return CZoError::Success();
  }
  std::string xml;
  const int rc =
      ApplicationTypeExchangeUnisweep(c.appClientId, 137).getExchangeDiscoverState(xml, nullptr);
  App::Office365DiscoverState state;
  // A failed query and an unparsable reply both fail with 1001; in the second case the logged
  // ErrorCode is 0, because rc was 0.
  if (rc != 0 || state.unserialize(xml) != 0) {
    g_ptrLogWriter->WriteLog(-1, __PRETTY_FUNCTION__, __LINE__,
                             "Failed to get the discovered mailbox count for clientId[%d] with "
                             "ErrorCode[%d]",
                             c.appClientId, rc);
    return FXErrorUtil::ErrorErrNo(FXLOC, kCollectionError,
                                   "Failed to get the discovered mailbox count for clientId[%d] "
                                   "with ErrorCode[%d]",
                                   c.appClientId, rc);
  }
  if (g_ptrLogWriter->GetLogLevel() >= 4) {
    g_ptrLogWriter->WriteLog(4, __PRETTY_FUNCTION__, __LINE__, "DiscoverStateXml[%s]", xml.c_str());
  }
  // A state without a user mailbox count reads as 0 mailboxes, which still gives 1 shard; 3000
  // mailboxes give 4.
  const uint64_t mailboxes =
      state.hasUserMailboxCount() ? static_cast<uint64_t>(state.userMailboxCount()) : 0;
  shards = ShardsForUserMailboxCount(mailboxes);
  if (g_ptrLogWriter->GetLogLevel() >= 0) {
    g_ptrLogWriter->WriteLog(0, __PRETTY_FUNCTION__, __LINE__,
                             "Total discovered user mailboxes: [%lu], number of shards: [%lu]",
                             static_cast<unsigned long>(mailboxes),
                             static_cast<unsigned long>(shards));
  }
  return CZoError::Success();
}

CZoError IdxExchangeMBSolrCollection::SubmitDynamicCollectionRequest() {
  CollectionInfo& c = collectionInfo;
  const bool wantMeta = c.solrKind != 2;
  JxWebSrvrClient client(InitIndexGatewayIfEnabled, 50);
  int64_t collectionType = 0;
  // backupsetType 1, 2 and 3 map to collection types 1, 2 and 9. Any other value fails with 1001
  // before anything is sent.
  switch (c.backupsetType) {
    case 1:
      collectionType = 1;
      break;
    case 2:
      collectionType = 2;
      break;
    case 3:
      collectionType = 9;
      break;
    default:
      return FXErrorUtil::ErrorErrNo(FXLOC, kCollectionError, "BackupsetType is unknown one[%d].",
                                     c.backupsetType);
  }
  DM2ContentIndexing::CloudCollectionReq index;
  index.setCloudId(c.cloudId);
  index.setCollectionType(collectionType);
  index.setDataSourceType(3);
  index.setCollectionName(c.collectionName);
  index.setDataSourceName(getDataSourceName(c.collectionName));
  index.setFixedFlag(1);
  DM2ContentIndexing::CloudCollectionReq meta;
  meta.setCloudId(c.cloudId);
  meta.setCollectionType(7);
  meta.setDataSourceType(3);
  meta.setCollectionName(c.metaCollectionName);
  meta.setDataSourceName(getDataSourceName(c.metaCollectionName));
  meta.setFixedFlag(1);

  auto indexProps = index.properties().mutableNameValueMaps();
  auto metaProps = meta.properties().mutableNameValueMaps();
  // The shard count is 8 for a shared case-manager collection and 1 for a recovery point or a
  // non-shared case manager. A user-mailbox collection on a multi-node engine gets the
  // mailbox-based count; every other case leaves it unset.
  if (c.useSharedCaseManagerCollection) {
    index.setNumberOfShards(8);
    indexProps.append(Property("appName", "CaseManager"));
    metaProps.append(Property("appName", "CaseManager"));
  } else if (c.recoveryPointId != 0) {
    index.setNumberOfShards(1);
    indexProps.append(Property("appName", "RecoveryPoint"));
    metaProps.append(Property("appName", "RecoveryPoint"));
  } else {
    if (c.isCaseManager) {
      index.setNumberOfShards(1);
    } else if (c.backupsetType == 1 && c.solrKind == 2) {
      uint64_t shards = 0;
      CZoError counted = getNumberOfShardsForUserMailbox(shards);
      if (counted.IsError()) return counted.Push(FXLOC);
      index.setNumberOfShards(static_cast<int32_t>(shards));
    }
    indexProps.append(Property("backupsetguid", c.nameGuid));
    indexProps.append(Property("AppVersion", "1"));
    metaProps.append(Property("backupsetguid", c.nameGuid));
  }

  DM2ContentIndexing::CloudCollectionBulkReq bulk;
  bulk.mutableCollections().append(index);
  if (wantMeta) bulk.mutableCollections().append(meta);
  DM2ContentIndexing::CloudCollectionBulkResp reply;
  CZoError sent = client.SubmitDynamicCollectionReq(c.ownerClientId, bulk, reply);
  if (sent.IsError()) return sent;

  std::string errorText;
  // Each reply entry fills the id of the collection whose name it carries. The loop stops at the
  // first entry with a non-empty error string, so later entries are not read.
  for (const DM2ContentIndexing::CloudCollectionResp& entry : reply.collectionResults()) {
    if (entry.collectionName() == c.collectionName) {
      c.dataSourceId = static_cast<int32_t>(entry.dataSourceId());
    } else if (entry.collectionName() == c.metaCollectionName) {
      c.metaDataSourceId = static_cast<int32_t>(entry.dataSourceId());
    }
    const DM2ContentIndexing::Error* error = entry.findError();
    if (error != nullptr && !error->errorString().empty()) {
      errorText = error->errorString();
      break;
    }
  }
  // Success needs a positive index id and, when the meta collection was sent, a positive meta id.
  // Otherwise the reply's error text, which may be empty, goes into errorText and the call fails
  // with 1018.
  if (c.dataSourceId < 1 || (wantMeta && c.metaDataSourceId < 1)) {
    c.errorText = errorText;
    IDX_ERROR_LOG(log, "Failed to create the collection with error[%s]", Xml(reply).c_str());
    return FXErrorUtil::ErrorErrNo(FXLOC, 1018, "%s to create the collection", c.errorText.c_str());
  }

  Indexing::SetDataSourceInfoReq update;
  // The case-manager test comes first, so a case-manager recovery point is sent as type 2 with no
  // recovery point id.
  if (c.isCaseManager) {
    update.setType(2);
  } else if (c.recoveryPointId != 0) {
    update.setType(3);
    update.setRecoveryPointId(c.recoveryPointId);
  } else {
    update.setType(1);
  }
  if (c.backupSetId > 0) update.backupSet().setBackupsetId(c.backupSetId);
  update.backupSet().setBackupsetGUID(c.nameGuid);
  update.setDataSourceId(c.dataSourceId);
  if (wantMeta) update.setMetaDataSourceId(c.metaDataSourceId);
  App::GenericResp updated;
  CZoError asked =
      Utils::ExecuteAppMgrSP(Utils::StoredProcId::kSetDataSourceInfoReq, update, updated);
  if (asked.IsError()) return asked.Push(FXLOC);
  // Only an error code of 1 or more counts as a refusal. By this point both collections have
  // already been created, and the call still returns 1001.
  if (updated.hasErrorCode() && updated.errorCode() >= 1) {
    IDX_ERROR_LOG(log,
                  "Failed to update the dataSourceId/metaDataSourceId with errorMessage[%s] "
                  "(collections IndexCollection[%s] metaCollection[%s] were created)",
                  updated.errorMessage().c_str(), c.collectionName.c_str(),
                  c.metaCollectionName.c_str());
    return FXErrorUtil::ErrorErrNo(
        FXLOC, kCollectionError,
        "Failed to update the dataSourceId/metaDataSourceId with errorMessage[%s]",
        updated.errorMessage().c_str());
  }
  IDX_DEBUG_LOG(log, 0, "DataSourceId for IndexCollection[%s:%d] metaCollection[%s:%d]",
                c.collectionName.c_str(), c.dataSourceId, c.metaCollectionName.c_str(),
                c.metaDataSourceId);
  return CZoError::Success();
}

}  // namespace I2
