/*
 * Answers where a backup set's search-engine collection lives by asking the central server through
 * the KorvaneCallHelper singleton, then treating the first node of the returned list as the
 * leader. Everything else builds on the leader: getSolrCloudInfo reads its server type and
 * multi-node flag, getCollectionName cuts the name from its url, and cleanupCollection deletes the
 * collection of its data-source id as the index server client's owner. The one member,
 * recoveryPointId, narrows each cloud-server request once it is positive. Lower errors return with
 * the location pushed, and the file's own failures use code 1001.
 */
#include "collections/SolrServerHelper.h"

#include "Utils/DbgLogger.h"
#include "comm/IdxStoredProcs.h"
#include "comm/KorvaneCallHelper.h"
#include "comm/StoredProcIds.h"
#include "platform/base/FXErrorUtil.h"
#include "platform/entity/BackupSet.h"
#include "platform/entity/EntityProperties.h"
#include "platform/log/EvDebug.h"
#include "web/IdxJxWebSrvrClient.h"

namespace I2 {
namespace Utils {

namespace {

constexpr int kHelperError = 1001;

// Every server type, data-source id and client id test below goes through this and sees only the
// low 32 bits, so 0x100000004 compares as 4.
int32_t Low32(int64_t value) { return static_cast<int32_t>(value); }

// getSolrCloudInfo and the meta-collection branch of cleanupCollection both share this one test
// for types 4 and 5.
bool IsCloudServerType(int32_t serverType) { return serverType == 4 || serverType == 5; }

// The serialize result is dropped, so a record that fails to render can never turn into the
// caller's error.
std::string Xml(const CNMessageBase& record) {
  std::string text;
  (void)record.serialize(text, false);  // the text is for a message only
  return text;
}

}  // namespace

// Zero means "not given" for both optional fields: the recovery point is sent only after a
// positive setRecoveryPointId, and the index server client only when nonzero.
CZoError SolrServerHelper::getCloudServerInfo(std::string backupsetGuid, std::string suffix,
                                              DM2ContentIndexing::GetCloudServerResp& reply,
                                              uint64_t indexServerClientId) {
  Indexing::GetCloudServerReq request;
  request.setBackupsetGUID(backupsetGuid);
  request.setSuffix(suffix);
  if (recoveryPointId > 0) request.setRecoveryPointId(recoveryPointId);
  if (indexServerClientId != 0) {
    request.setIndexServerClientId(static_cast<int64_t>(indexServerClientId));
  }
  CZoError asked = KorvaneCallHelper::Instance(false)->GetCloudServerInfo(request, reply);
  if (asked.IsError()) return asked.Push(FXLOC);
  return CZoError::Success();
}

// The caller's leader record is also an input. If it carries an index server client id (say 7),
// that id goes into the request, and the record is then overwritten by the answer's first node.
CZoError SolrServerHelper::getLeaderNode(std::string backupsetGuid, std::string suffix,
                                         DM2ContentIndexing::CIServer& leader) {
  const uint64_t indexServerClientId =
      leader.hasIndexServerClientId() ? static_cast<uint64_t>(leader.indexServerClientId()) : 0;
  DM2ContentIndexing::GetCloudServerResp reply;
  CZoError asked = getCloudServerInfo(backupsetGuid, suffix, reply, indexServerClientId);
  if (asked.IsError()) return asked.Push(FXLOC);
  return getLeaderNode(reply.cloudServers(), leader);
}

CZoError SolrServerHelper::getLeaderNode(std::string backupsetGuid,
                                         DM2ContentIndexing::CIServer& leader) {
  CZoError found = getLeaderNode(backupsetGuid, "", leader);
  if (found.IsError()) return found.Push(FXLOC);
  return CZoError::Success();
}

// No choice is made here; the server's first node is the leader. A first node without a client id
// also fails, and by then it has already replaced the caller's record.
CZoError SolrServerHelper::getLeaderNode(DM2ContentIndexing::CIServers& servers,
                                         DM2ContentIndexing::CIServer& leader) {
  const bool empty = servers.servers().empty();
  if (!empty) leader = servers.servers()[0];
  // An empty list names no leader, whatever the caller's record held.
  if (empty || !leader.hasClientId()) {
    return FXErrorUtil::ErrorErrNo(FXLOC, kHelperError, "Failed to get the leader node info. [%s]",
                                   Xml(servers).c_str());
  }
  return CZoError::Success();
}

// A positive id asks by index server client alone and sends no GUID; zero or a negative id asks by
// GUID. Example: 0 asks by GUID, 12 asks by client 12.
CZoError SolrServerHelper::getExchangeClouds(std::string backupsetGuid,
                                             DM2ContentIndexing::CIServers& clouds,
                                             int indexServerClientId) {
  DM2ContentIndexing::GetExchangeCloudsReq request;
  if (indexServerClientId < 1) {
    request.setBackupsetGUID(backupsetGuid);
  } else {
    request.setIndexServerClientId(indexServerClientId);
  }
  CZoError asked = KorvaneCallHelper::Instance(false)->GetExchangeCloudInfo(request, clouds);
  if (asked.IsError()) return asked.Push(FXLOC);
  return CZoError::Success();
}

CZoError SolrServerHelper::getExchangeLeaderNode(std::string backupsetGuid,
                                                 DM2ContentIndexing::CIServer& leader,
                                                 int indexServerClientId) {
  DM2ContentIndexing::CIServers clouds;
  CZoError asked = getExchangeClouds(backupsetGuid, clouds, indexServerClientId);
  if (asked.IsError()) return asked.Push(FXLOC);
  return getLeaderNode(clouds, leader);
}

// The out flag is cleared first, so it is false on every error. A GUID lookup failure shows up
// only as an empty GUID, which is error 1001. A fresh leader sends no client id, and the result is
// true for type 4 or 5, or otherwise for a nonzero multi-node flag. Example: type 1 with
// isMultiNode 1 gives true.
CZoError SolrServerHelper::getSolrCloudInfo(int backupSetId, bool& isCloudOrMultiNode) {
  DbgLogger log;
  isCloudOrMultiNode = false;
  DM2ContentIndexing::CIServer leader;
  std::string guid;
  (void)BackupSet(static_cast<int64_t>(backupSetId)).getGUIDStr(guid, nullptr);
  if (guid.empty()) {
    return FXErrorUtil::ErrorErrNo(
        FXLOC, kHelperError, "Failed to fetch backupsetGUID from backupsetID[%d]", backupSetId);
  }
  CZoError found = getLeaderNode(guid, "", leader);
  if (found.IsError()) return found.Push(FXLOC);
  if (IsCloudServerType(Low32(leader.serverType()))) {
    isCloudOrMultiNode = true;
  } else if (leader.hasIsMultiNode() && leader.isMultiNode() != 0) {
    isCloudOrMultiNode = true;
  }
  IDX_DEBUG_LOG(log, 2, "BackupsetGUID[%s],  using isCloudOrMultiNode[%s].", guid.c_str(),
                isCloudOrMultiNode ? "TRUE" : "FALSE");
  return CZoError::Success();
}

// backupsetType is filled before and apart from the cloud lookup. The lookup's error is returned
// only after the log line, with isCloud left false. The GUID is fetched a second time only for
// that line.
CZoError SolrServerHelper::getSolrCloudInfo(int backupSetId, bool& isCloud,
                                            uint64_t& backupsetType) {
  DbgLogger log;
  isCloud = false;
  (void)ExchangeUnisweepBackupSet(static_cast<int64_t>(backupSetId))
      .getBackupsetType(backupsetType, nullptr);  // unchecked: the type is informative here
  CZoError result = getSolrCloudInfo(backupSetId, isCloud);
  std::string guid;
  (void)BackupSet(static_cast<int64_t>(backupSetId)).getGUIDStr(guid, nullptr);
  IDX_DEBUG_LOG(log, 2, "BackupsetGUID[%s],  backupsetType[%lu] using SolrCloud[%s].", guid.c_str(),
                static_cast<unsigned long>(backupsetType), isCloud ? "TRUE" : "FALSE");
  return result;
}

std::string SolrServerHelper::getCollectionName(const DM2ContentIndexing::CIServer& node) {
  static const std::string kMarker = "/solr/";
  if (!node.hasUrl()) return std::string();
  const std::string& url = node.url();
  const size_t at = url.find(kMarker);
  if (at == std::string::npos) return std::string();
  // Example: ".../solr/coll_a" gives "coll_a", ".../solr/a/b" gives "a/b", and a url ending in
  // "/solr/" gives an empty name.
  return url.substr(at + kMarker.size());
}

CZoError SolrServerHelper::getCollectionName(std::string backupsetGuid, std::string suffix,
                                             DM2ContentIndexing::CIServer& leader,
                                             std::string& collectionName) {
  // Cleared first so that a failed lookup leaves no stale name. Success with an empty name means
  // the leader's url had no marker.
  collectionName.clear();
  CZoError found = getLeaderNode(backupsetGuid, suffix, leader);
  if (found.IsError()) return found.Push(FXLOC);
  collectionName = getCollectionName(leader);
  return CZoError::Success();
}

CZoError SolrServerHelper::getCollectionName(std::string backupsetGuid,
                                             DM2ContentIndexing::CIServer& leader,
                                             std::string& collectionName) {
  CZoError found = getCollectionName(backupsetGuid, "", leader, collectionName);
  if (found.IsError()) return found.Push(FXLOC);
  return CZoError::Success();
}

// The checks run in this order. A failed leader lookup is logged and returned unpushed. A missing
// or zero data-source id succeeds with nothing deleted, and server type 1 with deployment type 1
// is skipped the same way. Only after these are the client id resolved, its owner looked up and
// the delete sent.
CZoError SolrServerHelper::cleanupCollection(int indexServerClientId, int appType, int unused,
                                             std::string backupsetGuid, std::string suffix) {
  DM2ContentIndexing::CIServer leader;
  CZoError found = getLeaderNode(backupsetGuid, suffix, leader);
  if (found.IsError()) {
    g_ptrLogWriter->WriteLog(-1, __PRETTY_FUNCTION__, __LINE__,
                             "Failed to get leader info for backupsetGUID[%s] with error[%s].",
                             backupsetGuid.c_str(), FXErrorUtil::GetMessage(found).c_str());
    return found;
  }
  if (!leader.hasDataSourceId() || Low32(leader.dataSourceId()) == 0) {
    g_ptrLogWriter->WriteLog(-1, __PRETTY_FUNCTION__, __LINE__,
                             "Data sourceId doesn't exists. Skip delete collection.");
    return CZoError::Success();
  }
  if (Low32(leader.serverType()) == 1 && leader.hasDeploymentType() &&
      Low32(leader.deploymentType()) == 1) {
    if (g_ptrLogWriter->GetLogLevel() > 4) {
      g_ptrLogWriter->WriteLog(5, __PRETTY_FUNCTION__, __LINE__,
                               "Skipping delete collection for Standalone index server");
    }
    return CZoError::Success();
  }
  // Zero means "take it from the leader"; if the leader has none, this is error 1001 before any
  // delete is tried.
  if (indexServerClientId == 0) {
    if (!leader.hasIndexServerClientId()) {
      return FXErrorUtil::ErrorErrNo(FXLOC, kHelperError,
                                     "Unable to fetch the index server clientId for "
                                     "backupsetGUID[%s]",
                                     backupsetGuid.c_str());
    }
    indexServerClientId = Low32(leader.indexServerClientId());
  }
  int ownerId = 0;
  CZoError owner =
      KorvaneCallHelper::Instance(false)->getClientOwnerId(indexServerClientId, ownerId);
  if (owner.IsError()) return owner.Push(FXLOC);
  const int dataSourceId = Low32(leader.dataSourceId());
  DM2ContentIndexing::DeleteCollectionRequest request;
  request.setDataSourceId(dataSourceId);
  CZoError deleted = deleteCollection(ownerId, request);
  if (deleted.IsError()) {
    g_ptrLogWriter->WriteLog(-1, __PRETTY_FUNCTION__, __LINE__,
                             "Failed to delete dataSourceId[%d], userId[%d] with error[%s].",
                             dataSourceId, ownerId, FXErrorUtil::GetMessage(deleted).c_str());
    return deleted;
  }
  // Only the top-level call goes down this branch, because the recursive call's suffix "metainfo"
  // is not empty. The recursion reuses the resolved client id, and its failure is returned even
  // though the main collection is already deleted.
  if (suffix.empty() && appType == 137 && IsCloudServerType(Low32(leader.serverType()))) {
    CZoError meta =
        cleanupCollection(indexServerClientId, appType, unused, backupsetGuid, "metainfo");
    if (meta.IsError()) return meta.Push(FXLOC);
  }
  return CZoError::Success();
}

// A new web-server client per call; its error comes back without a pushed location.
CZoError SolrServerHelper::deleteCollection(int userId,
                                            DM2ContentIndexing::DeleteCollectionRequest& request) {
  JxWebSrvrClient client(InitFromKorvane, 50);
  return client.DeleteCollectionReq(userId, request);
}

// A reply that lists no recovery points is logged and becomes error 1001. reply keeps whatever the
// stored procedure wrote.
CZoError GetRecoveryPointXml(uint32_t recoveryPointId,
                             Ket::GetLiveBrowseRecoveryPointsResp& reply) {
  Ket::GetLiveBrowseRecoveryPointsReq request;
  request.recoveryPoint().setRecoveryPointId(static_cast<int64_t>(recoveryPointId));
  CZoError asked = ExecuteAppMgrSP(StoredProcId::kGetLiveBrowseRecoveryPointsReq, request, reply);
  if (asked.IsError()) return asked.Push(FXLOC);
  if (reply.recoveryPoints().empty()) {
    g_ptrLogWriter->WriteLog(-1, __PRETTY_FUNCTION__, __LINE__,
                             "Unable to get recovery point info for recoveryPointId:[%d].",
                             static_cast<int>(recoveryPointId));
    return FXErrorUtil::ErrorErrNo(FXLOC, kHelperError,
                                   "Unable to get recovery point info for recoveryPointId:[%d].",
                                   static_cast<int>(recoveryPointId));
  }
  return CZoError::Success();
}

}  // namespace Utils
}  // namespace I2
