/*
 * Implements KorvaneCallHelper, a process-wide helper that turns the indexing processes' questions
 * and status reports for the central server into stored procedure calls through ExecuteAppMgrSP,
 * each under its StoredProcId. Most methods forward a request and a reply record unchanged; a few
 * add reply checks or error locations, and several go through the platform entity classes
 * Subclient and ArchiveManagerDS instead. Two static maps, each under its own lock, cache
 * per-backup-set answers with the second they were stored, so repeated questions within the
 * freshness window do not reach the central server. Neither lock is held across a stored procedure
 * call.
 */
#include "comm/KorvaneCallHelper.h"

#include <cstdlib>
#include <mutex>

#include "comm/IdxStoredProcs.h"
#include "comm/KorvaneCallHelperTest.h"
#include "comm/StoredProcIds.h"
#include "platform/base/FXErrorUtil.h"
#include "platform/base/ZoClock.h"
#include "platform/entity/ArchiveManagerDS.h"
#include "platform/entity/Subclient.h"

namespace I2 {
namespace Utils {

namespace {

// Backup operation types of block-level replication jobs, kept for the
// processes that share this file's constants; nothing here reads them.
[[maybe_unused]] const std::string JMBackupOptypeListForBLR = "4, 14, 18, 30, 43, 59, 60, 65";
[[maybe_unused]] const std::string vmFatalError = "**FatalError**";

// Wall-clock seconds, used as the time stamp of cache entries and to judge their age.
int64_t Now() { return static_cast<int64_t>(ZoClock::WallSeconds()); }

// Checks the audit before anything is built, so that a malformed audit sends
// nothing rather than reading past its arrays.
CZoError CheckAudit(const genericAudit* audit) {
  if (audit == nullptr) return FXErrorUtil::ErrorErrNo(FXLOC, 22, "Audit request without an audit");
  // Every message is checked before GenericAuditTrail builds anything, so one bad message rejects
  // the whole audit.
  for (size_t m = 0; m < audit->messages.size(); ++m) {
    const genericAuditMsg* message = audit->messages[m].get();
    if (message == nullptr) {
      return FXErrorUtil::ErrorErrNo(FXLOC, 22, "Audit message [%zu] is missing", m);
    }
    // A count of zero or less has nothing to check, and GenericAuditTrail's argument loop also
    // builds no argument for it.
    if (message->argCount <= 0) continue;
    if (message->argTypes == nullptr || message->argValues == nullptr) {
      return FXErrorUtil::ErrorErrNo(FXLOC, 22,
                                     "Audit message [%d] has %d arguments but no argument arrays",
                                     message->messageId, message->argCount);
    }
    for (int32_t a = 0; a < message->argCount; ++a) {
      const int32_t type = message->argTypes[a];
      // Only integer and string arguments read a value; arguments of other types carry just their
      // type, so their value may be null.
      if ((type == kAuditArgInteger || type == kAuditArgString) &&
          message->argValues[a] == nullptr) {
        return FXErrorUtil::ErrorErrNo(FXLOC, 22, "Audit message [%d] argument [%d] has no value",
                                       message->messageId, a);
      }
    }
  }
  return CZoError::Success();
}

// Looks the subclient up; a failure is 1001 with `format` (GUID, result).
CZoError LookUpSubclient(Subclient& subclient, const std::string& guid,
                         const FXCodeLocation& location, const char* format) {
  const int result = subclient.lookup(nullptr);
  // The error reports `format` with the GUID first and the lookup result second, under code 1001.
  if (result != 0) return FXErrorUtil::ErrorErrNo(location, 1001, format, guid.c_str(), result);
  return CZoError::Success();
}

// Shared by three of the four Subclient methods; SetSystemStateAnomalyInfo passes its own text
// with the same two arguments.
constexpr const char* kSubclientIdFailure =
    "Failed to get subclient id for subclient guid [%s], ret [%d]";

}  // namespace

std::atomic<KorvaneCallHelper*> KorvaneCallHelper::m_Instance{nullptr};
// Backup-set GUID to CacheEntry: first is the answer, second the Now() second when it was stored.
std::map<std::string, KorvaneCallHelper::CacheEntry>
    KorvaneCallHelper::m_BkpSetGuidToIsCloudModeMap;
JxCriticalSection KorvaneCallHelper::m_BkpSetGuidToIsCloudModeMapLock;
// Same layout as the cloud-mode map, holding whether the subclient index option is on for each
// backup set.
std::map<std::string, KorvaneCallHelper::CacheEntry>
    KorvaneCallHelper::m_SubclientIndexOptionForDbGroup;
JxCriticalSection KorvaneCallHelper::m_SubclientIndexOptionForDbGroupLock;

KorvaneCallHelper* KorvaneCallHelper::Instance(bool test) {
  // Acquire pairs with the release store below, so a caller that sees the pointer also sees the
  // fully built helper.
  KorvaneCallHelper* helper = m_Instance.load(std::memory_order_acquire);
  if (helper != nullptr) return helper;
  // Two first callers must not both create a helper: the loser would hand
  // out an object that holds a different client name.
  static std::mutex creation;
  std::lock_guard<std::mutex> lock(creation);
  // Relaxed is enough here because the mutex orders this load after any earlier creation.
  helper = m_Instance.load(std::memory_order_relaxed);
  if (helper == nullptr) {
    // `test` matters only on the call that creates the helper; later calls return the existing
    // object whatever they pass.
    helper = test ? new KorvaneCallHelperTest() : new KorvaneCallHelper();
    m_Instance.store(helper, std::memory_order_release);
  }
  return helper;
}

CZoError KorvaneCallHelper::Initialize(const std::string& clientName) {
  // Only stores the name; a later call overwrites it.
  m_ClientName = clientName;
  return CZoError::Success();
}

// ---- Forwarded operations.

CZoError KorvaneCallHelper::GetArchfileInfoForJobs(Indexing::GetArchFileInfoForJobs& request,
                                                   Indexing::GetArchFileInfoForJobs& reply) {
  // Forwarders like this one pass both records straight to ExecuteAppMgrSP and return its error
  // without a pushed location.
  return ExecuteAppMgrSP(StoredProcId::kGetArchFileInfoForJobs, request, reply);
}

CZoError KorvaneCallHelper::SendFileSystemUsage(App::FSBackupSetUsage& usage,
                                                App::GenericEntityResponse& response) {
  return ExecuteAppMgrSP(StoredProcId::kFSBackupSetUsage, usage, response);
}

CZoError KorvaneCallHelper::SetIdxReconSuccessStatus(Indexing::SetIdxReconSuccessStatus& status,
                                                     Common::Ack& ack) {
  return ExecuteAppMgrSP(StoredProcId::kSetIdxReconSuccessStatus, status, ack);
}

CZoError KorvaneCallHelper::SetIdxReconFailureStatus(Indexing::SetIdxReconFailureStatus& status,
                                                     Common::Ack& ack) {
  return ExecuteAppMgrSP(StoredProcId::kSetIdxReconFailureStatus, status, ack);
}

CZoError KorvaneCallHelper::GetAfilesQualifiedForStubbing(
    Indexing::ArchFileValidateForStubbing& request, Indexing::ArchFileValidateForStubbing& reply) {
  return ExecuteAppMgrSP(StoredProcId::kArchFileValidateForStubbing, request, reply);
}

CZoError KorvaneCallHelper::GetExchangeCloudInfo(DM2ContentIndexing::GetExchangeCloudsReq& request,
                                                 DM2ContentIndexing::CIServers& reply) {
  return ExecuteAppMgrSP(StoredProcId::kGetExchangeCloudsReq, request, reply);
}

CZoError KorvaneCallHelper::SetIdxDbStatistics(Indexing::SetIdxDbStatistics& statistics,
                                               Common::Ack& ack) {
  return ExecuteAppMgrSP(StoredProcId::kSetIdxDbStatistics, statistics, ack);
}

CZoError KorvaneCallHelper::SetIdxServerLoadMetrics(Indexing::SetIdxServerLoadMetrics& metrics,
                                                    Common::Ack& ack) {
  return ExecuteAppMgrSP(StoredProcId::kSetIdxServerLoadMetrics, metrics, ack);
}

CZoError KorvaneCallHelper::GetIndexPruningDetails(Indexing::IdxPruningDetailsReq& request,
                                                   Indexing::IdxPruningDetailsResp& reply) {
  CZoError error = ExecuteAppMgrSP(StoredProcId::kIdxPruningDetailsReq, request, reply);
  // Unlike the plain forwarders, this one pushes its own location onto the gateway's error.
  if (error.IsError()) return error.Push(FXLOC);
  return CZoError::Success();
}

CZoError KorvaneCallHelper::PopulateMbxInfoForPSTImport(App::MigratePSTMbxInfo& request,
                                                        App::GenericResp& reply) {
  CZoError result = ExecuteAppMgrSP(StoredProcId::kMigratePSTMbxInfo, request, reply);
  // The procedure reports its own failures in the reply, also when the
  // gateway failed after the reply was filled.
  const auto errorCode = static_cast<int32_t>(reply.errorCode());
  if (errorCode != 0) {
    return FXErrorUtil::ErrorErrNo(FXLOC, 22, "Stored proc. returned error[%d]", errorCode);
  }
  return result;
}

// Ignores its arguments and always succeeds; compaction results reach the central server through
// PostCompactionOperation.
CZoError KorvaneCallHelper::SetIdxCompactionStatus(const bool& /*success*/,
                                                   const std::string& /*dbName*/,
                                                   Common::Ack& /*ack*/) {
  // The central server learns of compactions through PostCompactionOperation.
  return CZoError::Success();
}

CZoError KorvaneCallHelper::GetCloudServerInfo(Indexing::GetCloudServerReq& request,
                                               DM2ContentIndexing::GetCloudServerResp& reply) {
  return ExecuteAppMgrSP(StoredProcId::kGetCloudServerReq, request, reply);
}

CZoError KorvaneCallHelper::FetchIdxDbInfo(App::GetIndexDBInfo& info) {
  // The same record serves as request and reply, so a non-empty answer overwrites what was sent.
  return ExecuteAppMgrSP(StoredProcId::kGetIndexDBInfo, info, info);
}

CZoError KorvaneCallHelper::AddIdxDbPlaybackStats(App::IndexPlaybackStats& stats,
                                                  App::GenericEntityResponse& response) {
  return ExecuteAppMgrSP(StoredProcId::kIndexPlaybackStats, stats, response);
}

CZoError KorvaneCallHelper::SendFileSystemUsageAfterSplit(
    App::UpdateUsageAfterBackupsetSplit& usage, App::GenericEntityResponse& response) {
  return ExecuteAppMgrSP(StoredProcId::kUpdateUsageAfterBackupsetSplit, usage, response);
}

CZoError KorvaneCallHelper::UpdateCloudLaptopStats(Indexing::UpdateCloudLaptopStatsReq& stats,
                                                   Common::Ack& ack) {
  return ExecuteAppMgrSP(StoredProcId::kUpdateCloudLaptopStatsReq, stats, ack);
}

// ---- Cached answers.

CZoError KorvaneCallHelper::GetIsCloudLaptopModeEnabled(const std::string& backupSetGuid,
                                                        bool& enabled) {
  bool staleEntry = false;
  {
    JxCriticalSectionLock lock(&m_BkpSetGuidToIsCloudModeMapLock);
    auto found = m_BkpSetGuidToIsCloudModeMap.find(backupSetGuid);
    if (found != m_BkpSetGuidToIsCloudModeMap.end()) {
      enabled = found->second.first;
      // An entry stored at second t answers while Now() is at most t + kCloudModeFreshSeconds;
      // after that it is stale and the central server is asked.
      if (Now() <= found->second.second + kCloudModeFreshSeconds) return CZoError::Success();
      staleEntry = true;
    }
  }

  App::GetIsCloudLaptopModeEnabledReq request;
  request.setBackupsetGUID(backupSetGuid);
  App::GetIsCloudLaptopEnabledModeResp reply;
  // Reset so that a failed call for an unknown GUID leaves `enabled` false instead of a stale
  // cached value.
  enabled = false;
  // The lock is not held here: a stalled central server must not stop other
  // backup sets' questions that the cache can answer.
  CZoError error = ExecuteAppMgrSP(StoredProcId::kGetIsCloudLaptopModeEnabledReq, request, reply);
  if (error.IsError()) {
    // For a GUID never cached, the error goes back and nothing is stored, so the next call asks
    // again.
    if (!staleEntry) return error;
    // A backup set already known falls back to the ordinary mode until the
    // central server answers again.
    JxCriticalSectionLock lock(&m_BkpSetGuidToIsCloudModeMapLock);
    // Stored with a new time stamp, so for the next fresh window this GUID answers false without
    // asking.
    m_BkpSetGuidToIsCloudModeMap[backupSetGuid] = CacheEntry(false, Now());
    return CZoError::Success();
  }
  // The reply's value is cached under the new time, replacing any stale entry.
  enabled = reply.isEnabled() != 0;
  JxCriticalSectionLock lock(&m_BkpSetGuidToIsCloudModeMapLock);
  m_BkpSetGuidToIsCloudModeMap[backupSetGuid] = CacheEntry(enabled, Now());
  return CZoError::Success();
}

CZoError KorvaneCallHelper::IsSubclientIndexEnabled(const std::string& backupSetGuid, bool& enabled,
                                                    bool useCache) {
  if (useCache) {
    JxCriticalSectionLock lock(&m_SubclientIndexOptionForDbGroupLock);
    auto found = m_SubclientIndexOptionForDbGroup.find(backupSetGuid);
    // The same inclusive window as the cloud-mode cache, with kSubclientIndexFreshSeconds.
    if (found != m_SubclientIndexOptionForDbGroup.end() &&
        found->second.second + kSubclientIndexFreshSeconds >= Now()) {
      enabled = found->second.first;
      return CZoError::Success();
    }
  }
  // The batch overload asks for this one GUID and writes the answer into the cache.
  CZoError error = IsSubclientIndexEnabled(std::vector<std::string>{backupSetGuid});
  if (error.IsError()) return error.Push(FXLOC);
  JxCriticalSectionLock lock(&m_SubclientIndexOptionForDbGroupLock);
  // A GUID the answer left out stays never fresh, so it is asked again.
  auto entry = m_SubclientIndexOptionForDbGroup.emplace(backupSetGuid, CacheEntry(false, 0)).first;
  enabled = entry->second.first;
  return CZoError::Success();
}

CZoError KorvaneCallHelper::IsSubclientIndexEnabled(
    const std::vector<std::string>& backupSetGuids) {
  Indexing::AppGetSubclientIndexConfig config;
  auto list = config.mutableBackupsetConfigs();
  for (const std::string& guid : backupSetGuids) list.appendNew().setBackupsetGUID(guid);
  // One record serves as request and reply, so the returned configs replace the GUID list sent.
  CZoError error = ExecuteAppMgrSP(StoredProcId::kAppGetSubclientIndexConfig, config, config);
  if (error.IsError()) return error.Push(FXLOC);

  JxCriticalSectionLock lock(&m_SubclientIndexOptionForDbGroupLock);
  // Only GUIDs present in the answer are written; cached entries of others keep their old value
  // and time.
  for (const Indexing::BackupsetConfig& entry : config.backupsetConfigs()) {
    m_SubclientIndexOptionForDbGroup[entry.backupsetGUID()] =
        CacheEntry(static_cast<int32_t>(entry.optionValue()) != 0, Now());
  }
  return CZoError::Success();
}

CZoError KorvaneCallHelper::GetIsArchiveIndexDisabled(
    const std::vector<std::string>& backupSetGuids, std::map<std::string, bool>& answers) {
  Indexing::AppGetIsArchiveIndexDisabled config;
  auto list = config.mutableBackupsetConfigs();
  for (const std::string& guid : backupSetGuids) list.appendNew().setBackupsetGUID(guid);
  CZoError error = ExecuteAppMgrSP(StoredProcId::kAppGetIsArchiveIndexDisabled, config, config);
  if (error.IsError()) return error.Push(FXLOC);
  // Results merge into `answers`: existing keys are overwritten and GUIDs missing from the answer
  // are not added.
  for (const Indexing::BackupsetConfig& entry : config.backupsetConfigs()) {
    answers[entry.backupsetGUID()] = static_cast<int32_t>(entry.optionValue()) != 0;
  }
  return CZoError::Success();
}

// ---- Audit, entity and lookup calls.

CZoError KorvaneCallHelper::GenericAuditTrail(genericAudit* audit) {
  // On a malformed audit the check's error is returned and nothing is sent.
  CZoError error = CheckAudit(audit);
  if (error.IsError()) return error;

  Api::SetAuditRequest request;
  request.setAuditCode(audit->auditCode);
  request.setUserId(audit->userId);
  for (const auto& message : audit->messages) {
    App::AuditEvMessageContainerXML container;
    container.setMessageId(message->messageId);
    for (int32_t a = 0; a < message->argCount; ++a) {
      App::AuditArgumentInfoXML& argument = container.mutableArguments().appendNew();
      const int32_t type = message->argTypes[a];
      argument.setArgType(type);
      if (type == kAuditArgInteger) {
        // std::atoi gives 0 for text that does not start with a number.
        argument.setIntValue(std::atoi(message->argValues[a]));
      } else if (type == kAuditArgString) {
        argument.setStringValue(message->argValues[a]);
      }
    }
    request.messageList().mutableContainers().append(container);
  }
  App::GenericEntityResponse response;
  return ExecuteAppMgrSP(StoredProcId::kSetAuditRequest, request, response);
}

CZoError KorvaneCallHelper::PostCompactionOperation(const std::string& dbName,
                                                    const std::string& backupSetGuid,
                                                    Indexing::PostCompOpType opType) {
  Indexing::IdxPostCompactionOp request;
  request.setDbName(dbName);
  request.setBackupsetGUID(backupSetGuid);
  request.setOpType(opType);
  Common::Ack ack;
  CZoError error = ExecuteAppMgrSP(StoredProcId::kIdxPostCompactionOp, request, ack);
  if (error.IsError()) return error.Push(FXLOC);
  return CZoError::Success();
}

CZoError KorvaneCallHelper::getClientOwnerId(int clientId, int& ownerId) {
  EVGui::GetClientOwners request;
  request.client().setClientId(clientId);
  EVGui::GetClientOwnersResp reply;
  CZoError error = ExecuteAppMgrSP(StoredProcId::kGetClientOwners, request, reply);
  if (error.IsError()) return error.Push(FXLOC);
  // The first owner with a user whose id is non-zero wins; when none qualifies, `ownerId` is left
  // as the caller set it.
  for (const EVGui::ClientOwner& owner : reply.owners()) {
    const JxEntities::UserEntity* user = owner.findUser();
    if (user == nullptr) continue;
    const auto userId = static_cast<int32_t>(user->userId());
    if (userId != 0) {
      ownerId = userId;
      break;
    }
  }
  return CZoError::Success();
}

CZoError KorvaneCallHelper::GetIndexMigrationsForJob(uint64_t jobId,
                                                     std::vector<std::string>& backupSetGuids) {
  Indexing::GetIndexMigrationsForJobReq request;
  request.setJobId(static_cast<int64_t>(jobId));
  Indexing::GetIndexMigrationsForJobResp reply;
  CZoError error = ExecuteAppMgrSP(StoredProcId::kGetIndexMigrationsForJobReq, request, reply);
  if (error.IsError()) return error.Push(FXLOC);
  // GUIDs are appended, so entries already in the caller's vector are kept.
  if (reply.hasMigrations()) {
    for (const Indexing::IndexMigrationEntry& entry : reply.migrations()) {
      backupSetGuids.push_back(entry.backupsetGUID());
    }
  }
  return CZoError::Success();
}

CZoError KorvaneCallHelper::GetObjName1ForAfile(uint32_t tesselId, uint32_t afileId,
                                                std::string& objectName) {
  // Cleared first, so any failure leaves an empty name.
  objectName.clear();
  GetAfileInfoArgs_t args;
  args.afileId = afileId;
  args.tesselId = tesselId;
  GetAfileInfoRet_t result;
  ArchiveManagerDS archiveManager;
  const int rc = archiveManager.getAfileInfo(&args, &result);
  if (rc != 0) {
    // The archive manager's return code becomes the error's code.
    return FXErrorUtil::ErrorErrNo(
        FXLOC, rc, "Error. Could not fetch details for afile id [%u], tessel id [%u]", afileId,
        tesselId);
  }
  objectName = result.objName1;
  return CZoError::Success();
}

CZoError KorvaneCallHelper::ResetLastBackupTime(std::string subclientGuid) {
  Subclient subclient(subclientGuid);
  CZoError error = LookUpSubclient(subclient, subclientGuid, FXLOC, kSubclientIdFailure);
  if (error.IsError()) return error;
  // Kind 1 is removed before kind 2; a failure on kind 2 leaves kind 1 already removed.
  for (int kind : {1, 2}) {
    const int rc = subclient.removeBackupTime(kind, nullptr);
    if (rc != 0) {
      return FXErrorUtil::ErrorErrNo(FXLOC, 1001, "ResetLastBackupTime failed with error code [%d]",
                                     rc);
    }
  }
  return CZoError::Success();
}

CZoError KorvaneCallHelper::SetLastJobWithIncompleteLargeFiles(std::string subclientGuid,
                                                               uint64_t jobId) {
  Subclient subclient(subclientGuid);
  CZoError error = LookUpSubclient(subclient, subclientGuid, FXLOC, kSubclientIdFailure);
  if (error.IsError()) return error;
  const int rc = subclient.setLastJobWithIncompleteLargeFiles(static_cast<int64_t>(jobId), nullptr);
  if (rc != 0) {
    return FXErrorUtil::ErrorErrNo(
        FXLOC, 1001, "setLastJobWithIncompleteLargeFiles failed with error code [%d]", rc);
  }
  return CZoError::Success();
}

CZoError KorvaneCallHelper::SetSystemStateAnomalyInfo(const std::string& subclientGuid,
                                                      uint64_t first, uint64_t second) {
  Subclient subclient(subclientGuid);
  // This method uses its own message format, still with the GUID first and the lookup result
  // second.
  CZoError error =
      LookUpSubclient(subclient, subclientGuid, FXLOC,
                      "Failed to look up subclient for GUID [%s] with error code [%d]");
  if (error.IsError()) return error;
  // For first 12 and second 345 the stored text is "12:345".
  const std::string text = std::to_string(first) + ":" + std::to_string(second);
  const int rc = subclient.SetLastSystemStateAnomalyInfo(text, nullptr);
  if (rc != 0) {
    return FXErrorUtil::ErrorErrNo(
        FXLOC, 1001,
        "Failed to set system state anomaly info for subclient GUID [%s] with error code [%d]",
        subclientGuid.c_str(), rc);
  }
  return CZoError::Success();
}

CZoError KorvaneCallHelper::SetListOfVolumesWithMissingExtents(const std::string& subclientGuid,
                                                               const std::string& volumes) {
  Subclient subclient(subclientGuid);
  CZoError error = LookUpSubclient(subclient, subclientGuid, FXLOC, kSubclientIdFailure);
  if (error.IsError()) return error;
  // The volume list is passed on as given; the text is not checked here.
  const int rc = subclient.setListOfVolumesWithMissingExtents(volumes, nullptr);
  if (rc != 0) {
    return FXErrorUtil::ErrorErrNo(
        FXLOC, 1001, "Failed to set extent validation failed component list with error code [%d]",
        rc);
  }
  return CZoError::Success();
}

}  // namespace Utils
}  // namespace I2
